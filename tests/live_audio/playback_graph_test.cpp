// ConfigAudioPlay of the built libvellora.so against the stand-in's graph
// manager, renderers and clock, as an application meets it: the module is
// registered in the test's own registry and loaded from its file, and its
// exported ConfigAudioPlay builds graphs with filters of that same copy; a
// second copy loaded from another path, and the module not registered at
// all, build theirs the same way. Each test ends with the module's
// DllCanUnloadNow answering S_OK: every object it served has been released.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "platform.h"
#include "standin_audio_renderer.h"
#include "standin_hooks.h"
#include "tests/live_audio/playback_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"

namespace playback_test {
namespace {

TEST_F(PlaybackGraphTest, BuildsTheTwoFilterGraphWhoseRunStreams) {
  std::unique_ptr<Graph> graph = Build(FillFirst);
  ASSERT_TRUE(graph);
  ComReference<IBaseFilter> source = graph->Filter(VELLORA_PLAYBACK_SOURCE_NAME);
  ComReference<IBaseFilter> renderer = graph->Filter(VELLORA_PLAYBACK_RENDERER_NAME);
  EXPECT_TRUE(Graph::ClassOf(source.Get()) == CLSID_Vellora);
  EXPECT_TRUE(Graph::ClassOf(renderer.Get()) == CLSID_AudioRender);
  EXPECT_EQ(graph->FilterClasses().size(), 2u);

  // Nothing runs until the application runs the graph.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(firstCalls.load(), 0);
  ASSERT_EQ(graph->Control->Run(), S_OK);
  EXPECT_TRUE(graph->WaitForSamples(3));
  EXPECT_GE(firstCalls.load(), 3);
  EXPECT_EQ(graph->Control->Stop(), S_OK);
  const StandinRenderStatistics statistics = graph->Statistics();
  EXPECT_EQ(statistics.Discontinuities, 0);
  EXPECT_EQ(statistics.BytesRendered, statistics.SamplesRendered * 720);
}

// What reaches the renderer is the callback's audio, or silence without one:
// recorded to a file of an exact length and read back.
TEST_F(PlaybackGraphTest, TheRendererRecordsTheCallbacksAudioOrSilence) {
  struct Case {
    AudioFillCallback callback;
    int16_t expected;
  };
  for (const Case& c : {Case{FillFirst, 0x1234}, Case{nullptr, 0}}) {
    std::unique_ptr<Graph> graph = Build(c.callback);
    ASSERT_TRUE(graph);
    const LONGLONG samples = 8000;  // one second: 11 buffers and a part
    const WavFile file = graph->Record(TemporaryWav("recorded.wav"), samples);
    ASSERT_TRUE(file.Valid);
    EXPECT_EQ(file.FormatTag, 1);
    EXPECT_EQ(file.Channels, 1);
    EXPECT_EQ(file.SamplesPerSecond, 8000u);
    EXPECT_EQ(file.BitsPerSample, 16);
    ASSERT_EQ(file.Samples.size(), static_cast<std::size_t>(samples));
    EXPECT_EQ(std::count(file.Samples.begin(), file.Samples.end(), c.expected), samples);
  }
}

// waveOut first, then DirectSound, then whatever the graph's Render finds;
// with nothing that takes the pin, Render's failure is the call's.
TEST_F(PlaybackGraphTest, TheRendererFallsBackInOrder) {
  struct Case {
    std::vector<const CLSID*> hidden;
    HRESULT result;
    const CLSID* renderer;  // the class of the graph's second filter
  };
  const Case cases[] = {
      {{}, S_OK, &CLSID_AudioRender},
      {{&CLSID_AudioRender}, S_OK, &CLSID_DSoundRender},
      {{&CLSID_AudioRender, &CLSID_DSoundRender}, S_OK, &CLSID_NullRenderer},
      {{&CLSID_AudioRender, &CLSID_DSoundRender, &CLSID_NullRenderer}, VFW_E_CANNOT_RENDER, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hidden.size());
    for (const CLSID* id : c.hidden) {
      StandinHideClass(*id, TRUE);
    }
    IMediaControl* control = reinterpret_cast<IMediaControl*>(0x1234);
    const HRESULT hr = Configure(FillFirst, &control);
    for (const CLSID* id : c.hidden) {
      StandinHideClass(*id, FALSE);
    }
    ASSERT_EQ(hr, c.result);
    if (FAILED(hr)) {
      EXPECT_EQ(control, reinterpret_cast<IMediaControl*>(0x1234));
      continue;
    }
    Graph graph(control);
    const std::vector<CLSID> classes = graph.FilterClasses();
    ASSERT_EQ(classes.size(), 2u);
    const CLSID other = classes[0] == CLSID_Vellora ? classes[1] : classes[0];
    EXPECT_TRUE(other == *c.renderer);
    EXPECT_EQ(graph.Control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return firstCalls.load() >= 2; }));
    EXPECT_EQ(graph.Control->Stop(), S_OK);
  }
}

