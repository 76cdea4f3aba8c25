// Held: one reference to a COM object, released when the holder goes.
#pragma once

namespace conformance {

template <typename T>
class Held {
 public:
  Held() = default;
  // Takes over a reference that the caller already holds.
  explicit Held(T* owned) : object_(owned) {}
  ~Held() { Reset(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held(Held&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T** out() {
    Reset();
    return &object_;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }
  void Reset() {
    if (object_ != nullptr) {
      object_->Release();
      object_ = nullptr;
    }
  }
  // Moves the reference over from `other`.
  void TakeFrom(Held& other) {
    Reset();
    object_ = other.object_;
    other.object_ = nullptr;
  }
  // Holds a reference of its own on `object` (or none).
  void Share(T* object) {
    if (object != nullptr) {
      object->AddRef();
    }
    Reset();
    object_ = object;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace conformance
