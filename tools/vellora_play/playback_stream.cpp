#include "tools/vellora_play/playback_stream.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tools/common/com_queries.h"
#include "tools/common/wide_text.h"
#include "tools/vellora_play/failure_report.h"
#include "tools/vellora_play/progress_line.h"

namespace {

constexpr long long kUnitsPerSecond = 10'000'000;
// How long a graph may go without rendering a buffer before the program
// gives up on it.
constexpr double kStallSeconds = 5;

// printf into a string of whatever length it takes.
std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// One of the program's own names (ASCII) as the platform takes it.
std::u16string Wide(const char* name) {
  std::u16string wide;
  WideFromUtf8(name, wide);
  return wide;
}

std::string AbsolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The renderer that ConfigAudioPlay put into the graph: by its name, or,
// when the graph chose one itself, the first filter that can record.
HRESULT FindRecorder(IFilterGraph* graph, ComReference<IFileSinkFilter>& recorder) {
  ComReference<IBaseFilter> renderer;
  const std::u16string name = Wide(VELLORA_PLAYBACK_RENDERER_NAME);
  if (SUCCEEDED(FindFilter(graph, name.c_str(), renderer))) {
    return QueryInto(renderer.Get(), IID_IFileSinkFilter, recorder);
  }
  ComReference<IEnumFilters> filters;
  const HRESULT hr = filters.KeepIfSucceeded(graph->EnumFilters(filters.Receive()));
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IBaseFilter> filter;
  while (filters->Next(1, filter.Receive(), nullptr) == S_OK) {
    if (SUCCEEDED(QueryInto(filter.Get(), IID_IFileSinkFilter, recorder))) {
      return S_OK;
    }
  }
  filter.Detach();
  return VFW_E_NOT_FOUND;
}

double Microseconds(REFERENCE_TIME units) { return static_cast<double>(units) / 10; }

// The shortest length (100 ns units) that holds `frames` whole frames at
// `rate`, as the renderer counts them (rounded down): rounded up, so that
// no frame is lost to the rounding.
REFERENCE_TIME LengthOfFrames(long long frames, long rate) {
  const auto units = static_cast<unsigned __int128>(frames) * kUnitsPerSecond;
  return static_cast<REFERENCE_TIME>((units + static_cast<unsigned>(rate) - 1) / static_cast<unsigned>(rate));
}

}  // namespace

PlaybackStream::PlaybackStream(const PlayOptions& options, int number)
    : Options(options),
      Number(number),
      FeedRoute(options.Push                                         ? Route::Queue
                : options.Streams > 1 || !options.Format.IsDefault() ? Route::OwnCallback
                                                                     : Route::ProcessWideCallback),
      OutputPath(StreamOutputPath(options, number)),
      Format(options.Format),
      TargetBytes(RequestedSamples(options) * options.Format.FrameBytes()) {}

PlaybackStream::~PlaybackStream() {
  Producer.reset();
  Renderer.Reset();
  Events.Reset();
  Control.Reset();
  // A Stop does not wait for a callback under way: the filter's SetCallback
  // does, so the feed it reads outlives it.
  if (Source) {
    Source->SetCallback(nullptr, nullptr);
  }
  Source.Reset();
  if (FeedRoute == Route::ProcessWideCallback) {
    BindProcessWideFeed(nullptr);
  }
}

// A step's name, with the stream's number when there are several.
std::string PlaybackStream::Step(const std::string& step) const {
  return Options.Streams > 1 ? "stream " + std::to_string(Number) + ": " + step : step;
}

int PlaybackStream::Build(const RegisteredModule& module, const AudioInput* input) {
  Feed.UseFormat(Format);
  switch (Options.Feed) {
    case FeedKind::Tone:
      Feed.UseTone(StreamToneHz(Options, Number), StreamRightToneHz(Options, Number));
      break;
    case FeedKind::Silence:
      Feed.UseSilence();
      break;
    case FeedKind::File:
      if (std::string error; input == nullptr || !Feed.UseFile(*input, error)) {
        return FailWith(Step(input == nullptr ? "no --input file" : error));
      }
      break;
  }
  if (int failure = BuildGraph(module); failure != 0) {
    return failure;
  }
  if (int failure = FeedFilter(); failure != 0) {
    return failure;
  }
  return PrepareRecording();
}

