/*
 * Implements a reference-counted IEnumMediaTypes that never yields a type. Next and Skip report
 * S_FALSE for any nonzero count, Reset does nothing, and Clone makes a fresh empty enumerator.
 */
#include "renderers/empty_type_enumerator.h"

#include <new>

namespace standin {

HRESULT EmptyTypeEnumerator::Create(IEnumMediaTypes** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  auto* enumerator = new (std::nothrow) EmptyTypeEnumerator();
  *out = enumerator;
  if (enumerator == nullptr) {
    return E_OUTOFMEMORY;
  }
  // The count starts at 0, so this AddRef gives the caller the only reference.
  enumerator->AddRef();
  return S_OK;
}

HRESULT EmptyTypeEnumerator::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  if (iid != IID_IUnknown && iid != IID_IEnumMediaTypes) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IEnumMediaTypes*>(this);
  AddRef();
  return S_OK;
}

ULONG EmptyTypeEnumerator::AddRef() { return ++references_; }

ULONG EmptyTypeEnumerator::Release() {
  // Deletion follows the atomic decrement's own result, so only the release that reaches 0 frees
  // the object.
  const ULONG left = --references_;
  if (left == 0) {
    delete this;
  }
  return left;
}

HRESULT EmptyTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  // `fetched` may be null only when asking for at most one item.
  if (types == nullptr || (count > 1 && fetched == nullptr)) {
    return E_POINTER;
  }
  if (fetched != nullptr) {
    *fetched = 0;
  }
  return count == 0 ? S_OK : S_FALSE;
}

HRESULT EmptyTypeEnumerator::Skip(ULONG count) { return count == 0 ? S_OK : S_FALSE; }

HRESULT EmptyTypeEnumerator::Reset() { return S_OK; }

HRESULT EmptyTypeEnumerator::Clone(IEnumMediaTypes** out) { return Create(out); }

}  // namespace standin
