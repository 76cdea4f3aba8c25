/*
 * Hands out the filters of a fixed snapshot in order. position_ is the only state that changes,
 * and Next, Skip and Reset each hold the mutex while using it. Clone copies the snapshot, which
 * adds a reference per filter, and starts the copy at the current position.
 */
#include "graph/filter_enumerator.h"

#include <algorithm>

#include "common/export_guard.h"

namespace standin {

HRESULT FilterEnumerator::Create(FilterList filters, std::size_t position, IEnumFilters** out) {
  auto* made = new (std::nothrow) FilterEnumerator(std::move(filters), position);
  if (made == nullptr) {
    return E_OUTOFMEMORY;
  }
  made->AddRef();
  *out = made;
  return S_OK;
}

HRESULT FilterEnumerator::Next(ULONG count, IBaseFilter** filters, ULONG* fetched) {
  if (filters == nullptr) {
    return E_POINTER;
  }
  // With no fetched pointer the caller could not learn how many filters came back, so only a
  // request for exactly one filter is allowed.
  if (fetched == nullptr && count != 1) {
    return E_INVALIDARG;
  }
  ULONG handed = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (; handed < count && position_ < filters_.size(); ++handed, ++position_) {
      filters[handed] = filters_[position_].Get();
      filters[handed]->AddRef();
    }
  }
  if (fetched != nullptr) {
    *fetched = handed;
  }
  return handed == count ? S_OK : S_FALSE;
}

HRESULT FilterEnumerator::Skip(ULONG count) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::size_t left = filters_.size() - position_;
  // Skipping past the end stops at the end. Example: with 3 filters at position 1, Skip(5) moves
  // to 3 and answers S_FALSE.
  position_ += std::min<std::size_t>(count, left);
  return count <= left ? S_OK : S_FALSE;
}

HRESULT FilterEnumerator::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  position_ = 0;
  return S_OK;
}

HRESULT FilterEnumerator::Clone(IEnumFilters** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    std::size_t position = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      position = position_;
    }
    return Create(filters_, position, out);
  });
}

}  // namespace standin
