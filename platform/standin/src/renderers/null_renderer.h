// The runtime's null renderer, CLSID_NullRenderer: takes any media type and
// renders (counts, then drops) every sample as it comes, whatever the clock.
#pragma once

#include "platform.h"

namespace standin {

// A runtime class creation function (see runtime_classes.h).
HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** out);

}  // namespace standin
