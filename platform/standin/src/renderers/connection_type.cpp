/*
 * Copies, frees and holds AM_MEDIA_TYPE records so that each copy owns its own task-memory format
 * block and one reference on pUnk.
 */
#include "renderers/connection_type.h"

#include <cstring>

namespace standin {

bool IsWellFormedType(const AM_MEDIA_TYPE& type) { return type.cbFormat == 0 || type.pbFormat != nullptr; }

HRESULT CopyTypeRecord(const AM_MEDIA_TYPE& source, AM_MEDIA_TYPE* target) {
  *target = source;
  // The owned fields are cleared right after the shallow copy, so a failed allocation leaves a
  // record that FreeTypeRecord can free without touching the source's block or pUnk.
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  target->pUnk = nullptr;
  if (source.cbFormat > 0) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
    if (target->pbFormat == nullptr) {
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source.pbFormat, source.cbFormat);
    target->cbFormat = source.cbFormat;
  }
  target->pUnk = source.pUnk;
  if (target->pUnk != nullptr) {
    target->pUnk->AddRef();
  }
  return S_OK;
}

void FreeTypeRecord(AM_MEDIA_TYPE* type) {
  CoTaskMemFree(type->pbFormat);
  if (type->pUnk != nullptr) {
    type->pUnk->Release();
  }
  *type = AM_MEDIA_TYPE{};
}

HRESULT ConnectionType::Assign(const AM_MEDIA_TYPE& type) {
  AM_MEDIA_TYPE copy{};
  // The copy is made before Clear, so a failed copy leaves the held type intact.
  const HRESULT hr = CopyTypeRecord(type, &copy);
  if (FAILED(hr)) {
    return hr;
  }
  Clear();
  type_ = copy;
  held_ = true;
  return S_OK;
}

void ConnectionType::Clear() {
  if (held_) {
    FreeTypeRecord(&type_);
    held_ = false;
  }
}

HRESULT ConnectionType::CopyTo(AM_MEDIA_TYPE* target) const {
  if (!held_) {
    *target = AM_MEDIA_TYPE{};
    return S_OK;
  }
  return CopyTypeRecord(type_, target);
}

}  // namespace standin