// A class that cannot be created fails the call with the creation's code and
// leaves the caller's variable as it was.
TEST_F(PlaybackGraphTest, AClassThatCannotBeCreatedFailsWithItsCode) {
  IMediaControl* control = reinterpret_cast<IMediaControl*>(0x1234);
  StandinHideClass(CLSID_FilterGraph, TRUE);
  EXPECT_EQ(Configure(FillFirst, &control), REGDB_E_CLASSNOTREG);
  StandinHideClass(CLSID_FilterGraph, FALSE);
  EXPECT_EQ(control, reinterpret_cast<IMediaControl*>(0x1234));
}

// Whether every sample of `file`, one second of audio, is `value`.
::testing::AssertionResult HoldsOnly(const WavFile& file, int16_t value) {
  if (!file.Valid || file.Samples.size() != 8000) {
    return ::testing::AssertionFailure() << "no whole recording (" << file.Samples.size() << " samples)";
  }
  const auto others = std::count_if(file.Samples.begin(), file.Samples.end(), [&](int16_t s) { return s != value; });
  if (others != 0) {
    return ::testing::AssertionFailure() << others << " samples are not " << value;
  }
  return ::testing::AssertionSuccess();
}

// With the module not registered, by its own DllUnregisterServer or in a
// registry that never knew it, ConfigAudioPlay builds its graph with the
// filter of the module it was called in, and the callback plays.
TEST_F(PlaybackGraphTest, WithNothingRegisteredBuildsAndPlays) {
  const std::string empty = Folder() + "/empty.registry";
  WriteFile(empty, "");
  const struct {
    const char* name;
    std::function<HRESULT()> unregister;
  } cases[] = {
      {"unregistered", [&] { return module_->Export<HRESULT (*)()>("DllUnregisterServer")(); }},
      {"empty-registry", [&] {
         UseRegistry(empty);
         return S_OK;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.unregister(), S_OK);
    ComReference<IUnknown> registered;
    ASSERT_EQ(CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, registered.ReceiveVoid()),
              REGDB_E_CLASSNOTREG);
    registered.Detach();
    std::unique_ptr<Graph> graph = Build(FillFirst);
    ASSERT_TRUE(graph);
    EXPECT_TRUE(HoldsOnly(graph->Record(TemporaryWav(c.name) + ".wav", 8000), 0x1234));
  }
}

// A second copy of the module, loaded from another path beside the
// registered copy: its ConfigAudioPlay makes the filter in that copy, which
// holds the callback, so its audio is what the renderer records, and the
// copy counts the filter while the registered one serves nothing.
TEST_F(PlaybackGraphTest, ACopyLoadedByPathPlaysItsOwnCallback) {
  const std::string copyPath = Folder() + "/copy/libvellora.so";
  std::filesystem::create_directory(Folder() + "/copy");
  std::filesystem::copy_file(VELLORA_MODULE_PATH, copyPath);
  LoadedModule copy(copyPath.c_str());
  ASSERT_NE(copy.handle(), nullptr);
  const auto copyConfigure = copy.Export<ConfigAudioPlayRoutine>("ConfigAudioPlay");
  ASSERT_NE(copy.handle(), module_->handle());
  ASSERT_NE(copyConfigure, configure_) << "two loaded copies, each with its own code";

  IMediaControl* control = nullptr;
  ASSERT_EQ(copyConfigure(FillFirst, &control, nullptr, 720), S_OK);
  {
    Graph graph(control);
    EXPECT_EQ(copy.CanUnloadNow(), S_FALSE) << "the copy made the filter";
    EXPECT_EQ(module_->CanUnloadNow(), S_OK) << "the registered copy made nothing";
    EXPECT_TRUE(HoldsOnly(graph.Record(TemporaryWav("copy.wav"), 8000), 0x1234));
  }
  EXPECT_TRUE(WaitUntil([&] { return copy.CanUnloadNow() == S_OK; })) << "the copy's objects are released";
}

