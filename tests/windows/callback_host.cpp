// Callbacks that turn on their own graph, with vellora.dll loaded from beside
// this program and the platform's graph manager: a callback that stops its
// graph (the filter's own and ConfigAudioPlay's), alone and racing the
// application's own Stop 1,000 times; a callback that releases the last
// references to its graph and its filter. The graph manager must count no
// graph as stopped while the Vellora filter in it runs, and a later Run must
// stream. Ends by checking that the module can be unloaded, and unloading it.
#include <cstdio>
#include <cstring>

#include "tests/windows/feed_graph.h"
#include "tests/windows/host_support.h"

namespace {

FILTER_STATE FilterState(IBaseFilter* filter) {
  FILTER_STATE state = State_Running;
  filter->GetState(0, &state);
  return state;
}

OAFilterState GraphState(IMediaControl* control) {
  OAFilterState state = -1;
  control->GetState(0, &state);
  return state;
}

// Polls `condition` every millisecond for up to `milliseconds`.
template <class Condition>
bool WaitFor(Condition condition, DWORD milliseconds = 10000) {
  const DWORD began = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - began >= milliseconds) {
      return condition();
    }
    Sleep(1);
  }
  return true;
}

// What a callback does to its graph: stops it on the call numbered `StopAt`
// (0: never), or, armed for the race, meets the application on its next
// call and stops it at the same moment.
struct Turn {
  Turn() {
    for (HANDLE& event : Events) {
      event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
  }
  ~Turn() {
    for (HANDLE event : Events) {
      CloseHandle(event);
    }
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  void OnCall() {
    const LONG call = InterlockedIncrement(&Calls);
    if (InterlockedExchange(&Armed, 0) != 0) {
      SetEvent(Inside);
      WaitForSingleObject(Go, INFINITE);
      StopAnswer = Control->Stop();
      SetEvent(Stopped);
    } else if (call == StopAt) {
      StopAnswer = Control->Stop();
      SetEvent(Stopped);
    }
  }

  IMediaControl* volatile Control = nullptr;
  volatile LONG Calls = 0;
  volatile LONG StopAt = 0;
  volatile LONG Armed = 0;
  volatile HRESULT StopAnswer = E_FAIL;
  HANDLE Events[3] = {};
  HANDLE& Inside = Events[0];
  HANDLE& Go = Events[1];
  HANDLE& Stopped = Events[2];
};

Turn processWide;

void WINAPI ProcessWideFill(BYTE* buffer, LONG bytes) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  processWide.OnCall();
}

HRESULT WINAPI OwnFill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  static_cast<Turn*>(context)->OnCall();
  return S_OK;
}

// Feeds `graph` from `turn`: its own callback, or ConfigAudioPlay's.
void FeedFrom(FeedGraph& graph, Turn& turn, Turn& own) {
  graph.Source->SetCallback(&turn == &own ? OwnFill : nullptr, &own);
  turn.Control = graph.Control.Get();
}

