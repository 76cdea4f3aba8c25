#include "threading/tick_counter.h"

#include <chrono>

namespace TickCounter {

namespace {

// Ticks and the steady clock's nanoseconds at one moment.
struct Reading {
  LONGLONG Ticks = 0;
  LONGLONG Nanoseconds = 0;
};

Reading ReadTogether();

// The calibration's starting point, taken once, by the first caller (any
// other waits for it).
const Reading& Origin() {
  static const Reading origin = ReadTogether();
  return origin;
}

}  // namespace

#ifdef _WIN32
// The performance counter: the C++ library's steady clock of this toolchain
// reads the calendar time, which a time change moves, and which on Windows
// advances only once per timer interrupt.
LONGLONG SteadyNanoseconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  // Whole seconds and the rest apart, so that days of counts never overflow.
  const LONGLONG seconds = counter.QuadPart / frequency.QuadPart;
  const LONGLONG rest = counter.QuadPart % frequency.QuadPart;
  return seconds * 1'000'000'000LL + rest * 1'000'000'000LL / frequency.QuadPart;
}
#else
LONGLONG SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
#endif

namespace {

// The steady clock read between two tick readings, the pair that lay
// closest together of a few: a thread preempted between the two would
// otherwise pair ticks with a time read much later.
Reading ReadTogether() {
  Reading best;
  LONGLONG bestGap = -1;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const LONGLONG before = Now();
    const LONGLONG nanoseconds = SteadyNanoseconds();
    const LONGLONG gap = Elapsed(before, Now());
    if (bestGap < 0 || gap < bestGap) {
      best = Reading{before + gap / 2, nanoseconds};
      bestGap = gap;
    }
  }
  return best;
}

}  // namespace

void Start() { Origin(); }

LONGLONG ToNanoseconds(LONGLONG ticks) {
#if VELLORA_TICKS_ARE_CYCLES
  if (ticks <= 0) {
    return 0;
  }
  const Reading& origin = Origin();
  const Reading now = ReadTogether();
  const LONGLONG tickSpan = Elapsed(origin.Ticks, now.Ticks);
  const LONGLONG nanosecondSpan = Elapsed(origin.Nanoseconds, now.Nanoseconds);
  if (tickSpan == 0) {
    return 0;
  }
  // In long double: ticks * nanosecondSpan overflows 64 bits within hours.
  return static_cast<LONGLONG>(static_cast<long double>(ticks) * nanosecondSpan / tickSpan);
#else
  return ticks;
#endif
}

}  // namespace TickCounter
