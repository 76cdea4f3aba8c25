// The media types the audio renderers take: linear PCM audio, as integers
// or as IEEE floats, described by a WAVEFORMATEX block that is consistent
// with itself.
#pragma once

#include "platform.h"

namespace standin {

// MEDIATYPE_Audio / FORMAT_WaveFormatEx with a block of at least 16 bytes,
// either MEDIASUBTYPE_PCM with WAVE_FORMAT_PCM of 8 or 16 bits, or
// MEDIASUBTYPE_IEEE_FLOAT with WAVE_FORMAT_IEEE_FLOAT of 32 bits; 1 to 8
// channels, a rate above 0, nBlockAlign = channels * bits / 8,
// nAvgBytesPerSec = rate * nBlockAlign, and, where the block has a cbSize,
// room for its extra bytes.
bool IsPlayablePcm(const AM_MEDIA_TYPE& type);

// The block of a type that IsPlayablePcm accepted; cbSize is 0 when the block
// is the 16-byte form.
WAVEFORMATEX PcmFormatOf(const AM_MEDIA_TYPE& type);

// Whether a block that IsPlayablePcm accepted holds 32-bit float samples.
inline bool IsFloatFormat(const WAVEFORMATEX& format) { return format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT; }

}  // namespace standin