// The callback stops its graph: the Stop answers S_OK, the graph manager and
// the filter are both stopped, the callback is not called again, and a later
// Run streams.
void StopFromTheCallback(Checks& checks, BesideModule& module, bool ownCallback) {
  FeedGraph graph(checks, module.Factory.Get(), ownCallback ? "own callback Stop" : "process-wide callback Stop");
  if (!graph.Ready()) {
    return;
  }
  Turn own;
  Turn& turn = ownCallback ? own : processWide;
  FeedFrom(graph, turn, own);
  turn.StopAt = 0;
  const HRESULT ran = graph.Control->Run();
  WaitFor([&] { return turn.Calls >= 2; });
  turn.StopAnswer = E_FAIL;
  turn.StopAt = turn.Calls + 3;
  const bool stopped = WaitForSingleObject(turn.Stopped, 10000) == WAIT_OBJECT_0;
  checks.Check(SUCCEEDED(ran) && stopped && turn.StopAnswer == S_OK,
               "%s: the graph's Stop from inside the callback answers S_OK (0x%08lx)", graph.Name,
               Code(turn.StopAnswer));
  const LONG calls = turn.Calls;
  Sleep(100);  // time for a call that should not come
  checks.Check(GraphState(graph.Control.Get()) == State_Stopped && FilterState(graph.Filter.Get()) == State_Stopped &&
                   turn.Calls == calls,
               "%s: the graph manager and the filter are stopped, the callback is not called again (%ld, %d, %ld "
               "calls more)",
               graph.Name, static_cast<long>(GraphState(graph.Control.Get())), FilterState(graph.Filter.Get()),
               turn.Calls - calls);

  const HRESULT again = graph.Control->Run();
  const bool streams = WaitFor([&] { return graph.Sink->RecordedBytes().size() >= 5 * 720; });
  checks.Check(SUCCEEDED(again) && streams && turn.Calls > calls, "%s: a later Run streams (0x%08lx)", graph.Name,
               Code(again));
  graph.Control->Stop();
  graph.Source->SetCallback(nullptr, nullptr);
}

// The callback stops its graph at the very moment the application does, 1,000
// times, ConfigAudioPlay's and the filter's own callback in turn, and in
// turn: the application's Stop first, both at once, the callback's first.
void StopRaces(Checks& checks, BesideModule& module) {
  FeedGraph graph(checks, module.Factory.Get(), "racing Stops");
  if (!graph.Ready()) {
    return;
  }
  Turn own;
  constexpr int kRounds = 1000;
  int failed = 0;
  char first[200] = "";
  const DWORD began = GetTickCount();
  for (int round = 0; round < kRounds; ++round) {
    Turn& turn = round % 2 == 0 ? processWide : own;
    FeedFrom(graph, turn, own);
    turn.StopAt = 0;
    turn.StopAnswer = E_FAIL;
    turn.Armed = 1;
    const HRESULT ran = graph.Control->Run();
    if (WaitForSingleObject(turn.Inside, 10000) != WAIT_OBJECT_0) {
      std::snprintf(first, sizeof(first), "round %d: the Run (0x%08lx) streams nothing", round, Code(ran));
      ++failed;
      break;
    }
    HRESULT stopped = E_FAIL;
    if (round % 3 == 0) {
      stopped = graph.Control->Stop();
      SetEvent(turn.Go);
    } else {
      SetEvent(turn.Go);
      if (round % 3 == 2) {
        Sleep(0);
      }
      stopped = graph.Control->Stop();
    }
    const bool answered = WaitForSingleObject(turn.Stopped, 10000) == WAIT_OBJECT_0;
    const OAFilterState graphState = GraphState(graph.Control.Get());
    const FILTER_STATE filterState = FilterState(graph.Filter.Get());
    if (!answered || stopped != S_OK || turn.StopAnswer != S_OK || graphState != State_Stopped ||
        filterState != State_Stopped) {
      if (failed++ == 0) {
        std::snprintf(first, sizeof(first),
                      "round %d: the application's Stop 0x%08lx, the callback's 0x%08lx%s; graph %ld, filter %d", round,
                      Code(stopped), Code(turn.StopAnswer), answered ? "" : " (never answered)",
                      static_cast<long>(graphState), filterState);
      }
      if (!answered) {
        break;
      }
    }
  }
  checks.Check(failed == 0,
               "racing Stops: %d rounds in %lu ms, each Stop answered S_OK, graph manager and filter stopped, every "
               "next Run streamed (%d failed%s%s)",
               kRounds, GetTickCount() - began, failed, failed != 0 ? "; first: " : "", first);
  graph.Source->SetCallback(nullptr, nullptr);
}

// The last references, which the callback takes over and lets go.
struct LastReferences {
  IMediaControl* Control = nullptr;
  IBaseFilter* Filter = nullptr;
  bool FilterFirst = false;
  CanUnloadRoutine CanUnloadNow = nullptr;
  volatile LONG Calls = 0;
  volatile LONG ReleaseAt = 0;
  volatile HRESULT UnloadableInside = E_FAIL;
  volatile LONG Done = 0;
};

