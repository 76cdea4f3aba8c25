// The header of a WAV recording: everything in the file before the audio
// (RIFF/WAVE, the 'fmt ' chunk, a 'fact' chunk where one is due, and the
// 'data' chunk's own 8 bytes), with its sizes for a given amount of audio.
//
// Integer PCM gets the 16-byte WAVE_FORMAT_PCM 'fmt ' chunk, 44 bytes in
// all. 32-bit float gets the WAVE_FORMAT_EXTENSIBLE form, which the WAV rules
// ask for beyond 16 bits per sample (the IEEE float subformat, 32 valid bits,
// the speakers of mono or stereo and none named for more channels), and the
// 'fact' chunk with the frame count that they ask for in any format other
// than PCM: 80 bytes in all.
#pragma once

#include <cstddef>

#include "platform.h"

namespace standin {

class WavHeader {
 public:
  static constexpr std::size_t kLargestSize = 80;

  WavHeader() = default;
  // The header of an empty recording of `format`.
  explicit WavHeader(const WAVEFORMATEX& format);

  // Sets the sizes (and the frame count) for a data chunk of `dataBytes`,
  // whole frames, followed by a pad byte when that is odd.
  void SetDataBytes(std::size_t dataBytes);

  const BYTE* Bytes() const { return bytes_; }
  std::size_t Size() const { return size_; }

  // The most data, in whole frames, that the header's 32-bit sizes can
  // count, a pad byte included.
  std::size_t LargestData() const;

 private:
  BYTE bytes_[kLargestSize]{};
  std::size_t size_ = 0;
  std::size_t blockBytes_ = 1;
  std::size_t factFramesAt_ = 0;  // 0: no 'fact' chunk
};

}  // namespace standin
