// The one media type the audio renderers take: PCM audio described by a
// WAVEFORMATEX block that is consistent with itself.
#pragma once

#include "platform.h"

namespace standin {

// MEDIATYPE_Audio / MEDIASUBTYPE_PCM / FORMAT_WaveFormatEx with a block of at
// least 16 bytes: WAVE_FORMAT_PCM, 1 to 8 channels of 8 or 16 bits, a rate
// above 0, nBlockAlign = channels * bits / 8, nAvgBytesPerSec = rate *
// nBlockAlign, and, where the block has a cbSize, room for its extra bytes.
bool IsPlayablePcm(const AM_MEDIA_TYPE& type);

// The block of a type that IsPlayablePcm accepted; cbSize is 0 when the block
// is the 16-byte form.
WAVEFORMATEX PcmFormatOf(const AM_MEDIA_TYPE& type);

}  // namespace standin
