// The filter graph manager (CLSID_FilterGraph) as the module and its
// applications use it: the interfaces it answers, its states, the filters it
// holds, the events it queues for the application, and the order and times
// of the state changes it passes to its filters, with the clock it picks.
#include <algorithm>
#include <chrono>
#include <vector>

#include "graph_support.h"

namespace conformance {

namespace {

// EC_USER: event codes from here on are the application's own, which the
// graph passes on as they are.
constexpr LONG kApplicationEvent = 0x8000;

constexpr REFERENCE_TIME kMillisecond = 10000;

// Every filter that EnumFilters lists.
std::vector<Held<IBaseFilter>> ListedFilters(IGraphBuilder* builder) {
  std::vector<Held<IBaseFilter>> listed;
  Held<IEnumFilters> filters;
  if (FAILED(builder->EnumFilters(filters.out()))) {
    return listed;
  }
  for (;;) {
    Held<IBaseFilter> next;
    ULONG fetched = 0;
    if (filters->Next(1, next.out(), &fetched) != S_OK || fetched != 1) {
      return listed;
    }
    listed.emplace_back();
    listed.back().TakeFrom(next);
  }
}

bool Listed(const std::vector<Held<IBaseFilter>>& listed, IBaseFilter* filter) {
  return std::any_of(listed.begin(), listed.end(),
                     [&](const Held<IBaseFilter>& each) { return SameObject(each.get(), filter); });
}

// One event from the queue, waiting at most `milliseconds`.
struct Event {
  HRESULT answer = E_FAIL;
  LONG code = 0;
  LONG_PTR first = 0;
  LONG_PTR second = 0;
};

Event TakeEvent(IMediaEventEx* events, LONG milliseconds) {
  Event event;
  event.answer = events->GetEvent(&event.code, &event.first, &event.second, milliseconds);
  if (event.answer == S_OK) {
    events->FreeEventParams(event.code, event.first, event.second);
  }
  return event;
}

bool Signalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

void CheckInterfaces(Report& report) {
  Group group(report, "graph");
  Held<IUnknown> graph;
  if (!Create(report, kFilterGraph, IID_IUnknown, graph)) {
    return;
  }
  const struct {
    const char* name;
    const IID* iid;
  } kInterfaces[] = {
      {"IGraphBuilder", &IID_IGraphBuilder},     {"IFilterGraph", &IID_IFilterGraph},
      {"IMediaControl", &IID_IMediaControl},     {"IMediaFilter", &IID_IMediaFilter},
      {"IMediaEventSink", &IID_IMediaEventSink}, {"IMediaEvent", &IID_IMediaEvent},
      {"IMediaEventEx", &IID_IMediaEventEx},
  };
  for (const auto& each : kInterfaces) {
    Held<IUnknown> answered;
    group.Equal(std::string("answers ") + each.name, graph->QueryInterface(*each.iid, answered.outVoid()), S_OK);
  }
}

void CheckEmptyGraphStates(Report& report) {
  Group group(report, "empty graph");
  Graph graph;
  if (!MakeGraph(report, graph)) {
    return;
  }
  HRESULT answer = E_FAIL;
  OAFilterState state = GraphState(graph, &answer);
  group.Equal("GetState of a new graph", answer, S_OK);
  group.Equal("... is stopped", state, State_Stopped);
  // With no filter to wait for, each change is complete at once.
  const struct {
    const char* name;
    HRESULT (*change)(IMediaControl*);
    OAFilterState state;
  } kChanges[] = {
      {"Pause", [](IMediaControl* control) { return control->Pause(); }, State_Paused},
      {"Run", [](IMediaControl* control) { return control->Run(); }, State_Running},
      {"Pause from running", [](IMediaControl* control) { return control->Pause(); }, State_Paused},
      {"Stop", [](IMediaControl* control) { return control->Stop(); }, State_Stopped},
      {"Run from stopped", [](IMediaControl* control) { return control->Run(); }, State_Running},
      {"Stop from running", [](IMediaControl* control) { return control->Stop(); }, State_Stopped},
  };
  for (const auto& change : kChanges) {
    group.Equal(change.name, change.change(graph.control.get()), S_OK);
    state = GraphState(graph, &answer);
    group.Check(std::string(change.name) + ", then GetState", answer == S_OK && state == change.state,
                "answered " + Shown(answer) + ", state " + Shown(state));
  }
}

void CheckFilters(Report& report) {
  Group group(report, "graph filters");
  Graph graph;
  if (!MakeGraph(report, graph)) {
    return;
  }
  IGraphBuilder* builder = graph.builder.get();
  Held<TestSource> first(TestSource::Create());
  Held<TestSource> second(TestSource::Create());
  Held<TestSource> unnamed(TestSource::Create());

  group.Equal("AddFilter", builder->AddFilter(first.get(), OLESTR("Source")), S_OK);
  group.Check("... calls JoinFilterGraph with the graph", SameObject(first->JoinedGraph(), builder));
  group.Check("... and the name", first->JoinedName() == OLESTR("Source"), Narrow(first->JoinedName()));

  Held<IBaseFilter> found;
  group.Equal("FindFilterByName", builder->FindFilterByName(OLESTR("Source"), found.out()), S_OK);
  group.Check("... finds the filter of that name", SameObject(found.get(), first.get()));
  group.Equal("FindFilterByName of a name not in the graph", builder->FindFilterByName(OLESTR("Nobody"), found.out()),
              VFW_E_NOT_FOUND);

  // The platform adds a second filter of a name in use under a name of its
  // own making.
  group.Equal("AddFilter with a name in use", builder->AddFilter(second.get(), OLESTR("Source")),
              VFW_S_DUPLICATE_NAME);
  const WideText secondName = second->JoinedName();
  group.Check("... joins under another name", !secondName.empty() && secondName != OLESTR("Source"),
              Narrow(secondName));
  group.Equal("FindFilterByName of that name", builder->FindFilterByName(secondName.c_str(), found.out()), S_OK);
  group.Check("... finds the second filter", SameObject(found.get(), second.get()));
  group.Equal("AddFilter without a name", builder->AddFilter(unnamed.get(), nullptr), S_OK);
  group.Check("... joins under a name of the graph's making", !unnamed->JoinedName().empty());

  std::vector<Held<IBaseFilter>> listed = ListedFilters(builder);
  group.Check("EnumFilters lists each filter once",
              listed.size() == 3 && Listed(listed, first.get()) && Listed(listed, second.get()) &&
                  Listed(listed, unnamed.get()),
              std::to_string(listed.size()) + " listed");
  listed.clear();

  group.Equal("RemoveFilter", builder->RemoveFilter(second.get()), S_OK);
  group.Check("... calls JoinFilterGraph with none", second->JoinedGraph() == nullptr);
  group.Equal("... FindFilterByName then", builder->FindFilterByName(secondName.c_str(), found.out()),
              VFW_E_NOT_FOUND);
  listed = ListedFilters(builder);
  group.Check("... EnumFilters then", listed.size() == 2 && !Listed(listed, second.get()),
              std::to_string(listed.size()) + " listed");
  listed.clear();

  // Removing a connected filter breaks its connections, on both sides.
  Held<IBaseFilter> renderer;
  if (!Create(report, kNullRenderer, IID_IBaseFilter, renderer)) {
    return;
  }
  Graph connected;
  MakeGraph(report, connected);
  Held<TestSource> source(TestSource::Create());
  group.Equal("connecting the test source to the null renderer", AddAndConnect(connected, source.get(), renderer.get()),
              S_OK);
  group.Equal("RemoveFilter of a connected renderer", connected.builder->RemoveFilter(renderer.get()), S_OK);
  Held<IPin> peer;
  group.Equal("... disconnects the pin upstream", source->OutputPin()->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
  Held<IPin> input;
  FirstPin(renderer.get(), input);
  group.Check("... and the renderer's pin",
              input.get() != nullptr && input->ConnectedTo(peer.out()) == VFW_E_NOT_CONNECTED);
}

void CheckEventQueue(Report& report) {
  Group group(report, "graph events");
  Graph graph;
  if (!MakeGraph(report, graph)) {
    return;
  }
  IMediaEventEx* events = graph.events.get();
  OAEVENT handleValue = 0;
  group.Equal("GetEventHandle", events->GetEventHandle(&handleValue), S_OK);
  const HANDLE handle = reinterpret_cast<HANDLE>(handleValue);
  group.Check("... gives a handle", handle != nullptr);
  if (handle == nullptr) {
    return;
  }
  group.Check("the handle is clear while no event waits", !Signalled(handle));
  group.Equal("GetEvent on an empty queue, no wait", TakeEvent(events, 0).answer, E_ABORT);
  const auto start = std::chrono::steady_clock::now();
  group.Equal("GetEvent on an empty queue, 100 ms", TakeEvent(events, 100).answer, E_ABORT);
  const long long waited = MillisecondsSince(start);
  group.Check("... waits about 100 ms", waited >= 80 && waited < 2000, std::to_string(waited) + " ms");

  // A filter's streaming failure reaches the application with its code.
  const HRESULT failure = VFW_E_RUNTIME_ERROR;
  group.Equal("Notify of EC_ERRORABORT", graph.sink->Notify(EC_ERRORABORT, failure, 0), S_OK);
  group.Check("... sets the handle", Signalled(handle));
  Event event = TakeEvent(events, 0);
  group.Check("... reaches GetEvent with its code",
              event.answer == S_OK && event.code == EC_ERRORABORT && event.first == failure && event.second == 0,
              "answered " + Shown(event.answer) + ", event " + Shown(event.code) + " (" + Shown(event.first) + ", " +
                  Shown(event.second) + ")");
  // Wine clears the handle only when a GetEvent finds the queue empty, so
  // it stays set after the last event has been taken.
  group.WineDeparts("... and the handle is clear once it is taken", !Signalled(handle));
  TakeEvent(events, 0);

  // Events come out in the order they went in; the handle stays set while
  // any waits.
  graph.sink->Notify(kApplicationEvent + 1, 11, 12);
  graph.sink->Notify(kApplicationEvent + 2, 21, 22);
  event = TakeEvent(events, 0);
  group.Check("the first of two events comes out first",
              event.answer == S_OK && event.code == kApplicationEvent + 1 && event.first == 11 && event.second == 12,
              "event " + Shown(event.code));
  group.Check("... the handle is still set", Signalled(handle));
  event = TakeEvent(events, 0);
  group.Check("... then the second", event.answer == S_OK && event.code == kApplicationEvent + 2 &&
                                         event.first == 21 && event.second == 22,
              "event " + Shown(event.code));
  group.WineDeparts("... then the handle is clear", !Signalled(handle));
  // Under Wine the handle still set would end the wait below at once.
  TakeEvent(events, 0);

  // A wait ends when an event comes.
  SideThread notifier([&]() -> DWORD {
    Sleep(100);
    graph.sink->Notify(kApplicationEvent + 3, 0, 0);
    return 0;
  });
  event = TakeEvent(events, 5000);
  group.Check("a waiting GetEvent takes an event sent meanwhile",
              event.answer == S_OK && event.code == kApplicationEvent + 3, "answered " + Shown(event.answer));
}

// Two test sources, each connected to a null renderer of its own, in one
// graph: two renderers whose end of stream the graph counts.
struct TwoStreams {
  Graph graph;
  Held<TestSource> sources[2];
  Held<IBaseFilter> renderers[2];

  bool Make(Report& report, Group& group) {
    if (!MakeGraph(report, graph)) {
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      if (!Create(report, kNullRenderer, IID_IBaseFilter, renderers[i])) {
        return false;
      }
      *sources[i].out() = TestSource::Create();
    }
    Held<IPin> inputs[2];
    HRESULT result = S_OK;
    const WCHAR* names[2][2] = {{OLESTR("Source 1"), OLESTR("Renderer 1")}, {OLESTR("Source 2"), OLESTR("Renderer 2")}};
    for (int i = 0; i < 2 && SUCCEEDED(result); ++i) {
      result = graph.builder->AddFilter(sources[i].get(), names[i][0]);
      if (SUCCEEDED(result)) {
        result = graph.builder->AddFilter(renderers[i].get(), names[i][1]);
      }
      if (SUCCEEDED(result)) {
        result = FirstPin(renderers[i].get(), inputs[i]);
      }
      if (SUCCEEDED(result)) {
        result = graph.builder->ConnectDirect(sources[i]->OutputPin(), inputs[i].get(), &PcmType());
      }
    }
    group.Equal("two test sources connected to two null renderers", result, S_OK);
    return SUCCEEDED(result);
  }

  // Runs the graph with a first sample in each renderer, so that none is
  // still waiting for one: Wine runs its filters only once every renderer
  // has completed its pause.
  void Run() {
    graph.control->Pause();
    {
      Delivery first(graph.control.get(), sources[0].get(), 0);
      Delivery second(graph.control.get(), sources[1].get(), 0);
      OAFilterState state = -1;
      graph.control->GetState(2000, &state);
      graph.control->Run();
    }
    DrainEvents(graph.events.get());
  }
};

void CheckCompletion(Report& report) {
  Group group(report, "graph completion");
  TwoStreams streams;
  if (!streams.Make(report, group)) {
    return;
  }
  IMediaEventEx* events = streams.graph.events.get();
  LONG code = -1;
  group.Equal("WaitForCompletion of a stopped graph", events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);

  streams.Run();
  code = -1;
  group.Equal("WaitForCompletion while streams go on, 100 ms", events->WaitForCompletion(100, &code), E_ABORT);
  group.Equal("... gives no event code", code, 0);

  // By default the graph passes EC_COMPLETE on once every renderer has sent it.
  streams.sources[0]->EndOfStream();
  group.Equal("no EC_COMPLETE while one renderer of two has completed", TakeEvent(events, 300).answer, E_ABORT);
  streams.sources[1]->EndOfStream();
  Event event = TakeEvent(events, 5000);
  group.Check("one EC_COMPLETE once both have", event.answer == S_OK && event.code == EC_COMPLETE,
              "answered " + Shown(event.answer) + ", event " + Shown(event.code));
  group.Equal("... with S_OK", event.first, S_OK);
  group.Equal("... and no other event", TakeEvent(events, 200).answer, E_ABORT);
  // The event has been taken, yet the graph stays complete (as Wine has it;
  // the platform does not say).
  code = -1;
  group.Equal("WaitForCompletion once the streams are complete", events->WaitForCompletion(1000, &code), S_OK);
  group.Equal("... gives EC_COMPLETE", code, EC_COMPLETE);
  streams.graph.control->Stop();

  // Without the default handling each renderer's EC_COMPLETE is passed on
  // as it comes, naming the renderer.
  group.Equal("CancelDefaultHandling(EC_COMPLETE)", events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  streams.Run();
  streams.sources[0]->EndOfStream();
  std::vector<Event> passed;
  for (Event next = TakeEvent(events, 2000); next.answer == S_OK; next = TakeEvent(events, 200)) {
    passed.push_back(next);
  }
  // Wine holds it back until the other renderer has completed too.
  group.WineDeparts("... passes on a renderer's EC_COMPLETE as it comes",
                    passed.size() == 1 && passed[0].code == EC_COMPLETE &&
                        SameObject(reinterpret_cast<IUnknown*>(passed[0].second), streams.renderers[0].get()),
                    std::to_string(passed.size()) + " events");
  streams.sources[1]->EndOfStream();
  for (Event next = TakeEvent(events, 2000); next.answer == S_OK; next = TakeEvent(events, 200)) {
    passed.push_back(next);
  }
  const auto named = [&](IBaseFilter* renderer) {
    return std::count_if(passed.begin(), passed.end(), [&](const Event& each) {
      return each.code == EC_COMPLETE && SameObject(reinterpret_cast<IUnknown*>(each.second), renderer);
    });
  };
  group.Check("... each renderer's EC_COMPLETE, once, naming it",
              passed.size() == 2 && named(streams.renderers[0].get()) == 1 && named(streams.renderers[1].get()) == 1,
              std::to_string(passed.size()) + " events");
  streams.graph.control->Stop();
  group.Equal("RestoreDefaultHandling(EC_COMPLETE)", events->RestoreDefaultHandling(EC_COMPLETE), S_OK);

  // An abort sent while the graph pauses on its way to running, as a source
  // whose worker fails at once sends it; the streams then end. The abort
  // ends the wait (the documented answers include EC_ERRORABORT), though
  // EC_COMPLETE follows it. Wine answers EC_COMPLETE, as it does for an abort
  // sent while running.
  DrainEvents(events);
  streams.graph.control->Pause();
  streams.graph.sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  {
    Delivery first(streams.graph.control.get(), streams.sources[0].get(), 0);
    Delivery second(streams.graph.control.get(), streams.sources[1].get(), 0);
    OAFilterState state = -1;
    streams.graph.control->GetState(2000, &state);
    streams.graph.control->Run();
  }
  streams.sources[0]->EndOfStream();
  streams.sources[1]->EndOfStream();
  std::vector<LONG> queued;
  for (Event next = TakeEvent(events, 2000); next.answer == S_OK; next = TakeEvent(events, 200)) {
    queued.push_back(next.code);
  }
  group.Check("an abort sent while pausing is queued, then EC_COMPLETE",
              queued == std::vector<LONG>{EC_ERRORABORT, EC_COMPLETE}, std::to_string(queued.size()) + " events");
  code = -1;
  const HRESULT waited = events->WaitForCompletion(1000, &code);
  group.WineDeparts("... and WaitForCompletion gives EC_ERRORABORT", waited == S_OK && code == EC_ERRORABORT,
                    "answered " + Shown(waited) + ", code " + Shown(code));
  streams.graph.control->Stop();
}

// The last Run among the state changes (none: not clocked, no start).
StateChange LastRun(const std::vector<StateChange>& changes) {
  for (auto each = changes.rbegin(); each != changes.rend(); ++each) {
    if (each->to == State_Running) {
      return *each;
    }
  }
  return StateChange{};
}

// The state that a change reached the source in, and the one the renderer
// downstream was in by then.
std::string Order(const StateChange& change) {
  return "source asked for state " + Shown(static_cast<int>(change.to)) + ", renderer answered " +
         Shown(change.downstreamAnswer) + " in state " + Shown(static_cast<int>(change.downstreamState));
}

void CheckStateChanges(Report& report) {
  Group group(report, "graph state changes");
  Graph graph;
  Held<IBaseFilter> renderer;
  if (!MakeGraph(report, graph) || !Create(report, kNullRenderer, IID_IBaseFilter, renderer)) {
    return;
  }
  Held<TestSource> source(TestSource::Create());
  if (FAILED(AddAndConnect(graph, source.get(), renderer.get()))) {
    group.Check("connecting the test source to the null renderer", false);
    return;
  }

  // The graph changes the renderers' state first, then the filters upstream
  // of them, for every change: the renderer is in the new state by the time
  // the source is asked.
  const struct {
    const char* name;
    HRESULT (*change)(IMediaControl*);
    FILTER_STATE state;
  } kChanges[] = {
      {"Pause", [](IMediaControl* control) { return control->Pause(); }, State_Paused},
      {"Run", [](IMediaControl* control) { return control->Run(); }, State_Running},
      {"Pause from running", [](IMediaControl* control) { return control->Pause(); }, State_Paused},
      {"Stop", [](IMediaControl* control) { return control->Stop(); }, State_Stopped},
  };
  for (const auto& each : kChanges) {
    source->ForgetStateChanges();
    each.change(graph.control.get());
    std::vector<StateChange> changes = source->StateChanges();
    const bool one = changes.size() == 1 && changes[0].to == each.state;
    group.Check(std::string(each.name) + " reaches the source once", one, std::to_string(changes.size()) + " calls");
    if (one) {
      group.Check(std::string(each.name) + " reaches the renderer first", changes[0].downstreamState == each.state,
                  Order(changes[0]));
    }
  }

  // Run: a start time a little ahead of the clock's time, on the clock the
  // filters were given. The platform leaves the lead open; it is noted.
  // The renderer gets its first sample first, as Wine runs its filters only
  // once every renderer has completed its pause.
  graph.control->Pause();
  source->ForgetStateChanges();
  {
    Delivery first(graph.control.get(), source.get(), 0);
    OAFilterState state = -1;
    graph.control->GetState(2000, &state);
    graph.control->Run();
  }
  const StateChange firstRun = LastRun(source->StateChanges());
  if (!firstRun.clocked) {
    group.Check("Run gives the source a clock", false);
    graph.control->Stop();
    return;
  }
  const REFERENCE_TIME lead = firstRun.start - firstRun.clockTime;
  group.Check("Run's start time is ahead of the clock, by less than a second", lead >= 0 && lead < 10000000,
              InMilliseconds(lead));
  group.Note("Run's start time is ahead of the clock by", InMilliseconds(lead));

  // After a pause, running again continues stream time where it stopped:
  // the start moves on by the time spent paused (and at most a new lead),
  // not by the stream time already played, as a fresh start would.
  Sleep(static_cast<DWORD>(lead / 10000) + 500);
  source->ForgetStateChanges();
  graph.control->Pause();
  Sleep(300);
  graph.control->Run();
  const std::vector<StateChange> changes = source->StateChanges();
  graph.control->Stop();
  if (changes.size() != 2 || changes[1].to != State_Running) {
    group.Check("Pause and Run again reach the source", false, std::to_string(changes.size()) + " calls");
    return;
  }
  const REFERENCE_TIME played = changes[0].clockTime - firstRun.start;
  const REFERENCE_TIME paused = changes[1].clockTime - changes[0].clockTime;
  const REFERENCE_TIME moved = changes[1].start - firstRun.start;
  group.Check("Run after Pause continues stream time",
              moved >= paused - 50 * kMillisecond && moved <= paused + lead + 100 * kMillisecond,
              InMilliseconds(played) + " played, " + InMilliseconds(paused) + " paused, start moved " +
                  InMilliseconds(moved));
  group.Note("Run after Pause: the start moved on by",
             InMilliseconds(moved) + " after " + InMilliseconds(played) + " played and " + InMilliseconds(paused) +
                 " paused");

  // Run from stopped while the renderer waits for its first sample. The
  // platform does not say whether the filters' Run waits for it.
  source->ForgetStateChanges();
  const HRESULT ran = graph.control->Run();
  Sleep(500);
  const bool sourceRan = LastRun(source->StateChanges()).to == State_Running;
  graph.control->Stop();
  group.Note("Run from stopped, the renderer waiting for its first sample",
             "answered " + Shown(ran) + (sourceRan ? "; the source ran" : "; the source not run within 500 ms"));
}

void CheckClockChoice(Report& report) {
  Group group(report, "graph clock");
  Held<IReferenceClock> systemClock;
  if (!Create(report, kSystemClock, IID_IReferenceClock, systemClock)) {
    return;
  }

  // Without a renderer that offers a clock, the graph runs on a system clock.
  {
    Graph graph;
    Held<IBaseFilter> renderer;
    if (!MakeGraph(report, graph) || !Create(report, kNullRenderer, IID_IBaseFilter, renderer)) {
      return;
    }
    Held<TestSource> source(TestSource::Create());
    AddAndConnect(graph, source.get(), renderer.get());
    graph.control->Run();
    Held<IReferenceClock> clock;
    source->GetSyncSource(clock.out());
    Held<IReferenceClock> graphClock;
    graph.filter->GetSyncSource(graphClock.out());
    graph.control->Stop();
    group.Check("with the null renderer, the first Run gives the filters a clock", clock.get() != nullptr);
    group.Check("... the graph's", SameObject(clock.get(), graphClock.get()));
    if (clock.get() != nullptr) {
      const REFERENCE_TIME apart = ClockNow(clock.get()) - ClockNow(systemClock.get());
      group.Check("... which keeps the system clock's time", apart > -500000 && apart < 500000,
                  InMilliseconds(apart) + " apart");
    }
  }

  // A renderer that offers a clock gives the graph its clock. (Whether the
  // audio renderers offer one is their own check.)
  for (const RuntimeClass* which : {&kDSoundRender, &kAudioRender}) {
    Graph graph;
    Held<IBaseFilter> renderer;
    Held<IReferenceClock> offered;
    if (!MakeGraph(report, graph) || !Create(report, *which, IID_IBaseFilter, renderer) ||
        FAILED(renderer->QueryInterface(IID_IReferenceClock, offered.outVoid()))) {
      continue;
    }
    Held<TestSource> source(TestSource::Create());
    AddAndConnect(graph, source.get(), renderer.get());
    graph.control->Run();
    Held<IReferenceClock> clock;
    source->GetSyncSource(clock.out());
    graph.control->Stop();
    group.Check(std::string("with ") + which->name + ", the first Run gives the filters the renderer's clock",
                clock.get() != nullptr && SameObject(clock.get(), renderer.get()));
  }

  // SetSyncSource(NULL) leaves the filters without a clock, Run included.
  Graph graph;
  Held<IBaseFilter> renderer;
  if (!MakeGraph(report, graph) || !Create(report, kNullRenderer, IID_IBaseFilter, renderer)) {
    return;
  }
  Held<TestSource> source(TestSource::Create());
  AddAndConnect(graph, source.get(), renderer.get());
  source->SetSyncSource(systemClock.get());
  group.Equal("IMediaFilter::SetSyncSource(NULL)", graph.filter->SetSyncSource(nullptr), S_OK);
  Held<IReferenceClock> clock;
  source->GetSyncSource(clock.out());
  group.Check("... takes the filters' clock away", clock.get() == nullptr);
  source->ForgetStateChanges();
  graph.control->Run();
  source->GetSyncSource(clock.out());
  std::vector<StateChange> changes = source->StateChanges();
  graph.control->Stop();
  group.Check("... and Run gives them none", clock.get() == nullptr);
  Held<IReferenceClock> graphClock;
  graph.filter->GetSyncSource(graphClock.out());
  group.Check("... GetSyncSource gives none", graphClock.get() == nullptr);
  group.Note("Run's start time without a clock", std::to_string(LastRun(changes).start));
}

}  // namespace

void CheckGraphManager(Report& report) {
  CheckInterfaces(report);
  CheckEmptyGraphStates(report);
  CheckFilters(report);
  CheckEventQueue(report);
  CheckCompletion(report);
  CheckStateChanges(report);
  CheckClockChoice(report);
}

}  // namespace conformance
