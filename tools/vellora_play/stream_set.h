// The streams of one vellora-play run (--streams N, one by default): built
// one after another, then run together, watched together until every one
// has recorded its length (or ended), or until an interruption (Ctrl-C),
// and stopped together.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/vellora_play/playback_stream.h"
#include "tools/vellora_play/progress_line.h"

class StreamSet {
 public:
  explicit StreamSet(const PlayOptions& options) : Options(options) {}

  // Builds every stream; returns 0, or the exit code of a reported failure.
  int Build(const RegisteredModule& module, const AudioInput* input);
  // Runs them all until each has recorded the whole length or the program
  // is interrupted, showing progress, then stops them all; returns 0 or the
  // exit code of a failure.
  int Play();
  // The signal that ended Play early, or 0.
  int Interrupted() const { return InterruptedBy; }
  double Elapsed() const { return ElapsedSeconds; }
  // The audio that the first stream played (each plays the same), in
  // seconds: what it recorded, or with --push what it pushed.
  double AudioSeconds() const { return Streams.empty() ? 0 : Streams.front()->AudioSeconds(); }
  // A line per stream.
  void PrintSummary(const std::string& modulePath) const;

 private:
  int RunAll();
  int StopAll();
  int Watch();
  bool AllDone() const;
  ProgressFigures Figures() const;

  const PlayOptions& Options;
  std::vector<std::unique_ptr<PlaybackStream>> Streams;
  std::chrono::steady_clock::time_point Started;
  double ElapsedSeconds = 0;
  int InterruptedBy = 0;
};
