/*
 * Decides whether a media type carries PCM the renderers can play: 8- or 16-bit integers or 32-bit
 * floats, one to eight channels, and a block alignment and byte rate that agree with the sample
 * size.
 */
#include "renderers/pcm_format.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace standin {

namespace {

// The 16-byte form lacks cbSize.
constexpr ULONG kShortFormatBytes = offsetof(WAVEFORMATEX, cbSize);

}  // namespace

WAVEFORMATEX PcmFormatOf(const AM_MEDIA_TYPE& type) {
  WAVEFORMATEX format{};
  // At most sizeof bytes are copied, so a 16-byte format leaves cbSize at zero.
  std::memcpy(&format, type.pbFormat, std::min<ULONG>(type.cbFormat, sizeof format));
  return format;
}

bool IsPlayablePcm(const AM_MEDIA_TYPE& type) {
  if (type.majortype != MEDIATYPE_Audio || type.formattype != FORMAT_WaveFormatEx ||
      type.cbFormat < kShortFormatBytes || type.pbFormat == nullptr) {
    return false;
  }
  const WAVEFORMATEX format = PcmFormatOf(type);
  // When cbSize is present, the block must hold the extra bytes it claims: cbFormat 18 with cbSize
  // 22 is refused.
  if (type.cbFormat >= sizeof(WAVEFORMATEX) && type.cbFormat < sizeof(WAVEFORMATEX) + format.cbSize) {
    return false;
  }
  const bool integers = type.subtype == MEDIASUBTYPE_PCM && format.wFormatTag == WAVE_FORMAT_PCM &&
                        (format.wBitsPerSample == 8 || format.wBitsPerSample == 16);
  const bool floats = type.subtype == MEDIASUBTYPE_IEEE_FLOAT && format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT &&
                      format.wBitsPerSample == 32;
  const bool sizesAllowed = format.nChannels >= 1 && format.nChannels <= 8 && format.nSamplesPerSec > 0;
  // Example: stereo 16-bit at 44100 Hz needs nBlockAlign 4 and nAvgBytesPerSec 176400; widening to
  // 64 bits keeps the product from wrapping.
  return (integers || floats) && sizesAllowed && format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8 &&
         static_cast<unsigned long long>(format.nAvgBytesPerSec) ==
             static_cast<unsigned long long>(format.nSamplesPerSec) * format.nBlockAlign;
}

}  // namespace standin
