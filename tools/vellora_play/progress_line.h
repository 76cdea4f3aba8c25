// The progress line that vellora-play keeps up to date on a terminal:
// elapsed and total time, buffers rendered, and a level meter. Off a
// terminal it shows nothing, so that logs hold only the summary.
#pragma once

#include <cstdio>

class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* out);

  // `peak`: the loudest recent sample, 0 to 1 of full scale.
  void Show(double elapsedSeconds, double totalSeconds, long long buffers, double peak);
  // Ends the line, so that what follows starts on a line of its own.
  void Finish();

 private:
  std::FILE* Out;
  bool OnTerminal;
  bool Shown = false;
};

// The level in decibels of full scale (-inf for silence printed as "-inf").
double PeakDecibels(double peak);