// The default format through ConfigAudioPlay, which hands back the
// graph; its filter is then found by name.
int PlaybackStream::BuildGraph(const RegisteredModule& module) {
  if (!Format.IsDefault()) {
    return BuildGraphOfFormat(module);
  }
  AudioFillCallback processWide = nullptr;
  if (FeedRoute == Route::ProcessWideCallback) {
    BindProcessWideFeed(&Feed);
    processWide = &FillFromProcessWideFeed;
  }
  const HRESULT hr = Control.KeepIfSucceeded(
      module.ConfigAudioPlay(processWide, Control.Receive(), nullptr, static_cast<LONG>(PlayBufferBytes(Options))));
  if (FAILED(hr)) {
    return Fail(Step("ConfigAudioPlay"), hr);
  }
  return FindSource();
}

// Another format through ConfigAudioPlayEx, which hands back the filter
// too, fed by the stream's own callback or (none given) by its queue.
int PlaybackStream::BuildGraphOfFormat(const RegisteredModule& module) {
  if (module.ConfigAudioPlayEx == nullptr) {
    return FailWith(Step("the module " + module.Path() + " has no ConfigAudioPlayEx (it is older than 1.1): it " +
                         "streams only 8000 Hz mono 16-bit, not " + Format.Describe()));
  }
  const WAVEFORMATEX wave = Format.Wave();
  const bool ownCallback = FeedRoute == Route::OwnCallback;
  HRESULT hr = module.ConfigAudioPlayEx(&wave, ownCallback ? &FillFromFeed : nullptr, ownCallback ? &Feed : nullptr,
                                        static_cast<LONG>(Options.BufferBytes), Control.Receive(), Source.Receive());
  hr = Control.KeepIfSucceeded(hr);
  hr = Source.KeepIfSucceeded(hr);
  return FAILED(hr) ? Fail(Step("ConfigAudioPlayEx(" + Format.Describe() + ")"), hr) : 0;
}

// The Vellora filter of the graph, by the name ConfigAudioPlay gives it.
int PlaybackStream::FindSource() {
  ComReference<IFilterGraph> graph;
  HRESULT hr = QueryInto(Control.Get(), IID_IFilterGraph, graph);
  if (FAILED(hr)) {
    return Fail(Step("asking the graph for IFilterGraph"), hr);
  }
  ComReference<IBaseFilter> filter;
  const std::u16string name = Wide(VELLORA_PLAYBACK_SOURCE_NAME);
  hr = FindFilter(graph.Get(), name.c_str(), filter);
  if (FAILED(hr)) {
    return Fail(Step("finding the filter \"" VELLORA_PLAYBACK_SOURCE_NAME "\" in the graph"), hr);
  }
  hr = QueryInto(filter.Get(), IID_IVelloraSource, Source);
  if (FAILED(hr)) {
    return Fail(Step("asking the filter for IVelloraSource"), hr);
  }
  return 0;
}

int PlaybackStream::FeedFilter() {
  if (FeedRoute == Route::OwnCallback && Format.IsDefault()) {
    const HRESULT hr = Source->SetCallback(&FillFromFeed, &Feed);
    return FAILED(hr) ? Fail(Step("IVelloraSource::SetCallback"), hr) : 0;
  }
  if (FeedRoute != Route::Queue) {
    return 0;  // fed since the graph was built
  }
  const long queueBytes = QueueBytes(Options);
  if (const int failure = SetQueue(queueBytes); failure != 0) {
    return failure;
  }
  PushPlan plan;
  plan.TotalBytes = TargetBytes;
  plan.QueueBytes = queueBytes;
  plan.FrameBytes = Format.FrameBytes();
  plan.BytesPerSecond = static_cast<double>(Format.BytesPerSecond());
  plan.Leaky = Options.Leaky;
  plan.Seed = static_cast<unsigned>(Number);
  Producer = std::make_unique<PushProducer>(Source.Get(), Feed, plan);
  return 0;
}

int PlaybackStream::SetQueue(long queueBytes) {
  const auto capacity = static_cast<LONG>(queueBytes);
  if (Options.Leaky) {
    const HRESULT hr = Source->SetQueueEx(capacity, VELLORA_QUEUE_LEAKY);
    return FAILED(hr) ? Fail(Step("IVelloraSource::SetQueueEx(" + std::to_string(queueBytes) + ", VELLORA_QUEUE_LEAKY)"),
                             hr)
                      : 0;
  }
  const HRESULT hr = Source->SetQueue(capacity);
  return FAILED(hr) ? Fail(Step("IVelloraSource::SetQueue(" + std::to_string(queueBytes) + ")"), hr) : 0;
}

