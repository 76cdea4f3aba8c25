/*
 * Implements the runtime's system clock. GetTime reads MonotonicNow(), and the advise methods
 * check their arguments, look up the kernel object behind the event or semaphore handle, and hand
 * it to the clock's AdviseSchedule, whose timer thread signals it.
 */
#include "clock/system_clock.h"

#include "clock/monotonic_clock.h"
#include "common/export_guard.h"
#include "kernel/handle_table.h"

namespace standin {

HRESULT SystemClock::QueryInterface(REFIID iid, void** out) {
  // The marker has no methods, so any interface pointer of the object serves; a null out goes on
  // to ComObject's own check.
  if (out != nullptr && iid == IID_IStandinMonotonicClock) {
    *out = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  return ComObject::QueryInterface(iid, out);
}

HRESULT SystemClock::GetTime(REFERENCE_TIME* time) {
  if (time == nullptr) {
    return E_POINTER;
  }
  const REFERENCE_TIME now = MonotonicNow();
  *time = now;
  // The exchange is atomic, so across threads S_FALSE means the same tick as the previous answer:
  // two reads both landing on 42 answer S_OK, then S_FALSE.
  return lastAnswered_.exchange(now) == now ? S_FALSE : S_OK;
}

HRESULT SystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                DWORD_PTR* cookie) {
  if (cookie == nullptr) {
    return E_POINTER;
  }
  *cookie = 0;
  // The cookie is already 0, which no advise ever gets, so every failure below leaves it so.
  REFERENCE_TIME due = 0;
  // An overflowing sum, such as a baseTime at the LONGLONG maximum plus 1, is refused like a time
  // at or before 0.
  if (__builtin_add_overflow(baseTime, streamTime, &due) || due <= 0) {
    return E_INVALIDARG;
  }
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    // A handle that names no event, including one of another kind, answers E_INVALIDARG.
    auto object = FindObject<EventObject>(reinterpret_cast<HANDLE>(event));
    if (!object) {
      return E_INVALIDARG;
    }
    *cookie = schedule_.AddOnce(due, std::move(object));
    return S_OK;
  });
}

HRESULT SystemClock::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                    DWORD_PTR* cookie) {
  if (cookie == nullptr) {
    return E_POINTER;
  }
  *cookie = 0;
  // A zero period would make the schedule's period arithmetic divide by zero, so both values must
  // be positive.
  if (start <= 0 || period <= 0) {
    return E_INVALIDARG;
  }
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    auto object = FindObject<SemaphoreObject>(reinterpret_cast<HANDLE>(semaphore));
    if (!object) {
      return E_INVALIDARG;
    }
    *cookie = schedule_.AddPeriodic(start, period, std::move(object));
    return S_OK;
  });
}

HRESULT SystemClock::Unadvise(DWORD_PTR cookie) {
  // S_FALSE for a cookie the schedule no longer holds, such as a one-shot advise that has already
  // fired.
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return schedule_.Remove(cookie) ? S_OK : S_FALSE; });
}

}  // namespace standin
