// The graph manager's IEnumFilters: a snapshot of the graph's filters taken
// when EnumFilters (or Clone) made it, so that it never goes out of sync and
// never touches the graph again. It holds a reference on each filter.
//
// Callers: whoever asked for it, from any thread; a mutex guards the
// position. Its storage comes through the allocation seam.
#pragma once

#include <cstddef>
#include <mutex>

#include "com/com_object.h"
#include "graph/filter_topology.h"
#include "memory/allocation_hooks.h"
#include "platform.h"

namespace standin {

class FilterEnumerator final : public ComObject<FilterEnumerator, IEnumFilters, IID_IEnumFilters>,
                               public SeamAllocated {
 public:
  // E_OUTOFMEMORY when the object cannot be had.
  static HRESULT Create(FilterList filters, std::size_t position, IEnumFilters** out);

  // `fetched` may be none only when asking for one filter.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** out) override;

 private:
  friend ComObject;
  FilterEnumerator(FilterList filters, std::size_t position) noexcept
      : filters_(std::move(filters)), position_(position) {}
  ~FilterEnumerator() = default;

  const FilterList filters_;
  std::mutex lock_;
  std::size_t position_;
};

}  // namespace standin
