// The graph manager's events: what filters send through IMediaEventSink and
// what the application gets through IMediaEventEx.
#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "platform.h"
#include "tests/platform/graph/graph_fixture.h"
#include "tests/support/test_thread.h"

namespace {

constexpr LONG kSomeEvent = 0x8001;  // an application-defined code

struct Event {
  LONG code;
  LONG_PTR param1;
  LONG_PTR param2;
  bool operator==(const Event&) const = default;
};

// Two renderers (filters with only an input pin), unconnected.
class GraphEventsTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    source_.AddPin(PINDIR_INPUT);
    sink_.AddPin(PINDIR_INPUT);
    ASSERT_EQ(graph_->AddFilter(&source_, u"First renderer"), S_OK);
    ASSERT_EQ(graph_->AddFilter(&sink_, u"Second renderer"), S_OK);
    OAEVENT handle = 0;
    ASSERT_EQ(events_->GetEventHandle(&handle), S_OK);
    handle_ = reinterpret_cast<HANDLE>(handle);
  }

  bool Signalled() { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

  // The next event, or code 0 when none comes within `milliseconds`.
  Event Next(LONG milliseconds = 0) {
    Event event{-1, -1, -1};
    const HRESULT hr = events_->GetEvent(&event.code, &event.param1, &event.param2, milliseconds);
    EXPECT_EQ(hr, event.code != 0 ? S_OK : E_ABORT);
    return event;
  }

  void Complete(TestFilter& renderer) {
    EXPECT_EQ(eventSink_->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(&renderer)), S_OK);
  }

  HANDLE handle_ = nullptr;
  const Event kNone{0, 0, 0};
  const Event kGraphComplete{EC_COMPLETE, S_OK, 0};
};

TEST_F(GraphEventsTest, CompleteReachesTheApplicationOnceEveryRendererHasCompleted) {
  Complete(source_);  // before any run: nothing is counted
  ASSERT_EQ(control_->Run(), S_OK);
  Complete(sink_);
  Complete(sink_);  // a repeat is not another renderer
  EXPECT_EQ(Next(), kNone);
  EXPECT_FALSE(Signalled());
  LONG code = -1;
  EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT);
  EXPECT_EQ(code, 0);

  Complete(source_);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(Next(), kGraphComplete);
  Complete(source_);  // a renderer's repeat is not counted again
  EXPECT_EQ(Next(), kNone);

  // Each run counts afresh: the renderers complete again.
  ASSERT_EQ(control_->Pause(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT);
  Complete(sink_);
  EXPECT_EQ(Next(), kNone);
  Complete(source_);
  EXPECT_EQ(Next(), kGraphComplete);
}

