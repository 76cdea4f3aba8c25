// ScopedLock: holds a SectionLock for the extent of a scope.
// ScopedLockAttempt: the same for a lock that some callers may only try.
#pragma once

#include "threading/section_lock.h"

// Locks on construction and unlocks on every exit from the scope. There is no
// early release. The SectionLock is not owned and must outlive the ScopedLock.
class ScopedLock {
 public:
  explicit ScopedLock(SectionLock& lock) noexcept : Held(&lock) { Held->Lock(); }
  ~ScopedLock() { Held->Unlock(); }

  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  SectionLock* const Held;
};

// With `mayWait` it locks as ScopedLock does; without, it only tries the
// lock, which it then holds only if no other thread did (Held says which).
// Unlocks on every exit from the scope if it holds the lock.
class ScopedLockAttempt {
 public:
  ScopedLockAttempt(SectionLock& lock, bool mayWait) noexcept : Lock(&lock), Taken(Take(lock, mayWait)) {}
  ~ScopedLockAttempt() {
    if (Taken) {
      Lock->Unlock();
    }
  }

  ScopedLockAttempt(const ScopedLockAttempt&) = delete;
  ScopedLockAttempt& operator=(const ScopedLockAttempt&) = delete;

  bool Held() const noexcept { return Taken; }

 private:
  static bool Take(SectionLock& lock, bool mayWait) noexcept {
    if (!mayWait) {
      return lock.TryLock();
    }
    lock.Lock();
    return true;
  }

  SectionLock* const Lock;
  const bool Taken;
};
