// The IEnumPins that a renderer's EnumPins hands out: a walk over the
// filter's one pin. The set of pins never changes, so it is never out of sync.
//
// Any thread may call it; a mutex guards the position. Holds a reference on
// the filter, and hands out counted pins.
#pragma once

#include <atomic>
#include <mutex>

#include "memory/allocation_hooks.h"
#include "platform.h"

namespace standin {

class RendererFilter;

class RendererPinEnumerator final : public IEnumPins, public SeamAllocated {
 public:
  static HRESULT Create(RendererFilter* filter, ULONG position, IEnumPins** out);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override;

  // Made by Create only.
  RendererPinEnumerator(RendererFilter* filter, ULONG position) noexcept;
  ~RendererPinEnumerator();

 private:
  static constexpr ULONG kPins = 1;

  RendererFilter* const filter_;  // counted
  std::atomic<ULONG> references_{0};
  std::mutex positionLock_;
  ULONG position_;  // guarded by positionLock_
};

}  // namespace standin
