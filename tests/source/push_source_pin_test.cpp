// PushSourcePin: the worker's life with the filter's state, the production
// loop and its ways to end, the command channel's answers, and the cases
// where a worker would otherwise outlive what it uses.
#include "source/push_source_pin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "media/type_record.h"
#include "standin_hooks.h"
#include "tests/support/test_thread.h"
#include "tests/source/push_source_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_media_sample.h"
#include "tests/support/wait_until.h"

namespace push_source_test {
namespace {

using Clock = std::chrono::steady_clock;

DWORD Command(StreamCommand command) { return static_cast<DWORD>(command); }

TEST_F(PushSourceTest, PauseStartsOneWorkerThatProducesThroughRunAndStopEndsIt) {
  MakeFilter(1);
  ASSERT_EQ(Connect(), S_OK);
  EXPECT_FALSE(Pin().HoldsThread());

  ASSERT_EQ(Base()->Pause(), S_OK);
  EXPECT_TRUE(Pin().HoldsThread());
  ASSERT_TRUE(sinks[0].WaitForCount(3)) << "production starts at pause";
  ASSERT_EQ(Base()->Run(0), S_OK);
  const int atRun = sinks[0].Count();
  ASSERT_TRUE(sinks[0].WaitForCount(atRun + 3));
  EXPECT_EQ(Pin().starts, 1) << "running changes nothing for the worker";
  EXPECT_EQ(Pin().playStarts, 1);

  ASSERT_EQ(Base()->Stop(), S_OK);
  EXPECT_FALSE(Pin().HoldsThread()) << "ended and closed when Stop returns";
  EXPECT_EQ(Pin().ends, 1);
  const int atStop = sinks[0].Count();
  Sleep(20);
  EXPECT_EQ(sinks[0].Count(), atStop);
}

TEST_F(PushSourceTest, StopReturnsPromptlyWhileTheWorkerWaitsForABuffer) {
  MakeFilter(1);
  sinks[0].holdSamples = true;  // the one buffer stays downstream
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(Base()->Run(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return StandinAllocatorWaiters(Pin().HeldAllocator()) == 1; }));

  const Clock::time_point before = Clock::now();
  EXPECT_EQ(Base()->Stop(), S_OK);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before);
  EXPECT_FALSE(Pin().HoldsThread());
  EXPECT_LT(took.count(), 500000) << "a few milliseconds are expected; the bound allows for a loaded machine";
  RecordProperty("StopMicroseconds", static_cast<int>(took.count()));
  EXPECT_EQ(sinks[0].Count(), 1);
  sinks[0].ReleaseHeld();
}

