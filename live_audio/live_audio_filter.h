// LiveAudioFilter: the Vellora source filter, a PushSourceFilter with one
// LiveAudioPin named "Vellora" (identifier "1"). Created through the class
// factory by CreateLiveAudioFilter.
#pragma once

#include "module/unknown_base.h"
#include "platform.h"
#include "source/push_source_filter.h"

class LiveAudioFilter final : public PushSourceFilter {
 public:
  // Creates the pin; E_OUTOFMEMORY through `result` when it cannot be made
  // or added (the creator then destroys the filter).
  LiveAudioFilter(IUnknown* outer, HRESULT* result) noexcept;
};

// The Vellora row's create routine: a new filter (RefCount 0), also when
// `result` reports a failure; none, with E_OUTOFMEMORY, when it cannot be
// allocated.
UnknownBase* CreateLiveAudioFilter(IUnknown* outer, HRESULT* result);
