// The progress line that vellora-play keeps up to date on a terminal:
// elapsed and total time, buffers delivered, underruns when a queue feeds
// the filters, the callback's average time when one fills them, and a level
// meter. Off a terminal it shows nothing, so that logs hold only the summary.
#pragma once

#include <cstdio>
#include <optional>

struct ProgressFigures {
  double ElapsedSeconds = 0;
  double TotalSeconds = 0;
  long long Buffers = 0;                     // delivered by the filters
  std::optional<long long> Underruns;        // with queues
  std::optional<double> CallbackMicroseconds;  // the average, with callbacks
  double Peak = 0;                           // the loudest recent sample, 0 to 1 of full scale
};

class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* out);

  void Show(const ProgressFigures& figures);
  // Ends the line, so that what follows starts on a line of its own.
  void Finish();

 private:
  std::FILE* Out;
  bool OnTerminal;
  bool Shown = false;
};

// The level in decibels of full scale (-inf for silence printed as "-inf").
double PeakDecibels(double peak);
