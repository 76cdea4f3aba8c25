// The renderers' COM objects (filters, enumerators) live in blocks from the
// allocation seam, so that a test's fault hook reaches their creation too.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "memory/allocation_hooks.h"

namespace standin {

// Makes a T in a block from the seam; none when the block cannot be had.
template <typename T, typename... Args>
T* SeamNew(Args&&... args) noexcept {
  static_assert(std::is_nothrow_constructible_v<T, Args...>);
  static_assert(alignof(T) <= alignof(std::max_align_t));
  void* block = AllocateThroughSeam(sizeof(T), false);
  return block == nullptr ? nullptr : new (block) T(std::forward<Args>(args)...);
}

// Ends an object that SeamNew made and gives its block back.
template <typename T>
void SeamDelete(T* object) noexcept {
  object->~T();
  std::free(object);
}

}  // namespace standin
