// The registry when memory runs out: every allocation of a change failed in
// turn. The program's operator new fails on request (it replaces the global
// one, so this test has an executable of its own), which reaches the
// registry's own containers as well as the runtime's allocation seams.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/support/registry_fixture.h"

namespace {

// 0: disarmed; else the allocations still to succeed before one fails.
std::atomic<long> allocationsBeforeFailure{0};

void* Allocate(std::size_t bytes) {
  long left = allocationsBeforeFailure.load();
  while (left > 0 && !allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 1) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(bytes != 0 ? bytes : 1);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes); }
void* operator new[](std::size_t bytes) { return Allocate(bytes); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

// Each failed allocation of a change answers ERROR_NOT_ENOUGH_MEMORY and
// leaves the registry as it was; a change that answers success is there.
// Never a failure for a change that was made: a caller would retry or undo it.
TEST_F(RegistryFixture, AChangeThatRunsOutOfMemoryAnswersWhatItDid) {
  CreateKey("Memory");
  for (long nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " failed");
    const std::string wanted = "value " + std::to_string(nth);
    allocationsBeforeFailure = nth;
    const LSTATUS status = RegSetValueA(HKEY_CLASSES_ROOT, "Memory", REG_SZ, wanted.c_str(), 0);
    const bool failedOne = allocationsBeforeFailure.exchange(0) == 0;
    const std::optional<std::string> now = Text(HKEY_CLASSES_ROOT, "Memory", "");
    if (status == ERROR_SUCCESS) {
      EXPECT_EQ(now, wanted);
    } else {
      EXPECT_EQ(status, ERROR_NOT_ENOUGH_MEMORY);
      EXPECT_NE(now, wanted) << "the change was made";
    }
    if (!failedOne) {
      EXPECT_EQ(status, ERROR_SUCCESS);
      break;
    }
  }
}

}  // namespace
