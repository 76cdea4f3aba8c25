// ComPointer<T>: owns one counted reference to a COM interface and gives it
// up when it goes, so that references crossing early returns and containers
// are never released by hand. Copying adds a reference. Nothing here throws.
#pragma once

#include <utility>

#include "platform.h"

namespace standin {

template <typename T>
class ComPointer {
 public:
  ComPointer() = default;
  // Takes over a reference the caller already holds.
  static ComPointer Adopt(T* pointer) {
    ComPointer owned;
    owned.pointer_ = pointer;
    return owned;
  }
  // Adds a reference of its own.
  static ComPointer Share(T* pointer) {
    if (pointer != nullptr) {
      pointer->AddRef();
    }
    return Adopt(pointer);
  }
  ComPointer(const ComPointer& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) {
      pointer_->AddRef();
    }
  }
  ComPointer(ComPointer&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPointer& operator=(ComPointer other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPointer() { Reset(); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  void Reset() {
    if (T* dropped = std::exchange(pointer_, nullptr)) {
      dropped->Release();
    }
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(pointer_, nullptr); }
  // For an out-parameter: gives up the current reference first.
  T** Receive() {
    Reset();
    return &pointer_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

 private:
  T* pointer_ = nullptr;
};

// `object`'s `Other` interface, or none.
template <typename Other, typename T>
ComPointer<Other> QueryAs(T* object, REFIID iid) {
  ComPointer<Other> answer;
  if (object != nullptr && FAILED(object->QueryInterface(iid, answer.ReceiveVoid()))) {
    answer.Detach();  // a failing QueryInterface may have left garbage behind
  }
  return answer;
}

// Whether two interface pointers belong to one object (by their IUnknown).
inline bool SameObject(IUnknown* first, IUnknown* second) {
  if (first == second) {
    return true;
  }
  ComPointer<IUnknown> one = QueryAs<IUnknown>(first, IID_IUnknown);
  ComPointer<IUnknown> other = QueryAs<IUnknown>(second, IID_IUnknown);
  return one && one.Get() == other.Get();
}

}  // namespace standin
