/*
 * Loads vellora.dll from the folder of the running program, gets its class factory, and builds the
 * Vellora filter into the platform's graph manager with its pin "1" connected to a RecordingSink.
 * BesideModule holds the module handle, its ConfigAudioPlay export and a factory; FeedGraph takes
 * a factory and creates, in order, the filter, its IVelloraSource, the graph, the connection, and
 * IMediaControl with IMediaEventEx. Each step is reported through Checks and the rest are skipped
 * at the first failure. Callers then run the graph, read its events with EventsUntil, and judge
 * what the sink received with CheckRecording and CheckStream.
 */
#include "tests/windows/feed_graph.h"

#include <cstdio>
#include <cstring>

namespace {

using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

}  // namespace

// Gives the index of the first differing byte, the length of the shorter vector when one is a
// prefix of the other, or -1 when both are equal; recorded {1,2} against expected {1,2,3} gives 2.
long FirstDifference(const std::vector<BYTE>& recorded, const std::vector<BYTE>& expected) {
  const size_t common = recorded.size() < expected.size() ? recorded.size() : expected.size();
  for (size_t at = 0; at < common; ++at) {
    if (recorded[at] != expected[at]) {
      return static_cast<long>(at);
    }
  }
  return recorded.size() == expected.size() ? -1 : static_cast<long>(common);
}

BesideModule::BesideModule(Checks& checks) {
  GetModuleFileNameA(nullptr, Path, sizeof(Path));
  char* name = std::strrchr(Path, '\\');
  // With no backslash there is no folder; otherwise the name after the last backslash is
  // overwritten, so the folder plus the 12 bytes of "vellora.dll" and its terminator must fit in
  // Path.
  if (name == nullptr || static_cast<size_t>(name + 1 - Path) + sizeof("vellora.dll") > sizeof(Path)) {
    checks.Check(false, "this program's folder (\"%s\")", Path);
    return;
  }
  std::memcpy(name + 1, "vellora.dll", sizeof("vellora.dll"));
  // A full path loads this copy, whatever copy is registered or found first by the search order.
  Handle = LoadLibraryA(Path);
  if (!checks.Check(Handle != nullptr, "LoadLibraryA(\"%s\") (error %lu)", Path,
                    Handle != nullptr ? 0UL : GetLastError())) {
    return;
  }
  Configure = Export<ConfigAudioPlayRoutine>(Handle, "ConfigAudioPlay");
  checks.Check(Configure != nullptr, "vellora.dll exports ConfigAudioPlay");
  FetchFactory(checks);
}

bool BesideModule::FetchFactory(Checks& checks) {
  const auto getClassObject = Export<GetClassObjectRoutine>(Handle, "DllGetClassObject");
  // The export is looked up on each call, so a Factory reset earlier can be fetched again from the
  // same module.
  const HRESULT hr = getClassObject != nullptr ? getClassObject(CLSID_Vellora, IID_IClassFactory, Factory.ReceiveVoid())
                                               : E_NOINTERFACE;
  if (!checks.Check(hr == S_OK && Factory, "DllGetClassObject(CLSID_Vellora, IID_IClassFactory) (0x%08lx)", Code(hr))) {
    Factory.Detach();
    return false;
  }
  return true;
}

BesideModule::~BesideModule() {
  // Unload clears Handle, so a module already freed there is not freed twice.
  if (Handle != nullptr) {
    FreeLibrary(Handle);
  }
}

HRESULT BesideModule::CanUnloadNow() const {
  const auto canUnload = Export<CanUnloadRoutine>(Handle, "DllCanUnloadNow");
  return canUnload != nullptr ? canUnload() : E_NOINTERFACE;
}

void BesideModule::Unload(Checks& checks) {
  // Dropping the factory first keeps this object's own reference from holding the module; the loop
  // then waits up to 500 × 10 ms = 5 s while DllCanUnloadNow answers S_FALSE.
  Factory.Reset();
  // A filter that a Stop left inside a callback goes once that call returns.
  HRESULT hr = CanUnloadNow();
  for (int tries = 0; tries < 500 && hr == S_FALSE; ++tries) {
    Sleep(10);
    hr = CanUnloadNow();
  }
  checks.Check(hr == S_OK, "DllCanUnloadNow answers S_OK once everything is released (0x%08lx)", Code(hr));
  const BOOL freed = FreeLibrary(Handle);
  Handle = nullptr;
  // GetModuleHandleA with the same path still finds the module if any other load of it remains, so
  // this checks that the module has left the process, not just that this handle was freed.
  checks.Check(freed && GetModuleHandleA(Path) == nullptr, "FreeLibrary unloads vellora.dll (%d, %s)", freed,
               GetModuleHandleA(Path) == nullptr ? "gone" : "still loaded");
}

