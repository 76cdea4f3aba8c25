// LiveAudioFilter: the Vellora source filter, a PushSourceFilter with one
// LiveAudioPin named "Vellora" (identifier "1"). Created through the class
// factory by CreateLiveAudioFilter.
//
// It answers IVelloraSource, through which an application feeds this filter
// on its own; the calls go to the pin's SourceFeed, whose rules they follow.
#pragma once

#include "include/vellora.h"
#include "module/unknown_base.h"
#include "platform.h"
#include "source/push_source_filter.h"

class LiveAudioPin;

class LiveAudioFilter final : public PushSourceFilter, public ForwardingUnknown<LiveAudioFilter, IVelloraSource> {
 public:
  // Creates the pin; E_OUTOFMEMORY through `result` when it cannot be made
  // or added (the creator then destroys the filter).
  LiveAudioFilter(IUnknown* outer, HRESULT* result) noexcept;

  // Answers IVelloraSource (its current id and 1.0's, whose methods are its
  // first nine), then the base's ids.
  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  // --- IVelloraSource ---
  HRESULT STDMETHODCALLTYPE SetCallback(VelloraSourceCallback callback, void* context) override;
  HRESULT STDMETHODCALLTYPE SetQueue(LONG capacityBytes) override;
  HRESULT STDMETHODCALLTYPE Push(const BYTE* data, LONG bytes, LONG* accepted) override;
  HRESULT STDMETHODCALLTYPE EndStream() override;
  HRESULT STDMETHODCALLTYPE SetBufferBytes(LONG bytes) override;
  HRESULT STDMETHODCALLTYPE GetStatistics(VelloraStatistics* statistics) override;
  HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) override;
  HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override;
  HRESULT STDMETHODCALLTYPE SetQueueEx(LONG capacityBytes, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE GetQueueStatistics(VelloraQueueStatistics* statistics) override;

 private:
  // The one pin, owned through the pin array; set once construction has
  // succeeded.
  LiveAudioPin* Pin = nullptr;
};

// The Vellora row's create routine: a new filter (RefCount 0), also when
// `result` reports a failure; none, with E_OUTOFMEMORY, when it cannot be
// allocated.
UnknownBase* CreateLiveAudioFilter(IUnknown* outer, HRESULT* result);
