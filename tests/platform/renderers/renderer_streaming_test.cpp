// The stand-in renderers at work: when they render what they receive, how
// state changes end a waiting Receive, the end of the stream, the counters,
// allocation failures, and streaming against state changes on two threads.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "standin_hooks.h"
#include "tests/platform/renderers/renderer_fixture.h"
#include "tests/support/allocation_hook_probe.h"

namespace renderer_test {
namespace {

using namespace std::chrono_literals;

// Far enough ahead of any clock in these tests that a sample waits for it.
constexpr Times kAnHourAhead{36'000'000'000, 36'000'450'000};

class RendererStreamingTest : public RendererTest {};

TEST_F(RendererStreamingTest, PausedAudioRendererHoldsTheFirstSampleUntilRun) {
  Create(CLSID_AudioRender);
  Connect();
  EXPECT_EQ(Pause(), S_FALSE) << "waits for its first sample";
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(State(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(State(20, &state), VFW_S_STATE_INTERMEDIATE);

  AsyncPush held(source_, Bytes(720, 1), Times{0, 450'000});
  EXPECT_EQ(State(10'000, &state), S_OK) << "cued once the sample came";
  EXPECT_EQ(state, State_Paused);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(held.Done()) << "held while paused";
  EXPECT_EQ(Statistics().SamplesRendered, 0);

  EXPECT_EQ(Run(0), S_OK);  // no clock: at once
  ASSERT_TRUE(held.Finishes());
  EXPECT_EQ(held.Result(), S_OK);
  EXPECT_EQ(Statistics().SamplesRendered, 1);
  EXPECT_EQ(State(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
}

// The null renderer keeps time as the others do (the platform's holds the
// first sample while paused and waits for each sample's time), but only
// counts what it renders.
TEST_F(RendererStreamingTest, NullRendererHoldsAndWaitsButOnlyCounts) {
  Create(CLSID_NullRenderer);
  Connect();
  ASSERT_EQ(filter_->SetSyncSource(&clock_), S_OK);
  EXPECT_EQ(Pause(), S_FALSE);
  FILTER_STATE state;
  EXPECT_EQ(State(0, &state), VFW_S_STATE_INTERMEDIATE);
  {
    AsyncPush held(source_, Bytes(720, 1), Times{0, 450'000});
    ASSERT_TRUE(WaitUntil([&] { return State(0, &state) == S_OK; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(held.Done()) << "held while paused";
    EXPECT_EQ(Run(0), S_OK);
    ASSERT_TRUE(held.Finishes());
    EXPECT_EQ(held.Result(), S_OK);
  }
  {
    AsyncPush ahead(source_, Bytes(100, 2), kAnHourAhead);
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ahead.Done()) << "an hour ahead of the clock";
    clock_.now = kAnHourAhead.start;
    ASSERT_TRUE(ahead.Finishes());
    EXPECT_EQ(ahead.Result(), S_OK);
  }
  const StandinRenderStatistics statistics = Statistics();
  EXPECT_EQ(statistics.SamplesRendered, 2);
  EXPECT_EQ(statistics.BytesRendered, 820);
  EXPECT_EQ(control_->SetRecordingLength(1), E_NOTIMPL);
  EXPECT_EQ(control_->SetSoundOutput(TRUE), E_NOTIMPL);
}

TEST_F(RendererStreamingTest, RunningWithAClockRendersEachSampleAtItsTime) {
  Create(CLSID_DSoundRender);
  Connect();
  ASSERT_EQ(filter_->SetSyncSource(&clock_), S_OK);
  IReferenceClock* used = nullptr;
  ASSERT_EQ(filter_->GetSyncSource(&used), S_OK);
  EXPECT_EQ(used, &clock_);
  used->Release();
  std::atomic<int> reads{0};
  clock_.duringGetTime = [&] { ++reads; };
  ASSERT_EQ(Run(1'000'000), S_OK);

  {
    AsyncPush due(source_, Bytes(720, 1), Times{2'000'000, 2'450'000});  // due at 3'000'000
    ASSERT_TRUE(WaitUntil([&] { return reads > 0; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(due.Done()) << "not before its time";
    clock_.now = 2'999'999;
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(due.Done()) << "one unit early is early";
    clock_.now = 3'000'000;
    ASSERT_TRUE(due.Finishes());
    EXPECT_EQ(due.Result(), S_OK);
  }

  // Samples whose time has passed render at once, late only beyond their
  // own duration; so does a sample without times.
  clock_.now = 4'000'000;
  EXPECT_EQ(source_.Push(Bytes(720, 2), Times{2'450'000, 2'900'000}), S_OK);  // 550'000 after its time
  EXPECT_EQ(source_.Push(Bytes(720, 3), Times{2'900'000, 3'350'000}), S_OK);  // 100'000 after
  EXPECT_EQ(source_.Push(Bytes(720, 4), std::nullopt), S_OK);
  const StandinRenderStatistics statistics = Statistics();
  EXPECT_EQ(statistics.SamplesRendered, 4);
  EXPECT_EQ(statistics.LateSamples, 1);
}

TEST_F(RendererStreamingTest, WithoutAClockSamplesRenderAsTheyCome) {
  Create(CLSID_AudioRender);
  Connect();
  ASSERT_EQ(filter_->SetSyncSource(&clock_), S_OK);
  ASSERT_EQ(filter_->SetSyncSource(nullptr), S_OK);
  IReferenceClock* used = &clock_;
  ASSERT_EQ(filter_->GetSyncSource(&used), S_OK);
  EXPECT_EQ(used, nullptr);
  ASSERT_EQ(Run(0), S_OK) << "from stopped, through a pause";
  for (int at = 0; at < 5; ++at) {
    EXPECT_EQ(source_.Push(Bytes(720, BYTE(at)), kAnHourAhead), S_OK);
  }
  EXPECT_EQ(Statistics().SamplesRendered, 5);

  // Samples that render at once pass without the scheduler's lock: each
  // change still answers the next one as it would a waiting one.
  EXPECT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 5), kAnHourAhead), S_FALSE) << "after the end of the stream";
  EXPECT_EQ(pin_->BeginFlush(), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 6), kAnHourAhead), S_FALSE) << "while flushing";
  EXPECT_EQ(pin_->EndFlush(), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 7), kAnHourAhead), S_OK) << "the flush forgot the end";
  EXPECT_EQ(Statistics().SamplesRendered, 6);
}

// A Receive waiting (held while paused, or for its time while running) is
// let go at once by a state change.
struct WakeCase {
  const char* name;
  bool running;
  HRESULT (*change)(IBaseFilter* filter, IPin* pin);
  HRESULT result;

  friend std::ostream& operator<<(std::ostream& out, const WakeCase& given) { return out << given.name; }
};

class RendererWakeTest : public RendererTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(RendererWakeTest, AWaitingReceiveEndsPromptly) {
  Create(CLSID_AudioRender);
  Connect();
  ASSERT_EQ(filter_->SetSyncSource(&clock_), S_OK);
  std::atomic<int> reads{0};
  clock_.duringGetTime = [&] { ++reads; };
  Pause();
  if (GetParam().running) {
    Run(0);
  }
  AsyncPush waiting(source_, Bytes(720, 1), kAnHourAhead);
  FILTER_STATE state;
  ASSERT_EQ(State(10'000, &state), S_OK);
  if (GetParam().running) {
    ASSERT_TRUE(WaitUntil([&] { return reads > 0; }));
  }
  std::this_thread::sleep_for(30ms);
  ASSERT_FALSE(waiting.Done());

  EXPECT_EQ(GetParam().change(filter_, pin_), S_OK);
  ASSERT_TRUE(waiting.Finishes(2s));
  EXPECT_EQ(waiting.Result(), GetParam().result);
  EXPECT_EQ(Statistics().SamplesRendered, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, RendererWakeTest,
                         ::testing::Values(WakeCase{"StopWhileHeld", false,
                                                    [](IBaseFilter* f, IPin*) { return f->Stop(); }, VFW_E_WRONG_STATE},
                                           WakeCase{"StopWhileWaitingForTheClock", true,
                                                    [](IBaseFilter* f, IPin*) { return f->Stop(); }, VFW_E_WRONG_STATE},
                                           WakeCase{"FlushWhileHeld", false,
                                                    [](IBaseFilter*, IPin* p) { return p->BeginFlush(); }, S_FALSE},
                                           WakeCase{"FlushWhileWaitingForTheClock", true,
                                                    [](IBaseFilter*, IPin* p) { return p->BeginFlush(); }, S_FALSE}),
                         [](const auto& info) { return info.param.name; });

// The audio renderer on its own clock, which keeps the system's monotonic
// time and so cannot jump: a sample waits for its time in one wake-up
// (watching the clock in 20 ms steps would take 15 for these 300 ms), and
// a state change or a new clock still ends the wait at once.
class OwnClockTest : public RendererTest {
 protected:
  // Runs the renderer on its own clock from now, which it answers.
  REFERENCE_TIME RunOnOwnClock() {
    EXPECT_EQ(filter_->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&own_)), S_OK);
    EXPECT_EQ(filter_->SetSyncSource(own_), S_OK);
    const REFERENCE_TIME now = OwnTime();
    EXPECT_EQ(Run(now), S_OK);
    return now;
  }
  REFERENCE_TIME OwnTime() {
    REFERENCE_TIME now = 0;
    EXPECT_TRUE(SUCCEEDED(own_->GetTime(&now)));
    return now;
  }
  void TearDown() override {
    if (own_ != nullptr) {
      filter_->SetSyncSource(nullptr);  // the filter held itself through its clock
      own_->Release();
    }
    RendererTest::TearDown();
  }

  IReferenceClock* own_ = nullptr;
};

long VoluntarySwitchesOfThisThread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

TEST_F(OwnClockTest, ASampleWaitsForItsTimeInOneWakeUp) {
  Create(CLSID_AudioRender);
  Connect();
  const REFERENCE_TIME start = RunOnOwnClock();
  const long switchesBefore = VoluntarySwitchesOfThisThread();
  EXPECT_EQ(source_.Push(Bytes(720, 1), Times{3'000'000, 3'450'000}), S_OK);
  const long switches = VoluntarySwitchesOfThisThread() - switchesBefore;
  EXPECT_GE(OwnTime(), start + 3'000'000) << "not before its time";
  EXPECT_LE(switches, 3) << "one wake-up for the sample's time";
  const StandinRenderStatistics statistics = Statistics();
  EXPECT_EQ(statistics.SamplesRendered, 1);
  EXPECT_EQ(statistics.LateSamples, 0);
}

class OwnClockWakeTest : public OwnClockTest, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(OwnClockWakeTest, AWaitingReceiveEndsPromptly) {
  Create(CLSID_AudioRender);
  Connect();
  RunOnOwnClock();
  AsyncPush waiting(source_, Bytes(720, 1), kAnHourAhead);
  std::this_thread::sleep_for(30ms);
  ASSERT_FALSE(waiting.Done());

  EXPECT_EQ(GetParam().change(filter_, pin_), S_OK);
  ASSERT_TRUE(waiting.Finishes(2s));
  EXPECT_EQ(waiting.Result(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, OwnClockWakeTest,
    ::testing::Values(WakeCase{"Stop", true, [](IBaseFilter* f, IPin*) { return f->Stop(); }, VFW_E_WRONG_STATE},
                      WakeCase{"Flush", true, [](IBaseFilter*, IPin* p) { return p->BeginFlush(); }, S_FALSE},
                      WakeCase{"NoClock", true, [](IBaseFilter* f, IPin*) { return f->SetSyncSource(nullptr); }, S_OK}),
    [](const auto& info) { return info.param.name; });

TEST_F(RendererStreamingTest, PauseTurnsAWaitForTheClockIntoAHold) {
  Create(CLSID_AudioRender);
  Connect();
  ASSERT_EQ(filter_->SetSyncSource(&clock_), S_OK);
  std::atomic<int> reads{0};
  clock_.duringGetTime = [&] { ++reads; };
  Run(0);
  AsyncPush waiting(source_, Bytes(720, 1), kAnHourAhead);
  ASSERT_TRUE(WaitUntil([&] { return reads > 0; }));

  EXPECT_EQ(filter_->Pause(), S_OK) << "cued: it holds a sample";
  const int readsAtPause = reads;
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(waiting.Done());
  EXPECT_LE(reads, readsAtPause + 1) << "a held sample does not watch the clock";

  // Run again with a start that makes the sample due now.
  clock_.now = 50'000'000'000;
  EXPECT_EQ(Run(clock_.now - kAnHourAhead.start), S_OK);
  ASSERT_TRUE(waiting.Finishes(2s));
  EXPECT_EQ(waiting.Result(), S_OK);
  EXPECT_EQ(Statistics().SamplesRendered, 1);
}

// An ended stream completes once in each run, however the end and the runs
// interleave: as the graph counts completions afresh on each Run, a Pause
// and Run after the end would otherwise wait for ever. Stop forgets the end.
TEST_F(RendererStreamingTest, AnEndedStreamCompletesOnceInEachRunUntilStopped) {
  Create(CLSID_AudioRender);
  Connect();
  ASSERT_EQ(filter_->JoinFilterGraph(&graph_, u"Renderer"), S_OK);
  EXPECT_EQ(pin_->EndOfStream(), VFW_E_WRONG_STATE);

  ASSERT_EQ(Run(0), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 1), Times{0, 450'000}), S_OK);
  EXPECT_TRUE(events_.events.empty());
  EXPECT_EQ(pin_->EndOfStream(), S_OK);
  ASSERT_EQ(events_.events.size(), 1u);
  EXPECT_EQ(events_.events[0].code, EC_COMPLETE);
  EXPECT_EQ(events_.events[0].param1, S_OK);
  EXPECT_EQ(events_.events[0].param2, reinterpret_cast<LONG_PTR>(filter_));
  EXPECT_EQ(source_.Push(Bytes(720, 2), Times{450'000, 900'000}), S_FALSE) << "nothing after the end";
  EXPECT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_EQ(Run(0), S_OK);
  EXPECT_EQ(events_.events.size(), 1u) << "once in a run, whatever repeats in it";

  // Paused and run again, the ended stream completes again.
  EXPECT_EQ(filter_->Pause(), S_OK) << "the end cues the pause";
  EXPECT_EQ(events_.events.size(), 1u);
  EXPECT_EQ(Run(0), S_OK);
  ASSERT_EQ(events_.events.size(), 2u);
  EXPECT_EQ(events_.events[1].code, EC_COMPLETE);
  EXPECT_EQ(events_.events[1].param2, reinterpret_cast<LONG_PTR>(filter_));

  // Stop forgets it. While paused it cues the pause and waits for Run.
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(Pause(), S_FALSE);
  EXPECT_EQ(Run(0), S_OK);
  EXPECT_EQ(events_.events.size(), 2u) << "a stopped stream's end is forgotten";
  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(Pause(), S_FALSE);
  FILTER_STATE state;
  EXPECT_EQ(State(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_EQ(State(0, &state), S_OK);
  EXPECT_EQ(events_.events.size(), 2u);
  EXPECT_EQ(Run(0), S_OK);
  EXPECT_EQ(events_.events.size(), 3u);
  EXPECT_EQ(filter_->Pause(), S_OK);
  EXPECT_EQ(Run(0), S_OK);
  EXPECT_EQ(Run(0), S_OK);
  EXPECT_EQ(events_.events.size(), 4u);
  EXPECT_EQ(events_.events[3].code, EC_COMPLETE);
}

TEST_F(RendererStreamingTest, AFlushRefusesSamplesAndForgetsTheEndOfStream) {
  Create(CLSID_AudioRender);
  Connect();
  ASSERT_EQ(filter_->JoinFilterGraph(&graph_, u"Renderer"), S_OK);
  ASSERT_EQ(Run(0), S_OK);
  EXPECT_EQ(pin_->EndOfStream(), S_OK);
  EXPECT_EQ(pin_->BeginFlush(), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 1), Times{0, 450'000}), S_FALSE);
  EXPECT_EQ(pin_->EndOfStream(), S_FALSE);
  EXPECT_EQ(pin_->EndFlush(), S_OK);
  EXPECT_EQ(source_.Push(Bytes(720, 2), Times{0, 450'000}), S_OK);
  EXPECT_EQ(events_.events.size(), 1u);
  EXPECT_EQ(Statistics().SamplesRendered, 1);
}

TEST_F(RendererStreamingTest, StatisticsCountDiscontinuitiesAndRestartOutOfStopped) {
  Create(CLSID_AudioRender);
  Connect();
  ASSERT_EQ(Run(0), S_OK);
  const struct {
    std::optional<Times> times;
    std::size_t bytes;
  } pushes[] = {
      {Times{0, 100}, 720}, {Times{100, 200}, 720}, {Times{250, 300}, 100},  // a gap
      {std::nullopt, 10},   {Times{300, 400}, 720},                          // an untimed one between
      {Times{0, 100}, 720},                                                  // back to the start
  };
  for (const auto& push : pushes) {
    EXPECT_EQ(source_.Push(Bytes(push.bytes, 0), push.times), S_OK);
  }
  StandinRenderStatistics statistics = Statistics();
  EXPECT_EQ(statistics.SamplesRendered, 6);
  EXPECT_EQ(statistics.BytesRendered, 720 * 4 + 100 + 10);
  EXPECT_EQ(statistics.BytesRecorded, 0);
  EXPECT_EQ(statistics.Discontinuities, 2);
  EXPECT_EQ(statistics.LastStart, 0);
  EXPECT_EQ(statistics.LastEnd, 100);
  EXPECT_EQ(statistics.LateSamples, 0);

  EXPECT_EQ(filter_->Stop(), S_OK);
  EXPECT_EQ(Statistics().SamplesRendered, 6) << "kept after Stop";
  ASSERT_EQ(Run(0), S_OK);
  EXPECT_EQ(Statistics().SamplesRendered, 0) << "restarted out of stopped";
  EXPECT_EQ(source_.Push(Bytes(720, 0), Times{5'000, 5'100}), S_OK);
  statistics = Statistics();
  EXPECT_EQ(statistics.SamplesRendered, 1);
  EXPECT_EQ(statistics.Discontinuities, 0) << "the first sample is never one";
}

// Two threads: upstream streams samples (and now and then an end of stream)
// while the application changes the renderer's state, clock and flushing,
// and a recording is open. Nothing may hang or race, and the recording of
// the last run must match its counters.
TEST_F(RendererStreamingTest, StreamingSurvivesStateChangesFromAnotherThread) {
  TemporaryFolder folder;
  const std::string path = folder.File("stress.wav");
  Create(CLSID_AudioRender);
  Connect(Pcm(), 4, 720);
  ASSERT_EQ(filter_->JoinFilterGraph(&graph_, u"Renderer"), S_OK);
  IFileSinkFilter* sink = nullptr;
  ASSERT_EQ(filter_->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)), S_OK);
  ASSERT_EQ(sink->SetFileName(std::u16string(path.begin(), path.end()).c_str(), nullptr), S_OK);
  sink->Release();
  ASSERT_EQ(filter_->SetSyncSource(&clock_), S_OK);

  std::atomic<bool> finished{false};
  std::atomic<int> rendered{0};
  TestThread streaming([&] {
    REFERENCE_TIME at = 0;
    for (int pushed = 1; !finished; ++pushed) {
      const HRESULT hr = source_.Push(Bytes(720, BYTE(pushed)), Times{at, at + 450'000});
      at += 450'000;
      rendered += hr == S_OK ? 1 : 0;
      if (hr == VFW_E_NOT_COMMITTED || hr == VFW_E_WRONG_STATE) {
        Sleep(1);
      }
      if (pushed % 50 == 0) {
        pin_->EndOfStream();
      }
    }
  });

  for (int round = 0; round < 400; ++round) {
    clock_.now += 450'000;
    FILTER_STATE state;
    switch (round % 8) {
      case 0:
        Pause();
        break;
      case 1:
        Run(0);
        break;
      case 2:
        State(0, &state), Statistics();
        break;
      case 3:
        pin_->BeginFlush(), pin_->EndFlush();
        break;
      case 4:
        filter_->SetSyncSource(round % 16 == 4 ? nullptr : &clock_);
        break;
      case 5:
        filter_->Stop();
        break;
      case 6:
        Run(clock_.now);
        break;
      case 7:
        filter_->Pause();
        break;
    }
    std::this_thread::sleep_for(1ms);
  }
  finished = true;
  EXPECT_EQ(filter_->Stop(), S_OK);
  streaming.Join();

  EXPECT_GT(rendered.load(), 0);
  const WavFile wav = ReadWav(path);
  EXPECT_EQ(wav.problem, "");
  EXPECT_EQ(static_cast<LONGLONG>(wav.data.size()), Statistics().BytesRecorded);
}

// --- Allocation failures ---

// Creation, the pin, a recording file name, the connection and its
// allocator, a Pause that opens the recording, and the queries that hand out
// task memory. Answers the first failure, having given everything back.
HRESULT PauseARecordingRenderer(TestSourcePin& source, const std::u16string& path) {
  IBaseFilter* filter = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_AudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) {
    EXPECT_EQ(filter, nullptr);
    return hr;
  }
  IPin* pin = nullptr;
  IEnumPins* pins = nullptr;
  hr = filter->EnumPins(&pins);
  if (SUCCEEDED(hr)) {
    hr = pins->Next(1, &pin, nullptr) == S_OK ? S_OK : E_FAIL;
    pins->Release();
  }
  IFileSinkFilter* sink = nullptr;
  if (SUCCEEDED(hr)) {
    hr = filter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink));
  }
  if (SUCCEEDED(hr)) {
    hr = sink->SetFileName(path.c_str(), nullptr);
  }
  WAVEFORMATEX format = Pcm();
  if (SUCCEEDED(hr)) {
    hr = source.ConnectTo(pin, AudioType(format), 2, 720);
  }
  if (SUCCEEDED(hr)) {
    hr = source.Commit();
  }
  if (SUCCEEDED(hr)) {
    hr = filter->Pause();
  }
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE type{};
  if (SUCCEEDED(hr)) {
    hr = sink->GetCurFile(&name, &type);
    CoTaskMemFree(name);
    CoTaskMemFree(type.pbFormat);
  }
  LPWSTR id = nullptr;
  if (SUCCEEDED(hr)) {
    hr = pin->QueryId(&id);
    CoTaskMemFree(id);
  }
  filter->Stop();
  source.Drop();
  if (sink != nullptr) {
    sink->Release();
  }
  if (pin != nullptr) {
    pin->Disconnect();
    pin->Release();
  }
  EXPECT_EQ(filter->Release(), 0u);
  return SUCCEEDED(hr) ? S_OK : hr;
}

TEST(RendererFaultTest, EachFailedAllocationIsRefusedWithNothingLeftBehind) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  TemporaryFolder folder;
  const std::string path = folder.File("sweep.wav");
  int refusals = 0;
  bool completed = false;
  for (LONG nth = 1; nth < 100 && !completed; ++nth) {
    const int files = OpenFileCount();
    TestSourcePin source;
    StandinFailNthAllocation(nth);
    const HRESULT hr = PauseARecordingRenderer(source, std::u16string(path.begin(), path.end()));
    completed = AllocationStillArmed(nth);
    StandinFailNthAllocation(0);
    EXPECT_EQ(source.References(), 0u) << "allocation " << nth;
    EXPECT_EQ(OpenFileCount(), files) << "allocation " << nth;
    if (completed) {
      EXPECT_EQ(hr, S_OK) << "the run where nothing failed";
    } else if (FAILED(hr)) {
      EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << nth;
      ++refusals;
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(refusals, 6) << "creation, enumerator, format copy, buffers, file name and id";
  CoUninitialize();
}

// A change made while a sample sets out to wait for its time (at a
// different moment each round, so now and then between the wait's look at
// the count of changes and its sleep) is never lost: the push always ends
// at once.
TEST_F(OwnClockTest, AChangeRacingTheStartOfAWaitEndsIt) {
  Create(CLSID_AudioRender);
  Connect();
  RunOnOwnClock();
  for (int round = 0; round < 300; ++round) {
    ASSERT_EQ(filter_->SetSyncSource(own_), S_OK);
    Run(OwnTime());
    AsyncPush waiting(source_, Bytes(720, 1), kAnHourAhead);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((round * 37) % 3000);
    while (std::chrono::steady_clock::now() < until) {
    }
    switch (round % 3) {
      case 0:
        EXPECT_EQ(filter_->Stop(), S_OK);
        break;
      case 1:
        EXPECT_EQ(pin_->BeginFlush(), S_OK);
        break;
      case 2:
        EXPECT_EQ(filter_->SetSyncSource(nullptr), S_OK);
        break;
    }
    if (!waiting.Finishes(2s)) {
      filter_->Stop();  // a later change, so that the push ends
      FAIL() << "the change in round " << round << " was lost";
    }
    if (round % 3 == 1) {
      EXPECT_EQ(pin_->EndFlush(), S_OK);
    }
    filter_->Stop();
  }
}

}  // namespace
}  // namespace renderer_test
