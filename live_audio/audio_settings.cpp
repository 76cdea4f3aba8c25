/*
 * Defines the shared settings at their load values: default size, no callback.
 */
#include "live_audio/audio_settings.h"

namespace AudioSettings {

std::atomic<LONG> BufferBytes{DefaultBufferBytes};
std::atomic<AudioFillCallback> FillCallback{nullptr};

}  // namespace AudioSettings
