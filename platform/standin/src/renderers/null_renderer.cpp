/*
 * Creates the null renderer through RendererFilter with its own class id, an input pin named "In"
 * and the trait flag off.
 */
#include "renderers/null_renderer.h"

#include "renderers/renderer_filter.h"

namespace standin {

namespace {

const RendererTraits kNullRenderer{&CLSID_NullRenderer, u"In", false};

}  // namespace

HRESULT CreateNullRenderer(IUnknown* outer, REFIID iid, void** out) {
  return RendererFilter::Create(kNullRenderer, outer, iid, out);
}

}  // namespace standin
