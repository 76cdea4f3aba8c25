// The runtime's renderers, as the module's pin meets them downstream: the
// audio renderers (CLSID_AudioRender, CLSID_DSoundRender) and the null
// renderer (CLSID_NullRenderer). Their input pin and the types it takes
// (telephony's PCM, and the wider PCM and float formats of music and speech),
// which of them Render picks for PCM, and how they take samples fed by the
// test source: held while paused, at their time on the graph's clock while
// running, at once without a clock, and EC_COMPLETE after end of stream,
// again on each Run until a Stop.
#include <string>

#include "graph_support.h"

namespace conformance {

namespace {

constexpr REFERENCE_TIME kMillisecond = 10000;

struct Renderer {
  const RuntimeClass* which;
  bool audio;
};

const Renderer kRenderers[] = {{&kAudioRender, true}, {&kDSoundRender, true}, {&kNullRenderer, false}};

// The format tag of IEEE float samples, which the cross compiler's headers
// declare only in mmreg.h.
constexpr WORD kWaveFormatIeeeFloat = 3;

// Audio formats beyond telephony that the module's pin may offer.
struct AudioFormat {
  const char* name;
  bool floats;
  WORD channels;
  DWORD rate;
};

const AudioFormat kWiderFormats[] = {
    {"PCM 48000 Hz stereo 16-bit", false, 2, 48000},
    {"IEEE float 44100 Hz stereo 32-bit", true, 2, 44100},
    {"PCM 16000 Hz mono 16-bit", false, 1, 16000},
};

// The type of `wide`, over `format`, which must outlive it.
AM_MEDIA_TYPE WiderType(const AudioFormat& wide, WAVEFORMATEX& format) {
  const WORD bits = wide.floats ? 32 : 16;
  const WORD block = static_cast<WORD>(wide.channels * bits / 8);
  format = {static_cast<WORD>(wide.floats ? kWaveFormatIeeeFloat : WAVE_FORMAT_PCM), wide.channels, wide.rate,
            wide.rate * block, block, bits, 0};
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = wide.floats ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = block;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof format;
  type.pbFormat = reinterpret_cast<BYTE*>(&format);
  return type;
}

// Video, RGB24, with no format block: a type that no audio renderer takes.
AM_MEDIA_TYPE VideoType() {
  AM_MEDIA_TYPE type{};
  type.majortype = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  type.subtype = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 3;
  return type;
}

void CheckPinAndTypes(Report& report, const Renderer& kind) {
  Group group(report, kind.which->name);
  Held<IBaseFilter> renderer;
  if (!Create(report, *kind.which, IID_IBaseFilter, renderer)) {
    return;
  }
  Held<IPin> input;
  group.Equal("EnumPins gives a first pin", FirstPin(renderer.get(), input), S_OK);
  if (input.get() == nullptr) {
    return;
  }
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  input->QueryDirection(&direction);
  group.Equal("the first pin is an input pin", direction, PINDIR_INPUT);
  group.Equal("QueryAccept of PCM 8000 Hz mono 16-bit", input->QueryAccept(&PcmType()), S_OK);
  for (const AudioFormat& wide : kWiderFormats) {
    WAVEFORMATEX format{};
    const AM_MEDIA_TYPE type = WiderType(wide, format);
    group.Equal(std::string("QueryAccept of ") + wide.name, input->QueryAccept(&type), S_OK);
  }
  const AM_MEDIA_TYPE video = VideoType();
  group.Equal("QueryAccept of video", input->QueryAccept(&video), kind.audio ? S_FALSE : S_OK);

  Held<IUnknown> answered;
  if (kind.audio) {
    group.Equal("answers IReferenceClock", renderer->QueryInterface(IID_IReferenceClock, answered.outVoid()), S_OK);
    // Recording to a file is the stand-in's own addition; the platform's
    // audio renderers need not answer it.
    const HRESULT sink = renderer->QueryInterface(IID_IFileSinkFilter, answered.outVoid());
    if (kOnStandin) {
      group.Equal("stand-in only: answers IFileSinkFilter", sink, S_OK);
    } else {
      group.Note("IFileSinkFilter (a stand-in addition, not checked here)", Shown(sink));
    }
  }
}

void CheckRenderPicks(Report& report) {
  Group group(report, "Render");
  Graph graph;
  if (!MakeGraph(report, graph)) {
    return;
  }
  Held<TestSource> source(TestSource::Create());
  graph.builder->AddFilter(source.get(), OLESTR("Test source"));
  group.Equal("Render of the test source's pin", graph.builder->Render(source->OutputPin()), S_OK);
  Held<IPin> peer;
  PIN_INFO info{};
  if (FAILED(source->OutputPin()->ConnectedTo(peer.out())) || FAILED(peer->QueryPinInfo(&info))) {
    group.Check("... connects it", false);
    return;
  }
  Held<IBaseFilter> picked(info.pFilter);
  CLSID classId = GUID_NULL;
  picked->GetClassID(&classId);
  const char* name = classId == CLSID_DSoundRender  ? "CLSID_DSoundRender"
                     : classId == CLSID_AudioRender ? "CLSID_AudioRender"
                                                    : "another filter";
  // The DirectSound renderer is the platform's default audio renderer.
  group.Check("... picks the DirectSound renderer", classId == CLSID_DSoundRender, name);
  group.Note("Render of PCM picks", name);
}

// The stream time on `clock` for a graph that ran from `start`.
REFERENCE_TIME StreamTime(IReferenceClock* clock, REFERENCE_TIME start) { return ClockNow(clock) - start; }

void CheckStreaming(Report& report, const Renderer& kind) {
  Group group(report, std::string(kind.which->name) + " streaming");
  Graph graph;
  Held<IBaseFilter> renderer;
  if (!MakeGraph(report, graph) || !Create(report, *kind.which, IID_IBaseFilter, renderer)) {
    return;
  }
  Held<TestSource> source(TestSource::Create());
  if (FAILED(AddAndConnect(graph, source.get(), renderer.get()))) {
    group.Check("connecting the test source", false);
    return;
  }
  // The stand-in's renderers offer an allocator of their own; the
  // platform's need not (the output pin then brings one).
  if (kOnStandin) {
    group.Equal("stand-in only: the input pin offers an allocator", source->AllocatorOffered(), S_OK);
  } else {
    group.Note("the input pin's GetAllocator (not checked here)", Shown(source->AllocatorOffered()));
  }

  // Paused, the renderer waits for its first sample and then holds it.
  group.Equal("Pause answers that the change is not complete", graph.control->Pause(), S_FALSE);
  HRESULT answer = E_FAIL;
  OAFilterState state = GraphState(graph, &answer);
  group.Check("... graph GetState then", answer == VFW_S_STATE_INTERMEDIATE && state == State_Paused,
              "answered " + Shown(answer) + ", state " + Shown(state));
  FILTER_STATE own = State_Stopped;
  group.Equal("... renderer GetState then", renderer->GetState(0, &own), VFW_S_STATE_INTERMEDIATE);
  {
    Delivery first(graph.control.get(), source.get(), 0);
    group.Check("while paused, Receive holds the first sample", !first.Returned(500));
    group.Equal("... renderer GetState once it has it", renderer->GetState(0, &own), S_OK);
    state = GraphState(graph, &answer);
    group.Check("... graph GetState then", answer == S_OK && state == State_Paused,
                "answered " + Shown(answer) + ", state " + Shown(state));
    graph.control->Run();
    const bool returned = first.Returned(3000);
    group.Check("... and lets it go on Run", returned && first.result() == S_OK, "answered " + Shown(first.result()));
  }

  // Running on a clock, a sample is rendered at its time, not before.
  Held<IReferenceClock> clock;
  source->GetSyncSource(clock.out());
  const std::vector<StateChange> changes = source->StateChanges();
  if (clock.get() == nullptr || changes.empty() || changes.back().to != State_Running) {
    group.Check("Run gives the source a clock", false);
    graph.control->Stop();
    return;
  }
  const REFERENCE_TIME start = changes.back().start;
  // The null renderer holds a sample until its time (as Wine's does; the
  // platform documents only that samples are rendered at their time). An
  // audio renderer takes a sample into its device's buffer somewhat ahead of
  // its time, to be played then: Wine's return about 150 ms early.
  const REFERENCE_TIME due = StreamTime(clock.get(), start) + 500 * kMillisecond;
  const REFERENCE_TIME earliest = due - (kind.audio ? 400 : 20) * kMillisecond;
  {
    Delivery timed(graph.control.get(), source.get(), due, clock.get());
    const bool returned = timed.Returned(5000);
    const REFERENCE_TIME at = timed.returnedAt() - start;
    group.Check(std::string("running, Receive of a sample 500 ms ahead returns ") +
                    (kind.audio ? "around its time" : "at its time, not before"),
                returned && at >= earliest && at < due + 300 * kMillisecond,
                "due " + InMilliseconds(due) + ", returned " + InMilliseconds(at));
    group.Note("running, Receive of a sample due at " + InMilliseconds(due) + " returned at", InMilliseconds(at));
  }

  // End of stream, once what was received has been rendered, comes out of
  // the graph as EC_COMPLETE.
  DrainEvents(graph.events.get());
  source->EndOfStream();
  LONG code = 0;
  answer = graph.events->WaitForCompletion(5000, &code);
  group.Check("end of stream while running gives EC_COMPLETE", answer == S_OK && code == EC_COMPLETE,
              "answered " + Shown(answer) + ", event " + Shown(code));
  // Paused and run again, the renderer whose stream has ended completes
  // again: the graph counts its renderers' completions afresh on each Run.
  graph.control->Pause();
  graph.control->Run();
  code = 0;
  answer = graph.events->WaitForCompletion(2000, &code);
  group.Check("... and again after Pause and Run", answer == S_OK && code == EC_COMPLETE,
              "answered " + Shown(answer) + ", event " + Shown(code));
  // Stop forgets the end: paused again, the renderer waits for a sample.
  graph.control->Stop();
  answer = graph.control->Pause();
  const HRESULT cued = renderer->GetState(0, &own);
  group.Check("after Stop, Pause waits for a sample again", answer == S_FALSE && cued == VFW_S_STATE_INTERMEDIATE,
              "Pause answered " + Shown(answer) + ", renderer GetState " + Shown(cued));
  graph.control->Stop();

  // Without a clock, each sample is rendered as soon as it comes.
  graph.filter->SetSyncSource(nullptr);
  graph.control->Run();
  // Nothing has ended in this run. Wine's graph manager answers at once with
  // the completion of the run before the Stop, though its renderers send
  // nothing.
  code = 0;
  answer = graph.events->WaitForCompletion(300, &code);
  group.WineDeparts("... and a run after Stop has not completed", answer == E_ABORT,
                    "answered " + Shown(answer) + ", event " + Shown(code));
  {
    const auto sent = std::chrono::steady_clock::now();
    Delivery untimed(graph.control.get(), source.get(), 0);
    const bool returned = untimed.Returned(1000);
    group.Check("without a clock, Receive returns at once", returned && untimed.result() == S_OK,
                "answered " + Shown(untimed.result()));
    group.Note("without a clock, Receive returned after", std::to_string(MillisecondsSince(sent)) + " ms");
  }
  {
    const auto sent = std::chrono::steady_clock::now();
    Delivery late(graph.control.get(), source.get(), 50 * kSampleDuration);
    const bool returned = late.Returned(1000);
    group.Check("... even for a sample stamped 5 s ahead", returned && late.result() == S_OK,
                "answered " + Shown(late.result()));
    group.Note("without a clock, a sample 5 s ahead returned after", std::to_string(MillisecondsSince(sent)) + " ms");
  }
  graph.control->Stop();
}

}  // namespace

void CheckRenderers(Report& report) {
  for (const Renderer& kind : kRenderers) {
    CheckPinAndTypes(report, kind);
  }
  CheckRenderPicks(report);
  for (const Renderer& kind : kRenderers) {
    CheckStreaming(report, kind);
  }
}

}  // namespace conformance
