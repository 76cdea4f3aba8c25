// vellora-play: plays live audio end to end through the registered Vellora
// module. It calls the module's ConfigAudioPlay with a fill callback (a tone,
// silence or a WAV file), asks the graph's audio renderer to record exactly
// the requested length to a WAV file, runs the graph (in real time, or
// without a clock with --fast), shows progress, and stops and releases
// everything. Each failure names its step and the result code.
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/com_reference.h"
#include "standin_audio_renderer.h"
#include "tools/common/result_names.h"
#include "tools/vellora_play/audio_feed.h"
#include "tools/vellora_play/play_options.h"
#include "tools/vellora_play/progress_line.h"
#include "tools/vellora_play/registered_module.h"
#include "tools/vellora_play/wav_input.h"

namespace {

constexpr LONGLONG kSampleRate = 8000;
constexpr REFERENCE_TIME kUnitsPerSample = 10'000'000 / kSampleRate;
constexpr char kRendererName[] = "Live Audio Render";
// How long the graph may go without rendering a buffer before the program
// gives up on it.
constexpr double kStallSeconds = 5;
constexpr LONG kTickMilliseconds = 50;

int Fail(const std::string& step, HRESULT code) {
  std::fprintf(stderr, "vellora-play: %s failed: %s\n", step.c_str(), ResultText(code).c_str());
  return 1;
}

int FailWith(const std::string& message) {
  std::fprintf(stderr, "vellora-play: %s\n", message.c_str());
  return 1;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string AbsolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The source of the audio as the options name it; false with a message
// printed when the input file cannot be used.
bool PrepareFeed(const PlayOptions& options) {
  AudioFeed& feed = TheAudioFeed();
  switch (options.Feed) {
    case FeedKind::Tone:
      feed.UseTone(options.ToneHz);
      return true;
    case FeedKind::Silence:
      feed.UseSilence();
      return true;
    case FeedKind::File: {
      std::vector<int16_t> samples;
      std::string error;
      if (!ReadWavInput(options.InputPath, samples, error)) {
        FailWith(error);
        return false;
      }
      feed.UseSamples(std::move(samples));
      return true;
    }
  }
  return false;
}

std::string DescribeFeed(const PlayOptions& options) {
  char text[64];
  switch (options.Feed) {
    case FeedKind::Tone:
      std::snprintf(text, sizeof(text), "a %g Hz tone", options.ToneHz);
      return text;
    case FeedKind::Silence:
      return "silence";
    case FeedKind::File:
      return options.InputPath;
  }
  return "";
}

// COM on this thread for the program's life.
class ComSession {
 public:
  ComSession() : Result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComSession() {
    if (SUCCEEDED(Result)) {
      CoUninitialize();
    }
  }
  const HRESULT Result;
};

// The renderer that ConfigAudioPlay put into the graph: by its name, or,
// when the graph chose one itself, the first filter that can record.
HRESULT FindRecorder(IMediaControl* control, ComReference<IFileSinkFilter>& recorder) {
  ComReference<IFilterGraph> graph;
  HRESULT hr = control->QueryInterface(IID_IFilterGraph, graph.ReceiveVoid());
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IBaseFilter> renderer;
  const std::u16string name = Wide(kRendererName);
  if (SUCCEEDED(graph->FindFilterByName(name.c_str(), renderer.Receive()))) {
    return renderer->QueryInterface(IID_IFileSinkFilter, recorder.ReceiveVoid());
  }
  ComReference<IEnumFilters> filters;
  hr = graph->EnumFilters(filters.Receive());
  if (FAILED(hr)) {
    return hr;
  }
  ComReference<IBaseFilter> filter;
  while (filters->Next(1, filter.Receive(), nullptr) == S_OK) {
    if (SUCCEEDED(filter->QueryInterface(IID_IFileSinkFilter, recorder.ReceiveVoid()))) {
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

struct Playback {
  ComReference<IMediaControl> Control;
  ComReference<IMediaEventEx> Events;
  ComReference<IFileSinkFilter> Recorder;
  ComReference<IStandinAudioRenderer> Renderer;
};

// Everything between ConfigAudioPlay and Run: the recording, the sound and
// the clock. Returns 0, or the exit code of a failure it has reported.
int PrepareGraph(const PlayOptions& options, REFERENCE_TIME length, Playback& playback) {
  HRESULT hr = FindRecorder(playback.Control.Get(), playback.Recorder);
  if (FAILED(hr)) {
    return Fail("finding the audio renderer \"Live Audio Render\" in the graph", hr);
  }
  const std::u16string outputName = Wide(options.OutputPath);
  hr = playback.Recorder->SetFileName(outputName.c_str(), nullptr);
  if (FAILED(hr)) {
    return Fail("IFileSinkFilter::SetFileName(\"" + options.OutputPath + "\")", hr);
  }
  hr = playback.Recorder->QueryInterface(IID_IStandinAudioRenderer, playback.Renderer.ReceiveVoid());
  if (FAILED(hr)) {
    return Fail("asking the renderer for its recording controls", hr);
  }
  playback.Renderer->SetRecordingLength(length);
  playback.Renderer->SetSoundOutput(options.Sound && !options.Fast ? TRUE : FALSE);
  if (options.Fast) {
    ComReference<IMediaFilter> graph;
    hr = playback.Control->QueryInterface(IID_IMediaFilter, graph.ReceiveVoid());
    if (SUCCEEDED(hr)) {
      hr = graph->SetSyncSource(nullptr);
    }
    if (FAILED(hr)) {
      return Fail("running the graph without a clock (IMediaFilter::SetSyncSource)", hr);
    }
  }
  hr = playback.Control->QueryInterface(IID_IMediaEventEx, playback.Events.ReceiveVoid());
  if (FAILED(hr)) {
    return Fail("asking the graph for its events", hr);
  }
  return 0;
}

using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Waits up to `milliseconds` for an event from the graph, and reports one
// that ends playback early: an error, or the end of the stream (`ended`).
int WaitForEvent(IMediaEventEx* events, LONG milliseconds, bool& ended) {
  LONG code = 0;
  LONG_PTR first = 0;
  LONG_PTR second = 0;
  if (events->GetEvent(&code, &first, &second, milliseconds) != S_OK) {
    return 0;
  }
  events->FreeEventParams(code, first, second);
  if (code == EC_ERRORABORT) {
    return Fail("streaming (the graph reported EC_ERRORABORT)", static_cast<HRESULT>(first));
  }
  if (code == EC_USERABORT) {
    return FailWith("streaming ended: the graph reported EC_USERABORT");
  }
  if (code == EC_COMPLETE) {
    ended = true;
  }
  return 0;
}

// Runs the graph until the renderer has recorded `targetBytes`, showing
// progress; then stops it. Returns 0, or the exit code of a failure.
int PlayUntilRecorded(const PlayOptions& options, LONGLONG targetBytes, Playback& playback,
                      StandinRenderStatistics& statistics, double& elapsed) {
  ProgressLine progress(stdout);
  const SteadyClock::time_point start = SteadyClock::now();
  HRESULT hr = playback.Control->Run();
  if (FAILED(hr)) {
    return Fail("IMediaControl::Run", hr);
  }
  LONGLONG lastRendered = -1;
  SteadyClock::time_point lastProgress = start;
  bool ended = false;
  int failure = 0;
  while (failure == 0) {
    playback.Renderer->GetStatistics(&statistics);
    progress.Show(SecondsSince(start), options.Seconds, statistics.SamplesRendered, TheAudioFeed().LastPeak());
    if (statistics.BytesRecorded >= targetBytes || ended) {
      break;
    }
    if (statistics.SamplesRendered != lastRendered) {
      lastRendered = statistics.SamplesRendered;
      lastProgress = SteadyClock::now();
    } else if (SecondsSince(lastProgress) > kStallSeconds) {
      failure = FailWith("the graph rendered nothing for 5 s; giving up");
      break;
    }
    failure = WaitForEvent(playback.Events.Get(), kTickMilliseconds, ended);
  }
  progress.Finish();
  elapsed = SecondsSince(start);
  hr = playback.Control->Stop();
  if (failure == 0 && FAILED(hr)) {
    failure = Fail("IMediaControl::Stop", hr);
  }
  playback.Renderer->GetStatistics(&statistics);
  if (failure == 0 && statistics.BytesRecorded < targetBytes) {
    failure = FailWith("the stream ended after " + std::to_string(statistics.BytesRecorded / 2) + " of " +
                       std::to_string(targetBytes / 2) + " samples");
  }
  return failure;
}

void PrintSummary(const PlayOptions& options, const StandinRenderStatistics& statistics, double elapsed,
                  const std::string& moduleText) {
  const double peak = PeakDecibels(TheAudioFeed().LastPeak());
  std::printf(
      "vellora-play: played %.3f s of %s through %s%s in %.2f s: %lld buffers of %ld bytes rendered, %lld gap(s), "
      "last peak %.1f dBFS; recorded %lld samples to %s\n",
      static_cast<double>(statistics.BytesRecorded) / 2 / kSampleRate, DescribeFeed(options).c_str(),
      moduleText.c_str(), options.Fast ? " (fast, no clock)" : "", elapsed, static_cast<long long>(statistics.SamplesRendered),
      options.BufferBytes, static_cast<long long>(statistics.Discontinuities), std::isinf(peak) ? -999.0 : peak,
      static_cast<long long>(statistics.BytesRecorded / 2), AbsolutePath(options.OutputPath).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  PlayOptions options;
  std::string error;
  if (!ParsePlayOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "vellora-play: %s\n\n%s", error.c_str(), PlayUsage());
    return 2;
  }
  if (options.Help) {
    std::printf("%s", PlayUsage());
    return 0;
  }
  if (!PrepareFeed(options)) {
    return 1;
  }
  const LONGLONG samples = std::llround(options.Seconds * kSampleRate);
  const REFERENCE_TIME length = samples * kUnitsPerSample;

  ComSession com;
  if (FAILED(com.Result)) {
    return Fail("CoInitializeEx", com.Result);
  }
  RegisteredModule module;
  if (!module.Load(error)) {
    return FailWith(error);
  }
  int failure = 0;
  StandinRenderStatistics statistics{};
  double elapsed = 0;
  {
    Playback playback;
    const HRESULT hr = module.ConfigAudioPlay(&FillFromFeed, playback.Control.Receive(), nullptr,
                                              static_cast<LONG>(options.BufferBytes));
    if (FAILED(hr)) {
      return Fail("ConfigAudioPlay", hr);
    }
    failure = PrepareGraph(options, length, playback);
    if (failure == 0) {
      failure = PlayUntilRecorded(options, samples * 2, playback, statistics, elapsed);
    }
  }
  if (failure == 0) {
    PrintSummary(options, statistics, elapsed, module.Path());
  }
  return failure;
}