struct EndingCase {
  const char* name;
  HRESULT fillResult;
  HRESULT receiveResult;
  int delivered;
  int endOfStreams;
  bool abortEvent;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class ProductionEndingTest : public PushSourceTest, public ::testing::WithParamInterface<EndingCase> {};

// Production ends without a command; the worker then waits idle, and Stop
// ends it as usual.
TEST_P(ProductionEndingTest, EndsProductionAndLeavesTheWorkerForStop) {
  const EndingCase& given = GetParam();
  MakeFilter(1);
  JoinGraph();
  Pin().fill = [&](IMediaSample*) { return given.fillResult; };
  sinks[0].receiveAnswer = given.receiveResult;
  size_t eventsAtTheEnd = 0;
  sinks[0].onEndOfStream = [&] { eventsAtTheEnd = events.events.size(); };
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(Base()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Pin().fills >= 1; }));
  Sleep(20);  // room for anything more the loop would wrongly do

  EXPECT_TRUE(Pin().HoldsThread());
  EXPECT_EQ(Base()->Stop(), S_OK);
  EXPECT_EQ(Pin().fills, 1);
  EXPECT_EQ(sinks[0].Count(), given.delivered);
  EXPECT_EQ(sinks[0].EndOfStreams(), given.endOfStreams);
  if (given.abortEvent) {
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].code, EC_ERRORABORT);
    EXPECT_EQ(events.events[0].param1, static_cast<LONG_PTR>(given.fillResult));
    EXPECT_EQ(events.events[0].param2, 0);
    EXPECT_EQ(eventsAtTheEnd, 1u) << "the abort comes before the end of stream, whose EC_COMPLETE would hide it";
  } else {
    EXPECT_TRUE(events.events.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ProductionEndingTest,
                         ::testing::Values(EndingCase{"EndOfStream", S_FALSE, S_OK, 0, 1, false},
                                           EndingCase{"FillFailure", E_ABORT, S_OK, 0, 1, true},
                                           EndingCase{"RefusedSample", S_OK, S_FALSE, 1, 0, false},
                                           EndingCase{"FailedReceive", S_OK, E_FAIL, 1, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CommandStep {
  DWORD command;
  HRESULT reply;
};

// The worker's answers in each of its states: waiting for Init, idle, and
// producing (here without a connection, so the loop retries ObtainBuffer).
TEST_F(PushSourceTest, EachStateAnswersCommandsAsDocumented) {
  MakeFilter(1);
  ASSERT_TRUE(Pin().Start());
  const DWORD other = 99;
  const CommandStep steps[] = {
      // waiting for Init
      {Command(StreamCommand::Pause), E_UNEXPECTED},
      {Command(StreamCommand::Stop), E_UNEXPECTED},
      {Command(StreamCommand::Exit), E_UNEXPECTED},
      {other, E_UNEXPECTED},
      {Command(StreamCommand::Init), S_OK},
      // idle
      {Command(StreamCommand::Init), E_NOTIMPL},
      {other, E_NOTIMPL},
      {Command(StreamCommand::Stop), S_OK},
      {Command(StreamCommand::Pause), S_OK},
      // producing
      {Command(StreamCommand::Run), S_OK},
      {Command(StreamCommand::Pause), S_OK},
      {Command(StreamCommand::Init), E_UNEXPECTED},
      {Command(StreamCommand::Exit), E_UNEXPECTED},
      {other, E_UNEXPECTED},
      {Command(StreamCommand::Stop), S_OK},  // answered by the idle loop
      // idle again; a new production loop
      {Command(StreamCommand::Run), S_OK},
      {Command(StreamCommand::Stop), S_OK},
      {Command(StreamCommand::Exit), S_OK},
  };
  int at = 0;
  for (const CommandStep& step : steps) {
    EXPECT_EQ(Pin().SendCommand(step.command), step.reply) << "step " << at++;
  }
  EXPECT_EQ(Pin().Close(), S_OK);
  EXPECT_EQ(Pin().starts, 1);
  EXPECT_EQ(Pin().playStarts, 2);
  EXPECT_EQ(Pin().ends, 1);
}

TEST_F(PushSourceTest, AnUnconnectedPinStartsNoWorker) {
  MakeFilter(1);
  EXPECT_EQ(Base()->Pause(), S_OK);
  EXPECT_FALSE(Pin().HoldsThread());
  EXPECT_EQ(Pin().Activate(), S_FALSE) << "the filter is already paused";
  EXPECT_EQ(Base()->Stop(), S_OK);
  EXPECT_EQ(Pin().Deactivate(), S_OK);
}

TEST_F(PushSourceTest, ActivateOnAnActiveFilterStartsNothing) {
  MakeFilter(1);
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(Base()->Pause(), S_OK);
  EXPECT_EQ(Pin().Activate(), S_FALSE);
  EXPECT_EQ(Pin().starts, 1);
}

// A failed Init ends and closes the thread and decommits the allocator, so
// the next Pause starts afresh instead of finding the old thread.
TEST_F(PushSourceTest, AFailedStartLeavesNothingBehind) {
  MakeFilter(1);
  sinks[0].ownAllocator = &fakeAllocator;
  ASSERT_EQ(Connect(), S_OK);
  Pin().startResult = E_ABORT;
  EXPECT_EQ(Base()->Pause(), E_ABORT);
  EXPECT_FALSE(Pin().HoldsThread());
  EXPECT_EQ(Pin().ends, 1);
  EXPECT_EQ(fakeAllocator.commits, 1);
  EXPECT_EQ(fakeAllocator.decommits, 1);
  EXPECT_EQ(Base()->Stop(), S_OK);

  Pin().startResult = S_OK;
  EXPECT_EQ(Base()->Pause(), S_OK);
  EXPECT_TRUE(Pin().HoldsThread());
  EXPECT_EQ(Pin().starts, 2);
}

// A Pause that fails at the second pin leaves the first one's worker
// producing while the filter stays stopped; the Pause tried again after the
// cause is gone must start both afresh instead of tripping over that worker.
TEST_F(PushSourceTest, APauseAfterOneThatFailedAtALaterPinStartsEveryPin) {
  MakeFilter(2);
  ASSERT_EQ(Connect(0), S_OK);
  ASSERT_EQ(Connect(1), S_OK);
  Pin(1).startResult = E_ABORT;
  ASSERT_EQ(Base()->Pause(), E_ABORT);
  EXPECT_TRUE(Pin(0).HoldsThread());
  EXPECT_FALSE(Pin(1).HoldsThread());

  Pin(1).startResult = S_OK;
  ASSERT_EQ(Base()->Pause(), S_OK);
  EXPECT_EQ(Pin(0).starts, 2);
  EXPECT_EQ(Pin(0).ends, 1) << "the first worker ended before the second began";
  EXPECT_EQ(Pin(1).starts, 2);
  ASSERT_TRUE(sinks[1].WaitForCount(1));
  const int first = sinks[0].Count();
  ASSERT_TRUE(sinks[0].WaitForCount(first + 1));

  EXPECT_EQ(Base()->Stop(), S_OK);
  EXPECT_FALSE(Pin(0).HoldsThread());
  EXPECT_FALSE(Pin(1).HoldsThread());
}

// The graph follows a failed Pause with Stop: that Stop must end the worker
// the failed Pause started at the first pin, before a Disconnect frees the
// allocator under it.
TEST_F(PushSourceTest, TheStopAfterAFailedPauseEndsTheWorkersItStarted) {
  MakeFilter(2);
  ASSERT_EQ(Connect(0), S_OK);
  ASSERT_EQ(Connect(1), S_OK);
  Pin(1).startResult = E_ABORT;
  ASSERT_EQ(Base()->Pause(), E_ABORT);
  ASSERT_TRUE(Pin(0).HoldsThread());
  EXPECT_EQ(Base()->Stop(), S_OK);
  EXPECT_FALSE(Pin(0).HoldsThread());
  EXPECT_EQ(Pin(0).ends, 1);
  const int delivered = sinks[0].Count();
  EXPECT_EQ(Pin(0).PinInterface()->Disconnect(), S_OK);
  Sleep(5);
  EXPECT_EQ(sinks[0].Count(), delivered);
}

// The allocator refuses to decommit: the worker is ended all the same (it
// would otherwise go on reading what a Disconnect releases), and the
// failure is reported.
TEST_F(PushSourceTest, AFailedDecommitStillEndsTheWorker) {
  MakeFilter(1);
  sinks[0].ownAllocator = &fakeAllocator;
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(Base()->Pause(), S_OK);
  fakeAllocator.decommitResult = VFW_E_BUFFERS_OUTSTANDING;
  EXPECT_EQ(Base()->Stop(), VFW_E_BUFFERS_OUTSTANDING);
  EXPECT_FALSE(Pin().HoldsThread());
  EXPECT_EQ(Pin().ends, 1);

  fakeAllocator.decommitResult = S_OK;
  EXPECT_EQ(Base()->Pause(), S_OK) << "a new worker can start";
  EXPECT_EQ(Pin().starts, 2);
}

// A filter released while paused (outside a graph manager, which would stop
// it first) ends its worker before the pin's parts go, instead of waiting
// for ever. Its pins keep the connection's references, as a pin destroyed
// while connected always does; the test gives them back.
TEST_F(PushSourceTest, AFilterReleasedWhilePausedEndsItsWorkerFirst) {
  FakeMediaSample sample(kBufferBytes);
  fakeAllocator.sample = &sample;
  fakeAllocator.getBufferResult = S_OK;
  sinks[0].ownAllocator = &fakeAllocator;
  auto* filter = new (std::nothrow) TestPushFilter(1);
  filter->FilterInterface()->AddRef();
  ASSERT_EQ(filter->Pin(0).PinInterface()->Connect(&sinks[0], nullptr), S_OK);
  ASSERT_EQ(filter->FilterInterface()->Pause(), S_OK);
  ASSERT_TRUE(sinks[0].WaitForCount(2));

  EXPECT_EQ(filter->FilterInterface()->Release(), 0u);
  EXPECT_EQ(sample.References(), 0u) << "every sample obtained was released";
  EXPECT_GE(fakeAllocator.decommits, 1);
  ASSERT_EQ(sinks[0].References(), 2u);
  sinks[0].Release();
  sinks[0].Release();
  ASSERT_EQ(fakeAllocator.References(), 1u);
  fakeAllocator.Release();
}

struct WorkerCallCase {
  const char* name;
  // Made on the worker; the clock and graph are the test's.
  HRESULT (*call)(IBaseFilter* filter, IPin* pin, IPin* sink, IReferenceClock* clock, IFilterGraph* graph);
  HRESULT answer;
};

void PrintTo(const WorkerCallCase& c, std::ostream* out) { *out << c.name; }

class WorkerCallDuringStopTest : public PushSourceTest, public ::testing::WithParamInterface<WorkerCallCase> {};

// The downstream pin calls into our filter from inside Receive, on the
// worker, while an application thread's Stop holds StateLock and waits for
// that worker (it has just decommitted). A call that waited for StateLock
// would never return, nor would the Stop: each answers at once instead.
TEST_P(WorkerCallDuringStopTest, AnswersAtOnceAndTheStopEnds) {
  FakeMediaSample sample(kBufferBytes);
  fakeAllocator.sample = &sample;
  fakeAllocator.getBufferResult = S_OK;
  sinks[0].ownAllocator = &fakeAllocator;
  std::atomic<bool> stopping{false};
  fakeAllocator.onDecommit = [&] { stopping = true; };
  FakeClock clock;
  MakeFilter(1);
  JoinGraph();
  IBaseFilter* filter = Base();
  IPin* pin = Pin().PinInterface();
  std::atomic<bool> inReceive{false};
  std::atomic<bool> called{false};
  std::atomic<HRESULT> answer{S_OK};
  sinks[0].onReceive = [&](IMediaSample*) {
    if (inReceive.exchange(true)) {
      return;
    }
    if (WaitUntil([&] { return stopping.load(); })) {
      answer = GetParam().call(filter, pin, &sinks[0], &clock, &graph);
      called = true;
    }
  };
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return inReceive.load(); }));

  std::atomic<bool> stopped{false};
  TestThread stopper([&] {
    EXPECT_EQ(filter->Stop(), S_OK);
    stopped = true;
  });
  if (!WaitUntil([&] { return stopped.load(); })) {
    // The worker and the Stop wait for each other: nothing can be undone.
    ADD_FAILURE() << GetParam().name << " from the worker waits for the Stop that waits for it";
    std::fflush(stdout);
    std::_Exit(1);
  }
  stopper.Join();
  EXPECT_TRUE(called.load());
  EXPECT_EQ(answer.load(), GetParam().answer);
  EXPECT_FALSE(Pin().HoldsThread());
  EXPECT_EQ(clock.References(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, WorkerCallDuringStopTest,
    ::testing::Values(WorkerCallCase{"GetSyncSource",
                                     [](IBaseFilter* filter, IPin*, IPin*, IReferenceClock*, IFilterGraph*) {
                                       IReferenceClock* current = nullptr;
                                       const HRESULT hr = filter->GetSyncSource(&current);
                                       if (current != nullptr) {
                                         current->Release();
                                       }
                                       return hr;
                                     },
                                     S_OK},
                      WorkerCallCase{"Stop", [](IBaseFilter* filter, IPin*, IPin*, IReferenceClock*,
                                                IFilterGraph*) { return filter->Stop(); },
                                     E_UNEXPECTED},
                      WorkerCallCase{"Pause", [](IBaseFilter* filter, IPin*, IPin*, IReferenceClock*,
                                                 IFilterGraph*) { return filter->Pause(); },
                                     E_UNEXPECTED},
                      WorkerCallCase{"Run", [](IBaseFilter* filter, IPin*, IPin*, IReferenceClock*,
                                               IFilterGraph*) { return filter->Run(0); },
                                     E_UNEXPECTED},
                      WorkerCallCase{"SetSyncSource",
                                     [](IBaseFilter* filter, IPin*, IPin*, IReferenceClock* clock, IFilterGraph*) {
                                       return filter->SetSyncSource(clock);
                                     },
                                     E_UNEXPECTED},
                      WorkerCallCase{"JoinFilterGraph",
                                     [](IBaseFilter* filter, IPin*, IPin*, IReferenceClock*, IFilterGraph* graph) {
                                       return filter->JoinFilterGraph(graph, OLESTR("again"));
                                     },
                                     E_UNEXPECTED},
                      WorkerCallCase{"Disconnect", [](IBaseFilter*, IPin* pin, IPin*, IReferenceClock*,
                                                      IFilterGraph*) { return pin->Disconnect(); },
                                     E_UNEXPECTED},
                      WorkerCallCase{"Connect", [](IBaseFilter*, IPin* pin, IPin* sink, IReferenceClock*,
                                                   IFilterGraph*) { return pin->Connect(sink, nullptr); },
                                     E_UNEXPECTED},
                      WorkerCallCase{"ReceiveConnection",
                                     [](IBaseFilter*, IPin* pin, IPin* sink, IReferenceClock*, IFilterGraph*) {
                                       AM_MEDIA_TYPE type{};
                                       return pin->ReceiveConnection(sink, &type);
                                     },
                                     E_UNEXPECTED},
                      WorkerCallCase{"SetSink",
                                     [](IBaseFilter*, IPin* pin, IPin*, IReferenceClock*, IFilterGraph*) {
                                       IQualityControl* quality = nullptr;
                                       pin->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality));
                                       const HRESULT hr = quality->SetSink(nullptr);
                                       quality->Release();
                                       return hr;
                                     },
                                     E_UNEXPECTED}),
    [](const auto& info) { return std::string(info.param.name); });

// Every sample the loop obtains goes back exactly once, whichever way
// production ends.
TEST_F(PushSourceTest, EverySampleObtainedIsReleasedOnce) {
  FakeMediaSample sample(kBufferBytes);
  fakeAllocator.sample = &sample;
  fakeAllocator.getBufferResult = S_OK;
  sinks[0].ownAllocator = &fakeAllocator;
  MakeFilter(1);
  std::atomic<int> calls{0};
  Pin().fill = [&](IMediaSample*) { return ++calls < 5 ? S_OK : S_FALSE; };
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(Base()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sinks[0].EndOfStreams() == 1; }));
  EXPECT_EQ(Base()->Stop(), S_OK);
  EXPECT_EQ(sinks[0].Count(), 4);
  EXPECT_EQ(sample.References(), 0u);
}

