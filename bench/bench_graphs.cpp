/*
 * Builds and drives the COM graphs the bench times. It offers two builders, an unpaced graph of
 * Vellora feeding the null renderer with the clock removed, and ConfigAudioPlay's playback graph.
 * Both end in Complete, which fills in the Control and Renderer references that Run, Stop and
 * Statistics use. Every COM step goes through Require, so the first failing one throws
 * BenchFailure naming it and the rest are skipped.
 */
#include "bench/bench_graphs.h"

#include "tools/common/com_queries.h"
#include "tools/common/result_names.h"

namespace {

constexpr WCHAR kPlaybackRendererName[] = VELLORA_WIDE(VELLORA_PLAYBACK_RENDERER_NAME);

template <class Interface>
ComReference<Interface> Create(REFCLSID classId, REFIID iid, const std::string& what) {
  ComReference<Interface> object;
  // Require throws on failure, so a reference that comes back was created without an error code.
  Require(CreateInProcess(classId, iid, object), "creating " + what);
  return object;
}

template <class Interface>
ComReference<Interface> Query(IUnknown* object, REFIID iid, const std::string& what) {
  ComReference<Interface> answer;
  Require(QueryInto(object, iid, answer), "asking for " + what);
  return answer;
}

ComReference<IPin> RequireFirstPin(IBaseFilter* filter, const std::string& what) {
  // FirstPin's result is checked here, so the callers' Connect never gets a null pin.
  ComReference<IPin> pin(FirstPin(filter));
  if (!pin) {
    throw BenchFailure(what + " has no pin");
  }
  return pin;
}

// The graph's control and the renderer's counters, once the graph is built.
void Complete(BenchGraph& graph, IBaseFilter* renderer) {
  // Needs the built graph and its renderer; until this runs, Run, Stop and Statistics have no
  // Control or Renderer to call.
  graph.Control = Query<IMediaControl>(graph.Graph.Get(), IID_IMediaControl, "the graph's IMediaControl");
  graph.Renderer = Query<IStandinAudioRenderer>(renderer, IID_IStandinAudioRenderer, "the renderer's statistics");
}

}  // namespace

void Require(HRESULT hr, const std::string& step) {
  if (FAILED(hr)) {
    throw BenchFailure(step + " failed: " + ResultText(hr));
  }
}

StandinRenderStatistics BenchGraph::Statistics() const {
  StandinRenderStatistics statistics{};
  Require(Renderer->GetStatistics(&statistics), "reading the renderer's statistics");
  return statistics;
}

void BenchGraph::Run() const { Require(Control->Run(), "IMediaControl::Run"); }

void BenchGraph::Stop() const { Require(Control->Stop(), "IMediaControl::Stop"); }

void SetFillCallback(const RegisteredModule& module, AudioFillCallback callback) {
  // ConfigAudioPlay's control reference is received into this local and released when it goes out
  // of scope, which leaves only the callback and buffer size set.
  ComReference<IMediaControl> unused;
  Require(module.ConfigAudioPlay(callback, unused.Receive(), nullptr, kBufferBytes), "ConfigAudioPlay");
}

WAVEFORMATEX Stereo48kFormat() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  // Two channels of 2-byte samples make a 4-byte block; 48000 blocks a second give 192000 bytes a
  // second.
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 48000 * 4;
  return format;
}

BenchGraph BuildUnpacedGraph(const WAVEFORMATEX* format, LONG bufferBytes) {
  BenchGraph graph;
  graph.Graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder, "the graph manager");
  auto source = Create<IBaseFilter>(CLSID_Vellora, IID_IBaseFilter, "the Vellora filter");
  graph.Source = Query<IVelloraSource>(source.Get(), IID_IVelloraSource, "the Vellora filter's IVelloraSource");
  // With no format, the filter keeps its own format and buffer size, and bufferBytes is ignored.
  if (format != nullptr) {
    Require(graph.Source->SetFormat(format), "IVelloraSource::SetFormat");
    Require(graph.Source->SetBufferBytes(bufferBytes), "IVelloraSource::SetBufferBytes");
  }
  auto renderer = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter, "the null renderer");
  Require(graph.Graph->AddFilter(source.Get(), u"Vellora"), "adding Vellora to the graph");
  Require(graph.Graph->AddFilter(renderer.Get(), u"Null Renderer"), "adding the null renderer to the graph");
  const ComReference<IPin> output = RequireFirstPin(source.Get(), "Vellora");
  const ComReference<IPin> input = RequireFirstPin(renderer.Get(), "the null renderer");
  Require(graph.Graph->Connect(output.Get(), input.Get()), "connecting Vellora to the null renderer");
  const auto clocking = Query<IMediaFilter>(graph.Graph.Get(), IID_IMediaFilter, "the graph's IMediaFilter");
  // A graph with no sync source has no clock for the renderer to wait on, so buffers pass as fast
  // as the filter produces them.
  Require(clocking->SetSyncSource(nullptr), "taking the graph's clock away (SetSyncSource(NULL))");
  Complete(graph, renderer.Get());
  return graph;
}

BenchGraph BuildPlaybackGraph(const RegisteredModule& module, AudioFillCallback callback) {
  BenchGraph graph;
  // The playback graph's control comes straight into graph.Control; the graph builder is then
  // queried from it.
  Require(module.ConfigAudioPlay(callback, graph.Control.Receive(), nullptr, kBufferBytes), "ConfigAudioPlay");
  graph.Graph = Query<IGraphBuilder>(graph.Control.Get(), IID_IGraphBuilder, "the playback graph");
  ComReference<IBaseFilter> renderer;
  Require(FindFilter(graph.Graph.Get(), kPlaybackRendererName, renderer),
          "finding the playback graph's audio renderer");
  Complete(graph, renderer.Get());
  // Must follow Complete, which is what sets graph.Renderer.
  Require(graph.Renderer->SetSoundOutput(FALSE), "switching the renderer's sound off");
  return graph;
}
