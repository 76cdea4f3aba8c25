// The graph manager against filters and pins that answer oddly, against
// allocations failing while it stops and lets its filters go, and against a
// streaming thread that keeps sending events while the application waits
// for them and lets the graph go.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "platform.h"
#include "standin_hooks.h"
#include "tests/platform/graph/graph_fixture.h"
#include "tests/support/allocation_hook_probe.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_thread.h"
#include "tests/support/wait_until.h"

namespace {

using Calls = std::vector<std::string>;

// What an odd filter or its one pin gets wrong.
enum class Oddity {
  EnumPinsFails,
  EnumPinsHandsOutNoList,
  NextHandsOutNoPin,
  NextNeverEnds,
  DirectionFails,
  PinInfoFails,
  PinInfoNamesNoFilter,
  PinInfoNamesAnotherFilter,
  ConnectedToAnswersNoPin,
  ConnectedToFailsWithGarbage,
};

class OddPin : public TestPin {
 public:
  OddPin(IBaseFilter* owner, Oddity oddity, IBaseFilter* other)
      : TestPin(owner, PINDIR_INPUT), oddity_(oddity), other_(other) {}

  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    return oddity_ == Oddity::DirectionFails ? E_FAIL : TestPin::QueryDirection(direction);
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    switch (oddity_) {
      case Oddity::PinInfoFails:
        return E_FAIL;
      case Oddity::PinInfoNamesNoFilter:
        *info = {};
        info->dir = PINDIR_INPUT;
        return S_OK;
      case Oddity::PinInfoNamesAnotherFilter:
        *info = {};
        info->pFilter = other_;
        other_->AddRef();
        info->dir = PINDIR_INPUT;
        return S_OK;
      default:
        return TestPin::QueryPinInfo(info);
    }
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    if (oddity_ == Oddity::ConnectedToAnswersNoPin) {
      *pin = nullptr;
      return S_OK;
    }
    if (oddity_ == Oddity::ConnectedToFailsWithGarbage) {
      *pin = reinterpret_cast<IPin*>(0x10);
      return E_FAIL;
    }
    return TestPin::ConnectedTo(pin);
  }

 private:
  const Oddity oddity_;
  IBaseFilter* const other_;
};

// Lists its pin wrongly, or lists a pin that answers wrongly.
class OddFilter : public TestFilter {
 public:
  OddFilter(Oddity oddity, IBaseFilter* other, CallLog* log)
      : TestFilter("Odd", log), oddity_(oddity), pin_(this, oddity, other) {}

  OddPin& OnlyPin() { return pin_; }

  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** list) override {
    switch (oddity_) {
      case Oddity::EnumPinsFails:
        *list = nullptr;
        return E_FAIL;
      case Oddity::EnumPinsHandsOutNoList:
        *list = nullptr;
        return S_OK;
      case Oddity::NextHandsOutNoPin:
        *list = new OddList(nullptr);
        return S_OK;
      case Oddity::NextNeverEnds:
        *list = new OddList(&pin_);
        return S_OK;
      default:
        *list = new TestPinList({&pin_});
        return S_OK;
    }
  }

 private:
  // Answers every Next with one pin: `pin` again and again, or none.
  class OddList : public TestPinList {
   public:
    explicit OddList(IPin* pin) : TestPinList({}), pin_(pin) {}
    HRESULT STDMETHODCALLTYPE Next(ULONG, IPin** pins, ULONG* fetched) override {
      pins[0] = pin_;
      if (pin_ != nullptr) {
        pin_->AddRef();
      }
      if (fetched != nullptr) {
        *fetched = 1;
      }
      return S_OK;
    }

   private:
    IPin* const pin_;
  };

  const Oddity oddity_;
  OddPin pin_;
};

struct OddCase {
  const char* name;
  Oddity oddity;
  // ConnectDirect from the chain's source to the odd pin.
  HRESULT connect;

  friend std::ostream& operator<<(std::ostream& out, const OddCase& given) { return out << given.name; }
};

class OddPeerTest : public GraphTest, public ::testing::WithParamInterface<OddCase> {};

