// The runtime's two audio renderer classes, CLSID_AudioRender (the platform's
// waveOut renderer) and CLSID_DSoundRender (its DirectSound renderer): the
// same stand-in renderer under two class ids.
#pragma once

#include "platform.h"

namespace standin {

// Runtime class creation functions (see runtime_classes.h).
HRESULT CreateAudioRenderer(IUnknown* outer, REFIID iid, void** out);
HRESULT CreateDSoundRenderer(IUnknown* outer, REFIID iid, void** out);

}  // namespace standin
