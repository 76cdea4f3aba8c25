// The settings every Vellora filter of the process shares: the buffer size
// and the application's fill callback; and the rule every size of audio in
// the module follows, whole 16-bit samples. ConfigAudioPlay writes them; each
// live pin reads BufferBytes when it connects (its buffers keep that size
// until it connects again), and the callback once per buffer on its worker
// thread.
//
// Atomic with relaxed order: a value is read whole, and nothing else is
// published through them.
#pragma once

#include <atomic>

#include "include/vellora.h"
#include "live_audio/audio_format.h"
#include "platform.h"

namespace AudioSettings {

inline constexpr LONG DefaultBufferBytes = 720;

// A process-wide buffer size the module takes: a positive number of bytes
// that splits no sample of the process-wide format (a split sample would
// shift every later one by a byte).
inline bool IsValidBufferBytes(LONG bytes) { return bytes > 0 && AudioFormat().IsWholeFrames(bytes); }

// The size of every buffer a live pin asks for; 720 at load.
extern std::atomic<LONG> BufferBytes;
// The application's fill routine, or none (silence); none at load.
extern std::atomic<AudioFillCallback> FillCallback;

}  // namespace AudioSettings
