/*
 * A 32-bit atomic counter that is also the futex word, so Advance and SleepUntil each make one
 * futex call on it. Advance adds one and wakes all sleepers. SleepUntil sleeps only if the word
 * still equals the value the caller saw, with an absolute monotonic deadline.
 */
#include "kernel/change_count.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace standin {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the count is the futex word itself");

std::uint32_t* FutexWord(const std::atomic<std::uint32_t>& value) {
  return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&value));
}

}  // namespace

void ChangeCount::Advance() {
  value_.fetch_add(1, std::memory_order_acq_rel);
  // INT_MAX wakes every thread sleeping on the word.
  syscall(SYS_futex, FutexWord(value_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void ChangeCount::SleepUntil(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const {
  // steady_clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET's absolute
  // time is measured on unless FUTEX_CLOCK_REALTIME is given.
  const auto sinceEpoch = deadline.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  // The deadline is split into whole seconds and the remaining nanoseconds: 2.5 s gives tv_sec 2
  // and tv_nsec 500000000.
  at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
  // The kernel compares the word with `seen` before sleeping, so an Advance made after the caller
  // read the value makes this return at once.
  syscall(SYS_futex, FutexWord(value_), FUTEX_WAIT_BITSET_PRIVATE, seen, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace standin
