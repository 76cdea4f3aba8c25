// A count of changes that a thread can sleep on until it moves on from a
// value it saw, or until a time on the monotonic system clock: one futex
// word, so that the sleep and the wake take one system call each and no
// mutex is handed over on waking.
//
// A condition variable's wait takes its mutex back on waking and leaves it
// marked as contended, so that the next unlock makes a system call too;
// waits made many times a second by many threads (a renderer's wait for each
// sample's time) sleep here instead, with their own lock let go.
//
// Any thread may call anything. Advance orders what was written before it
// (under whatever lock the caller holds) before a sleeper's return only
// through that lock: a sleeper takes the caller's lock again and looks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace standin {

class ChangeCount {
 public:
  std::uint32_t Value() const { return value_.load(std::memory_order_acquire); }
  // Moves the count on and wakes every sleeper.
  void Advance();
  // Sleeps while the count is `seen`, until `deadline` at the latest; may
  // return early (a signal, a wake meant for an earlier value), so the
  // caller looks again.
  void SleepUntil(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  std::atomic<std::uint32_t> value_{0};
};

}  // namespace standin
