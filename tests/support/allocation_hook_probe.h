// AllocationStillArmed: whether the stand-in's allocation hook armed with
// `nth` (StandinFailNthAllocation) has not struck yet, that is, whether one of
// the next `nth` allocations fails. The probe allocates task memory until one
// fails or `nth` succeed, and frees all of it, so a hook that strikes here
// is spent: a fault sweep uses it to tell that a step made fewer than `nth`
// allocations.
#pragma once

#include <vector>

#include "platform.h"

inline bool AllocationStillArmed(LONG nth) {
  std::vector<void*> blocks;
  bool armed = false;
  for (LONG probe = 0; probe < nth && !armed; ++probe) {
    void* block = CoTaskMemAlloc(1);
    armed = block == nullptr;
    blocks.push_back(block);
  }
  for (void* block : blocks) {
    CoTaskMemFree(block);
  }
  return armed;
}
