// OwnCountObject: the IUnknown of a small object that keeps its own count:
// no aggregation, no inner unknown, one interface. It answers IID_IUnknown
// and `InterfaceId` with that interface, and deletes itself when the last
// reference goes, through the virtual destructor (so the derived class's own
// operator delete frees it).
//
// The count is interlocked: references may be added and released on any
// thread. Whatever else the object holds is its own business.
#pragma once

#include "platform.h"

template <class Interface, const IID& InterfaceId>
class OwnCountObject : public Interface {
 public:
  OwnCountObject(const OwnCountObject&) = delete;
  OwnCountObject& operator=(const OwnCountObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) final {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, InterfaceId)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() final { return static_cast<ULONG>(InterlockedIncrement(&RefCount)); }

  ULONG STDMETHODCALLTYPE Release() final {
    const LONG count = InterlockedDecrement(&RefCount);
    if (count == 0) {
      delete this;
    }
    return static_cast<ULONG>(count);
  }

 protected:
  // `startingCount` is 1 when the creator's reference is counted from the
  // start, 0 when the creator adds it with AddRef.
  explicit OwnCountObject(LONG startingCount) noexcept : RefCount(startingCount) {}
  virtual ~OwnCountObject() = default;

 private:
  LONG volatile RefCount;
};
