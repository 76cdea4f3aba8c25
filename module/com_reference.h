// ComReference: owns one counted reference on a COM interface, or none, and
// gives it back when it goes out of scope. It never throws and never adds a
// reference on its own: what it holds was handed to it already counted.
//
// No lock: its owner guards it like any other field.
#pragma once

#include "platform.h"

template <class Interface>
class ComReference {
 public:
  ComReference() noexcept = default;
  // Takes over `counted`, a reference the caller already holds.
  explicit ComReference(Interface* counted) noexcept : Held(counted) {}
  ~ComReference() { Reset(); }

  ComReference(const ComReference&) = delete;
  ComReference& operator=(const ComReference&) = delete;
  // Moving hands the reference over; the source then holds none.
  ComReference(ComReference&& other) noexcept : Held(other.Detach()) {}
  ComReference& operator=(ComReference&& other) noexcept {
    if (this != &other) {
      Reset(other.Detach());
    }
    return *this;
  }

  Interface* Get() const noexcept { return Held; }
  Interface* operator->() const noexcept { return Held; }
  explicit operator bool() const noexcept { return Held != nullptr; }

  // Gives up the reference held, if any, and takes over `counted`.
  void Reset(Interface* counted = nullptr) noexcept {
    Interface* old = Held;
    Held = counted;
    if (old != nullptr) {
      old->Release();
    }
  }
  // Adds a reference of our own on `shared`, which the caller keeps.
  void Share(Interface* shared) noexcept {
    if (shared != nullptr) {
      shared->AddRef();
    }
    Reset(shared);
  }
  // Hands the reference to the caller, who now owns it.
  Interface* Detach() noexcept {
    Interface* held = Held;
    Held = nullptr;
    return held;
  }
  // For an out-parameter that receives a counted reference: gives up the one
  // held, then lets the callee write the new one. A failed call carries no
  // reference, whatever it wrote: pass its result to KeepIfSucceeded.
  Interface** Receive() noexcept {
    Reset();
    return &Held;
  }
  void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }
  // The end of a call made with Receive: what it wrote is kept when `result`
  // succeeded, and dropped unreleased when it failed. Returns `result`.
  HRESULT KeepIfSucceeded(HRESULT result) noexcept {
    if (FAILED(result)) {
      Held = nullptr;
    }
    return result;
  }

 private:
  Interface* Held = nullptr;
};

// Creates an in-process object of `classId` and asks it for `iid` into
// `object`; a failure leaves `object` empty.
template <class Interface>
HRESULT CreateInProcess(REFCLSID classId, REFIID iid, ComReference<Interface>& object) noexcept {
  return object.KeepIfSucceeded(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, iid, object.ReceiveVoid()));
}

// Asks `object` for `iid` into `answer`; a failure leaves `answer` empty.
template <class Interface>
HRESULT QueryInto(IUnknown* object, REFIID iid, ComReference<Interface>& answer) noexcept {
  return answer.KeepIfSucceeded(object->QueryInterface(iid, answer.ReceiveVoid()));
}
