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

// The first pin of `filter` into `pin`: S_OK; EnumPins' failure; or S_FALSE,
// with none, when the filter hands out no pin.
inline HRESULT FirstPin(IBaseFilter* filter, ComReference<IPin>& pin) noexcept {
  ComReference<IEnumPins> pins;
  const HRESULT listed = filter->EnumPins(pins.Receive());
  if (FAILED(listed)) {
    pins.Detach();
    return listed;
  }
  ULONG fetched = 0;
  if (pins->Next(1, pin.Receive(), &fetched) != S_OK || fetched != 1) {
    pin.Detach();
    return S_FALSE;
  }
  return S_OK;
}
