#include "renderers/sample_scheduler.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "clock/monotonic_clock.h"

namespace standin {

namespace {

// Sample times come from upstream and may lie anywhere in the range: sums
// and differences of times stop at its ends instead of wrapping.
REFERENCE_TIME Plus(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<REFERENCE_TIME>::max() : std::numeric_limits<REFERENCE_TIME>::min();
  }
  return sum;
}

REFERENCE_TIME Minus(REFERENCE_TIME a, REFERENCE_TIME b) {
  REFERENCE_TIME difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<REFERENCE_TIME>::max() : std::numeric_limits<REFERENCE_TIME>::min();
  }
  return difference;
}

using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10'000'000>>;

// A wait for a clock of another kind is its distance on the clock, but at
// most this long, so that a clock that jumps ahead (or runs fast) is seen
// soon.
constexpr std::chrono::milliseconds kLongestClockWait{20};
// A wait for one of the runtime's clocks ends at the sample's time, but at
// most this far ahead, so that a time near the end of the range never
// overflows the system clock's.
constexpr REFERENCE_TIME kLongestMonotonicWait = 10'000'000LL * 3600;

// `distance` is positive.
std::chrono::microseconds ClockWait(REFERENCE_TIME distance) {
  const std::chrono::microseconds wait{distance / 10 + (distance % 10 != 0 ? 1 : 0)};  // 100 ns units, rounded up
  return std::min<std::chrono::microseconds>(wait, kLongestClockWait);
}

// When the monotonic system clock reaches `due` (MonotonicNow()'s time, later
// than `now`), or kLongestMonotonicWait after `now`.
std::chrono::steady_clock::time_point MonotonicDeadline(REFERENCE_TIME due, REFERENCE_TIME now) {
  const REFERENCE_TIME until = std::min(due, Plus(now, kLongestMonotonicWait));
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(Units(until)));
}

}  // namespace

SampleScheduler::~SampleScheduler() {
  if (clock_ != nullptr) {
    clock_->Release();
  }
}

constexpr std::uint64_t kRendersAtOnce = 1;

void SampleScheduler::Wake() {
  PublishAtOnce();
  generation_.Advance();
  changed_.notify_all();
}

void SampleScheduler::PublishAtOnce() {
  const bool atOnce = state_ == State_Running && cued_ && clock_ == nullptr && !flushing_ && !endOfStream_;
  atOnce_.store(atOnce ? (static_cast<std::uint64_t>(session_) << 1) | kRendersAtOnce : 0, std::memory_order_release);
}

void SampleScheduler::Pause(unsigned long session, bool expectSamples) {
  std::lock_guard<std::mutex> hold(lock_);
  if (state_ == State_Stopped) {
    session_ = session;
    expectSamples_ = expectSamples;
    cued_ = !expectSamples;
    endOfStream_ = false;
  }
  state_ = State_Paused;
  Wake();
}

bool SampleScheduler::Run(REFERENCE_TIME start) {
  std::lock_guard<std::mutex> hold(lock_);
  // Each run of an ended stream completes again, so that the graph's count,
  // armed afresh by each Run, is met; a Run while running is no new run.
  const bool report = endOfStream_ && state_ != State_Running;
  runStart_ = start;
  state_ = State_Running;
  Wake();
  return report;
}

void SampleScheduler::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  state_ = State_Stopped;
  cued_ = false;
  flushing_ = false;  // a flush that upstream left open ends with the stream
  endOfStream_ = false;
  Wake();
}

void SampleScheduler::BeginFlush() {
  std::lock_guard<std::mutex> hold(lock_);
  flushing_ = true;
  endOfStream_ = false;
  cued_ = !expectSamples_;
  Wake();
}

void SampleScheduler::EndFlush() {
  std::lock_guard<std::mutex> hold(lock_);
  flushing_ = false;
  Wake();
}

