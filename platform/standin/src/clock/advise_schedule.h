// The pending advises of one reference clock and the timer thread that
// serves them: a one-shot advise sets its event once its time is reached and
// is then gone; a periodic one releases its semaphore at its start and every
// period after it until it is taken back.
//
// Callers: the clock's methods, from any thread. The timer thread exists
// only while advises are pending: the first advise starts it, and it ends by
// itself once none is left, or when the schedule goes (its owner's last
// Release), which waits for it.
//
// Lock rule: one mutex guards the advises and the thread's state. The timer
// thread sets events and releases semaphores with it held; those are kernel
// objects of the stand-in that take only their own lock and call nothing.
// It lets the mutex go whenever it waits, and after each round that served
// advises it waits at least a millisecond, so however short a period is,
// callers always get in between rounds.
// The schedule holds its own references to the kernel objects, so closing a
// handle while an advise is pending is harmless.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel/event_object.h"
#include "kernel/semaphore_object.h"
#include "platform.h"

namespace standin {

// The time every clock of the runtime counts in: 100 ns units of the
// monotonic system clock.
REFERENCE_TIME MonotonicNow();

class AdviseSchedule {
 public:
  AdviseSchedule() = default;
  ~AdviseSchedule();
  AdviseSchedule(const AdviseSchedule&) = delete;
  AdviseSchedule& operator=(const AdviseSchedule&) = delete;

  // Each answers the new advise's cookie (never 0). A one-shot advise already
  // due is served at once. May throw std::bad_alloc or std::system_error,
  // leaving the schedule as it was.
  DWORD_PTR AddOnce(REFERENCE_TIME due, std::shared_ptr<EventObject> event);
  DWORD_PTR AddPeriodic(REFERENCE_TIME start, REFERENCE_TIME period, std::shared_ptr<SemaphoreObject> semaphore);
  // False when no advise has that cookie (any more).
  bool Remove(DWORD_PTR cookie);

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot advise
    std::shared_ptr<EventObject> event;
    std::shared_ptr<SemaphoreObject> semaphore;
  };

  // Both with lock_ held.
  DWORD_PTR Add(Advise advise);
  void StartThreadIfIdle();
  void ServeUntilIdle();
  // Serves `advise` (due by `now`): a periodic one moves to its first period
  // after `now`. Answers whether it stays; a one-shot one never does.
  bool Fire(Advise& advise, REFERENCE_TIME now);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Advise> advises_;
  DWORD_PTR nextCookie_ = 1;
  std::thread thread_;
  bool threadRunning_ = false;
  bool ending_ = false;
};

}  // namespace standin
