// TickCounter: the cheapest reading of elapsed time this processor offers,
// for timing short calls, such as the application's fill callback, on every
// buffer without slowing the stream.
//
// On x86 and x64 it reads the time-stamp counter (one instruction, about a
// third of a steady-clock reading on a virtual machine), which ticks at a
// constant rate on the processors the platform runs on; elsewhere it counts
// the steady clock's nanoseconds. Ticks are for differences taken on one
// thread: a difference that comes out negative (a thread moved to a processor
// whose counter lags) counts as 0.
//
// ToNanoseconds converts ticks measured since the counter's first use: the
// rate is calibrated against the steady clock over the whole time from that
// first use to the conversion, so it only gets more exact as the process
// runs. Any thread.
#pragma once

#include "platform.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#ifdef _MSC_VER
#include <intrin.h>
#else
#include <x86intrin.h>
#endif
#define VELLORA_TICKS_ARE_CYCLES 1
#else
#define VELLORA_TICKS_ARE_CYCLES 0
#endif

namespace TickCounter {

LONGLONG SteadyNanoseconds();

// Takes the calibration's starting point the first time (a caller that
// comes meanwhile waits for it); later calls do nothing.
void Start();

inline LONGLONG Now() {
#if VELLORA_TICKS_ARE_CYCLES
  return static_cast<LONGLONG>(__rdtsc());
#else
  return SteadyNanoseconds();
#endif
}

// `end` - `begin`, never negative.
inline LONGLONG Elapsed(LONGLONG begin, LONGLONG end) { return end > begin ? end - begin : 0; }

// Ticks to nanoseconds, at the rate measured since Start (which must have
// been called before the ticks were taken).
LONGLONG ToNanoseconds(LONGLONG ticks);

}  // namespace TickCounter
