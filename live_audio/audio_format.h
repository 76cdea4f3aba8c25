// AudioFormat: one Vellora filter's stream format (IVelloraSource::SetFormat),
// and what follows from it: the frame, the default buffer, the media type the
// pin offers and accepts, and the times of the audio.
//
// A format is PCM 16-bit or IEEE float 32-bit, 1 or 2 channels, 8000 to
// 192000 frames a second; everything else about it is derived, so it packs
// into one 64-bit word (PackedAudioFormat) that the pin keeps in an atomic
// and reads without a lock.
#pragma once

#include <cstdint>

#include "include/vellora.h"
#include "platform.h"

struct AudioFormat {
  bool Float = false;
  WORD Channels = VELLORA_CHANNELS;
  DWORD SamplesPerSecond = VELLORA_SAMPLES_PER_SECOND;

  // Bytes of one frame: a sample of each channel (nBlockAlign).
  LONG FrameBytes() const noexcept { return Channels * BitsPerSample() / 8; }
  WORD BitsPerSample() const noexcept { return Float ? 32 : 16; }
  // 45 ms of audio, rounded down to whole frames: 720 bytes at 8000 Hz mono
  // 16-bit.
  LONG DefaultBufferBytes() const noexcept;
  // The bytes of the whole frames in `bytes`.
  LONG WholeFrameBytes(LONG bytes) const noexcept { return bytes - bytes % FrameBytes(); }
  bool IsWholeFrames(LONG bytes) const noexcept { return bytes % FrameBytes() == 0; }

  WAVEFORMATEX ToWaveFormat() const noexcept;
  const GUID& Subtype() const noexcept;
  // The fields of `offered` that describe a stream (all but cbSize) are
  // this format's.
  bool Matches(const WAVEFORMATEX& offered) const noexcept;

  // The format `wave` describes, when it is one a filter streams (cbSize is
  // not read); else FALSE with `*format` untouched.
  static bool FromWaveFormat(const WAVEFORMATEX& wave, AudioFormat* format) noexcept;

  // One 64-bit word for an atomic: the rate, the channels and the sample form.
  uint64_t Pack() const noexcept;
  static AudioFormat Unpack(uint64_t packed) noexcept;

  bool operator==(const AudioFormat&) const = default;
};

// The time, in 100 ns units, at which `frames` frames at `rate` frames a
// second have gone: frames * 10^7 / rate rounded down, exact for any count
// of frames a stream can reach (split so that no product overflows).
REFERENCE_TIME FramesToTime(ULONGLONG frames, DWORD rate) noexcept;
