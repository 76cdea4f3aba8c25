// TypeEnumerator: IEnumMediaTypes over the types a GenericPin proposes.
//
// It keeps a snapshot of the pin's TypeListVersion; once it moves, Next, a
// non-zero Skip and Clone report VFW_E_ENUM_OUT_OF_SYNC until Reset. Each
// record handed out is task memory that the caller owns with its format block
// and pUnk (DeleteTypeRecord gives them up). A type whose record cannot be
// made is not skipped: Next stops before it, answering E_OUTOFMEMORY when it
// fetched nothing. It holds one reference on the pin (that is, on its filter)
// for its whole life. Not an UnknownBase: an OwnCountObject, with no
// aggregation, not counted in LiveObjectCount.
//
// No lock: one enumerator is used by one thread at a time. It may run inside
// the pin's own Connect, with StateLock held by that thread.
#pragma once

#include "module/module_heap.h"
#include "module/own_count_object.h"
#include "platform.h"

class GenericPin;

class TypeEnumerator : public OwnCountObject<IEnumMediaTypes, IID_IEnumMediaTypes>, public ModuleHeapObject {
 public:
  // Starts at position 0 with a fresh snapshot, or where `source` stands.
  // The count starts at 1: the creator's reference.
  TypeEnumerator(GenericPin* pin, const TypeEnumerator* source) noexcept;
  ~TypeEnumerator() override;

  HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** clone) override;

 private:
  BOOL OutOfSync() const noexcept;
  // Moves Position on by one; it stays at the largest LONG rather than
  // wrapping.
  void MovePosition() noexcept;
  // Writes a new record of the type at Position into `*slot` and moves on:
  // S_OK. S_FALSE when there is no type there (the position moves on all the
  // same); E_OUTOFMEMORY when its record cannot be made (the position stays).
  HRESULT HandOutType(AM_MEDIA_TYPE** slot);

  LONG Position = 0;
  GenericPin* const Pin;
  LONG Version = 0;
};