// The recording, the sound and the clock: everything between building the
// graph and running it.
int PlaybackStream::PrepareRecording() {
  ComReference<IFilterGraph> graph;
  HRESULT hr = QueryInto(Control.Get(), IID_IFilterGraph, graph);
  ComReference<IFileSinkFilter> recorder;
  if (SUCCEEDED(hr)) {
    hr = FindRecorder(graph.Get(), recorder);
  }
  if (FAILED(hr)) {
    return Fail(Step("finding the audio renderer \"" VELLORA_PLAYBACK_RENDERER_NAME "\" in the graph"), hr);
  }
  std::u16string outputName;
  if (!WideFromUtf8(OutputPath, outputName)) {
    return FailWith(Step("cannot write " + OutputPath + ": the name is not UTF-8"));
  }
  hr = recorder->SetFileName(outputName.c_str(), nullptr);
  if (FAILED(hr)) {
    return Fail(Step("IFileSinkFilter::SetFileName(\"" + OutputPath + "\")"), hr);
  }
  hr = QueryInto(recorder.Get(), IID_IStandinAudioRenderer, Renderer);
  if (FAILED(hr)) {
    return Fail(Step("asking the renderer for its recording controls"), hr);
  }
  // A pushed stream is recorded until its end, however much underrun
  // silence it took to play all of its audio.
  Renderer->SetRecordingLength(
      FeedRoute == Route::Queue ? 0 : LengthOfFrames(TargetBytes / Format.FrameBytes(), Format.Rate));
  Renderer->SetSoundOutput(Options.Sound && !Options.Fast ? TRUE : FALSE);
  if (Options.Fast) {
    ComReference<IMediaFilter> clockless;
    hr = QueryInto(Control.Get(), IID_IMediaFilter, clockless);
    if (SUCCEEDED(hr)) {
      hr = clockless->SetSyncSource(nullptr);
    }
    if (FAILED(hr)) {
      return Fail(Step("running the graph without a clock (IMediaFilter::SetSyncSource)"), hr);
    }
  }
  hr = QueryInto(Control.Get(), IID_IMediaEventEx, Events);
  if (FAILED(hr)) {
    return Fail(Step("asking the graph for its events"), hr);
  }
  return 0;
}

int PlaybackStream::Run() {
  // The producer starts first, so that the queue holds audio before the
  // filter asks for its first buffer.
  if (Producer && !Producer->Start()) {
    return FailWith(Step("the producer thread could not be started"));
  }
  LastProgress = std::chrono::steady_clock::now();
  const HRESULT hr = Control->Run();
  if (SUCCEEDED(hr)) {
    return 0;
  }
  // The renderer fails the Run when it cannot create the file.
  Refresh();
  return FAILED(RenderFigures.RecordingError) ? FailWriting() : Fail(Step("IMediaControl::Run"), hr);
}

int PlaybackStream::Stop() {
  const HRESULT hr = Control->Stop();
  if (Producer) {
    Producer->Stop();
  }
  return FAILED(hr) ? Fail(Step("IMediaControl::Stop"), hr) : 0;
}

void PlaybackStream::Refresh() {
  Renderer->GetStatistics(&RenderFigures);
  Source->GetStatistics(&FilterFigures);
  if (FeedRoute == Route::Queue) {
    Source->GetQueueStatistics(&QueueFigures);
  }
}

int PlaybackStream::TakeEvents(LONG milliseconds) {
  LONG code = 0;
  LONG_PTR first = 0;
  LONG_PTR second = 0;
  while (Events->GetEvent(&code, &first, &second, milliseconds) == S_OK) {
    Events->FreeEventParams(code, first, second);
    if (code == EC_ERRORABORT) {
      Refresh();
      return FAILED(RenderFigures.RecordingError)
                 ? FailWriting()
                 : Fail(Step("streaming (the graph reported EC_ERRORABORT)"), static_cast<HRESULT>(first));
    }
    if (code == EC_USERABORT) {
      return FailWith(Step("streaming ended: the graph reported EC_USERABORT"));
    }
    if (code == EC_COMPLETE) {
      Ended = true;
    }
    if (code == EC_STANDIN_RECORDING_COMPLETE) {
      Recorded = true;
    }
    milliseconds = 0;
  }
  std::string call;
  const HRESULT failure = Producer ? Producer->Failure(call) : S_OK;
  return FAILED(failure) ? Fail(Step(call), failure) : CheckPushedEnd();
}

