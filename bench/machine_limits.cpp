#include "bench/machine_limits.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "bench/bench_fill.h"

namespace {

using Clock = std::chrono::steady_clock;

// Through a volatile pointer, so that the compiler calls the routine as the
// worker does and cannot fold the loop.
AudioFillCallback volatile TheFill = RampFill;

// Keeps a value alive, so that a read is not optimised away.
std::atomic<unsigned> Sink{0};

unsigned ReadAll(const std::vector<BYTE>& buffer) { return std::accumulate(buffer.begin(), buffer.end(), 0u); }

double NsPer(Clock::time_point start, long long count) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(count);
}

// The one buffer and whose turn it is, guarded by a mutex.
struct LockedSlot {
  std::mutex lock;
  std::condition_variable filled;
  std::condition_variable emptied;
  bool full = false;
};

// The one buffer and whose turn it is, as one atomic flag.
struct AtomicSlot {
  std::atomic<bool> full{false};
};

}  // namespace

double BareLoopNs(long long buffers, long bytes) {
  std::vector<BYTE> buffer(static_cast<std::size_t>(bytes));
  const Clock::time_point start = Clock::now();
  for (long long at = 0; at < buffers; ++at) {
    TheFill(buffer.data(), bytes);
  }
  const double ns = NsPer(start, buffers);
  Sink += ReadAll(buffer);
  return ns;
}

double MutexHandOffNs(long long buffers, long bytes) {
  std::vector<BYTE> buffer(static_cast<std::size_t>(bytes));
  LockedSlot slot;
  std::thread reader([&] {
    unsigned sum = 0;
    for (long long at = 0; at < buffers; ++at) {
      std::unique_lock<std::mutex> hold(slot.lock);
      slot.filled.wait(hold, [&] { return slot.full; });
      sum += ReadAll(buffer);
      slot.full = false;
      slot.emptied.notify_one();
    }
    Sink += sum;
  });
  const Clock::time_point start = Clock::now();
  for (long long at = 0; at < buffers; ++at) {
    {
      std::unique_lock<std::mutex> hold(slot.lock);
      slot.emptied.wait(hold, [&] { return !slot.full; });
    }
    TheFill(buffer.data(), bytes);
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.full = true;
    slot.filled.notify_one();
  }
  reader.join();
  return NsPer(start, buffers);
}

double AtomicHandOffNs(long long buffers, long bytes) {
  std::vector<BYTE> buffer(static_cast<std::size_t>(bytes));
  AtomicSlot slot;
  std::thread reader([&] {
    unsigned sum = 0;
    for (long long at = 0; at < buffers; ++at) {
      slot.full.wait(false, std::memory_order_acquire);
      sum += ReadAll(buffer);
      slot.full.store(false, std::memory_order_release);
      slot.full.notify_one();
    }
    Sink += sum;
  });
  const Clock::time_point start = Clock::now();
  for (long long at = 0; at < buffers; ++at) {
    slot.full.wait(true, std::memory_order_acquire);
    TheFill(buffer.data(), bytes);
    slot.full.store(true, std::memory_order_release);
    slot.full.notify_one();
  }
  reader.join();
  return NsPer(start, buffers);
}
