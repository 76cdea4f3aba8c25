// The mark of the runtime's own clocks: a reference clock that answers
// QueryInterface for IID_IStandinMonotonicClock keeps MonotonicNow()'s time,
// which never jumps, so that a wait for one of its times may be one timed
// wait on the monotonic system clock instead of watching the clock's
// answers. The interface has no methods of its own; only the runtime's
// clocks (the system clock, the audio renderers' clocks) answer it.
#pragma once

#include "platform.h"

namespace standin {

// {E35799D7-8C98-4ED8-B779-2F5168629E0D}
inline constexpr IID IID_IStandinMonotonicClock = {
    0xE35799D7, 0x8C98, 0x4ED8, {0xB7, 0x79, 0x2F, 0x51, 0x68, 0x62, 0x9E, 0x0D}};

// Whether `clock` (not null) keeps MonotonicNow()'s time.
bool KeepsMonotonicTime(IReferenceClock* clock);

}  // namespace standin
