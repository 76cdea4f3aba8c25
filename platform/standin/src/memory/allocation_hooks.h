// The allocation seams (module heap and task memory) and the runtime's own
// sample buffers share one fault injection countdown and one success counter;
// both are plain atomics, so any thread may allocate.
#pragma once

#include <cstddef>
#include <new>

namespace standin {

// A block from the C heap through the seams (at least one byte, zeroed when
// asked); none when the armed hook fails this allocation or memory runs out.
void* AllocateThroughSeam(std::size_t bytes, bool zeroed);

// A block of at least one byte aligned to `alignment` (a power of two), for
// the runtime's own buffers, counted and failed like the seams' blocks; none
// when the armed hook fails it or memory runs out. FreeAligned gives it back
// with the same alignment.
void* AllocateAligned(std::size_t bytes, std::size_t alignment);
void FreeAligned(void* block, std::size_t alignment);

// Gives back a block of AllocateThroughSeam.
void FreeThroughSeam(void* block);

// Base of the runtime's COM objects whose creation a test must be able to
// fail: `new (std::nothrow) T` takes the object's storage through the seam,
// so that the armed hook makes it none, and `delete` gives it back. Only the
// non-throwing form is declared, so no other form compiles.
class SeamAllocated {
 public:
  static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return AllocateThroughSeam(bytes, false);
  }
  static void operator delete(void* block) noexcept { FreeThroughSeam(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { FreeThroughSeam(block); }
};

}  // namespace standin
