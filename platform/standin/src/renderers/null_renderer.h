// The runtime's null renderer, CLSID_NullRenderer: takes any media type and
// keeps time as the audio renderers do (holds the first sample while paused,
// renders each sample at its time on the graph's clock, at once without
// one), but only counts what it renders, with the samples' times
// (IStandinAudioRenderer::GetStatistics): it records nothing, plays nothing
// and offers no clock.
#pragma once

#include "platform.h"

namespace standin {

// A runtime class creation function (see runtime_classes.h).
HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** out);

}  // namespace standin
