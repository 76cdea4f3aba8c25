/*
 * Converts a filter's AudioFormat to and from the platform's WAVEFORMATEX and media subtype,
 * checks formats offered from outside, sizes the default buffer and turns frame counts into 100 ns
 * times. FromWaveFormat accepts only 16-bit PCM or 32-bit float, 1 or 2 channels, at 8000 to
 * 192000 Hz. It then rebuilds the expected record through ToWaveFormat and requires the derived
 * fields to agree. Pack and Unpack fold the format into one 64-bit value.
 */
#include "live_audio/audio_format.h"

namespace {

constexpr DWORD LowestRate = 8000;
constexpr DWORD HighestRate = 192000;
constexpr ULONGLONG UnitsPerSecond = 10000000;
constexpr LONG BufferMilliseconds = 45;

}  // namespace

LONG AudioFormat::DefaultBufferBytes() const noexcept {
  // Rounds down to whole frames: at 44100 Hz, 44100 * 45 / 1000 gives 1984 frames, not 1984.5.
  const auto frames = static_cast<LONG>(SamplesPerSecond * BufferMilliseconds / 1000);
  return frames * FrameBytes();
}

WAVEFORMATEX AudioFormat::ToWaveFormat() const noexcept {
  WAVEFORMATEX wave{};
  wave.wFormatTag = Float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  wave.nChannels = Channels;
  wave.nSamplesPerSec = SamplesPerSecond;
  wave.nBlockAlign = static_cast<WORD>(FrameBytes());
  wave.nAvgBytesPerSec = SamplesPerSecond * wave.nBlockAlign;
  wave.wBitsPerSample = BitsPerSample();
  wave.cbSize = 0;
  return wave;
}

const GUID& AudioFormat::Subtype() const noexcept { return Float ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM; }

bool AudioFormat::Matches(const WAVEFORMATEX& offered) const noexcept {
  const WAVEFORMATEX wanted = ToWaveFormat();
  // cbSize is not compared, so an offer with extra bytes after the record still matches.
  return offered.wFormatTag == wanted.wFormatTag && offered.nChannels == wanted.nChannels &&
         offered.nSamplesPerSec == wanted.nSamplesPerSec && offered.nAvgBytesPerSec == wanted.nAvgBytesPerSec &&
         offered.nBlockAlign == wanted.nBlockAlign && offered.wBitsPerSample == wanted.wBitsPerSample;
}

bool AudioFormat::FromWaveFormat(const WAVEFORMATEX& wave, AudioFormat* format) noexcept {
  const bool pcm = wave.wFormatTag == WAVE_FORMAT_PCM && wave.wBitsPerSample == 16;
  const bool ieeeFloat = wave.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && wave.wBitsPerSample == 32;
  if (!(pcm || ieeeFloat) || wave.nChannels < 1 || wave.nChannels > 2 || wave.nSamplesPerSec < LowestRate ||
      wave.nSamplesPerSec > HighestRate) {
    return false;
  }
  AudioFormat candidate;
  candidate.Float = ieeeFloat;
  candidate.Channels = wave.nChannels;
  candidate.SamplesPerSecond = wave.nSamplesPerSec;
  // The derived fields must agree too: a caller who got them wrong has
  // another format in mind.
  if (!candidate.Matches(wave)) {
    // For example, 48000 Hz stereo PCM that gives nBlockAlign 2 instead of 4 fails here.
    return false;
  }
  *format = candidate;
  return true;
}

uint64_t AudioFormat::Pack() const noexcept {
  // The rate takes bits 0 to 31, the channels start at bit 32 and the float flag is bit 48; Unpack
  // reads back exactly this layout.
  return static_cast<uint64_t>(SamplesPerSecond) | static_cast<uint64_t>(Channels) << 32 |
         static_cast<uint64_t>(Float ? 1 : 0) << 48;
}

AudioFormat AudioFormat::Unpack(uint64_t packed) noexcept {
  AudioFormat format;
  format.SamplesPerSecond = static_cast<DWORD>(packed & 0xffffffffu);
  format.Channels = static_cast<WORD>(packed >> 32 & 0xffffu);
  format.Float = (packed >> 48 & 1u) != 0;
  return format;
}

REFERENCE_TIME FramesToTime(ULONGLONG frames, DWORD rate) noexcept {
  // (q * rate + r) * 10^7 / rate = q * 10^7 + r * 10^7 / rate, with r < rate
  // so that r * 10^7 stays far inside 64 bits.
  const ULONGLONG seconds = frames / rate;
  const ULONGLONG rest = frames % rate;
  // Only the remainder term rounds down, so the error stays below one unit and does not add up: 1
  // frame at 44100 Hz gives 226, and 44100 frames give exactly 10^7.
  return static_cast<REFERENCE_TIME>(seconds * UnitsPerSecond + rest * UnitsPerSecond / rate);
}
