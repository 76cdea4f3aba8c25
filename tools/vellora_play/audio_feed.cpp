/*
 * Produces a stream's audio bytes in its chosen format. Fill trims each request to whole frames,
 * writes a tone, silence or file audio into that part, zeroes any leftover bytes, then records the
 * buffer's peak and counts the call. The tone keeps a phase per channel, in turns, advanced by
 * frequency over rate. File audio comes from an AudioFileReader and is padded with zeros when it
 * runs short. Two plain callbacks lead into Fill: one through its context pointer, one through a
 * feed published in a process-wide atomic pointer.
 */
#include "tools/vellora_play/audio_feed.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

// WriteSample and ReadSample copy floats with memcpy and assemble 16-bit samples low byte first,
// which matches the stream's byte order only on such a machine.
static_assert(std::endian::native == std::endian::little, "PCM and IEEE float samples are little-endian, as here");

namespace {

// Half of full scale: loud enough to hear and to measure, far from clipping.
constexpr double kToneLevel = 0.5;

void WriteSample(BYTE* at, double value, bool isFloat) {
  if (isFloat) {
    const auto sample = static_cast<float>(value);
    std::memcpy(at, &sample, sizeof(sample));
    return;
  }
  // Scaled by 32767 and rounded, so 0.5 becomes 16384 (0x4000, stored as 0x00 then 0x40), and -0.5
  // becomes -16384, whose bits are 0xC000.
  const auto bits = static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 32767)));
  at[0] = static_cast<BYTE>(bits & 0xFF);
  at[1] = static_cast<BYTE>(bits >> 8);
}

double ReadSample(const BYTE* at, bool isFloat) {
  if (isFloat) {
    float sample = 0;
    std::memcpy(&sample, at, sizeof(sample));
    // Non-finite floats read as 0, so the peak stays a finite number.
    return std::isfinite(sample) ? std::abs(static_cast<double>(sample)) : 0;
  }
  const auto sample = static_cast<int16_t>(at[0] | (at[1] << 8));
  // Divided by 32768, so the most negative sample, -32768, reads as exactly 1.0.
  return std::abs(static_cast<int>(sample)) / 32768.0;
}

}  // namespace

void AudioFeed::UseTone(double hz, double rightHz) {
  Kind = Source::Tone;
  // Uses the rate already set, so UseFormat must come first: 440 Hz at 8000 Hz gives a step of
  // 0.055 turns per frame.
  const double rate = static_cast<double>(Format.Rate);
  Phase[0] = Phase[1] = 0;
  PhaseStep[0] = hz / rate;
  // The second step is used only when the format has two channels; in mono, rightHz has no effect.
  PhaseStep[1] = rightHz / rate;
}

void AudioFeed::UseSilence() { Kind = Source::Silence; }

bool AudioFeed::UseFile(const AudioInput& input, std::string& error) {
  Kind = Source::File;
  // The reader is made for the current Format. On failure Reader is null while Kind stays File,
  // and ReadFile then writes silence.
  Reader = AudioFileReader::Make(input, Format, error);
  return Reader != nullptr;
}

void AudioFeed::WriteTone(BYTE* buffer, LONG bytes) {
  const int sampleBytes = Format.SampleBytes();
  // Advances one frame at a time; Fill passes a whole number of frames, so every frame is written
  // completely.
  for (LONG at = 0; at < bytes; at += sampleBytes * Format.Channels) {
    for (int channel = 0; channel < Format.Channels; ++channel) {
      double& phase = Phase[channel];
      WriteSample(buffer + at + channel * sampleBytes, kToneLevel * std::sin(2 * std::numbers::pi * phase),
                  Format.Float);
      phase += PhaseStep[channel];
      // Keeps the phase in [0, 1), so the argument to sin stays small however long the tone plays.
      phase -= std::floor(phase);
    }
  }
}

// The reader writes the buffer's format in place; silence follows where the
// audio has run out.
void AudioFeed::ReadFile(BYTE* buffer, LONG bytes) {
  const long read = Reader ? Reader->Read(buffer, bytes) : 0;
  // Zeroes whatever the reader did not fill, including the whole buffer when there is no reader.
  std::fill(buffer + read, buffer + bytes, BYTE{0});
}

double AudioFeed::Peak(const BYTE* buffer, LONG bytes) const {
  double peak = 0;
  for (LONG at = 0; at < bytes; at += Format.SampleBytes()) {
    peak = std::max(peak, ReadSample(buffer + at, Format.Float));
  }
  return peak;
}

void AudioFeed::Fill(BYTE* buffer, LONG bytes) {
  // For example, stereo 16-bit frames are 4 bytes, so a request of 10 bytes fills 8 and zeroes the
  // last 2.
  const LONG whole = bytes - bytes % Format.FrameBytes();
  switch (Kind) {
    case Source::Tone:
      WriteTone(buffer, whole);
      break;
    case Source::File:
      ReadFile(buffer, whole);
      break;
    case Source::Silence:
      std::fill(buffer, buffer + whole, BYTE{0});
      break;
  }
  std::fill(buffer + whole, buffer + bytes, BYTE{0});
  // The peak covers only the whole frames. Relaxed order suffices because each counter is read on
  // its own.
  LastFillPeak.store(Peak(buffer, whole), std::memory_order_relaxed);
  FillCount.fetch_add(1, std::memory_order_relaxed);
}

HRESULT WINAPI FillFromFeed(void* feed, BYTE* buffer, LONG bytes, REFERENCE_TIME /*start*/) {
  static_cast<AudioFeed*>(feed)->Fill(buffer, bytes);
  return S_OK;
}

namespace {

// Atomic, so the main thread can bind a feed while the filling thread reads it.
std::atomic<AudioFeed*> ProcessWideFeed{nullptr};

}  // namespace

// Release pairs with the acquire in FillFromProcessWideFeed, so a feed's setup is visible before
// it is used.
void BindProcessWideFeed(AudioFeed* feed) { ProcessWideFeed.store(feed, std::memory_order_release); }

void WINAPI FillFromProcessWideFeed(BYTE* buffer, LONG bytes) {
  AudioFeed* feed = ProcessWideFeed.load(std::memory_order_acquire);
  if (feed != nullptr) {
    feed->Fill(buffer, bytes);
  } else {
    std::fill(buffer, buffer + bytes, BYTE{0});
  }
}
