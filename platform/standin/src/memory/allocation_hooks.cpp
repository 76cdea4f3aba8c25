/*
 * Each allocation first takes a turn of the shared fault countdown and returns none when it
 * strikes; otherwise it takes a block of at least one byte and counts it only on success. The
 * frees never touch either counter, and the test hooks at the end arm the countdown and read the
 * count.
 */
#include "memory/allocation_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "memory/fault_countdown.h"
#include "standin_hooks.h"

namespace standin {

namespace {

FaultCountdown allocationFault;
std::atomic<LONG> allocationCount{0};

}  // namespace

void* AllocateThroughSeam(std::size_t bytes, bool zeroed) {
  if (allocationFault.Strikes()) {
    return nullptr;
  }
  // A zero-byte request still asks for one byte, so a null result always means failure.
  const std::size_t size = std::max<std::size_t>(bytes, 1);
  void* block = zeroed ? std::calloc(1, size) : std::malloc(size);
  if (block != nullptr) {
    allocationCount.fetch_add(1);
  }
  return block;
}

void* AllocateAligned(std::size_t bytes, std::size_t alignment) {
  if (allocationFault.Strikes()) {
    return nullptr;
  }
  // The nothrow form yields null instead of throwing.
  void* block = ::operator new(std::max<std::size_t>(bytes, 1), std::align_val_t(alignment), std::nothrow);
  if (block != nullptr) {
    allocationCount.fetch_add(1);
  }
  return block;
}

void FreeThroughSeam(void* block) { std::free(block); }

void FreeAligned(void* block, std::size_t alignment) { ::operator delete(block, std::align_val_t(alignment)); }

}  // namespace standin

extern "C" {

// Arm(2) lets the next counted allocation through and fails the one after; zero or less disarms.
void StandinFailNthAllocation(LONG nth) { standin::allocationFault.Arm(nth); }

LONG StandinAllocationCount() { return standin::allocationCount.load(); }

}  // extern "C"
