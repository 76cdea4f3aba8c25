#include "threading/tick_counter.h"

#include <atomic>
#include <chrono>

namespace TickCounter {

namespace {

// The calibration's starting point: both readings taken together, once.
struct Origin {
  LONGLONG Ticks = 0;
  LONGLONG Nanoseconds = 0;
};

std::atomic<bool> Started{false};
std::atomic<bool> Published{false};
Origin TheOrigin;  // written once, before Published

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

void Start() {
  if (Published.load(std::memory_order_acquire) || Started.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  TheOrigin.Nanoseconds = SteadyNanoseconds();
  TheOrigin.Ticks = Now();
  Published.store(true, std::memory_order_release);
}

LONGLONG ToNanoseconds(LONGLONG ticks) {
#if VELLORA_TICKS_ARE_CYCLES
  if (ticks <= 0 || !Published.load(std::memory_order_acquire)) {
    return 0;
  }
  const LONGLONG tickSpan = Elapsed(TheOrigin.Ticks, Now());
  const LONGLONG nanosecondSpan = Elapsed(TheOrigin.Nanoseconds, SteadyNanoseconds());
  if (tickSpan == 0) {
    return 0;
  }
  // ticks * nanosecondSpan / tickSpan without overflow: the ticks measured
  // are never more than the span they were measured in.
  return static_cast<LONGLONG>(static_cast<long double>(ticks) * nanosecondSpan / tickSpan);
#else
  return ticks;
#endif
}

}  // namespace TickCounter