// A second call switches the first graph's filter to the new callback for
// its next buffer, and builds a graph of its own.
TEST_F(PlaybackGraphTest, ASecondCallSwitchesTheStreamingGraphAndBuildsAnother) {
  std::unique_ptr<Graph> first = Build(FillFirst);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([] { return firstCalls.load() >= 2; }));

  std::unique_ptr<Graph> second = Build(FillSecond);
  ASSERT_TRUE(second);
  EXPECT_NE(second->Control.Get(), first->Control.Get());
  ASSERT_TRUE(WaitUntil([] { return secondCalls.load() >= 3; }));
  // At most one call of the old routine was already under way.
  const long firstAfterSwitch = firstCalls.load();
  ASSERT_TRUE(WaitUntil([] { return secondCalls.load() >= 6; }));
  EXPECT_LE(firstCalls.load(), firstAfterSwitch + 1);
  EXPECT_EQ(second->Statistics().SamplesRendered, 0) << "the second graph has not been run";
  EXPECT_EQ(first->Control->Stop(), S_OK);
}

// Every allocation of a call failed in turn: each call fails cleanly (the
// caller's variable untouched) or succeeds with a graph that plays; nothing
// is left alive either way.
TEST_F(PlaybackGraphTest, ACallWithAFailedAllocationFailsCleanlyOrPlays) {
  const LONG before = StandinAllocationCount();
  {
    std::unique_ptr<Graph> graph = Build(FillFirst);
    ASSERT_TRUE(graph);
  }
  const LONG perCall = StandinAllocationCount() - before;
  ASSERT_GT(perCall, 0);
  for (LONG nth = 1; nth <= perCall + 2; ++nth) {
    SCOPED_TRACE(nth);
    IMediaControl* control = reinterpret_cast<IMediaControl*>(0x1234);
    StandinFailNthAllocation(nth);
    const HRESULT hr = Configure(FillFirst, &control);
    StandinFailNthAllocation(0);
    if (FAILED(hr)) {
      EXPECT_TRUE(control == reinterpret_cast<IMediaControl*>(0x1234) || control == nullptr);
    } else {
      ASSERT_NE(control, nullptr);
      Graph graph(control);
      EXPECT_EQ(graph.RunWithoutClock(), S_OK);
      EXPECT_EQ(graph.Control->Stop(), S_OK);
    }
    EXPECT_TRUE(Unloadable());
  }
}

// Every allocation of a run failed in turn: Run fails or streams, Stop
// returns, and the graph goes away whole.
TEST_F(PlaybackGraphTest, ARunWithAFailedAllocationFailsOrStreamsAndTheGraphGoesWhole) {
  LONG perRun = 0;
  {
    std::unique_ptr<Graph> graph = Build(FillFirst);
    ASSERT_TRUE(graph);
    const LONG before = StandinAllocationCount();
    ASSERT_EQ(graph->Control->Run(), S_OK);
    ASSERT_TRUE(graph->WaitForSamples(2));
    ASSERT_EQ(graph->Control->Stop(), S_OK);
    perRun = StandinAllocationCount() - before;
  }
  for (LONG nth = 1; nth <= perRun + 2; ++nth) {
    SCOPED_TRACE(nth);
    std::unique_ptr<Graph> graph = Build(FillFirst);
    ASSERT_TRUE(graph);
    StandinFailNthAllocation(nth);
    const HRESULT hr = graph->Control->Run();
    if (SUCCEEDED(hr)) {
      WaitUntil([&] { return firstCalls.load() >= 2; }, std::chrono::milliseconds(300));
    }
    StandinFailNthAllocation(0);
    graph->Control->Stop();
    graph.reset();
    EXPECT_TRUE(Unloadable());
  }
}

// Every allocation of a Stop and the release after it failed in turn: Stop
// answers, and the graph and every object of the module go away.
TEST_F(PlaybackGraphTest, AStopAndReleaseWithAFailedAllocationLeaveNothingAlive) {
  for (LONG nth = 1; nth <= 10; ++nth) {
    SCOPED_TRACE(nth);
    std::unique_ptr<Graph> graph = Build(FillFirst);
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->Control->Run(), S_OK);
    ASSERT_TRUE(graph->WaitForSamples(2));
    StandinFailNthAllocation(nth);
    const HRESULT hr = graph->Control->Stop();
    EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
    graph.reset();
    StandinFailNthAllocation(0);
    EXPECT_TRUE(Unloadable());
  }
}

