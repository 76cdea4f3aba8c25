/*
 * Filters' events come in through Notify, where EC_COMPLETE may be held back and counted until
 * every renderer has sent one. Whatever gets through goes to PassOn, which records the run's
 * outcome, appends the event to a bounded queue and signals the event handle. Next drains that
 * queue, while WaitForCompletion reads only the recorded outcome. The state calls Starting,
 * Running, Paused and Stopped set the flags that WaitForCompletion's predicate reads. Everything,
 * including the state calls, wakes waiters through the one condition variable, `changed_`.
 */
#include "graph/graph_events.h"

#include <algorithm>
#include <chrono>

namespace standin {

namespace {

// The two codes that become a run's outcome ahead of any completion.
bool Aborts(LONG code) { return code == EC_ERRORABORT || code == EC_USERABORT; }

// Waits on `changed` until `ready()` holds or `milliseconds` (negative: no
// limit) have passed; answers whether it held.
template <typename Ready>
bool WaitFor(std::condition_variable& changed, std::unique_lock<std::mutex>& hold, LONG milliseconds, Ready ready) {
  // wait_for with a predicate answers the predicate's last value, so a change that lands as the
  // time runs out still counts as ready.
  if (milliseconds < 0) {
    changed.wait(hold, ready);
    return true;
  }
  return changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready);
}

}  // namespace

GraphEvents::~GraphEvents() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
  }
}

bool GraphEvents::Open() {
  // Manual reset and not signalled, matching the queue, which starts empty.
  handle_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return handle_ != nullptr;
}

void GraphEvents::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  std::lock_guard<std::mutex> hold(lock_);
  // EC_COMPLETE is held back only while default handling is on; every other code, and EC_COMPLETE
  // with handling off, goes straight to the queue.
  if (code != EC_COMPLETE || !completionHandled_) {
    PassOn({code, param1, param2});
    return;
  }
  CountCompletion(param2);
}

void GraphEvents::CountCompletion(LONG_PTR renderer) {
  // Not armed: the completion is dropped, not queued.
  if (completionsAwaited_ == 0) {
    return;
  }
  // A renderer that names itself 0 is not remembered, so each of its completions counts. Example:
  // with 2 awaited, A, A again, then B gives 1, the repeat from A is dropped, then 0, and one
  // EC_COMPLETE is passed on.
  if (renderer != 0) {
    if (std::find(completedRenderers_.begin(), completedRenderers_.end(), renderer) != completedRenderers_.end()) {
      return;
    }
    completedRenderers_.push_back(renderer);
  }
  if (--completionsAwaited_ == 0) {
    PassOn({EC_COMPLETE, S_OK, 0});
  }
}

void GraphEvents::PassOn(const Event& event) {
  // Only the first abort is kept; later ones do not replace it.
  if (Aborts(event.code) && !abort_) {
    abort_ = event.code;
  }
  // The outcome is recorded before the NONOTIFY check, so it holds even when nothing is queued.
  completed_ = completed_ || event.code == EC_COMPLETE;
  if ((flags_ & AM_MEDIAEVENT_NONOTIFY) == 0) {
    // At kMostQueued the oldest event makes room for the new one.
    if (queue_.size() == kMostQueued) {
      queue_.pop_front();
    }
    queue_.push_back(event);
    SetEvent(handle_);
  }
  // Wakes both Next and WaitForCompletion, even under NONOTIFY, since the outcome may have
  // changed.
  changed_.notify_all();
}

HRESULT GraphEvents::Next(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) {
  if (code == nullptr || param1 == nullptr || param2 == nullptr) {
    return E_POINTER;
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (!WaitFor(changed_, hold, milliseconds, [this] { return !queue_.empty(); })) {
    *code = 0;
    *param1 = 0;
    *param2 = 0;
    return E_ABORT;
  }
  const Event event = queue_.front();
  queue_.pop_front();
  // Resetting when the last event is taken keeps the handle signalled exactly while events remain.
  if (queue_.empty()) {
    ResetEvent(handle_);
  }
  *code = event.code;
  *param1 = event.param1;
  *param2 = event.param2;
  return S_OK;
}

HRESULT GraphEvents::WaitForCompletion(LONG milliseconds, LONG* code) {
  if (code == nullptr) {
    return E_POINTER;
  }
  *code = 0;
  std::unique_lock<std::mutex> hold(lock_);
  // Pause and Stop also end this wait, by clearing running_.
  WaitFor(changed_, hold, milliseconds, [this] { return !running_ || abort_.has_value() || completed_; });
  // Not running is checked first, so an outcome already recorded is not reported once the graph
  // has paused or stopped.
  if (!running_) {
    return VFW_E_WRONG_STATE;
  }
  if (!abort_ && !completed_) {
    return E_ABORT;
  }
  *code = abort_ ? *abort_ : EC_COMPLETE;
  return S_OK;
}

HRESULT GraphEvents::SetDefaultHandling(LONG code, bool enabled) {
  if (code != EC_COMPLETE) {
    return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> hold(lock_);
  completionHandled_ = enabled;
  return S_OK;
}

HRESULT GraphEvents::SetFlags(LONG flags) {
  if (flags != 0 && flags != AM_MEDIAEVENT_NONOTIFY) {
    return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> hold(lock_);
  flags_ = flags;
  // Events already queued are dropped too, and the handle is cleared to match.
  if ((flags_ & AM_MEDIAEVENT_NONOTIFY) != 0) {
    queue_.clear();
    ResetEvent(handle_);
  }
  return S_OK;
}

LONG GraphEvents::Flags() {
  std::lock_guard<std::mutex> hold(lock_);
  return flags_;
}

void GraphEvents::Starting() {
  std::lock_guard<std::mutex> hold(lock_);
  abort_.reset();
  completed_ = false;
}

void GraphEvents::Running(LONG renderers) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = true;
    // Leaves abort_ alone, so an abort from the pausing before this Run stays the outcome.
    completionsAwaited_ = renderers;
    completedRenderers_.clear();
    completed_ = false;
  }
  changed_.notify_all();
}

void GraphEvents::Paused() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
  }
  changed_.notify_all();
}

void GraphEvents::Stopped() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = false;
    // Disarming makes any late renderer completion be dropped.
    completionsAwaited_ = 0;
  }
  changed_.notify_all();
}

}  // namespace standin
