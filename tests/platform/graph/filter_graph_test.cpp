// The graph manager's membership, connections, state changes, clock and
// lifetime, through CoCreateInstance and the published interfaces.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform.h"
#include "standin_hooks.h"
#include "tests/platform/graph/graph_fixture.h"
#include "tests/support/fake_clock.h"

namespace {

using Calls = std::vector<std::string>;

// 100'000 units is 10 ms. A run given no start time starts at the clock's time plus this lead.
constexpr REFERENCE_TIME kRunLead = 100'000;  // 10 ms

TEST_F(GraphTest, OneObjectAnswersEveryInterface) {
  const IID* interfaces[] = {&IID_IFilterGraph, &IID_IMediaControl, &IID_IDispatch, &IID_IMediaFilter,
                             &IID_IPersist,     &IID_IMediaEventSink, &IID_IMediaEvent, &IID_IMediaEventEx};
  // Every interface must lead back to this one IUnknown pointer, the object's identity.
  IUnknown* identity = nullptr;
  ASSERT_EQ(graph_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  for (const IID* iid : interfaces) {
    IUnknown* answer = nullptr;
    ASSERT_EQ(graph_->QueryInterface(*iid, reinterpret_cast<void**>(&answer)), S_OK);
    IUnknown* back = nullptr;
    ASSERT_EQ(answer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    EXPECT_EQ(back, identity);
    back->Release();
    answer->Release();
  }
  identity->Release();
  CLSID classId{};
  EXPECT_EQ(mediaFilter_->GetClassID(&classId), S_OK);
  EXPECT_EQ(classId, CLSID_FilterGraph);
  // Set to 7 so that the 0 afterwards shows the call wrote it.
  UINT typeInfos = 7;
  EXPECT_EQ(control_->GetTypeInfoCount(&typeInfos), S_OK);
  EXPECT_EQ(typeInfos, 0u);

  void* out = nullptr;
  // Passing an outer unknown asks for aggregation, which the graph refuses.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, graph_, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
}

// --- Membership ---

TEST_F(GraphTest, AddFilterJoinsUnderAUniqueName) {
  TestFilter fourth{"Fourth", &log_};
  // The long name fits as it is. The check below expects the five characters of " 0001" not to fit
  // after it.
  const std::u16string longName(MAX_FILTER_NAME - 5, u'x');
  struct Step {
    TestFilter* filter;
    const char16_t* name;
    HRESULT result;
    std::u16string joined;
  };
  // Traced in order: source takes "Sink"; middle, given no name, gets "0001"; sink asks for
  // "Sink", finds it taken, gets "Sink 0001" and VFW_S_DUPLICATE_NAME; source, added a second
  // time, is refused and keeps "Sink".
  const Step steps[] = {
      {&source_, u"Sink", S_OK, u"Sink"},
      {&middle_, nullptr, S_OK, u"0001"},
      {&sink_, u"Sink", VFW_S_DUPLICATE_NAME, u"Sink 0001"},
      {&source_, u"Other", E_INVALIDARG, u"Sink"},  // already in the graph
      {&fourth, longName.c_str(), S_OK, longName},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(graph_->AddFilter(step.filter, step.name), step.result);
    EXPECT_EQ(step.filter->joinedName, step.joined);
  }
  // No numbered name fits after the long one.
  TestFilter fifth{"Fifth", &log_};
  EXPECT_EQ(graph_->AddFilter(&fifth, longName.c_str()), VFW_E_DUPLICATE_NAME);
  // A refused filter holds no reference from the graph and never learns of the graph.
  EXPECT_EQ(fifth.References(), 0u);
  EXPECT_EQ(fifth.graph, nullptr);

  IBaseFilter* found = nullptr;
  EXPECT_EQ(graph_->FindFilterByName(u"Sink 0001", &found), S_OK);
  EXPECT_EQ(found, &sink_);
  // FindFilterByName adds a reference, which the test gives back. A failed lookup writes null.
  found->Release();
  EXPECT_EQ(graph_->FindFilterByName(u"Sink 0002", &found), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(source_.graph, static_cast<IFilterGraph*>(graph_));

  ReleaseGraph();
  // The graph's last release also lets go of a filter that was added under a long name.
  EXPECT_EQ(fourth.References(), 0u);
  EXPECT_EQ(fourth.graph, nullptr);
}

TEST_F(GraphTest, AFilterThatRefusesToJoinIsNotAdded) {
  // The filter refuses to join. The graph answers with that same code and keeps no reference or
  // name.
  sink_.joinResult = E_UNEXPECTED;
  EXPECT_EQ(graph_->AddFilter(&sink_, u"Sink"), E_UNEXPECTED);
  EXPECT_EQ(sink_.References(), 0u);
  EXPECT_TRUE(FilterNames().empty());
  EXPECT_EQ(graph_->AddFilter(nullptr, u"None"), E_POINTER);
}

TEST_F(GraphTest, EnumFiltersListsASnapshot) {
  ASSERT_EQ(graph_->AddFilter(&source_, u"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(&sink_, u"Sink"), S_OK);
  // The enumerator copies the list when it is made, so middle, added after it, is never listed.
  IEnumFilters* list = nullptr;
  ASSERT_EQ(graph_->EnumFilters(&list), S_OK);
  ASSERT_EQ(graph_->AddFilter(&middle_, u"Middle"), S_OK);  // after the snapshot

  IBaseFilter* filters[3] = {};
  ULONG fetched = 9;
  // Asking for more than one filter needs a place to report the count fetched.
  EXPECT_EQ(list->Next(2, filters, nullptr), E_INVALIDARG);
  // Asked for 3 with only 2 listed, Next returns the 2 and answers S_FALSE.
  EXPECT_EQ(list->Next(3, filters, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(filters[0], &source_);
  EXPECT_EQ(filters[1], &sink_);
  filters[0]->Release();
  filters[1]->Release();

  EXPECT_EQ(list->Reset(), S_OK);
  EXPECT_EQ(list->Skip(1), S_OK);
  IEnumFilters* copy = nullptr;
  // The clone starts at the original's position, after the first filter. The original then runs
  // off its end.
  ASSERT_EQ(list->Clone(&copy), S_OK);
  EXPECT_EQ(list->Skip(2), S_FALSE);
  EXPECT_EQ(list->Next(1, filters, nullptr), S_FALSE);
  ASSERT_EQ(copy->Next(1, filters, nullptr), S_OK);  // the clone kept its place
  EXPECT_EQ(filters[0], &sink_);
  filters[0]->Release();
  copy->Release();
  list->Release();
  EXPECT_EQ(FilterNames(), (std::vector<std::u16string>{u"Source", u"Sink", u"Middle"}));
}

TEST_F(GraphTest, RemoveFilterNeedsTheGraphStoppedAndLetsTheFilterGo) {
  BuildChain();
  ASSERT_EQ(control_->Run(), S_OK);
  // Removal is refused while the graph runs.
  EXPECT_EQ(graph_->RemoveFilter(&sink_), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control_->Stop(), S_OK);
  // Empties the log so that only the calls made by the removal are compared.
  log_.Take();

  // Removal disconnects the filter's pins at both ends, tells the filter it left, takes back its
  // clock and drops the graph's reference to it.
  EXPECT_EQ(graph_->RemoveFilter(&sink_), S_OK);
  EXPECT_EQ(source_.Pin(0).Peer(), nullptr) << "both ends are disconnected";
  EXPECT_EQ(sink_.Pin(0).Peer(), nullptr);
  EXPECT_EQ(log_.Take(), (Calls{"Sink.Leave"}));
  EXPECT_EQ(sink_.graph, nullptr);
  EXPECT_EQ(sink_.Clock(), nullptr);
  EXPECT_EQ(sink_.References(), 0u);
  EXPECT_EQ(graph_->RemoveFilter(&sink_), VFW_E_NOT_FOUND);
  EXPECT_EQ(FilterNames(), (std::vector<std::u16string>{u"Source"}));
}

// --- Connections ---

TEST_F(GraphTest, ConnectDirectChecksThePinsBeforeConnecting) {
  source_.AddPin(PINDIR_OUTPUT);
  sink_.AddPin(PINDIR_INPUT);
  TestPin& deaf = middle_.AddPin(PINDIR_INPUT);
  deaf.major = MEDIASUBTYPE_PCM;  // takes no audio
  ASSERT_EQ(graph_->AddFilter(&source_, u"Source"), S_OK);
  ASSERT_EQ(graph_->AddFilter(&middle_, u"Middle"), S_OK);

  struct Case {
    const char* name;
    IPin* output;
    IPin* input;
    HRESULT result;
  };
  // Only source and middle are in the graph so far, so sink's pin is the one outside it. After
  // each case, source's pin must still be unconnected.
  const Case cases[] = {
      {"filter outside the graph", &source_.Pin(0), &sink_.Pin(0), VFW_E_NOT_FOUND},
      {"pins reversed", &deaf, &source_.Pin(0), VFW_E_INVALID_DIRECTION},
      {"type refused", &source_.Pin(0), &deaf, VFW_E_TYPE_NOT_ACCEPTED},
      {"no pin", nullptr, &deaf, E_POINTER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(graph_->ConnectDirect(c.output, c.input, nullptr), c.result) << c.name;
    EXPECT_EQ(source_.Pin(0).Peer(), nullptr) << c.name;
  }

  ASSERT_EQ(graph_->AddFilter(&sink_, u"Sink"), S_OK);
  ASSERT_EQ(control_->Pause(), S_OK);
  // A paused graph refuses new connections, just as a running one refuses removal.
  EXPECT_EQ(graph_->Connect(&source_.Pin(0), &sink_.Pin(0)), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(graph_->Connect(&source_.Pin(0), &sink_.Pin(0)), S_OK);
  EXPECT_EQ(source_.Pin(0).Peer(), &sink_.Pin(0));
  EXPECT_EQ(sink_.Pin(0).Peer(), &source_.Pin(0));
  // Disconnect works on one pin at a time. Once sink's end is cleared, source's end is still
  // disconnected separately.
  EXPECT_EQ(graph_->Disconnect(&sink_.Pin(0)), S_OK);
  EXPECT_EQ(sink_.Pin(0).Peer(), nullptr);
  EXPECT_EQ(graph_->Disconnect(&source_.Pin(0)), S_OK);
}

// --- State changes ---

// source -> middle -> sink, added sources first so that the order of the
// calls is the graph's own.
class StateOrderTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    source_.AddPin(PINDIR_OUTPUT);
    middle_.AddPin(PINDIR_INPUT);
    middle_.AddPin(PINDIR_OUTPUT);
    sink_.AddPin(PINDIR_INPUT);
    for (TestFilter* filter : {&source_, &middle_, &sink_}) {
      // Filters are added source first with no names. Below, the downstream link is connected
      // first, so neither the order of adding nor the order of connecting is sink-first.
      ASSERT_EQ(graph_->AddFilter(filter, nullptr), S_OK);
    }
    ASSERT_EQ(graph_->Connect(&middle_.Pin(1), &sink_.Pin(0)), S_OK);
    ASSERT_EQ(graph_->Connect(&source_.Pin(0), &middle_.Pin(0)), S_OK);
    // Throws away the calls made during setup.
    log_.Take();
  }
};

TEST_F(StateOrderTest, ChangesReachRenderersFirstAndSourcesLast) {
  ASSERT_EQ(control_->Run(), S_OK);
  // From stopped, Run pauses every filter, sink to source, before running any of them.
  EXPECT_EQ(log_.Take(), (Calls{"Sink.Pause", "Middle.Pause", "Source.Pause", "Sink.Run", "Middle.Run", "Source.Run"}));
  ASSERT_EQ(control_->Pause(), S_OK);
  EXPECT_EQ(log_.Take(), (Calls{"Sink.Pause", "Middle.Pause", "Source.Pause"}));
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(log_.Take(), (Calls{"Sink.Stop", "Middle.Stop", "Source.Stop"}));
}

TEST_F(StateOrderTest, StopWhenReadyCuesAndStops) {
  // From stopped, StopWhenReady pauses every filter and then stops it, and the graph ends up
  // stopped.
  ASSERT_EQ(control_->StopWhenReady(), S_OK);
  EXPECT_EQ(log_.Take(), (Calls{"Sink.Pause", "Middle.Pause", "Source.Pause", "Sink.Stop", "Middle.Stop", "Source.Stop"}));
  OAFilterState state = -1;
  EXPECT_EQ(control_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(StateOrderTest, EveryFilterGetsTheChangeAndTheFirstFailureIsAnswered) {
  middle_.stateResult = E_FAIL;
  source_.stateResult = E_UNEXPECTED;
  // Middle fails first in sink-to-source order, so the graph answers with its E_FAIL rather than
  // source's E_UNEXPECTED. Source still gets the call.
  EXPECT_EQ(control_->Pause(), E_FAIL);
  EXPECT_EQ(log_.Take(), (Calls{"Sink.Pause", "Middle.Pause", "Source.Pause"}));
  OAFilterState state = -1;
  EXPECT_EQ(control_->GetState(0, &state), S_OK);
  // The graph records the state it was asked for even though some filters failed.
  EXPECT_EQ(state, State_Paused);
  EXPECT_EQ(control_->Run(), E_FAIL);
  EXPECT_EQ(control_->Stop(), E_FAIL);
  // Each later change again reaches every filter and answers with middle's failure. In the end
  // every filter is stopped.
  EXPECT_EQ(log_.Take(), (Calls{"Sink.Run", "Middle.Run", "Source.Run", "Sink.Stop", "Middle.Stop", "Source.Stop"}));
  for (TestFilter* filter : {&source_, &middle_, &sink_}) {
    EXPECT_EQ(filter->state, State_Stopped);
  }
}

TEST_F(StateOrderTest, GetStatePassesOnWhatTheFiltersAnswer) {
  struct Case {
    HRESULT sinkAnswer;
    HRESULT sourceAnswer;
    HRESULT graphAnswer;
  };
  // Intermediate wins over cannot-cue when both come up, and an error is passed on as it is. The
  // reported state stays paused in every case.
  const Case cases[] = {
      {S_OK, S_OK, S_OK},
      {VFW_S_STATE_INTERMEDIATE, S_OK, VFW_S_STATE_INTERMEDIATE},
      {S_OK, VFW_S_CANT_CUE, VFW_S_CANT_CUE},
      {VFW_S_STATE_INTERMEDIATE, VFW_S_CANT_CUE, VFW_S_STATE_INTERMEDIATE},
      {E_UNEXPECTED, S_OK, E_UNEXPECTED},
  };
  ASSERT_EQ(control_->Pause(), S_OK);
  for (const Case& c : cases) {
    sink_.getStateResult = c.sinkAnswer;
    source_.getStateResult = c.sourceAnswer;
    OAFilterState state = -1;
    // -1 asks for an unbounded wait. The IMediaFilter call below uses 10 ms; both must give the
    // same answer.
    EXPECT_EQ(control_->GetState(-1, &state), c.graphAnswer);
    EXPECT_EQ(state, State_Paused);
    FILTER_STATE filterState = State_Running;
    EXPECT_EQ(mediaFilter_->GetState(10, &filterState), c.graphAnswer);
    EXPECT_EQ(filterState, State_Paused);
  }
  EXPECT_EQ(control_->GetState(0, nullptr), E_POINTER);
}

// --- Time and clock ---

TEST_F(GraphTest, RunStartsAheadOfTheClockAndGoesOnWhereItPaused) {
  BuildChain();
  FakeClock clock;
  ASSERT_EQ(mediaFilter_->SetSyncSource(&clock), S_OK);
  EXPECT_EQ(sink_.Clock(), &clock);

  clock.now = 1'000'000;
  ASSERT_EQ(control_->Run(), S_OK);
  // The clock reads 1'000'000, so the start is 1'000'000 + 100'000 = 1'100'000. Every filter gets
  // the same start.
  EXPECT_EQ(sink_.runStart, 1'000'000 + kRunLead);
  EXPECT_EQ(source_.runStart, sink_.runStart);

  clock.now = 1'500'000;  // 400'000 units of stream played
  ASSERT_EQ(control_->Pause(), S_OK);
  clock.now = 9'000'000;
  ASSERT_EQ(control_->Run(), S_OK);
  // 1'500'000 - 1'100'000 = 400'000 units were played, so the new start is 9'000'000 - 400'000 +
  // 100'000 = 8'700'000.
  EXPECT_EQ(sink_.runStart, 9'000'000 - 400'000 + kRunLead);

  ASSERT_EQ(control_->Stop(), S_OK);  // a stop starts the stream again at 0
  ASSERT_EQ(control_->Run(), S_OK);
  // After a stop, no stream time is carried over, so the start is 9'000'000 + 100'000.
  EXPECT_EQ(sink_.runStart, 9'000'000 + kRunLead);
  ASSERT_EQ(control_->Stop(), S_OK);

  ASSERT_EQ(mediaFilter_->Run(42), S_OK);  // the application's own start time
  EXPECT_EQ(sink_.runStart, 42);
  // The clock cannot be changed while running.
  EXPECT_EQ(mediaFilter_->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
  ReleaseGraph();
  // The graph's last release gives back its reference to the clock.
  EXPECT_EQ(clock.References(), 0u);
}

TEST_F(GraphTest, FirstRunChoosesTheSystemClockWhenNoFilterGivesOne) {
  BuildChain();
  IReferenceClock* clock = nullptr;
  // Asking before the first run succeeds but returns no clock.
  ASSERT_EQ(mediaFilter_->GetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock, nullptr) << "no clock before the first run";

  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_EQ(mediaFilter_->GetSyncSource(&clock), S_OK);
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(sink_.Clock(), clock);
  EXPECT_EQ(source_.Clock(), clock);
  REFERENCE_TIME now = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&now)));
  EXPECT_LE(sink_.runStart, now + kRunLead);
  // The start must fall within one second (10'000'000 units) below the chosen clock's time plus
  // the lead.
  EXPECT_GT(sink_.runStart, now + kRunLead - 10'000'000) << "the start comes from this clock's time";

  ASSERT_EQ(control_->Stop(), S_OK);
  ASSERT_EQ(control_->Run(), S_OK);
  EXPECT_EQ(sink_.Clock(), clock) << "chosen once";
  // Gives back the reference that GetSyncSource added.
  clock->Release();
}

TEST_F(GraphTest, FirstPauseChoosesARenderersClockBeforeAnyOther) {
  FakeClock middleClock;
  FakeClock sinkClock;
  // Middle offers a clock and was added before the chain. Sink, which has only an input pin, is
  // still preferred.
  middle_.AddPin(PINDIR_OUTPUT);  // unconnected, added first: it would come first
  middle_.ownClock = &middleClock;
  ASSERT_EQ(graph_->AddFilter(&middle_, u"Middle"), S_OK);
  BuildChain();
  sink_.ownClock = &sinkClock;
  ASSERT_EQ(control_->Pause(), S_OK);
  EXPECT_EQ(source_.Clock(), &sinkClock);
  EXPECT_EQ(middle_.Clock(), &sinkClock);

  // The clock goes with its filter; the next run chooses again.
  ASSERT_EQ(control_->Stop(), S_OK);
  // Removing the filter that owns the graph's clock takes the clock off every filter and drops
  // every reference to it.
  ASSERT_EQ(graph_->RemoveFilter(&sink_), S_OK);
  EXPECT_EQ(source_.Clock(), nullptr);
  EXPECT_EQ(sinkClock.References(), 0u);
  ASSERT_EQ(control_->Pause(), S_OK);
  // The next pause chooses again and finds middle's clock.
  EXPECT_EQ(source_.Clock(), &middleClock);
  ReleaseGraph();
  EXPECT_EQ(middleClock.References(), 0u);
}

TEST_F(GraphTest, NoClockSetByTheApplicationIsKept) {
  BuildChain();
  // Choosing no clock on purpose is kept through the run, even though sink offers a clock.
  ASSERT_EQ(mediaFilter_->SetSyncSource(nullptr), S_OK);
  FakeClock sinkClock;
  sink_.ownClock = &sinkClock;
  ASSERT_EQ(control_->Run(), S_OK);
  // Set to 0x1 so that the null afterwards shows the call wrote it.
  IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(0x1);
  ASSERT_EQ(mediaFilter_->GetSyncSource(&clock), S_OK);
  EXPECT_EQ(clock, nullptr);
  EXPECT_EQ(sink_.Clock(), nullptr);
  EXPECT_EQ(sink_.runStart, 0) << "without a clock there is no time to start at";
  ASSERT_EQ(control_->Stop(), S_OK);

  // Restoring the default makes the graph choose at once, picking sink's clock.
  ASSERT_EQ(graph_->SetDefaultSyncSource(), S_OK);  // back to the graph's choice
  EXPECT_EQ(sink_.Clock(), &sinkClock);
  ReleaseGraph();
  EXPECT_EQ(sinkClock.References(), 0u);
}

// --- Lifetime ---

TEST_F(GraphTest, LastReleaseStopsDisconnectsAndLetsEveryFilterGo) {
  BuildChain();
  ASSERT_EQ(control_->Run(), S_OK);
  log_.Take();
  ReleaseGraph();
  // The last release stops the filters sink first, then lets them leave in the order they were
  // added, after disconnecting them and taking back the clock.
  EXPECT_EQ(log_.Take(), (Calls{"Sink.Stop", "Source.Stop", "Source.Leave", "Sink.Leave"}));
  EXPECT_EQ(source_.Pin(0).Peer(), nullptr);
  EXPECT_EQ(sink_.Pin(0).Peer(), nullptr);
  EXPECT_EQ(source_.Clock(), nullptr);
  EXPECT_EQ(sink_.graph, nullptr);
  // TearDown checks that no reference is left on the filters and pins.
}

// Each step that can run out of memory answers E_OUTOFMEMORY and leaves
// nothing behind, whichever allocation fails.
TEST(GraphAllocation, EveryFailureIsAnsweredAndLeavesNothingBehind) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  int failures = 0;
  // Fails the nth allocation, counting from 1. Each round builds fresh filters, so references left
  // over from one round cannot hide in the next.
  for (LONG nth = 1; nth < 100; ++nth) {
    CallLog log;
    TestFilter source{"Source", &log};
    TestFilter sink{"Sink", &log};
    source.AddPin(PINDIR_OUTPUT);
    sink.AddPin(PINDIR_INPUT);
    StandinFailNthAllocation(nth);
    IGraphBuilder* graph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void**>(&graph));
    if (SUCCEEDED(hr)) {
      IMediaControl* control = nullptr;
      IEnumFilters* list = nullptr;
      ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
      const std::function<HRESULT()> steps[] = {
          [&] { return graph->AddFilter(&source, u"Source"); },
          [&] { return graph->AddFilter(&sink, u"Sink"); },
          [&] { return graph->Connect(&source.Pin(0), &sink.Pin(0)); },
          [&] { return control->Run(); },
          [&] { return graph->EnumFilters(&list); },
      };
      // Index of control->Run() in steps.
      const std::size_t run = 3;
      std::size_t at = 0;
      // The loop stops after the first failing step. at has already been advanced past that step,
      // so at - 1 is its index.
      for (; at < std::size(steps) && SUCCEEDED(hr); ++at) {
        hr = steps[at]();
      }
      // If Run fails (at is 4, so at - 1 is 3), no filter may have been moved out of the stopped
      // state.
      if (FAILED(hr) && at - 1 == run) {
        EXPECT_EQ(source.state, State_Stopped) << "a run without its clock changes no filter";
      }
      if (list != nullptr) {
        list->Release();
      }
      control->Release();
      EXPECT_EQ(graph->Release(), 0u);
    }
    StandinFailNthAllocation(0);
    // Whichever allocation fails, the only failure allowed is E_OUTOFMEMORY.
    EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr << " at allocation " << nth;
    EXPECT_EQ(source.References() + sink.References(), 0u) << "allocation " << nth;
    EXPECT_EQ(source.Pin(0).References() + sink.Pin(0).References(), 0u) << "allocation " << nth;
    // The first round in which nothing fails means nth is past the last allocation of the
    // sequence.
    if (hr == S_OK) {
      break;  // every allocation of the sequence has been failed once
    }
    ++failures;
  }
  EXPECT_GE(failures, 4) << "graph, type block, clock and enumerator each fail once";

  void* graph = reinterpret_cast<void*>(0x1);
  // Failing the first event creation makes graph creation fail as a whole. The out pointer, set to
  // 0x1 first, must come back null.
  StandinFailNthEventCreation(1);  // the event queue's handle
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &graph),
            E_OUTOFMEMORY);
  StandinFailNthEventCreation(0);
  EXPECT_EQ(graph, nullptr);
  CoUninitialize();
}

}  // namespace