// Every query a peer or an application may make of the pin and its filter
// while the filter changes state, the streaming thread's own peer included.
void AskEverything(IPin* pin, IBaseFilter* filter) {
  AM_MEDIA_TYPE type{};
  if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
    pin->QueryAccept(&type);
    ReleaseTypeRecord(type);
  }
  IPin* peer = nullptr;
  if (SUCCEEDED(pin->ConnectedTo(&peer))) {
    peer->Release();
  }
  IEnumMediaTypes* types = nullptr;
  if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
    AM_MEDIA_TYPE* record = nullptr;
    while (types->Next(1, &record, nullptr) == S_OK) {
      DeleteTypeRecord(record);
    }
    types->Release();
  }
  LPWSTR id = nullptr;
  if (SUCCEEDED(pin->QueryId(&id))) {
    CoTaskMemFree(id);
  }
  PIN_INFO pinInfo{};
  if (SUCCEEDED(pin->QueryPinInfo(&pinInfo)) && pinInfo.pFilter != nullptr) {
    pinInfo.pFilter->Release();
  }
  FILTER_INFO filterInfo{};
  if (SUCCEEDED(filter->QueryFilterInfo(&filterInfo)) && filterInfo.pGraph != nullptr) {
    filterInfo.pGraph->Release();
  }
  FILTER_STATE state = State_Stopped;
  filter->GetState(0, &state);
  IPin* found = nullptr;
  if (SUCCEEDED(filter->FindPin(OLESTR("1"), &found))) {
    found->Release();
  }
}

