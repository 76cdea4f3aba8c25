#include "clock/advise_schedule.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <limits>
#include <utility>

namespace standin {

namespace {

using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>;

// The timer thread wakes at least this often, so that a due time far off
// never overflows a wait.
constexpr REFERENCE_TIME kLongestWait = 10'000'000LL * 3600;
// After a round that served advises the thread waits at least this long (a
// millisecond, no finer than the platform's timers) with the lock let go:
// an advise whose period is shorter than a round takes is due again at once,
// and would otherwise keep every caller, the last Release too, out for good.
constexpr REFERENCE_TIME kShortestWaitAfterServing = 10'000;

}  // namespace

REFERENCE_TIME MonotonicNow() {
  return std::chrono::duration_cast<Units>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

AdviseSchedule::~AdviseSchedule() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

DWORD_PTR AdviseSchedule::AddOnce(REFERENCE_TIME due, std::shared_ptr<EventObject> event) {
  std::lock_guard<std::mutex> hold(lock_);
  if (due <= MonotonicNow()) {
    event->Set();
    return nextCookie_++;
  }
  return Add({0, due, 0, std::move(event), nullptr});
}

DWORD_PTR AdviseSchedule::AddPeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
                                      std::shared_ptr<SemaphoreObject> semaphore) {
  std::lock_guard<std::mutex> hold(lock_);
  return Add({0, start, period, nullptr, std::move(semaphore)});
}

bool AdviseSchedule::Remove(DWORD_PTR cookie) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = std::find_if(advises_.begin(), advises_.end(), [&](const Advise& a) { return a.cookie == cookie; });
  if (found == advises_.end()) {
    return false;
  }
  advises_.erase(found);
  // The timer thread finds out on its next wake that it may end.
  changed_.notify_all();
  return true;
}

DWORD_PTR AdviseSchedule::Add(Advise advise) {
  advise.cookie = nextCookie_;
  advises_.push_back(std::move(advise));
  try {
    StartThreadIfIdle();
  } catch (...) {
    advises_.pop_back();
    throw;
  }
  changed_.notify_all();
  return nextCookie_++;
}

void AdviseSchedule::StartThreadIfIdle() {
  if (threadRunning_) {
    return;
  }
  // A thread that ended by itself cleared threadRunning_ under the lock and
  // takes it no more, so joining it here cannot wait on us.
  if (thread_.joinable()) {
    thread_.join();
  }
  thread_ = std::thread([this] { ServeUntilIdle(); });
  threadRunning_ = true;
}

void AdviseSchedule::ServeUntilIdle() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!ending_ && !advises_.empty()) {
    // Every advise due by now is served in one round.
    const REFERENCE_TIME now = MonotonicNow();
    bool served = false;
    for (std::size_t at = 0; at < advises_.size();) {
      if (advises_[at].due > now) {
        ++at;
        continue;
      }
      served = true;
      if (Fire(advises_[at], now)) {
        ++at;
      } else {
        advises_.erase(advises_.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    if (advises_.empty()) {
      break;
    }
    const REFERENCE_TIME next =
        std::min_element(advises_.begin(), advises_.end(), [](const Advise& a, const Advise& b) {
          return a.due < b.due;
        })->due;
    REFERENCE_TIME wait = std::min(next - MonotonicNow(), kLongestWait);
    if (served) {
      wait = std::max(wait, kShortestWaitAfterServing);
    }
    if (wait > 0) {
      changed_.wait_for(hold, Units(wait));
    }
  }
  threadRunning_ = false;
}

bool AdviseSchedule::Fire(Advise& advise, REFERENCE_TIME now) {
  if (advise.period == 0) {
    advise.event->Set();
    return false;
  }
  // A full semaphore takes no more: that release is lost, as on the platform.
  LONG ignored = 0;
  advise.semaphore->Release(1, &ignored);
  // A thread that fell behind skips the periods it missed rather than
  // releasing them in a burst.
  const REFERENCE_TIME missed = (now - advise.due) / advise.period;
  const REFERENCE_TIME step = (missed + 1) * advise.period;
  if (missed + 1 > std::numeric_limits<REFERENCE_TIME>::max() / advise.period ||
      advise.due > std::numeric_limits<REFERENCE_TIME>::max() - step) {
    return false;  // its next time lies beyond what a clock can tell
  }
  advise.due += step;
  return true;
}

}  // namespace standin
