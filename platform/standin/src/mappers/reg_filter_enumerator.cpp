/*
 * Implements the enumerator over a shared, read-only snapshot of filter entries. Next copies each
 * entry into one task-memory REGFILTER block and advances the position. Skip and Reset only move
 * the position. Clone builds a new enumerator on the same snapshot at the current position. Every
 * read or move of position_ happens under positionLock_.
 */
#include "mappers/reg_filter_enumerator.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace standin {

namespace {

// The record and its zero-terminated name in one block; none when task
// memory runs out.
REGFILTER* CopyEntry(const RegFilterEntry& entry) {
  // Room for the name and its terminator in UTF-16 units; a name of 2 characters takes (2 + 1) * 2
  // = 6 bytes.
  const size_t nameBytes = (entry.name.size() + 1) * sizeof(WCHAR);
  auto* record = static_cast<REGFILTER*>(CoTaskMemAlloc(sizeof(REGFILTER) + nameBytes));
  if (record == nullptr) {
    return nullptr;
  }
  record->Clsid = entry.clsid;
  // The name sits just after the record in the same block, so one CoTaskMemFree frees both.
  record->Name = reinterpret_cast<LPWSTR>(record + 1);
  std::memcpy(record->Name, entry.name.c_str(), nameBytes);
  return record;
}

}  // namespace

HRESULT RegFilterEnumerator::Create(RegFilterList entries, size_t position, IEnumRegFilters** out) {
  *out = nullptr;
  // nothrow, so running out of memory becomes E_OUTOFMEMORY rather than an exception through a COM
  // call.
  auto* enumerator = new (std::nothrow) RegFilterEnumerator(std::move(entries), position);
  if (enumerator == nullptr) {
    return E_OUTOFMEMORY;
  }
  // The one reference that goes to the caller.
  enumerator->AddRef();
  *out = enumerator;
  return S_OK;
}

// On a failed allocation nothing is handed out and the position stays.
HRESULT RegFilterEnumerator::Next(ULONG count, REGFILTER** filters, ULONG* fetched) {
  // fetched may be null only when exactly one entry is asked for.
  if (filters == nullptr || (fetched == nullptr && count != 1)) {
    return E_POINTER;
  }
  std::lock_guard<std::mutex> hold(positionLock_);
  ULONG handed = 0;
  // Stops at count or at the snapshot's end; with 5 entries, position 3 and count 4, two are
  // handed out and S_FALSE comes back.
  for (; handed < count && position_ + handed < entries_->size(); ++handed) {
    filters[handed] = CopyEntry((*entries_)[position_ + handed]);
    if (filters[handed] == nullptr) {
      // Frees the copies made so far; position_ is only advanced after the loop, so it stays put.
      for (ULONG at = 0; at < handed; ++at) {
        CoTaskMemFree(filters[at]);
        filters[at] = nullptr;
      }
      if (fetched != nullptr) {
        *fetched = 0;
      }
      return E_OUTOFMEMORY;
    }
  }
  position_ += handed;
  if (fetched != nullptr) {
    *fetched = handed;
  }
  return handed == count ? S_OK : S_FALSE;
}

HRESULT RegFilterEnumerator::Skip(ULONG count) {
  std::lock_guard<std::mutex> hold(positionLock_);
  // Clamped to what is left; with 5 entries at position 4, Skip(3) moves 1 and returns S_FALSE.
  const size_t step = std::min<size_t>(count, entries_->size() - position_);
  position_ += step;
  return step == count ? S_OK : S_FALSE;
}

HRESULT RegFilterEnumerator::Reset() {
  std::lock_guard<std::mutex> hold(positionLock_);
  position_ = 0;
  return S_OK;
}

HRESULT RegFilterEnumerator::Clone(IEnumRegFilters** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::mutex> hold(positionLock_);
  // Held so the clone starts from a position that no other call is moving.
  return Create(entries_, position_, out);
}

}  // namespace standin
