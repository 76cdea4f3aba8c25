#include "framework/type_enumerator.h"

#include <cstring>
#include <limits>

#include "framework/generic_pin.h"
#include "media/owned_media_type.h"

namespace {

// Positions stop here instead of wrapping into negative values.
constexpr LONG kLastPosition = std::numeric_limits<LONG>::max();

}  // namespace

TypeEnumerator::TypeEnumerator(GenericPin* pin, const TypeEnumerator* source) noexcept : OwnCountObject(1), Pin(pin) {
  Pin->PinInterface()->AddRef();
  if (source == nullptr) {
    Version = Pin->TypeListVersion();
    return;
  }
  Position = source->Position;
  Version = source->Version;
}

TypeEnumerator::~TypeEnumerator() { Pin->PinInterface()->Release(); }

BOOL TypeEnumerator::OutOfSync() const noexcept { return Pin->TypeListVersion() != Version ? TRUE : FALSE; }

void TypeEnumerator::MovePosition() noexcept {
  if (Position < kLastPosition) {
    ++Position;
  }
}

HRESULT TypeEnumerator::HandOutType(AM_MEDIA_TYPE** slot) {
  OwnedMediaType proposed;
  const HRESULT proposal = Pin->ProposeType(Position, proposed);
  if (proposal == E_OUTOFMEMORY) {
    return E_OUTOFMEMORY;
  }
  if (proposal != S_OK) {
    MovePosition();
    return S_FALSE;
  }
  auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  *slot = record;
  if (record == nullptr) {
    return E_OUTOFMEMORY;
  }
  // Hand the block and the pUnk reference over to the caller's record; the
  // emptied value then gives up nothing.
  std::memcpy(static_cast<void*>(record), static_cast<const AM_MEDIA_TYPE*>(&proposed), sizeof(AM_MEDIA_TYPE));
  proposed.pbFormat = nullptr;
  proposed.cbFormat = 0;
  proposed.pUnk = nullptr;
  MovePosition();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
  if (types == nullptr) {
    return E_POINTER;
  }
  if (OutOfSync()) {
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  if (fetched != nullptr) {
    *fetched = 0;
  } else if (count > 1) {
    return E_INVALIDARG;
  }
  ULONG handedOut = 0;
  HRESULT shortfall = S_OK;
  while (handedOut < count) {
    shortfall = HandOutType(&types[handedOut]);
    if (shortfall != S_OK) {
      break;
    }
    ++handedOut;
  }
  if (fetched != nullptr) {
    *fetched = handedOut;
  }
  if (handedOut == count) {
    return S_OK;
  }
  // A caller that got some records sees a short list and asks again from the
  // type that could not be made; one that got none is told why.
  return handedOut == 0 && shortfall == E_OUTOFMEMORY ? E_OUTOFMEMORY : S_FALSE;
}

HRESULT STDMETHODCALLTYPE TypeEnumerator::Skip(ULONG count) {
  if (count == 0) {
    return S_OK;
  }
  if (OutOfSync()) {
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  // Saturates rather than wrapping into negative positions.
  const LONGLONG target = static_cast<LONGLONG>(Position) + count;
  Position = target > kLastPosition ? kLastPosition : static_cast<LONG>(target);
  OwnedMediaType probe;
  const HRESULT probed = Pin->ProposeType(Position - 1, probe);
  return probed == S_OK || probed == E_OUTOFMEMORY ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE TypeEnumerator::Reset() {
  Position = 0;
  Version = Pin->TypeListVersion();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeEnumerator::Clone(IEnumMediaTypes** clone) {
  if (clone == nullptr) {
    return E_POINTER;
  }
  if (OutOfSync()) {
    *clone = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  TypeEnumerator* copy = new (std::nothrow) TypeEnumerator(Pin, this);
  *clone = copy;
  return copy != nullptr ? S_OK : E_OUTOFMEMORY;
}
