/*
 * Derives a StreamFormat's sizes, its Windows wave description and its printed name from the rate,
 * the channel count and the sample type alone.
 */
#include "tools/vellora_play/stream_format.h"

bool StreamFormat::IsDefault() const {
  return Rate == VELLORA_SAMPLES_PER_SECOND && Channels == VELLORA_CHANNELS && !Float;
}

long StreamFormat::BytesFor(long milliseconds) const {
  // Multiplies before dividing, in long long, so frames are rounded down once: 44100 Hz for 10 ms
  // gives 441 frames, 1764 bytes in stereo 16-bit.
  const long long frames = static_cast<long long>(Rate) * milliseconds / 1000;
  return static_cast<long>(frames * FrameBytes());
}

WAVEFORMATEX StreamFormat::Wave() const {
  WAVEFORMATEX format{};
  format.wFormatTag = Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(Channels);
  format.nSamplesPerSec = static_cast<DWORD>(Rate);
  format.wBitsPerSample = static_cast<WORD>(SampleBytes() * 8);
  format.nBlockAlign = static_cast<WORD>(FrameBytes());
  format.nAvgBytesPerSec = static_cast<DWORD>(BytesPerSecond());
  return format;
}

std::string StreamFormat::Describe() const {
  const std::string channels = Channels == 1 ? "mono" : "stereo";
  return std::to_string(Rate) + " Hz " + channels + (Float ? " 32-bit float" : " 16-bit");
}