HRESULT WINAPI ReleasingFill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  auto* last = static_cast<LastReferences*>(context);
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  if (InterlockedIncrement(&last->Calls) != last->ReleaseAt) {
    return S_OK;
  }
  if (last->FilterFirst) {
    last->Filter->Release();
  }
  last->Control->Release();
  if (last->Filter != nullptr && !last->FilterFirst) {
    last->Filter->Release();
  }
  // The filter outlives the releases for as long as this call runs.
  Sleep(20);
  last->UnloadableInside = last->CanUnloadNow();
  InterlockedExchange(&last->Done, 1);
  return S_OK;
}

// The callback releases the last references to its graph (and to its
// filter, before or after): nothing breaks, the callback is not called
// again, and once it has returned the filter goes and the module can be
// unloaded.
void ReleaseFromTheCallback(Checks& checks, BesideModule& module, const char* name, bool holdsFilter,
                            bool filterFirst) {
  FeedGraph graph(checks, module.Factory.Get(), name);
  if (!graph.Ready()) {
    return;
  }
  // Nothing but the graph and its filters is to keep the module: the factory
  // is fetched again for the next case.
  module.Factory.Reset();
  LastReferences last;
  last.FilterFirst = filterFirst;
  last.CanUnloadNow = Export<CanUnloadRoutine>(module.Handle, "DllCanUnloadNow");
  graph.Source->SetCallback(ReleasingFill, &last);
  const HRESULT ran = graph.Control->Run();
  // The callback takes over the graph's last reference, and the filter's.
  last.Control = graph.Control.Detach();
  graph.Events.Reset();
  graph.Graph.Reset();
  graph.Source.Reset();
  last.Filter = holdsFilter ? graph.Filter.Detach() : nullptr;
  graph.Filter.Reset();
  last.ReleaseAt = last.Calls + 2;

  const bool done = WaitFor([&] { return last.Done != 0; });
  checks.Check(SUCCEEDED(ran) && done && last.UnloadableInside == S_FALSE,
               "%s: the callback let the last references go, and the filter outlived them while it ran (0x%08lx)", name,
               Code(last.UnloadableInside));
  const bool gone = WaitFor([&] { return module.CanUnloadNow() == S_OK; });
  const LONG calls = last.Calls;
  Sleep(50);
  checks.Check(gone && last.Calls == calls,
               "%s: then the filter went and the module can be unloaded; no call came after (%s, %ld more)", name,
               gone ? "unloadable" : "still held", last.Calls - calls);
  module.FetchFactory(checks);
}

}  // namespace

int main() {
  Checks checks;
  if (!checks.Check(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize")) {
    return checks.Finish();
  }
  {
    BesideModule module(checks);
    if (module.Ready()) {
      // ConfigAudioPlay sets the process-wide callback; the graph it builds
      // is not used here and goes at once.
      const auto setProcessWide = [&](AudioFillCallback callback) {
        IMediaControl* control = nullptr;
        const HRESULT hr = module.Configure(callback, &control, nullptr, 720);
        Ref<IMediaControl> unused(SUCCEEDED(hr) ? control : nullptr);
        checks.Check(hr == S_OK && unused, "ConfigAudioPlay builds its graph, unregistered (0x%08lx)", Code(hr));
      };
      setProcessWide(ProcessWideFill);
      StopFromTheCallback(checks, module, true);
      StopFromTheCallback(checks, module, false);
      StopRaces(checks, module);
      ReleaseFromTheCallback(checks, module, "callback releases the graph", false, false);
      ReleaseFromTheCallback(checks, module, "callback releases the graph, then the filter", true, false);
      ReleaseFromTheCallback(checks, module, "callback releases the filter, then the graph", true, true);
      setProcessWide(nullptr);
      module.Unload(checks);
    }
  }
  CoUninitialize();
  return checks.Finish();
}
