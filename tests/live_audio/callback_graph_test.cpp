// Callbacks that turn on their own graph, in the playback graphs that the
// built libvellora.so builds on the stand-in: a callback that stops the
// graph (alone, or racing the application's own Stop), and a callback that
// releases the last reference to its graph or its filter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "platform.h"
#include "tests/live_audio/playback_fixture.h"
#include "tests/support/wait_until.h"

namespace playback_test {
namespace {

using CallbackGraphTest = PlaybackGraphTest;

OAFilterState GraphState(IMediaControl* control) {
  OAFilterState state = -1;
  EXPECT_EQ(control->GetState(0, &state), S_OK);
  return state;
}

FILTER_STATE FilterState(IBaseFilter* filter) {
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  return state;
}

// What a callback does to its graph, and when: on the call numbered
// `stopAt` (0: never), and, for the race, on the first call once `armed`.
struct GraphTurn {
  GraphTurn() {
    for (HANDLE& event : events) {
      event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
  }
  ~GraphTurn() {
    for (HANDLE event : events) {
      CloseHandle(event);
    }
  }

  void Reset(IMediaControl* graph) {
    control = graph;
    calls = 0;
    stopAt = 0;
    runAgain = false;
    armed = false;
    stopAnswer = E_FAIL;
    runAnswer = E_FAIL;
  }

  void OnCall() {
    const long call = ++calls;
    if (armed.exchange(false)) {
      // The race: the application stops the graph from here on too.
      SetEvent(inside);
      WaitForSingleObject(go, INFINITE);
      stopAnswer = control.load()->Stop();
      SetEvent(stopped);
      return;
    }
    if (call == stopAt.load()) {
      stopAnswer = control.load()->Stop();
      if (runAgain) {
        runAnswer = control.load()->Run();
      }
    }
  }

  std::atomic<IMediaControl*> control{nullptr};
  std::atomic<long> calls{0};
  std::atomic<long> stopAt{0};
  std::atomic<bool> runAgain{false};
  std::atomic<bool> armed{false};
  std::atomic<HRESULT> stopAnswer{E_FAIL};
  std::atomic<HRESULT> runAnswer{E_FAIL};
  // The race's meeting points (auto-reset events).
  HANDLE events[3] = {};
  HANDLE& inside = events[0];
  HANDLE& go = events[1];
  HANDLE& stopped = events[2];
};

GraphTurn processWideTurn;

void WINAPI ProcessWideTurnFill(BYTE* buffer, LONG bytes) {
  std::memset(buffer, 0, static_cast<std::size_t>(bytes));
  processWideTurn.OnCall();
}

HRESULT WINAPI OwnTurnFill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  std::memset(buffer, 0, static_cast<std::size_t>(bytes));
  static_cast<GraphTurn*>(context)->OnCall();
  return S_OK;
}

struct StopCase {
  const char* name;
  bool ownCallback;
  bool runAgain;  // the callback runs the graph again after its Stop
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class CallbackStopTest : public CallbackGraphTest, public ::testing::WithParamInterface<StopCase> {
 protected:
  // A graph that runs without a clock, the process-wide or its own turn
  // feeding it.
  std::unique_ptr<Graph> BuildTurning(GraphTurn*& turn) {
    std::unique_ptr<Graph> graph = Build(ProcessWideTurnFill);
    if (!graph) {
      return graph;
    }
    turn = &processWideTurn;
    if (GetParam().ownCallback) {
      own_ = std::make_unique<GraphTurn>();
      turn = own_.get();
      EXPECT_EQ(SourceOf(*graph)->SetCallback(OwnTurnFill, turn), S_OK);
    }
    turn->Reset(graph->Control.Get());
    return graph;
  }

  void TearDown() override {
    processWideTurn.Reset(nullptr);
    CallbackGraphTest::TearDown();
  }

  std::unique_ptr<GraphTurn> own_;
};

// The graph's Stop from inside the callback stops the graph and the filter
// at once (and a Run made after it runs them again); the callback is not
// called again until the graph runs, and a later Run streams.
TEST_P(CallbackStopTest, StopsTheGraphAndTheFilterAndALaterRunStreams) {
  GraphTurn* turn = nullptr;
  std::unique_ptr<Graph> graph = BuildTurning(turn);
  ASSERT_TRUE(graph && turn);
  IMediaControl* control = graph->Control.Get();
  ComReference<IBaseFilter> filter = graph->Filter(VELLORA_PLAYBACK_SOURCE_NAME);
  turn->runAgain = GetParam().runAgain;
  ASSERT_EQ(graph->RunWithoutClock(), S_OK);
  turn->stopAt = turn->calls.load() + 3;
  ASSERT_TRUE(WaitUntil([&] { return turn->stopAnswer.load() != E_FAIL; }));
  EXPECT_EQ(turn->stopAnswer.load(), S_OK);

  if (GetParam().runAgain) {
    ASSERT_TRUE(WaitUntil([&] { return turn->runAnswer.load() != E_FAIL; }));
    EXPECT_EQ(turn->runAnswer.load(), S_OK);
    const long at = turn->calls.load();
    EXPECT_TRUE(WaitUntil([&] { return turn->calls.load() > at + 3; })) << "streams on after its own Run";
    EXPECT_EQ(GraphState(control), State_Running);
    EXPECT_EQ(FilterState(filter.Get()), State_Running);
    ASSERT_EQ(control->Stop(), S_OK);
  } else {
    EXPECT_EQ(GraphState(control), State_Stopped);
    EXPECT_EQ(FilterState(filter.Get()), State_Stopped);
    const long atStop = turn->calls.load();
    Sleep(20);
    EXPECT_EQ(turn->calls.load(), atStop) << "called after the Stop";
  }

  const LONGLONG rendered = graph->Statistics().SamplesRendered;
  ASSERT_EQ(control->Run(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return graph->Statistics().SamplesRendered > rendered + 5; })) << "a later Run streams";
  EXPECT_EQ(control->Stop(), S_OK);
}

// Ends the process when a round stops moving: two threads waiting for each
// other cannot be undone.
class Watchdog {
 public:
  explicit Watchdog(const std::atomic<int>& round)
      : thread_([this, &round] {
          int seen = -1;
          while (!finished_) {
            for (int tenth = 0; tenth < 100 && !finished_; ++tenth) {
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (!finished_ && round.load() == seen) {
              std::fprintf(stderr, "round %d hangs: the two Stops wait for each other\n", seen);
              std::fflush(stderr);
              std::_Exit(1);
            }
            seen = round.load();
          }
        }) {}
  ~Watchdog() {
    finished_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The callback stops the graph at the very moment the application does, on
// its own thread, 1,000 times, the process-wide and the filter's own
// callback in turn, and in turn: the application's Stop first (the callback
// waits for it), both at once, and the callback's first. Neither Stop waits
// for the other, both succeed, graph and filter agree that they are
// stopped, and every next Run streams.
TEST_F(CallbackGraphTest, StopsFromTheCallbackAndTheApplicationAtOnceBothSucceed) {
  std::unique_ptr<Graph> graph = Build(ProcessWideTurnFill);
  ASSERT_TRUE(graph);
  IMediaControl* control = graph->Control.Get();
  ComReference<IBaseFilter> filter = graph->Filter(VELLORA_PLAYBACK_SOURCE_NAME);
  ComReference<IVelloraSource> source = SourceOf(*graph);
  ComReference<IMediaFilter> clockless;
  ASSERT_EQ(control->QueryInterface(IID_IMediaFilter, clockless.ReceiveVoid()), S_OK);
  ASSERT_EQ(clockless->SetSyncSource(nullptr), S_OK);
  GraphTurn own;
  GraphTurn* const turns[] = {&processWideTurn, &own};
  for (GraphTurn* turn : turns) {
    turn->Reset(control);
  }

  std::atomic<int> round{0};
  Watchdog watchdog(round);
  for (; round < 1000; ++round) {
    GraphTurn* turn = turns[round % 2];
    ASSERT_EQ(source->SetCallback(turn == &own ? OwnTurnFill : nullptr, &own), S_OK);
    turn->stopAnswer = E_FAIL;
    turn->armed = true;
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(WaitForSingleObject(turn->inside, 10000), WAIT_OBJECT_0) << "round " << round << ": nothing streams";
    HRESULT stopped = E_FAIL;
    switch (round % 3) {
      case 0:
        stopped = control->Stop();
        SetEvent(turn->go);
        break;
      case 1:
        SetEvent(turn->go);
        stopped = control->Stop();
        break;
      default:
        SetEvent(turn->go);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        stopped = control->Stop();
        break;
    }
    ASSERT_EQ(WaitForSingleObject(turn->stopped, 10000), WAIT_OBJECT_0);
    ASSERT_EQ(stopped, S_OK) << "round " << round;
    ASSERT_EQ(turn->stopAnswer.load(), S_OK) << "round " << round;
    ASSERT_EQ(GraphState(control), State_Stopped) << "round " << round;
    ASSERT_EQ(FilterState(filter.Get()), State_Stopped) << "round " << round;
  }
  processWideTurn.Reset(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackStopTest,
                         ::testing::Values(StopCase{"ProcessWide", false, false}, StopCase{"Own", true, false},
                                           StopCase{"ProcessWideRunsAgain", false, true},
                                           StopCase{"OwnRunsAgain", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the callback holds and lets go: the graph's last reference, and with
// it (before or after) the filter's.
struct ReleaseCase {
  const char* name;
  bool holdsFilter;
  bool filterFirst;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }

class CallbackReleaseTest : public CallbackGraphTest, public ::testing::WithParamInterface<ReleaseCase> {};

struct LastReferences {
  IMediaControl* control = nullptr;
  IBaseFilter* filter = nullptr;
  bool filterFirst = false;
  std::atomic<long> calls{0};
  std::atomic<long> releaseAt{0};
  std::atomic<bool> released{false};
  std::atomic<bool> callbackDone{false};
  std::atomic<HRESULT> unloadableInside{E_FAIL};
  HRESULT (*canUnloadNow)() = nullptr;
};

HRESULT WINAPI ReleasingFill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  auto* last = static_cast<LastReferences*>(context);
  std::memset(buffer, 0, static_cast<std::size_t>(bytes));
  if (++last->calls != last->releaseAt.load()) {
    return S_OK;
  }
  if (last->filterFirst) {
    last->filter->Release();
  }
  last->control->Release();
  if (last->filter != nullptr && !last->filterFirst) {
    last->filter->Release();
  }
  last->released = true;
  // The filter outlives the releases for as long as this call runs.
  Sleep(20);
  last->unloadableInside = last->canUnloadNow();
  last->callbackDone = true;
  return S_OK;
}

// The callback releases the last references (under ASan: no use after free):
// the filter lives until the callback returns, then goes on its own thread;
// the callback is not called again, and the module can be unloaded.
TEST_P(CallbackReleaseTest, TheFilterGoesOnceTheCallbackReturns) {
  std::unique_ptr<Graph> graph = Build(nullptr);
  ASSERT_TRUE(graph);
  LastReferences last;
  last.canUnloadNow = module_->Export<HRESULT (*)()>("DllCanUnloadNow");
  last.filterFirst = GetParam().filterFirst;
  ComReference<IBaseFilter> filter = graph->Filter(VELLORA_PLAYBACK_SOURCE_NAME);
  ASSERT_EQ(SourceOf(*graph)->SetCallback(ReleasingFill, &last), S_OK);
  ASSERT_EQ(graph->RunWithoutClock(), S_OK);
  // The callback takes over the last references.
  last.control = graph->Control.Detach();
  last.filter = GetParam().holdsFilter ? filter.Detach() : nullptr;
  filter.Reset();
  graph.reset();
  last.releaseAt = last.calls.load() + 2;

  ASSERT_TRUE(WaitUntil([&] { return last.callbackDone.load(); }));
  EXPECT_EQ(last.unloadableInside.load(), S_FALSE) << "gone under the running callback";
  EXPECT_TRUE(Unloadable()) << "the filter did not go";
  const long calls = last.calls.load();
  Sleep(10);
  EXPECT_EQ(last.calls.load(), calls) << "called after it let the graph go";
}

INSTANTIATE_TEST_SUITE_P(Releases, CallbackReleaseTest,
                         ::testing::Values(ReleaseCase{"Graph", false, false},
                                           ReleaseCase{"GraphThenFilter", true, false},
                                           ReleaseCase{"FilterThenGraph", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace playback_test