// Hundreds of state changes with short random waits between them, while
// the graph streams: no deadlock, nothing leaked, and the graph still plays.
TEST_F(PlaybackGraphTest, StateChangesAtRandomLeaveAGraphThatStillPlays) {
  std::unique_ptr<Graph> graph = Build(FillFirst);
  ASSERT_TRUE(graph);
  std::mt19937 random(20261212);
  IMediaControl* control = graph->Control.Get();
  for (int change = 0; change < 300; ++change) {
    switch (random() % 3) {
      case 0:
        EXPECT_TRUE(SUCCEEDED(control->Run()));
        break;
      case 1:
        EXPECT_TRUE(SUCCEEDED(control->Pause()));
        break;
      default:
        EXPECT_EQ(control->Stop(), S_OK);
        break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
  }
  EXPECT_EQ(control->Stop(), S_OK);
  const long before = firstCalls.load();
  EXPECT_EQ(control->Run(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return firstCalls.load() >= before + 2; }));
  EXPECT_EQ(control->Stop(), S_OK);
}

// Without a clock the graph streams as fast as it can; every sample that
// reaches the renderer starts where the one before it ended.
TEST_F(PlaybackGraphTest, AFastRunDeliversSamplesBackToBack) {
  std::unique_ptr<Graph> graph = Build(FillFirst);
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->RunWithoutClock(), S_OK);
  const LONGLONG samples = 20000;  // 15 minutes of audio
  EXPECT_TRUE(graph->WaitForSamples(samples, std::chrono::seconds(60)));
  EXPECT_EQ(graph->Control->Stop(), S_OK);
  const StandinRenderStatistics statistics = graph->Statistics();
  EXPECT_GE(statistics.SamplesRendered, samples);
  EXPECT_EQ(statistics.Discontinuities, 0);
  EXPECT_EQ(statistics.LastEnd, statistics.SamplesRendered * kBufferTime);
  EXPECT_EQ(statistics.BytesRendered, statistics.SamplesRendered * 720);
}

// --- The graph in a hostile application's hands ---

// The renderer ConfigAudioPlay ends up with, as the classes hidden make it.
struct RendererCase {
  const char* name;
  std::vector<const CLSID*> hidden;
};

class PlaybackRendererTest : public PlaybackGraphTest, public ::testing::WithParamInterface<RendererCase> {
 protected:
  // A graph built with `callback` while the case's classes are hidden.
  std::unique_ptr<Graph> BuildForCase(AudioFillCallback callback) {
    for (const CLSID* id : GetParam().hidden) {
      StandinHideClass(*id, TRUE);
    }
    std::unique_ptr<Graph> graph = Build(callback);
    for (const CLSID* id : GetParam().hidden) {
      StandinHideClass(*id, FALSE);
    }
    return graph;
  }

  // The statistics of whichever renderer the graph holds.
  static StandinRenderStatistics RendererStatistics(const Graph& graph) {
    ComReference<IFilterGraph> filters;
    ComReference<IEnumFilters> list;
    StandinRenderStatistics statistics{};
    if (FAILED(graph.Control->QueryInterface(IID_IFilterGraph, filters.ReceiveVoid())) ||
        FAILED(filters->EnumFilters(list.Receive()))) {
      return statistics;
    }
    ComReference<IBaseFilter> filter;
    while (list->Next(1, filter.Receive(), nullptr) == S_OK) {
      ComReference<IStandinAudioRenderer> renderer;
      if (SUCCEEDED(filter->QueryInterface(IID_IStandinAudioRenderer, renderer.ReceiveVoid()))) {
        renderer->GetStatistics(&statistics);
      }
    }
    return statistics;
  }
};

// Two application threads run, pause and stop the graph at random while the
// Vellora filter streams into the renderer and a third asks for the state;
// then a clean run streams back to back, and a release while running lets
// everything go.
TEST_P(PlaybackRendererTest, StateChangesFromTwoThreadsLeaveAGraphThatStreamsBackToBack) {
  std::unique_ptr<Graph> graph = BuildForCase(FillFirst);
  ASSERT_TRUE(graph);
  IMediaControl* control = graph->Control.Get();
  const auto drive = [control](unsigned seed) {
    std::mt19937 random(seed);
    for (int change = 0; change < 150; ++change) {
      const HRESULT hr = random() % 3 == 0 ? control->Stop() : random() % 2 == 0 ? control->Run() : control->Pause();
      EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
  };
  std::atomic<bool> asking{true};
  {
    std::thread asker([&] {
      while (asking) {
        OAFilterState state = 0;
        EXPECT_TRUE(SUCCEEDED(control->GetState(5, &state)));
        RendererStatistics(*graph);
      }
    });
    std::thread first(drive, 1u);
    std::thread second(drive, 2u);
    first.join();
    second.join();
    asking = false;
    asker.join();
  }
  ASSERT_EQ(control->Stop(), S_OK);
  ASSERT_EQ(graph->RunWithoutClock(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return RendererStatistics(*graph).SamplesRendered >= 50; }));
  const StandinRenderStatistics statistics = RendererStatistics(*graph);
  EXPECT_EQ(statistics.Discontinuities, 0);
  EXPECT_EQ(statistics.LastEnd, statistics.SamplesRendered * kBufferTime) << "a new run starts at 0";
  graph.reset();  // the last reference, while running
}