// Hundreds of random state changes, while another thread asks every query
// and the downstream pin asks them too from inside Receive, on the worker:
// no deadlock, no race (TSan) and nothing left behind.
TEST_F(PushSourceTest, RandomStateChangesRaceQueriesFromEveryThread) {
  MakeFilter(1);
  JoinGraph();
  IPin* pin = Pin().PinInterface();
  IBaseFilter* filter = Base();
  sinks[0].onReceive = [pin, filter](IMediaSample*) { AskEverything(pin, filter); };
  ASSERT_EQ(Connect(), S_OK);

  std::atomic<bool> finished{false};
  TestThread asker([&] {
    while (!finished) {
      AskEverything(pin, filter);
    }
  });
  std::mt19937 random(20261212);
  for (int change = 0; change < 300; ++change) {
    switch (random() % 3) {
      case 0:
        ASSERT_EQ(filter->Pause(), S_OK);
        break;
      case 1:
        ASSERT_EQ(filter->Run(0), S_OK);
        break;
      default:
        ASSERT_EQ(filter->Stop(), S_OK);
        EXPECT_FALSE(Pin().HoldsThread());
        break;
    }
    if (random() % 4 == 0) {
      Sleep(1);  // let samples flow now and then
    }
  }
  finished = true;
  asker.Join();
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_GT(sinks[0].Count(), 0);
}

}  // namespace
}  // namespace push_source_test
