/*
 * Creates both audio renderer classes through the one RendererFilter. Their traits differ only in
 * the class id; both share the input pin name and set the flag that the null renderer clears.
 */
#include "renderers/audio_renderer.h"

#include "renderers/renderer_filter.h"

namespace standin {

namespace {

constexpr WCHAR kAudioPinName[] = u"Audio Input pin (rendered)";

const RendererTraits kAudioRenderer{&CLSID_AudioRender, kAudioPinName, true};
const RendererTraits kDSoundRenderer{&CLSID_DSoundRender, kAudioPinName, true};

}  // namespace

HRESULT CreateAudioRenderer(IUnknown* outer, REFIID iid, void** out) {
  return RendererFilter::Create(kAudioRenderer, outer, iid, out);
}

HRESULT CreateDSoundRenderer(IUnknown* outer, REFIID iid, void** out) {
  return RendererFilter::Create(kDSoundRenderer, outer, iid, out);
}

}  // namespace standin