// The last reference goes on another thread while the callback is in the
// middle of a buffer. The graph's Stop does not wait for the callback (it
// might be waiting for the graph): the filter lives on until the callback
// returns, and goes then; the callback is not called again.
TEST_P(PlaybackRendererTest, AFilterReleasedDuringItsCallbackGoesOnceItReturns) {
  static std::atomic<int> inCallback{0};
  static std::atomic<int> calls{0};
  static std::atomic<bool> slow{true};
  inCallback = 0;
  calls = 0;
  slow = true;
  const AudioFillCallback slowFill = [](BYTE* buffer, LONG bytes) {
    ++inCallback;
    ++calls;
    if (slow) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    --inCallback;
  };
  std::unique_ptr<Graph> graph = BuildForCase(slowFill);
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->Control->Run(), S_OK);
  ASSERT_TRUE(WaitUntil([] { return inCallback.load() > 0; }));
  std::thread([&] { graph.reset(); }).join();
  EXPECT_EQ(module_->CanUnloadNow(), S_FALSE) << "the filter went under the running callback";
  slow = false;
  ASSERT_TRUE(Unloadable());
  EXPECT_EQ(inCallback.load(), 0);
  EXPECT_EQ(calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Renderers, PlaybackRendererTest,
                         ::testing::Values(RendererCase{"AudioRender", {}},
                                           RendererCase{"DSoundRender", {&CLSID_AudioRender}},
                                           RendererCase{"NullRenderer", {&CLSID_AudioRender, &CLSID_DSoundRender}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The one pin of a filter with one pin.
ComReference<IPin> OnlyPin(IBaseFilter* filter) {
  ComReference<IEnumPins> pins;
  ComReference<IPin> pin;
  if (filter != nullptr && SUCCEEDED(filter->EnumPins(pins.Receive()))) {
    pins->Next(1, pin.Receive(), nullptr);
  }
  return pin;
}

// Taking the graph apart while it runs is refused, by the graph and by the
// pins themselves, and streaming goes on unbroken; once stopped the filter
// comes out with its connection broken.
TEST_F(PlaybackGraphTest, RemoveAndDisconnectWhileRunningAreRefused) {
  std::unique_ptr<Graph> graph = Build(FillFirst);
  ASSERT_TRUE(graph);
  ComReference<IFilterGraph> filters;
  ASSERT_EQ(graph->Control->QueryInterface(IID_IFilterGraph, filters.ReceiveVoid()), S_OK);
  ComReference<IBaseFilter> source = graph->Filter(VELLORA_PLAYBACK_SOURCE_NAME);
  ComReference<IBaseFilter> renderer = graph->Filter(VELLORA_PLAYBACK_RENDERER_NAME);
  ComReference<IPin> output = OnlyPin(source.Get());
  ComReference<IPin> input = OnlyPin(renderer.Get());
  ASSERT_TRUE(output && input);

  ASSERT_EQ(graph->RunWithoutClock(), S_OK);
  ASSERT_TRUE(graph->WaitForSamples(20));
  EXPECT_EQ(filters->RemoveFilter(source.Get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(filters->RemoveFilter(renderer.Get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(filters->Disconnect(output.Get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(output->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_EQ(input->Disconnect(), VFW_E_NOT_STOPPED);
  const LONGLONG before = graph->Statistics().SamplesRendered;
  ASSERT_TRUE(graph->WaitForSamples(before + 20));
  EXPECT_EQ(graph->Statistics().Discontinuities, 0);

  ASSERT_EQ(graph->Control->Stop(), S_OK);
  EXPECT_EQ(filters->RemoveFilter(source.Get()), S_OK);
  ComReference<IPin> peer;
  EXPECT_EQ(input->ConnectedTo(peer.Receive()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(output->ConnectedTo(peer.Receive()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(graph->Control->Run(), S_OK) << "a renderer alone runs";
  EXPECT_EQ(graph->Control->Stop(), S_OK);
}

// Applications on two threads build, run, stop and release graphs at the
// same time through the one copy of the module, each call switching the
// callback that both threads' filters play.
TEST_F(PlaybackGraphTest, GraphsBuiltAtOnceOnTwoThreadsStreamWithoutGaps) {
  const auto play = [this] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    for (int round = 0; round < 10; ++round) {
      IMediaControl* control = nullptr;
      ASSERT_EQ(Configure(round % 2 == 0 ? FillFirst : FillSecond, &control), S_OK);
      Graph graph(control);
      EXPECT_EQ(graph.RunWithoutClock(), S_OK);
      EXPECT_TRUE(graph.WaitForSamples(3));
      EXPECT_EQ(graph.Control->Stop(), S_OK);
      EXPECT_EQ(graph.Statistics().Discontinuities, 0);
    }
    CoUninitialize();
  };
  std::thread first(play);
  std::thread second(play);
  first.join();
  second.join();
}

// The clock changes between runs: the graph's own, another system clock, an
// application's clock that fails or jumps by hours, none. Each run streams
// from time 0, back to back, and ends at Stop however the clock behaves.
TEST_F(PlaybackGraphTest, EachRunStreamsFromZeroAndStopsWhateverTheClock) {
  std::unique_ptr<Graph> graph = Build(FillFirst);
  ASSERT_TRUE(graph);
  ComReference<IMediaFilter> timing;
  ASSERT_EQ(graph->Control->QueryInterface(IID_IMediaFilter, timing.ReceiveVoid()), S_OK);
  ComReference<IBaseFilter> renderer = graph->Filter(VELLORA_PLAYBACK_RENDERER_NAME);
  const auto rendererClock = [&] {
    ComReference<IReferenceClock> clock;
    renderer->GetSyncSource(clock.Receive());
    return clock;
  };
  // Runs until `samples` more are rendered (or not, when `stalls`), stops,
  // and checks that the run's times were back to back from 0.
  const auto runFor = [&](LONGLONG samples, bool stalls) {
    ASSERT_EQ(graph->Control->Run(), S_OK);
    const bool rendered =
        graph->WaitForSamples(samples, stalls ? std::chrono::milliseconds(200) : std::chrono::seconds(20));
    EXPECT_NE(rendered, stalls);
    const auto stopping = std::chrono::steady_clock::now();
    ASSERT_EQ(graph->Control->Stop(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(2));
    const StandinRenderStatistics statistics = graph->Statistics();
    EXPECT_EQ(statistics.Discontinuities, 0);
    if (statistics.SamplesRendered > 0) {
      EXPECT_EQ(statistics.LastEnd, statistics.SamplesRendered * kBufferTime);
    }
  };

  runFor(2, false);
  ComReference<IReferenceClock> chosen = rendererClock();
  ASSERT_TRUE(chosen);
  ComReference<IReferenceClock> other;
  ASSERT_EQ(
      CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, other.ReceiveVoid()),
      S_OK);
  ASSERT_EQ(timing->SetSyncSource(other.Get()), S_OK);
  EXPECT_EQ(rendererClock().Get(), other.Get());
  runFor(2, false);

  FakeClock fake;
  fake.now = 1'000'000'000;
  ASSERT_EQ(timing->SetSyncSource(&fake), S_OK);
  fake.getTimeResult = E_FAIL;
  runFor(50, false);  // a clock that cannot tell the time: as fast as it comes
  fake.getTimeResult = S_OK;
  runFor(2, true);  // a clock that stands still: the first buffers wait
  std::atomic<bool> jumping{true};
  {
    std::thread jumper([&] {
      while (jumping) {
        fake.now += 36'000'000'000;  // an hour on every millisecond
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    runFor(50, false);
    fake.now = -36'000'000'000;
    jumping = false;
    jumper.join();
  }
  runFor(2, true);  // hours behind the start: nothing is due
  ASSERT_EQ(graph->Control->Run(), S_OK);
  EXPECT_EQ(timing->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(graph->Control->Stop(), S_OK);
  ASSERT_EQ(timing->SetSyncSource(nullptr), S_OK);
  runFor(50, false);
  graph.reset();
  EXPECT_EQ(fake.References(), 0u) << "the graph and its renderer let go of the application's clock";
}

}  // namespace
}  // namespace playback_test
