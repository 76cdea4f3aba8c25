#include "live_audio/live_audio_filter.h"

#include <new>

#include "include/vellora.h"
#include "live_audio/live_audio_pin.h"

LiveAudioFilter::LiveAudioFilter(IUnknown* outer, HRESULT* result) noexcept
    : PushSourceFilter(outer, CLSID_Vellora) {
  LiveAudioPin* pin = new (std::nothrow) LiveAudioPin(result, this, OLESTR("Vellora"));
  if (pin == nullptr) {
    *result = E_OUTOFMEMORY;
    return;
  }
  // A pin the array could not take would never be destroyed with the filter.
  if (FAILED(*result)) {
    delete pin;
  }
}

UnknownBase* CreateLiveAudioFilter(IUnknown* outer, HRESULT* result) {
  LiveAudioFilter* filter = new (std::nothrow) LiveAudioFilter(outer, result);
  if (filter == nullptr) {
    *result = E_OUTOFMEMORY;
  }
  return filter;
}
