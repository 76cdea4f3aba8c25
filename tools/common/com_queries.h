// What the programs ask of COM objects and graphs, each answer received into
// a ComReference. A failed call hands out no reference, whatever it wrote:
// these drop the value then, so the owner is left empty and releases
// nothing.
//
// Header only, on the platform's calls alone, so that the Windows bench host
// can use it too. Nothing here throws.
#pragma once

#include "module/com_reference.h"
#include "platform.h"

// Asks `object` for `iid` into `answer`: QueryInterface's result.
template <class Interface>
HRESULT QueryInto(IUnknown* object, REFIID iid, ComReference<Interface>& answer) noexcept {
  const HRESULT hr = object->QueryInterface(iid, answer.ReceiveVoid());
  if (FAILED(hr)) {
    answer.Detach();
  }
  return hr;
}

// The filter of `graph` named `name` into `filter`: FindFilterByName's result.
inline HRESULT FindFilter(IFilterGraph* graph, LPCWSTR name, ComReference<IBaseFilter>& filter) noexcept {
  const HRESULT hr = graph->FindFilterByName(name, filter.Receive());
  if (FAILED(hr)) {
    filter.Detach();
  }
  return hr;
}