// Once the producer has ended the stream, the graph completes as soon as the
// queue has played out: no later than its length of audio, with as long
// again as a stall to spare.
int PlaybackStream::CheckPushedEnd() {
  if (!Producer || Ended || !Producer->Done()) {
    return 0;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!EndMarked) {
    EndMarked = now;
  }
  const double queueSeconds = Seconds(QueueBytes(Options));
  if (std::chrono::duration<double>(now - *EndMarked).count() <= queueSeconds + kStallSeconds) {
    return 0;
  }
  return FailWith(Step(Printed("the stream did not complete within %.1f s of its end (IVelloraSource::EndStream)",
                              queueSeconds + kStallSeconds)));
}

bool PlaybackStream::Done() const {
  if (FeedRoute == Route::Queue) {
    return Ended;  // the pushed audio has all played (EndStream, then EC_COMPLETE)
  }
  return Recorded || RenderFigures.BytesRecorded >= TargetBytes || Ended;
}

int PlaybackStream::CheckStall() {
  if (FAILED(RenderFigures.RecordingError)) {
    return FailWriting();
  }
  // What Done waits for is what must keep coming.
  const auto now = std::chrono::steady_clock::now();
  if (Done() || RenderFigures.BytesRecorded != LastRecorded) {
    LastRecorded = RenderFigures.BytesRecorded;
    LastProgress = now;
    return 0;
  }
  if (std::chrono::duration<double>(now - LastProgress).count() <= kStallSeconds) {
    return 0;
  }
  return FailWith(Step("the graph recorded nothing for 5 s; giving up"));
}

int PlaybackStream::FailWriting() const {
  return FailOnFile(Step("cannot write " + OutputPath), RenderFigures.RecordingError);
}

int PlaybackStream::CheckRecordedLength() const {
  if (FAILED(RenderFigures.RecordingError)) {
    return FailWriting();
  }
  // A pushed stream plays its audio, less what a leaky queue dropped, with
  // its underrun silence.
  const long long wanted =
      TargetBytes +
      (FeedRoute == Route::Queue ? FilterFigures.UnderrunBytes - QueueFigures.DroppedBytes : 0);
  if (RenderFigures.BytesRecorded >= wanted) {
    return 0;
  }
  const long frame = Format.FrameBytes();
  return FailWith(Step("the stream ended after " + std::to_string(RenderFigures.BytesRecorded / frame) + " of " +
                       std::to_string(wanted / frame) + " samples"));
}

std::string PlaybackStream::Describe() const {
  std::string what;
  switch (Options.Feed) {
    case FeedKind::Tone:
      what = Options.ToneRightHz > 0 ? Printed("a %g Hz tone (left) and a %g Hz tone (right)",
                                               StreamToneHz(Options, Number), StreamRightToneHz(Options, Number))
                                     : Printed("a %g Hz tone", StreamToneHz(Options, Number));
      break;
    case FeedKind::Silence:
      what = "silence";
      break;
    case FeedKind::File:
      what = Options.InputPath;
      break;
  }
  return Format.IsDefault() ? what : what + " at " + Format.Describe();
}

// Where the sound went, and the recording: "played through the PulseAudio
// server S (its default sink) and recorded N samples to FILE", or why there
// was no sound and "recorded only, N samples to FILE".
std::string PlaybackStream::SoundAndRecording() const {
  const std::string recorded =
      Printed("%lld samples to %s", static_cast<long long>(RenderFigures.BytesRecorded / Format.FrameBytes()),
             AbsolutePath(OutputPath).c_str());
  const std::string sink =
      RenderFigures.SoundSink[0] != '\0' ? std::string("sink ") + RenderFigures.SoundSink : "its default sink";
  const std::string server = std::string("the PulseAudio server ") + RenderFigures.SoundServer;
  std::string silent;
  if (Options.Fast) {
    silent = "no sound without a clock (--fast)";
  } else if (!Options.Sound) {
    silent = "no sound (--no-sound)";
  } else if (RenderFigures.Sound == StandinSoundPlayed) {
    return "played through " + server + " (" + sink + ") and recorded " + recorded;
  } else if (RenderFigures.Sound == StandinSoundConnecting) {
    silent = server + " was still being connected at the end";
  } else if (RenderFigures.Sound == StandinSoundLost) {
    silent = server + " could not be reached or dropped the stream";
  } else if (RenderFigures.Sound == StandinSoundNoServer) {
    silent = "no sound server reachable";
  } else {
    silent = "no sound (VELLORA_SOUND=off)";
  }
  return silent + ": recorded only, " + recorded;
}

