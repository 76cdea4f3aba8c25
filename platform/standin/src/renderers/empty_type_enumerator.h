// The IEnumMediaTypes of a renderer's input pin: the renderers propose no
// type of their own (an upstream pin offers its types instead), so the list
// is empty.
//
// Any thread may call it; it has no state beyond its reference count.
#pragma once

#include <atomic>

#include "memory/allocation_hooks.h"
#include "platform.h"

namespace standin {

class EmptyTypeEnumerator final : public IEnumMediaTypes, public SeamAllocated {
 public:
  static HRESULT Create(IEnumMediaTypes** out);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // S_FALSE with nothing fetched (S_OK for a count of 0).
  HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override;

  // Made by Create only.
  EmptyTypeEnumerator() noexcept = default;
  ~EmptyTypeEnumerator() = default;

 private:
  std::atomic<ULONG> references_{0};
};

}  // namespace standin
