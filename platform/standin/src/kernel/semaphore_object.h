// Semaphore objects: a count between zero and a fixed maximum. A wait takes
// one unit when the count is above zero; a release adds units and wakes as
// many waiters. Any thread may release and wait.
#pragma once

#include <condition_variable>
#include <mutex>

#include "kernel/kernel_object.h"

namespace standin {

class SemaphoreObject final : public KernelObject {
 public:
  // The caller has checked 0 <= initial <= maximum and maximum > 0.
  SemaphoreObject(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}

  // Adds `units` (> 0) unless that would pass the maximum, in which case the
  // count is left alone and the answer is false. `previous` gets the count
  // before the release.
  bool Release(LONG units, LONG* previous);
  DWORD Wait(DWORD milliseconds) override;

 private:
  std::mutex lock_;
  std::condition_variable released_;
  LONG count_;
  const LONG maximum_;
};

}  // namespace standin