// The members stay empty from the first failed step on, and the graph is left without Control and
// Events unless every earlier step succeeded.
FeedGraph::FeedGraph(Checks& checks, IClassFactory* factory, const char* name) : Name(name) {
  HRESULT hr = factory->CreateInstance(nullptr, IID_IBaseFilter, Filter.ReceiveVoid());
  if (!checks.Check(hr == S_OK && Filter, "%s: IClassFactory::CreateInstance (0x%08lx)", Name, Code(hr))) {
    Filter.Detach();
    return;
  }
  hr = Filter->QueryInterface(IID_IVelloraSource, Source.ReceiveVoid());
  if (!checks.Check(hr == S_OK && Source, "%s: the filter answers IVelloraSource (0x%08lx)", Name, Code(hr))) {
    Source.Detach();
    return;
  }
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, Graph.ReceiveVoid());
  if (!checks.Check(hr == S_OK && Graph, "%s: the platform's graph manager (0x%08lx)", Name, Code(hr))) {
    Graph.Detach();
    return;
  }
  Sink.Reset(new RecordingSink(RecordingSink::Content::Recorded));
  Ref<IPin> output;
  hr = Graph->AddFilter(Filter.Get(), L"Vellora");
  if (SUCCEEDED(hr)) {
    hr = Graph->AddFilter(Sink.Get(), L"Recording Sink");
  }
  if (SUCCEEDED(hr)) {
    hr = Filter->FindPin(L"1", output.Receive());
  }
  if (SUCCEEDED(hr)) {
    // The graph manager negotiates the media type; the check below also requires the sink to have
    // accepted the Vellora PCM type.
    hr = Graph->Connect(output.Get(), Sink->Input());
  } else {
    output.Detach();
  }
  if (!checks.Check(hr == S_OK && Sink->TypeIsVelloraPcm(), "%s: added and connected to the sink (0x%08lx)", Name,
                    Code(hr))) {
    return;
  }
  hr = Graph->QueryInterface(IID_IMediaControl, Control.ReceiveVoid());
  if (SUCCEEDED(hr)) {
    hr = Graph->QueryInterface(IID_IMediaEventEx, Events.ReceiveVoid());
  }
  if (!checks.Check(hr == S_OK && Control && Events, "%s: IMediaControl and IMediaEventEx", Name)) {
    Control.Detach();
    Events.Detach();
  }
}

FeedGraph::~FeedGraph() {
  // The graph is stopped before its members are released.
  if (Control) {
    Control->Stop();
  }
}

bool FeedGraph::EventLog::Saw(LONG code) const {
  for (const auto& event : Events) {
    if (event.first == code) {
      return true;
    }
  }
  return false;
}

// Collects events until log.Ended(code) or until `milliseconds` have passed, each GetEvent waiting
// only for the time that is left; E_ABORT, the timeout answer, loops back to the time check, and
// any other failure ends the wait.
FeedGraph::EventLog FeedGraph::EventsUntil(LONG code, DWORD milliseconds) {
  EventLog log;
  size_t used = 0;
  const DWORD began = GetTickCount();
  while (!log.Ended(code)) {
    const DWORD spent = GetTickCount() - began;
    if (spent >= milliseconds) {
      break;
    }
    LONG got = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    log.Last = Events->GetEvent(&got, &param1, &param2, static_cast<LONG>(milliseconds - spent));
    if (log.Last == E_ABORT) {
      Sleep(1);
      continue;
    }
    if (log.Last != S_OK) {
      break;
    }
    // Only the event code and param1 are kept, so the parameters can be freed at once.
    Events->FreeEventParams(got, param1, param2);
    log.Events.push_back({got, param1});
    if (used < sizeof(log.Text)) {
      // snprintf returns the full length it wanted, so `used` can pass the end of Text, which
      // stops any further appending.
      used += static_cast<size_t>(std::snprintf(log.Text + used, sizeof(log.Text) - used, "0x%lx(0x%08lx) ",
                                                static_cast<unsigned long>(got), Code(static_cast<HRESULT>(param1))));
    }
  }
  // Ends the text with the time taken when the awaited event came, or else with the last GetEvent
  // answer.
  if (used < sizeof(log.Text)) {
    if (log.Ended(code)) {
      std::snprintf(log.Text + used, sizeof(log.Text) - used, "in %lu ms", GetTickCount() - began);
    } else {
      std::snprintf(log.Text + used, sizeof(log.Text) - used, "then GetEvent 0x%08lx", Code(log.Last));
    }
  }
  return log;
}

void FeedGraph::CheckRecording(Checks& checks, const std::vector<BYTE>& expected, bool ended) {
  const std::vector<BYTE> recorded = Sink->RecordedBytes();
  const long wrong = FirstDifference(recorded, expected);
  checks.Check(wrong < 0, "%s: the sink received the %lu bytes expected (%lu; first wrong byte: %ld)", Name,
               static_cast<unsigned long>(expected.size()), static_cast<unsigned long>(recorded.size()), wrong);
  CheckStream(checks, ended);
}

void FeedGraph::CheckStream(Checks& checks, bool ended) {
  char first[256];
  const LONG faults = Sink->Faults(first);
  const LONG ends = Sink->EndsOfStream();
  checks.Check(faults == 0 && ends == (ended ? 1 : 0),
               "%s: samples timed back to back, %s (%ld faults%s%s; %ld ends of stream)", Name,
               ended ? "then one end of stream and nothing more" : "no end of stream", faults,
               faults != 0 ? "; first: " : "", first, ends);
}

VelloraStatistics FeedGraph::Statistics() {
  // Zeroed before the call, so any field that GetStatistics leaves unwritten reads as 0.
  VelloraStatistics statistics{};
  Source->GetStatistics(&statistics);
  return statistics;
}
