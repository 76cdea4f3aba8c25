// What the programs ask of graphs, each answer received into a ComReference
// (QueryInto, for interfaces, is com_reference.h's; FirstPin is
// first_pin.h's). A failed call hands out no reference, whatever it wrote:
// these drop the value then, so the owner is left empty and releases nothing.
//
// Header only, on the platform's calls alone, so that the Windows bench host
// can use it too. Nothing here throws.
#pragma once

#include "framework/first_pin.h"
#include "module/com_reference.h"
#include "platform.h"

// The filter of `graph` named `name` into `filter`: FindFilterByName's result.
inline HRESULT FindFilter(IFilterGraph* graph, LPCWSTR name, ComReference<IBaseFilter>& filter) noexcept {
  return filter.KeepIfSucceeded(graph->FindFilterByName(name, filter.Receive()));
}
