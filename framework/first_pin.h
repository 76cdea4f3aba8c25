// FirstPin: the first pin of a filter, for code that builds graphs (the
// module's ConfigAudioPlay, the programs and benchmarks). Header only, on the
// platform's calls alone.
#pragma once

#include "module/com_reference.h"
#include "platform.h"

// The first pin of `filter` in enumeration order, whatever its direction,
// with a reference the caller owns; none when the filter has none or will
// not say.
inline IPin* FirstPin(IBaseFilter* filter) {
  ComReference<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.Receive())) || !pins) {
    pins.Detach();
    return nullptr;
  }
  IPin* pin = nullptr;
  ULONG fetched = 0;
  const HRESULT hr = pins->Next(1, &pin, &fetched);
  // Only a pin that Next says it handed out is one: any other slot's value
  // was never written for us.
  if (FAILED(hr) || fetched != 1) {
    return nullptr;
  }
  return pin;
}
