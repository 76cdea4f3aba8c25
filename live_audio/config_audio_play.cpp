#include "live_audio/config_audio_play.h"

#include "live_audio/audio_settings.h"
#include "module/com_reference.h"
#include "module/module_entry.h"

namespace {

// The waveOut renderer, else the DirectSound one; none when neither exists.
HRESULT CreateRenderer(ComReference<IBaseFilter>& renderer) {
  if (SUCCEEDED(CreateInProcess(CLSID_AudioRender, IID_IBaseFilter, renderer)) && renderer) {
    return S_OK;
  }
  if (SUCCEEDED(CreateInProcess(CLSID_DSoundRender, IID_IBaseFilter, renderer)) && renderer) {
    return S_OK;
  }
  renderer.Detach();
  return E_FAIL;
}

// Adds `renderer` to the graph and connects `output` to its first pin.
HRESULT ConnectToRenderer(IGraphBuilder* graph, IPin* output, IBaseFilter* renderer) {
  HRESULT hr = graph->AddFilter(renderer, VELLORA_WIDE(VELLORA_PLAYBACK_RENDERER_NAME));
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IPin> input(FirstPin(renderer));
  if (!input) {
    return E_FAIL;
  }
  return graph->Connect(output, input.Get());
}

// A Vellora filter from this copy of the module's own class factory, not
// through COM: the copy whose ConfigAudioPlay holds the callback, whichever
// copy the registry names, if any. The factory goes once it has made it.
HRESULT CreateOwnFilter(ComReference<IBaseFilter>& filter) {
  ComReference<IClassFactory> factory;
  const HRESULT hr = factory.KeepIfSucceeded(GetOwnClassObject(CLSID_Vellora, IID_IClassFactory, factory.ReceiveVoid()));
  if (FAILED(hr)) {
    return hr;
  }
  return filter.KeepIfSucceeded(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.ReceiveVoid()));
}

// Builds `filter` feeding an audio renderer in `graph`; when no renderer can
// be created, the graph picks one itself.
HRESULT BuildPlayback(IGraphBuilder* graph, IBaseFilter* filter) {
  HRESULT hr = graph->AddFilter(filter, VELLORA_WIDE(VELLORA_PLAYBACK_SOURCE_NAME));
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IPin> output(FirstPin(filter));
  if (!output) {
    return E_FAIL;
  }
  ComReference<IBaseFilter> renderer;
  if (FAILED(CreateRenderer(renderer))) {
    return graph->Render(output.Get());
  }
  return ConnectToRenderer(graph, output.Get(), renderer.Get());
}

}  // namespace

EXTERN_C VELLORA_EXPORT HRESULT WINAPI ConfigAudioPlay(AudioFillCallback callback, IMediaControl** control,
                                                      void* /*reserved*/, LONG bufferBytes) {
  if (control == nullptr) {
    return E_POINTER;
  }
  if (!AudioSettings::IsValidBufferBytes(bufferBytes)) {
    return E_INVALIDARG;
  }
  AudioSettings::BufferBytes.store(bufferBytes, std::memory_order_relaxed);
  AudioSettings::FillCallback.store(callback, std::memory_order_relaxed);

  ComReference<IGraphBuilder> graph;
  HRESULT hr = CreateInProcess(CLSID_FilterGraph, IID_IGraphBuilder, graph);
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IBaseFilter> filter;
  hr = CreateOwnFilter(filter);
  if (FAILED(hr)) {
    return hr;
  }
  hr = BuildPlayback(graph.Get(), filter.Get());
  if (FAILED(hr)) {
    return hr;
  }
  *control = nullptr;
  return graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control));
}

namespace {

// The filter's own settings, each checked by the filter itself so that the
// rules are its own: the format (none: the default one, so that the filter
// never calls the process-wide callback), the buffer size (0: the format's
// default) and the callback (none: silence).
HRESULT ConfigureOwnFeed(IVelloraSource* source, const WAVEFORMATEX* format, VelloraSourceCallback callback,
                         void* context, LONG bufferBytes) {
  // The caller's record goes to SetFormat as it is: a copy would read its
  // cbSize, which a PCM record may lack.
  WAVEFORMATEX standard{};
  if (format == nullptr) {
    source->GetFormat(&standard);
    format = &standard;
  }
  HRESULT hr = source->SetFormat(format);
  if (FAILED(hr)) {
    return hr;
  }
  if (bufferBytes != 0) {
    hr = source->SetBufferBytes(bufferBytes);
    if (FAILED(hr)) {
      return hr;
    }
  }
  return callback != nullptr ? source->SetCallback(callback, context) : S_OK;
}

}  // namespace

EXTERN_C VELLORA_EXPORT HRESULT WINAPI ConfigAudioPlayEx(const WAVEFORMATEX* format, VelloraSourceCallback callback,
                                                        void* context, LONG bufferBytes, IMediaControl** control,
                                                        IVelloraSource** source) {
  if (control == nullptr) {
    return E_POINTER;
  }
  if (bufferBytes < 0) {
    return E_INVALIDARG;
  }
  // The filter is configured before it joins a graph: a refused format or
  // size leaves nothing built.
  ComReference<IBaseFilter> filter;
  HRESULT hr = CreateOwnFilter(filter);
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IVelloraSource> feed;
  hr = feed.KeepIfSucceeded(filter->QueryInterface(IID_IVelloraSource, feed.ReceiveVoid()));
  if (FAILED(hr)) {
    return hr;
  }
  hr = ConfigureOwnFeed(feed.Get(), format, callback, context, bufferBytes);
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IGraphBuilder> graph;
  hr = CreateInProcess(CLSID_FilterGraph, IID_IGraphBuilder, graph);
  if (FAILED(hr)) {
    return hr;
  }
  hr = BuildPlayback(graph.Get(), filter.Get());
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IMediaControl> playing;
  hr = playing.KeepIfSucceeded(graph->QueryInterface(IID_IMediaControl, playing.ReceiveVoid()));
  if (FAILED(hr)) {
    return hr;
  }
  *control = playing.Detach();
  if (source != nullptr) {
    *source = feed.Detach();
  }
  return S_OK;
}