// An abort wins over the completions before and after it, through Pause and
// Run, until the next run begins: an abort sent while the graph stops
// belongs to the run that ended.
TEST_F(GraphEventsTest, AnAbortIsTheOutcomeUntilTheNextRunBegins) {
  ASSERT_EQ(control_->Run(), S_OK);
  Complete(sink_);
  Complete(source_);
  LONG code = 0;
  ASSERT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  ASSERT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(eventSink_->Notify(EC_ERRORABORT, E_FAIL, 0), S_OK);
  ASSERT_EQ(eventSink_->Notify(EC_USERABORT, 0, 0), S_OK);
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT) << "the first abort, though the graph had completed";
  ASSERT_EQ(control_->Pause(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  Complete(sink_);
  Complete(source_);
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT) << "the run that aborted goes on";

  ASSERT_EQ(control_->Stop(), S_OK);
  ASSERT_EQ(eventSink_->Notify(EC_ERRORABORT, E_FAIL, 0), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT) << "a new run knows no outcome yet";
  Complete(sink_);
  Complete(source_);
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

// A renderer whose stream ended while the graph paused, as a source's worker
// ends it before the graph runs: its Pause out of the stopped state sends
// `sentWhilePausing` once (0: nothing; an abort comes from upstream), and
// each Run the EC_COMPLETE it held back while paused, naming itself.
class EndedWhilePaused : public TestFilter {
 public:
  EndedWhilePaused(CallLog* log, LONG sentWhilePausing) : TestFilter("Ended", log), sent_(sentWhilePausing) {
    AddPin(PINDIR_INPUT);
  }

  HRESULT STDMETHODCALLTYPE Pause() override {
    if (state == State_Stopped && sent_ != 0) {
      Send(std::exchange(sent_, 0), E_FAIL, 0);
    }
    return TestFilter::Pause();
  }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
    const HRESULT hr = TestFilter::Run(start);
    Send(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return hr;
  }

 private:
  void Send(LONG code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
    EXPECT_EQ(sink->Notify(code, param1, param2), S_OK);
    sink->Release();
  }

  LONG sent_;
};

struct EndedCase {
  const char* name;
  LONG sentWhilePausing;
  bool pauseFirst;  // else a plain Run, which pauses first itself
};

// GraphEventsTest's two renderers and an EndedWhilePaused as a third.
class GraphEndedWhilePausedTest : public GraphEventsTest, public ::testing::WithParamInterface<EndedCase> {
 protected:
  void SetUp() override {
    GraphEventsTest::SetUp();
    ASSERT_EQ(graph_->AddFilter(&ended_, u"Ended"), S_OK);
  }

  EndedWhilePaused ended_{&log_, GetParam().sentWhilePausing};
};

// The renderers' count is armed before they run, so that the completion
// that one held back while paused is counted; an abort sent while the graph
// paused is what WaitForCompletion answers once the graph runs and
// completes. The next run knows neither.
TEST_P(GraphEndedWhilePausedTest, WaitForCompletionAnswersHowTheStreamEnded) {
  const EndedCase& given = GetParam();
  if (given.pauseFirst) {
    ASSERT_EQ(control_->Pause(), S_OK);
  }
  ASSERT_EQ(control_->Run(), S_OK);
  Complete(sink_);
  Complete(source_);
  LONG code = 0;
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, given.sentWhilePausing != 0 ? given.sentWhilePausing : EC_COMPLETE);
  if (given.sentWhilePausing != 0) {
    EXPECT_EQ(Next().code, given.sentWhilePausing);
  }
  EXPECT_EQ(Next(), kGraphComplete);

  ASSERT_EQ(control_->Stop(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  Complete(sink_);
  Complete(source_);
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
}

INSTANTIATE_TEST_SUITE_P(Ends, GraphEndedWhilePausedTest,
                         ::testing::Values(EndedCase{"CompleteThenRun", 0, false},
                                           EndedCase{"CompleteThenPauseAndRun", 0, true},
                                           EndedCase{"AbortThenRun", EC_ERRORABORT, false},
                                           EndedCase{"AbortThenPauseAndRun", EC_ERRORABORT, true},
                                           EndedCase{"UserAbortThenRun", EC_USERABORT, false}),
                         [](const ::testing::TestParamInfo<EndedCase>& info) { return info.param.name; });

TEST_F(GraphEventsTest, WithDefaultHandlingCancelledEachCompleteIsPassedOn) {
  EXPECT_EQ(events_->CancelDefaultHandling(kSomeEvent), E_INVALIDARG);
  ASSERT_EQ(events_->CancelDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  Complete(sink_);
  EXPECT_EQ(Next(), (Event{EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(&sink_)}));
  ASSERT_EQ(events_->RestoreDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_EQ(control_->Stop(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  Complete(sink_);
  EXPECT_EQ(Next(), kNone);
}

TEST_F(GraphEventsTest, OtherEventsArePassedOnAsSent) {
  ASSERT_EQ(control_->Run(), S_OK);
  const Event sent[] = {{kSomeEvent, 1, 2}, {EC_ERRORABORT, E_OUTOFMEMORY, 0}, {EC_USERABORT, 0, 0}};
  for (const Event& event : sent) {
    EXPECT_EQ(eventSink_->Notify(event.code, event.param1, event.param2), S_OK);
  }
  LONG code = 0;
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT) << "the first event that ends the stream";
  for (const Event& event : sent) {
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(Next(), event);
  }
  EXPECT_FALSE(Signalled()) << "signalled exactly while events wait";
  EXPECT_EQ(events_->FreeEventParams(kSomeEvent, 1, 2), S_OK);
}

TEST_F(GraphEventsTest, GetEventWaitsForAnEventUntilItsTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Next(30), kNone);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  Event got{};
  TestThread reader([&] { got = Next(-1); });  // no limit
  Sleep(20);  // most likely blocked by now; either way the event reaches it
  EXPECT_EQ(eventSink_->Notify(kSomeEvent, 5, 6), S_OK);
  reader.Join();
  EXPECT_EQ(got, (Event{kSomeEvent, 5, 6}));
  LONG code = 0;
  EXPECT_EQ(events_->GetEvent(&code, nullptr, nullptr, 0), E_POINTER);
}

TEST_F(GraphEventsTest, WaitForCompletionAnswersOnlyWhileRunning) {
  LONG code = -1;
  EXPECT_EQ(events_->WaitForCompletion(100, &code), VFW_E_WRONG_STATE);
  ASSERT_EQ(control_->Run(), S_OK);
  HRESULT waited = S_OK;
  TestThread waiter([&] { waited = events_->WaitForCompletion(-1, &code); });
  Sleep(20);
  ASSERT_EQ(control_->Stop(), S_OK);  // ends the wait
  waiter.Join();
  EXPECT_EQ(waited, VFW_E_WRONG_STATE);
  Complete(sink_);  // a stopped graph counts nothing
  Complete(source_);
  EXPECT_EQ(Next(), kNone);
}

TEST_F(GraphEventsTest, WithNoNotifyNothingIsKeptAndTheHandleStaysClear) {
  ASSERT_EQ(eventSink_->Notify(kSomeEvent, 0, 0), S_OK);
  ASSERT_TRUE(Signalled());
  EXPECT_EQ(events_->SetNotifyFlags(2), E_INVALIDARG);
  ASSERT_EQ(events_->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
  LONG flags = 0;
  EXPECT_EQ(events_->GetNotifyFlags(&flags), S_OK);
  EXPECT_EQ(flags, AM_MEDIAEVENT_NONOTIFY);
  EXPECT_FALSE(Signalled()) << "what was queued is dropped";

  ASSERT_EQ(control_->Run(), S_OK);
  Complete(sink_);
  Complete(source_);
  EXPECT_FALSE(Signalled());
  EXPECT_EQ(Next(), kNone);
  LONG code = 0;
  EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK) << "completion is still known";
  EXPECT_EQ(code, EC_COMPLETE);

  ASSERT_EQ(events_->SetNotifyFlags(0), S_OK);
  ASSERT_EQ(eventSink_->Notify(kSomeEvent, 0, 0), S_OK);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(events_->SetNotifyWindow(0x1234, 0x8000, 0), S_OK);
}

TEST_F(GraphEventsTest, ASenderThatOutpacesTheApplicationLosesItsOldestEvents) {
  constexpr LONG kQueueBound = 1024;
  constexpr LONG kSent = kQueueBound + 100;
  for (LONG at = 0; at < kSent; ++at) {
    ASSERT_EQ(eventSink_->Notify(kSomeEvent, at, 0), S_OK);
  }
  for (LONG at = kSent - kQueueBound; at < kSent; ++at) {
    ASSERT_EQ(Next(), (Event{kSomeEvent, at, 0}));
  }
  EXPECT_EQ(Next(), kNone);
  EXPECT_FALSE(Signalled());
}

}  // namespace
