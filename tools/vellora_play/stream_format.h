// The audio format vellora-play streams (--rate, --channels, --float): PCM
// 16-bit or IEEE float 32-bit, one or two channels (left first), 8000 to
// 192000 frames a second. The default is the filter's own, 8000 Hz mono
// 16-bit, which the process-wide callback of ConfigAudioPlay makes; any
// other is set on the filter through ConfigAudioPlayEx.
#pragma once

#include <string>

#include "include/vellora.h"

struct StreamFormat {
  long Rate = VELLORA_SAMPLES_PER_SECOND;  // frames a second
  int Channels = VELLORA_CHANNELS;
  bool Float = false;  // IEEE float 32-bit samples, else PCM 16-bit

  static constexpr long kLowestRate = 8000;
  static constexpr long kHighestRate = 192000;

  // The filter's own format, as a filter on which nothing is set streams.
  bool IsDefault() const;
  int SampleBytes() const { return Float ? 4 : 2; }
  long FrameBytes() const { return Channels * SampleBytes(); }
  long long BytesPerSecond() const { return static_cast<long long>(Rate) * FrameBytes(); }
  // The whole frames that `milliseconds` hold, rounded down, in bytes.
  long BytesFor(long milliseconds) const;
  WAVEFORMATEX Wave() const;
  // "8000 Hz mono 16-bit", "44100 Hz stereo 32-bit float".
  std::string Describe() const;
};
