/*
 * Walks the filter's single pin for EnumPins, keeping a position from 0 to kPins under a mutex.
 * Create hands each enumerator to the caller with one reference, and the enumerator keeps the
 * filter alive until its last Release. Clone starts a new enumerator at the position it reads.
 */
#include "renderers/renderer_pin_enumerator.h"

#include <algorithm>
#include <new>

#include "renderers/renderer_filter.h"

namespace standin {

HRESULT RendererPinEnumerator::Create(RendererFilter* filter, ULONG position, IEnumPins** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  // *out is written before the null check, so on E_OUTOFMEMORY the caller gets null.
  auto* enumerator = new (std::nothrow) RendererPinEnumerator(filter, position);
  *out = enumerator;
  if (enumerator == nullptr) {
    return E_OUTOFMEMORY;
  }
  enumerator->AddRef();
  return S_OK;
}

// A position past the end is clamped to kPins, so an enumerator made at 5 starts at the end and
// hands out nothing.
RendererPinEnumerator::RendererPinEnumerator(RendererFilter* filter, ULONG position) noexcept
    : filter_(filter), position_(std::min(position, kPins)) {
  filter_->AddRef();
}

RendererPinEnumerator::~RendererPinEnumerator() { filter_->Release(); }

HRESULT RendererPinEnumerator::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  if (iid != IID_IUnknown && iid != IID_IEnumPins) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IEnumPins*>(this);
  AddRef();
  return S_OK;
}

ULONG RendererPinEnumerator::AddRef() { return ++references_; }

ULONG RendererPinEnumerator::Release() {
  const ULONG left = --references_;
  if (left == 0) {
    delete this;
  }
  return left;
}

HRESULT RendererPinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
  if (pins == nullptr || (count > 1 && fetched == nullptr)) {
    return E_POINTER;
  }
  ULONG handed = 0;
  {
    std::lock_guard<std::mutex> hold(positionLock_);
    // Each pin handed out carries a reference that the caller releases. Asking for 3 at position 0
    // gives 1 pin, fetched 1, and S_FALSE.
    for (; handed < count && position_ < kPins; ++handed, ++position_) {
      pins[handed] = filter_->Pin();
      pins[handed]->AddRef();
    }
  }
  if (fetched != nullptr) {
    *fetched = handed;
  }
  return handed == count ? S_OK : S_FALSE;
}

HRESULT RendererPinEnumerator::Skip(ULONG count) {
  std::lock_guard<std::mutex> hold(positionLock_);
  // position_ never exceeds kPins, so left cannot wrap. Skip(2) from 0 moves to 1 and answers
  // S_FALSE.
  const ULONG left = kPins - position_;
  position_ += std::min(count, left);
  return count <= left ? S_OK : S_FALSE;
}

HRESULT RendererPinEnumerator::Reset() {
  std::lock_guard<std::mutex> hold(positionLock_);
  position_ = 0;
  return S_OK;
}

HRESULT RendererPinEnumerator::Clone(IEnumPins** out) {
  ULONG position;
  {
    std::lock_guard<std::mutex> hold(positionLock_);
    position = position_;
  }
  return Create(filter_, position, out);
}

}  // namespace standin
