/*
 * SemaphoreObject keeps a count under a mutex. Release adds units within the maximum and wakes
 * waiters; Wait takes one unit once the count is above zero. CreateSemaphoreA and ReleaseSemaphore
 * check their arguments, then go through the handle table to these methods.
 */
#include "kernel/semaphore_object.h"

#include <memory>

#include "common/export_guard.h"
#include "kernel/handle_table.h"

namespace standin {

bool SemaphoreObject::Release(LONG units, LONG* previous) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    *previous = count_;
    // Written as a subtraction so that the sum cannot overflow. Example: maximum 5, count 3:
    // releasing 2 is allowed, releasing 3 fails and leaves the count at 3.
    if (units > maximum_ - count_) {
      return false;
    }
    count_ += units;
  }
  // All waiters wake; each takes a unit under the lock, and those that find none go back to
  // waiting.
  released_.notify_all();
  return true;
}

DWORD SemaphoreObject::Wait(DWORD milliseconds) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!WaitUntil(released_, hold, milliseconds, [this] { return count_ > 0; })) {
    return WAIT_TIMEOUT;
  }
  --count_;
  return WAIT_OBJECT_0;
}

}  // namespace standin

extern "C" {

// Names and security attributes are accepted and ignored, as for events.
HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR) {
  return standin::Guarded<HANDLE>(nullptr, [&]() -> HANDLE {
    // A maximum above zero and an initial count within it are what the constructor relies on.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return standin::HandleTable::Instance().Insert(
        std::make_shared<standin::SemaphoreObject>(initialCount, maximumCount));
  });
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  return standin::Guarded<BOOL>(FALSE, [&] {
    auto object = standin::FindObject<standin::SemaphoreObject>(semaphore);
    if (!object) {
      return FALSE;
    }
    // Checked after the handle, so a bad handle reports ERROR_INVALID_HANDLE first.
    if (releaseCount <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    LONG previous = 0;
    if (!object->Release(releaseCount, &previous)) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previousCount != nullptr) {
      *previousCount = previous;
    }
    return TRUE;
  });
}

}  // extern "C"
