/*
 * Draws one progress line that rewrites itself in place, and only when the output is a terminal.
 * Each Show starts with a carriage return and overwrites the previous line. Finish ends the line
 * with a newline, but only after something was shown. The level appears both as a bar and as a
 * decibel figure, both from PeakDecibels.
 */
#include "tools/vellora_play/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr std::size_t kMeterWidth = 24;
// The meter spans 48 dB, the range of 8-bit audio, which reads well at a
// glance; quieter sounds show an empty meter and their figure.
constexpr double kMeterFloorDecibels = -48;

// "[#######-----------------]": the level as a bar of kMeterWidth cells.
std::string Meter(double peak) {
  const double decibels = PeakDecibels(peak);
  // A peak of 0.5 is about -6 dB, so the fraction is 1 - (-6 / -48) = 0.875, which gives 21 of 24
  // cells; silence gives -inf, which clamps to 0.
  const double fraction = std::clamp(1 - decibels / kMeterFloorDecibels, 0.0, 1.0);
  const auto filled = static_cast<std::size_t>(std::lround(fraction * kMeterWidth));
  std::string meter(kMeterWidth + 2, '-');
  meter.front() = '[';
  meter.back() = ']';
  // At most 24 cells are filled, starting after '[', so both brackets stay.
  meter.replace(1, filled, filled, '#');
  return meter;
}

}  // namespace

// Zero or a negative peak yields -infinity instead of calling log10 on it.
double PeakDecibels(double peak) { return peak > 0 ? 20 * std::log10(peak) : -INFINITY; }

ProgressLine::ProgressLine(std::FILE* out) : Out(out), OnTerminal(isatty(fileno(out)) != 0) {}

void ProgressLine::Show(const ProgressFigures& figures) {
  if (!OnTerminal) {
    return;
  }
  const double decibels = PeakDecibels(figures.Peak);
  char level[16];
  if (std::isinf(decibels)) {
    std::snprintf(level, sizeof(level), " silence");
  } else {
    std::snprintf(level, sizeof(level), "%5.1f dB", decibels);
  }
  char feeding[48] = "";
  // When both figures are set, underruns are shown rather than callback time.
  if (figures.Underruns) {
    std::snprintf(feeding, sizeof(feeding), "underruns %-5lld ", *figures.Underruns);
  } else if (figures.CallbackMicroseconds) {
    std::snprintf(feeding, sizeof(feeding), "callback %6.1f us ", *figures.CallbackMicroseconds);
  }
  std::fprintf(Out, "\r%6.2f s / %.2f s  buffers %-7lld %s%s %s ", figures.ElapsedSeconds, figures.TotalSeconds,
               figures.Buffers, feeding, Meter(figures.Peak).c_str(), level);
  // Flushed because the line has no newline and stdio may hold it back.
  std::fflush(Out);
  Shown = true;
}

void ProgressLine::Finish() {
  if (Shown) {
    std::fprintf(Out, "\n");
    Shown = false;
  }
}
