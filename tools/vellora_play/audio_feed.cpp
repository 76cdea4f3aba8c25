#include "tools/vellora_play/audio_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

constexpr double kSampleRate = VELLORA_SAMPLES_PER_SECOND;
// Half of full scale: loud enough to hear and to measure, far from clipping.
constexpr double kToneAmplitude = 0.5 * 32767;

}  // namespace

void AudioFeed::UseTone(double hz) {
  Kind = Source::Tone;
  Phase = 0;
  PhaseStep = hz / kSampleRate;
}

void AudioFeed::UseSilence() { Kind = Source::Silence; }

bool AudioFeed::UseFile(const AudioInput& input, std::string& error) {
  Kind = Source::File;
  Reader = AudioFileReader::Make(input, error);
  return Reader != nullptr;
}

int16_t AudioFeed::NextSample() {
  switch (Kind) {
    case Source::Tone: {
      const double value = kToneAmplitude * std::sin(2 * std::numbers::pi * Phase);
      Phase += PhaseStep;
      Phase -= std::floor(Phase);
      return static_cast<int16_t>(std::lround(value));
    }
    case Source::File:  // read a buffer at a time, by ReadFile
    case Source::Silence:
      break;
  }
  return 0;
}

// The reader writes the buffer's format (16-bit little-endian PCM) in
// place; silence follows where the audio has run out.
void AudioFeed::ReadFile(BYTE* buffer, LONG bytes) {
  const long read = Reader ? Reader->Read(buffer, bytes) : 0;
  std::fill(buffer + read, buffer + bytes, BYTE{0});
}

void AudioFeed::Fill(BYTE* buffer, LONG bytes) {
  const LONG whole = bytes & ~1;
  if (Kind == Source::File) {
    ReadFile(buffer, whole);
  } else {
    for (LONG at = 0; at < whole; at += 2) {
      const auto bits = static_cast<uint16_t>(NextSample());
      buffer[at] = static_cast<BYTE>(bits & 0xFF);  // PCM is little-endian
      buffer[at + 1] = static_cast<BYTE>(bits >> 8);
    }
  }
  int peak = 0;
  for (LONG at = 0; at < whole; at += 2) {
    const auto sample = static_cast<int16_t>(buffer[at] | (buffer[at + 1] << 8));
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  LastFillPeak.store(peak / 32768.0, std::memory_order_relaxed);
  FillCount.fetch_add(1, std::memory_order_relaxed);
}

HRESULT WINAPI FillFromFeed(void* feed, BYTE* buffer, LONG bytes, REFERENCE_TIME /*start*/) {
  static_cast<AudioFeed*>(feed)->Fill(buffer, bytes);
  return S_OK;
}

namespace {

std::atomic<AudioFeed*> ProcessWideFeed{nullptr};

}  // namespace

void BindProcessWideFeed(AudioFeed* feed) { ProcessWideFeed.store(feed, std::memory_order_release); }

void WINAPI FillFromProcessWideFeed(BYTE* buffer, LONG bytes) {
  AudioFeed* feed = ProcessWideFeed.load(std::memory_order_acquire);
  if (feed != nullptr) {
    feed->Fill(buffer, bytes);
  } else {
    std::fill(buffer, buffer + bytes, BYTE{0});
  }
}
