// CLSID_SystemClock: the runtime's reference clock, counting 100 ns units of
// the monotonic system clock (an arbitrary origin, never going backwards),
// with one-shot advises on stand-in events and periodic ones on stand-in
// semaphores. It answers IID_IStandinMonotonicClock (clock/monotonic_clock.h).
//
// Callers: applications, filters and the graph manager, from any thread.
// The clock owns its AdviseSchedule, whose timer thread runs only while
// advises are pending and is ended (and waited for) by the last Release;
// that thread holds no reference on the clock and calls nothing outside the
// stand-in's kernel objects.
#pragma once

#include <atomic>

#include "clock/advise_schedule.h"
#include "com/com_object.h"
#include "memory/allocation_hooks.h"
#include "platform.h"

namespace standin {

// Create is the runtime class's creation function.
class SystemClock final : public ComObject<SystemClock, IReferenceClock, IID_IReferenceClock>,
                          public SeamAllocated {
 public:
  // IReferenceClock, and the runtime's mark IID_IStandinMonotonicClock (the
  // same pointer).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  // S_FALSE when the time equals the one this clock answered last.
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override;
  // Sets `event` once the clock reaches base + stream (at once when that has
  // passed). E_INVALIDARG for a sum that is not positive or overflows, and
  // for a handle that is not an event.
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                       DWORD_PTR* cookie) override;
  // Releases `semaphore` once at `start` and at every `period` after it.
  // E_INVALIDARG for a start or period that is not positive, and for a
  // handle that is not a semaphore.
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                           DWORD_PTR* cookie) override;
  // S_FALSE for a cookie with no pending advise (a one-shot advise that has
  // fired is gone).
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override;

 private:
  friend ComObject;
  SystemClock() = default;
  ~SystemClock() = default;

  std::atomic<REFERENCE_TIME> lastAnswered_{0};
  AdviseSchedule schedule_;
};

}  // namespace standin
