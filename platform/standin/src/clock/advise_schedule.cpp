#include "clock/advise_schedule.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace standin {

namespace {

using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>;

// The timer thread wakes at least this often, so that a due time far off
// never overflows a wait.
constexpr REFERENCE_TIME kLongestWait = 10'000'000LL * 3600;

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
    auto next = std::min_element(advises_.begin(), advises_.end(),
                                 [](const Advise& a, const Advise& b) { return a.due < b.due; });
    const REFERENCE_TIME now = MonotonicNow();
    if (next->due > now) {
      changed_.wait_for(hold, Units(std::min(next->due - now, kLongestWait)));
      continue;
    }
    Fire(next, now);
  }
  threadRunning_ = false;
}

void AdviseSchedule::Fire(std::vector<Advise>::iterator at, REFERENCE_TIME now) {
  if (at->period == 0) {
    at->event->Set();
    advises_.erase(at);
    return;
  }
  // A full semaphore takes no more: that release is lost, as on the platform.
  LONG ignored = 0;
  at->semaphore->Release(1, &ignored);
  // A thread that fell behind skips the periods it missed rather than
  // releasing them in a burst.
  const REFERENCE_TIME missed = (now - at->due) / at->period;
  const REFERENCE_TIME step = (missed + 1) * at->period;
  if (missed + 1 > std::numeric_limits<REFERENCE_TIME>::max() / at->period ||
      at->due > std::numeric_limits<REFERENCE_TIME>::max() - step) {
    advises_.erase(at);  // its next time lies beyond what a clock can tell
    return;
  }
  at->due += step;
}

}  // namespace standin
