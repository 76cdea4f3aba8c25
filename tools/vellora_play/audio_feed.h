// Where vellora-play's audio comes from: a tone, silence or the samples of a
// file, handed out in order as the filter asks for buffers.
//
// The module calls FillFromFeed on the filter's worker thread, one call at a
// time (the program builds one filter). The main thread chooses the source
// before the graph runs, and reads the counters at any moment.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "include/vellora.h"

class AudioFeed {
 public:
  void UseTone(double hz);
  void UseSilence();
  void UseSamples(std::vector<int16_t> samples);

  // Writes the next bytes / 2 samples (the module's buffers hold whole
  // samples).
  void Fill(BYTE* buffer, LONG bytes);

  long long BuffersFilled() const { return BuffersFilled_.load(std::memory_order_relaxed); }
  // The loudest sample of the last buffer, 0 (silence) to 1 (full scale).
  double LastPeak() const { return LastPeak_.load(std::memory_order_relaxed); }
  // Samples of the file that have been handed out; the file's length.
  long long FileSamplesUsed() const { return FileSamplesUsed_.load(std::memory_order_relaxed); }
  long long FileSamples() const { return static_cast<long long>(Samples.size()); }

 private:
  int16_t NextSample();

  enum class Source { Silence, Tone, Samples } Kind = Source::Silence;
  // Tone: the phase advances by PhaseStep per sample, in turns (0..1).
  double Phase = 0;
  double PhaseStep = 0;
  std::vector<int16_t> Samples;
  std::size_t NextIndex = 0;

  std::atomic<long long> BuffersFilled_{0};
  std::atomic<double> LastPeak_{0};
  std::atomic<long long> FileSamplesUsed_{0};
};

// The one feed of the program, and the fill callback that reads it.
AudioFeed& TheAudioFeed();
void WINAPI FillFromFeed(BYTE* buffer, LONG bytes);
