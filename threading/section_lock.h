// SectionLock: a re-entrant lock over one platform critical section.
#pragma once

#include "platform.h"

// The thread that holds the section may lock it again without blocking; it
// must unlock it as many times as it locked it before another thread enters.
// Owned as a member; other objects refer to it by pointer or reference.
class SectionLock {
 public:
  SectionLock() noexcept;
  ~SectionLock();

  SectionLock(const SectionLock&) = delete;
  SectionLock& operator=(const SectionLock&) = delete;

  // Blocks until the calling thread holds the section.
  void Lock() noexcept;
  // Takes the section only if no other thread holds it; never blocks. True
  // when the caller now holds it (and must Unlock it).
  bool TryLock() noexcept;
  void Unlock() noexcept;

 private:
  CRITICAL_SECTION Section;
};