// Why more buffers were delivered than the recording holds: a bounded
// recording ends inside the graph, which streams on until the program has
// taken the renderer's word that it is complete and stopped it (without a
// clock, the buffers that go by in that moment). A pushed stream is
// recorded to its end, every buffer.
std::string PlaybackStream::BeyondRecording() const {
  if (FeedRoute == Route::Queue) {
    return "";
  }
  const long bufferBytes = PlayBufferBytes(Options);
  const long long recorded = (RenderFigures.BytesRecorded + bufferBytes - 1) / bufferBytes;
  const long long beyond = static_cast<long long>(FilterFigures.BuffersDelivered) - recorded;
  return beyond > 0 ? Printed(" (%lld in the recording; %lld more streamed past its end until the graph stopped)",
                             recorded, beyond)
                    : "";
}

double PlaybackStream::Seconds(long long bytes) const {
  return static_cast<double>(bytes) / static_cast<double>(Format.BytesPerSecond());
}

double PlaybackStream::AudioSeconds() const {
  const long long bytes =
      FeedRoute == Route::Queue
          ? FilterFigures.BytesDelivered - FilterFigures.UnderrunBytes + QueueFigures.DroppedBytes
          : RenderFigures.BytesRecorded;
  return Seconds(bytes);
}

// The queue's length, its highest fill (the most latency it added) and the
// audio it dropped.
std::string PlaybackStream::QueueSummary() const {
  const long long dropped = QueueFigures.DroppedBytes;
  return Printed(", %s of %lld bytes (%.1f ms): at most %lld bytes (%.1f ms) queued, %lld bytes (%.3f s) dropped",
                 Options.Leaky ? "leaky queue" : "queue", static_cast<long long>(QueueFigures.CapacityBytes),
                 Seconds(QueueFigures.CapacityBytes) * 1000, static_cast<long long>(QueueFigures.HighestQueuedBytes),
                 Seconds(QueueFigures.HighestQueuedBytes) * 1000, dropped, Seconds(dropped));
}

std::string PlaybackStream::Summary(double elapsed, const std::string& modulePath) const {
  std::string played = Printed("played %.3f s of %s", AudioSeconds(), Describe().c_str());
  std::string feeding;
  if (FeedRoute == Route::Queue) {
    const long long silence = FilterFigures.UnderrunBytes;
    played = Printed("pushed %.3f s of %s, played with %.3f s of underrun silence,", AudioSeconds(),
                     Describe().c_str(), Seconds(silence));
    feeding = Printed(", %lld underrun(s) (%lld bytes of silence)", static_cast<long long>(FilterFigures.Underruns),
                      static_cast<long long>(silence)) +
              QueueSummary();
  }
  if (FilterFigures.CallbackCalls > 0) {
    feeding += Printed(", callback %.1f us on average and %.1f us at most", Microseconds(FilterFigures.AverageCallback),
                      Microseconds(FilterFigures.LongestCallback));
  }
  const double peak = PeakDecibels(Feed.LastPeak());
  const std::string level = std::isinf(peak) ? "last buffer: silence" : Printed("last peak %.1f dBFS", peak);
  return Step(Printed("%s through %s%s in %.2f s: %lld buffers of %ld bytes delivered%s, %lld "
                     "rendered, %lld gap(s)%s, %s; %s",
                     played.c_str(), modulePath.c_str(),
                     Options.Fast ? " (fast, no clock)" : "", elapsed,
                     static_cast<long long>(FilterFigures.BuffersDelivered), PlayBufferBytes(Options),
                     BeyondRecording().c_str(),
                     static_cast<long long>(RenderFigures.SamplesRendered),
                     static_cast<long long>(RenderFigures.Discontinuities), feeding.c_str(),
                     level.c_str(), SoundAndRecording().c_str()));
}
