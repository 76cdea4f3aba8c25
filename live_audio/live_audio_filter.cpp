/*
 * Builds the Vellora source filter with its one pin and routes every IVelloraSource call to that
 * pin or to the pin's SourceFeed. The pin's constructor reports into the same HRESULT the filter
 * was given, and Pin is set only when that report succeeded. The forwarding methods therefore use
 * Pin without a check, relying on the creator destroying any filter whose result failed. Format
 * and buffer-size calls go to the pin, which checks them against its connection state; callback,
 * queue, push, end-of-stream and statistics calls go to its feed.
 */
#include "live_audio/live_audio_filter.h"

#include <new>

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
    return;
  }
  Pin = pin;
}

HRESULT STDMETHODCALLTYPE LiveAudioFilter::InnerQueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IVelloraSource) || IsEqualIID(iid, IID_IVelloraSource_1_0)) {
    return ReturnInterface(static_cast<IVelloraSource*>(this), out);
  }
  return PushSourceFilter::InnerQueryInterface(iid, out);
}

// --- IVelloraSource ---

HRESULT STDMETHODCALLTYPE LiveAudioFilter::SetCallback(VelloraSourceCallback callback, void* context) {
  // The feed is also told whether the caller is the streaming worker itself.
  return Pin->Feed().SetCallback(callback, context, OnStreamingThread());
}

HRESULT STDMETHODCALLTYPE LiveAudioFilter::SetQueue(LONG capacityBytes) { return Pin->Feed().SetQueue(capacityBytes); }

HRESULT STDMETHODCALLTYPE LiveAudioFilter::Push(const BYTE* data, LONG bytes, LONG* accepted) {
  return Pin->Feed().Push(data, bytes, accepted);
}

HRESULT STDMETHODCALLTYPE LiveAudioFilter::EndStream() { return Pin->Feed().EndStream(); }

HRESULT STDMETHODCALLTYPE LiveAudioFilter::SetBufferBytes(LONG bytes) { return Pin->SetBufferBytes(bytes); }

HRESULT STDMETHODCALLTYPE LiveAudioFilter::GetStatistics(VelloraStatistics* statistics) {
  return Pin->Feed().GetStatistics(statistics);
}

HRESULT STDMETHODCALLTYPE LiveAudioFilter::SetFormat(const WAVEFORMATEX* format) { return Pin->SetFormat(format); }

HRESULT STDMETHODCALLTYPE LiveAudioFilter::GetFormat(WAVEFORMATEX* format) { return Pin->GetFormat(format); }

HRESULT STDMETHODCALLTYPE LiveAudioFilter::SetQueueEx(LONG capacityBytes, DWORD flags) {
  return Pin->Feed().SetQueueEx(capacityBytes, flags);
}

HRESULT STDMETHODCALLTYPE LiveAudioFilter::GetQueueStatistics(VelloraQueueStatistics* statistics) {
  return Pin->Feed().GetQueueStatistics(statistics);
}

UnknownBase* CreateLiveAudioFilter(IUnknown* outer, HRESULT* result) {
  LiveAudioFilter* filter = new (std::nothrow) LiveAudioFilter(outer, result);
  if (filter == nullptr) {
    *result = E_OUTOFMEMORY;
  }
  // Returned even when `result` failed; the caller reads `result` and destroys this filter.
  return filter;
}
