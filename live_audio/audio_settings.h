// The settings every Vellora filter of the process shares: the buffer size
// and the application's fill callback. ConfigAudioPlay writes them; each
// live pin reads BufferBytes when it connects (its buffers keep that size
// until it connects again), and the callback once per buffer on its worker
// thread.
//
// Atomic with relaxed order: a value is read whole, and nothing else is
// published through them.
#pragma once

#include <atomic>

#include "include/vellora.h"
#include "platform.h"

namespace AudioSettings {

inline constexpr LONG DefaultBufferBytes = 720;

// A buffer size the module takes: a positive even number of bytes, so that
// no 16-bit sample is split.
inline constexpr bool IsValidBufferBytes(LONG bytes) { return bytes > 0 && bytes % 2 == 0; }

// The size of every buffer a live pin asks for; 720 at load.
extern std::atomic<LONG> BufferBytes;
// The application's fill routine, or none (silence); none at load.
extern std::atomic<::AudioFillCallback> AudioFillCallback;

}  // namespace AudioSettings