// The odd filter joins a working chain. The graph answers each call, changes
// the state of every filter, and lets everything go when released.
TEST_P(OddPeerTest, TheGraphAnswersAndLetsEverythingGo) {
  OddFilter odd(GetParam().oddity, &middle_, &log_);
  BuildChain();
  TestPin& second = source_.AddPin(PINDIR_OUTPUT);
  ASSERT_EQ(graph_->AddFilter(&odd, u"Odd"), S_OK);
  EXPECT_EQ(graph_->ConnectDirect(&second, &odd.OnlyPin(), nullptr), GetParam().connect);
  EXPECT_EQ(graph_->Render(&odd.OnlyPin()), GetParam().connect == S_OK ? VFW_E_INVALID_DIRECTION : GetParam().connect);
  log_.Take();
  EXPECT_EQ(control_->Run(), S_OK);
  const Calls run = log_.Take();
  EXPECT_EQ(run.size(), 6u) << "a Pause and a Run for each filter";
  EXPECT_EQ(odd.state, State_Running);
  EXPECT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(odd.state, State_Stopped);
  EXPECT_EQ(graph_->RemoveFilter(&odd), S_OK);
  EXPECT_EQ(odd.graph, nullptr);
  ASSERT_EQ(graph_->AddFilter(&odd, u"Odd"), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  ReleaseGraph();
  EXPECT_EQ(odd.state, State_Stopped);
  EXPECT_EQ(odd.References(), 0u);
  EXPECT_EQ(odd.OnlyPin().References(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Oddities, OddPeerTest,
    ::testing::Values(OddCase{"EnumPinsFails", Oddity::EnumPinsFails, S_OK},
                      OddCase{"EnumPinsHandsOutNoList", Oddity::EnumPinsHandsOutNoList, S_OK},
                      OddCase{"NextHandsOutNoPin", Oddity::NextHandsOutNoPin, S_OK},
                      OddCase{"NextNeverEnds", Oddity::NextNeverEnds, S_OK},
                      OddCase{"DirectionFails", Oddity::DirectionFails, VFW_E_INVALID_DIRECTION},
                      OddCase{"PinInfoFails", Oddity::PinInfoFails, VFW_E_NOT_FOUND},
                      OddCase{"PinInfoNamesNoFilter", Oddity::PinInfoNamesNoFilter, VFW_E_NOT_FOUND},
                      OddCase{"PinInfoNamesAnotherFilter", Oddity::PinInfoNamesAnotherFilter, VFW_E_NOT_FOUND},
                      OddCase{"ConnectedToAnswersNoPin", Oddity::ConnectedToAnswersNoPin, S_OK},
                      OddCase{"ConnectedToFailsWithGarbage", Oddity::ConnectedToFailsWithGarbage, S_OK}),
    [](const auto& info) { return std::string(info.param.name); });

// A clock that jumps by hours, or answers times at the ends of the range:
// the start times the graph hands out follow it and never wrap around.
TEST_F(GraphTest, StartTimesFollowAClockThatJumpsToTheEndsOfTheRange) {
  constexpr REFERENCE_TIME kHour = 36'000'000'000;
  constexpr REFERENCE_TIME kLead = 100'000;  // FilterGraph::kRunLead
  BuildChain();
  FakeClock clock;
  ASSERT_EQ(mediaFilter_->SetSyncSource(&clock), S_OK);
  struct Step {
    REFERENCE_TIME runAt;
    REFERENCE_TIME start;  // the start time Run hands out
    REFERENCE_TIME pauseAt;
    bool stop;  // Stop after the Pause, so the next run starts the stream at 0
  };
  const REFERENCE_TIME top = std::numeric_limits<REFERENCE_TIME>::max();
  const REFERENCE_TIME bottom = std::numeric_limits<REFERENCE_TIME>::min();
  const Step steps[] = {
      {kHour, kHour + kLead, 3 * kHour, false},   // two hours of stream, less the lead
      {-kHour, -3 * kHour + 2 * kLead, 0, true},  // back by hours: goes on where it paused
      {top, top, bottom, false},                  // the ends of the range, and no stream time below 0
      {bottom, bottom + kLead, top, false},
      {bottom, bottom, 0, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.runAt);
    clock.now = step.runAt;
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_EQ(sink_.runStart, step.start);
    clock.now = step.pauseAt;
    ASSERT_EQ(control_->Pause(), S_OK);
    if (step.stop) {
      ASSERT_EQ(control_->Stop(), S_OK);
    }
  }
  ReleaseGraph();  // before the clock goes
  EXPECT_EQ(clock.References(), 0u);
}

// Allocations failing one after another while the graph renders a pin with
// the runtime's renderers, runs, stops, runs again and is released running:
// each step succeeds or answers its failure, and the last Release still
// stops the source, breaks its connection and gives back every reference.
TEST(GraphAllocation, RenderRunStopAndReleaseAnswerEveryFailure) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  bool completed = false;
  LONG swept = 0;
  for (LONG nth = 1; nth < 200 && !completed; ++nth) {
    swept = nth;
    SCOPED_TRACE(nth);
    CallLog log;
    TestFilter source{"Source", &log};
    source.AddPin(PINDIR_OUTPUT);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    IMediaControl* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_EQ(graph->AddFilter(&source, u"Source"), S_OK);

    StandinFailNthAllocation(nth);
    HRESULT hr = graph->Render(&source.Pin(0));
    EXPECT_TRUE(hr == S_OK || hr == VFW_E_CANNOT_RENDER) << std::hex << hr;
    for (auto step : {&IMediaControl::Run, &IMediaControl::Stop, &IMediaControl::Run}) {
      const HRESULT answer = (control->*step)();
      EXPECT_TRUE(SUCCEEDED(answer) || answer == E_OUTOFMEMORY) << std::hex << answer;
      hr = FAILED(hr) ? hr : answer;
    }
    control->Release();
    EXPECT_EQ(graph->Release(), 0u);
    completed = AllocationStillArmed(nth);
    StandinFailNthAllocation(0);

    EXPECT_EQ(source.state, State_Stopped);
    EXPECT_EQ(source.graph, nullptr);
    EXPECT_EQ(source.Pin(0).Peer(), nullptr);
    EXPECT_EQ(source.References(), 0u);
    EXPECT_EQ(source.Pin(0).References(), 0u);
  }
  EXPECT_TRUE(completed);
  // A renderer that cannot be made sends Render on to the next one, so most
  // failures end in a graph that plays; the sweep must still have met some.
  EXPECT_GT(swept, 1) << "no allocation was failed";
  CoUninitialize();
}

// A source whose worker sends events without end from Pause to Stop, and
// now and then an EC_COMPLETE naming itself.
class ChattySource : public WorkerSource {
 public:
  using WorkerSource::WorkerSource;
  ~ChattySource() override { EndWorker(); }

  std::atomic<long> sent{0};
  std::atomic<bool> completes{true};  // sends an EC_COMPLETE every 500 events

 private:
  void Round() override {
    const long count = ++sent;
    if (count % 500 == 0 && completes) {
      sink_->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    } else {
      sink_->Notify(0x8003, count, 0);
    }
  }
};

// The application waits for completion and reads events on two threads
// while the worker floods the queue; the last reference goes on the reading
// thread while the worker still sends.
TEST_F(GraphTest, EventsFloodWhileTheApplicationWaitsAndLetsTheGraphGo) {
  ChattySource chatty{"Chatty", &log_};
  chatty.AddPin(PINDIR_OUTPUT);
  sink_.AddPin(PINDIR_INPUT);
  ASSERT_EQ(graph_->AddFilter(&chatty, u"Chatty"), S_OK);
  ASSERT_EQ(graph_->AddFilter(&sink_, u"Sink"), S_OK);
  ASSERT_EQ(graph_->Connect(&chatty.Pin(0), &sink_.Pin(0)), S_OK);
  ASSERT_EQ(events_->CancelDefaultHandling(EC_COMPLETE), S_OK);

  ASSERT_EQ(control_->Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(events_->WaitForCompletion(10'000, &code), S_OK) << "the worker's EC_COMPLETE ends the wait";
  EXPECT_EQ(code, EC_COMPLETE);

  // A second run: a Stop ends a wait that nothing completes.
  ASSERT_EQ(events_->RestoreDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_EQ(control_->Stop(), S_OK);
  chatty.completes = false;  // the sink is a renderer that never completes either
  ASSERT_EQ(control_->Run(), S_OK);
  std::atomic<HRESULT> waited{E_UNEXPECTED};
  {
    TestThread waiter([&] {
      LONG ended = 0;
      waited = events_->WaitForCompletion(INFINITE, &ended);
    });
    const long sentBefore = chatty.sent.load();
    ASSERT_TRUE(WaitUntil([&] { return chatty.sent.load() > sentBefore + 1000; }));
    EXPECT_EQ(control_->Stop(), S_OK);
  }
  EXPECT_EQ(waited.load(), VFW_E_WRONG_STATE);

  // The reader holds the last reference and lets it go while the worker sends.
  ASSERT_EQ(control_->Run(), S_OK);
  IMediaEventEx* readerEvents = events_;
  readerEvents->AddRef();
  std::atomic<bool> reading{true};
  std::atomic<long> read{0};
  TestThread reader([&] {
    LONG got = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    while (reading) {
      if (readerEvents->GetEvent(&got, &param1, &param2, 5) == S_OK) {
        ++read;
      }
    }
    EXPECT_EQ(readerEvents->Release(), 0u);
  });
  ASSERT_TRUE(WaitUntil([&] { return read.load() > 100; }));
  // Not the last reference: the reader's is.
  control_->Release();
  mediaFilter_->Release();
  events_->Release();
  eventSink_->Release();
  graph_->Release();
  graph_ = nullptr;
  EXPECT_EQ(chatty.state, State_Running) << "the graph lives on while the reader holds it";
  reading = false;
  reader.Join();
  EXPECT_EQ(chatty.state, State_Stopped);
  EXPECT_EQ(chatty.graph, nullptr);
  EXPECT_EQ(chatty.References(), 0u);
}

}  // namespace
