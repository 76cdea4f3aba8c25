/*
 * Tells whether a reference clock keeps monotonic time, by asking it for the marker interface.
 */
#include "clock/monotonic_clock.h"

namespace standin {

bool KeepsMonotonicTime(IReferenceClock* clock) {
  IUnknown* mark = nullptr;
  // A success without a pointer counts as unmarked.
  if (FAILED(clock->QueryInterface(IID_IStandinMonotonicClock, reinterpret_cast<void**>(&mark))) || mark == nullptr) {
    return false;
  }
  mark->Release();
  return true;
}

}  // namespace standin