void SampleScheduler::SetClock(IReferenceClock* clock) {
  if (clock != nullptr) {
    clock->AddRef();
  }
  const bool monotonic = clock != nullptr && KeepsMonotonicTime(clock);
  IReferenceClock* previous;
  {
    std::lock_guard<std::mutex> hold(lock_);
    previous = clock_;
    clock_ = clock;
    clockKeepsMonotonicTime_ = monotonic;
    Wake();
  }
  if (previous != nullptr) {
    previous->Release();
  }
}

IReferenceClock* SampleScheduler::Clock() {
  std::lock_guard<std::mutex> hold(lock_);
  if (clock_ != nullptr) {
    clock_->AddRef();
  }
  return clock_;
}

bool SampleScheduler::Cued() {
  std::lock_guard<std::mutex> hold(lock_);
  return cued_;
}

HRESULT SampleScheduler::AwaitTurn(const SampleTimes& times, RenderTurn* turn) {
  const std::uint64_t atOnce = atOnce_.load(std::memory_order_acquire);
  if ((atOnce & kRendersAtOnce) != 0) {
    *turn = RenderTurn{static_cast<unsigned long>(atOnce >> 1), false, false};
    return S_OK;
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (state_ == State_Stopped) {
    return VFW_E_WRONG_STATE;
  }
  if (flushing_ || endOfStream_) {
    return S_FALSE;
  }
  const unsigned long session = session_;
  if (!cued_) {
    cued_ = true;
    PublishAtOnce();
    changed_.notify_all();
  }
  for (;;) {
    if (state_ == State_Stopped || session_ != session) {
      return VFW_E_WRONG_STATE;
    }
    if (flushing_) {
      return S_FALSE;
    }
    *turn = RenderTurn{session, clock_ != nullptr, false};
    if (state_ == State_Paused) {
      const std::uint32_t seen = generation_.Value();
      changed_.wait(hold, [&] { return generation_.Value() != seen; });
      continue;
    }
    if (clock_ == nullptr || !times.timed) {
      return S_OK;
    }

    // Running against a clock: read it without the lock, then look again
    // unless something changed meanwhile.
    const std::uint32_t seen = generation_.Value();
    const REFERENCE_TIME due = Plus(runStart_, times.start);
    IReferenceClock* clock = clock_;
    clock->AddRef();
    hold.unlock();
    REFERENCE_TIME now = 0;
    const bool known = SUCCEEDED(clock->GetTime(&now));
    clock->Release();
    hold.lock();
    if (generation_.Value() != seen) {
      continue;
    }
    if (!known || now >= due) {
      // A clock that cannot tell the time renders at once, never late.
      turn->late = known && Minus(now, due) > std::max<REFERENCE_TIME>(Minus(times.stop, times.start), 0);
      return S_OK;
    }
    if (clockKeepsMonotonicTime_) {
      // One wake-up per sample: the clock cannot jump, so only a state
      // change, a flush or a new clock (each a Wake) ends the sleep early.
      hold.unlock();
      generation_.SleepUntil(seen, MonotonicDeadline(due, now));
      hold.lock();
    } else {
      changed_.wait_for(hold, ClockWait(Minus(due, now)), [&] { return generation_.Value() != seen; });
    }
  }
}

HRESULT SampleScheduler::EndOfStream(bool* reportNow) {
  *reportNow = false;
  std::lock_guard<std::mutex> hold(lock_);
  if (state_ == State_Stopped) {
    return VFW_E_WRONG_STATE;
  }
  if (flushing_) {
    return S_FALSE;
  }
  if (endOfStream_) {
    return S_OK;  // reported once
  }
  endOfStream_ = true;
  cued_ = true;
  PublishAtOnce();
  *reportNow = state_ == State_Running;  // else at the next Run
  changed_.notify_all();
  return S_OK;
}

HRESULT SampleScheduler::GetState(DWORD milliseconds, FILTER_STATE* state) {
  std::unique_lock<std::mutex> hold(lock_);
  const auto settled = [&] { return state_ != State_Paused || cued_; };
  if (milliseconds == INFINITE) {
    changed_.wait(hold, settled);
  } else {
    changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), settled);
  }
  *state = state_;
  return settled() ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

}  // namespace standin
