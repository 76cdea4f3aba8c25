// Feeds Vellora filters one by one through IVelloraSource, with the module
// loaded from beside this program and never registered: each filter comes
// from the module's own class factory and streams in a graph of the
// platform's graph manager into a recording sink of our own. Two filters
// with callbacks of their own stream beside a third that follows
// ConfigAudioPlay's callback; a callback ends its stream with S_FALSE or a
// failure; a queue drains and ends with EndStream. The application sees the
// ends through the graph's IMediaEventEx. Ends by checking that the module
// can be unloaded, and unloading it.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/windows/host_support.h"
#include "tests/windows/recording_sink.h"

namespace {

using GetClassObjectRoutine = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

constexpr LONG BufferBytes = 720;
constexpr REFERENCE_TIME SampleTime = 1250;  // 100 ns units: 8000 samples a second
// What the failing callback answers: a code no layer would make up itself.
const HRESULT CallbackFailure = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x7E11);

unsigned long Code(HRESULT hr) { return static_cast<unsigned long>(hr); }

// The 16-bit value of sample `n` (from the start of streaming) of the feed
// `id`: the id in the top four bits, the sample's number below.
SHORT Value(int id, LONGLONG n) { return static_cast<SHORT>((id << 12) | (n & 0xfff)); }

// A filter's own feed, handed to its callback as the context: which feed it
// is, how many times it was called, and the call that ends the stream with
// what result (0: none).
struct Feed {
  int Id;
  LONG EndAt = 0;
  HRESULT EndWith = S_OK;
  volatile LONG Calls = 0;
};

// Writes its feed's samples for the buffer that starts at `start`.
HRESULT WINAPI FeedFill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start) {
  auto* feed = static_cast<Feed*>(context);
  const LONG call = InterlockedIncrement(&feed->Calls);
  if (feed->EndAt != 0 && call >= feed->EndAt) {
    return feed->EndWith;
  }
  const LONGLONG first = start / SampleTime;
  for (LONG at = 0; at + 1 < bytes; at += 2) {
    const SHORT value = Value(feed->Id, first + at / 2);
    std::memcpy(buffer + at, &value, sizeof(value));
  }
  return S_OK;
}

// The process-wide callbacks, one byte value each.
constexpr BYTE ByteX = 0x58;
constexpr BYTE ByteY = 0x59;
void WINAPI FillX(BYTE* buffer, LONG bytes) { std::memset(buffer, ByteX, static_cast<size_t>(bytes)); }
void WINAPI FillY(BYTE* buffer, LONG bytes) { std::memset(buffer, ByteY, static_cast<size_t>(bytes)); }

// The samples 0, 1, 2... of feed `id`: `bytes` bytes of them.
std::vector<BYTE> FeedBytes(int id, size_t bytes) {
  std::vector<BYTE> expected(bytes);
  for (size_t at = 0; at + 1 < bytes; at += 2) {
    const SHORT value = Value(id, static_cast<LONGLONG>(at / 2));
    std::memcpy(&expected[at], &value, sizeof(value));
  }
  return expected;
}

// The first byte at which `recorded` differs from `expected` (either's
// length when one is a beginning of the other); -1 when they are equal.
long FirstDifference(const std::vector<BYTE>& recorded, const std::vector<BYTE>& expected) {
  const size_t common = recorded.size() < expected.size() ? recorded.size() : expected.size();
  for (size_t at = 0; at < common; ++at) {
    if (recorded[at] != expected[at]) {
      return static_cast<long>(at);
    }
  }
  return recorded.size() == expected.size() ? -1 : static_cast<long>(common);
}

// The module, loaded with LoadLibrary from this program's folder, and its
// class factory for Vellora.
class Module {
 public:
  explicit Module(Checks& checks) {
    GetModuleFileNameA(nullptr, Path, sizeof(Path));
    char* name = std::strrchr(Path, '\\');
    if (name == nullptr || static_cast<size_t>(name + 1 - Path) + sizeof("vellora.dll") > sizeof(Path)) {
      checks.Check(false, "this program's folder (\"%s\")", Path);
      return;
    }
    std::memcpy(name + 1, "vellora.dll", sizeof("vellora.dll"));
    Handle = LoadLibraryA(Path);
    if (!checks.Check(Handle != nullptr, "LoadLibraryA(\"%s\") (error %lu)", Path,
                      Handle != nullptr ? 0UL : GetLastError())) {
      return;
    }
    Configure = Export<ConfigAudioPlayRoutine>(Handle, "ConfigAudioPlay");
    const auto getClassObject = Export<GetClassObjectRoutine>(Handle, "DllGetClassObject");
    checks.Check(Configure != nullptr && getClassObject != nullptr,
                 "vellora.dll exports ConfigAudioPlay and DllGetClassObject");
    if (getClassObject != nullptr) {
      const HRESULT hr = getClassObject(CLSID_Vellora, IID_IClassFactory, Factory.ReceiveVoid());
      if (!checks.Check(hr == S_OK && Factory, "DllGetClassObject(CLSID_Vellora, IID_IClassFactory) (0x%08lx)",
                        Code(hr))) {
        Factory.Detach();
      }
    }
  }
  ~Module() {
    if (Handle != nullptr) {
      FreeLibrary(Handle);
    }
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool Ready() const { return Factory && Configure != nullptr; }

  // Lets go of the factory, asks the module whether it can be unloaded, and
  // unloads it: nothing may keep it loaded after that.
  void Unload(Checks& checks) {
    Factory.Reset();
    const auto canUnload = Export<CanUnloadRoutine>(Handle, "DllCanUnloadNow");
    const HRESULT hr = canUnload != nullptr ? canUnload() : E_NOINTERFACE;
    checks.Check(hr == S_OK, "DllCanUnloadNow answers S_OK once everything is released (0x%08lx)", Code(hr));
    const BOOL freed = FreeLibrary(Handle);
    Handle = nullptr;
    checks.Check(freed && GetModuleHandleA(Path) == nullptr, "FreeLibrary unloads vellora.dll (%d, %s)", freed,
                 GetModuleHandleA(Path) == nullptr ? "gone" : "still loaded");
  }

  char Path[MAX_PATH] = "";
  HMODULE Handle = nullptr;
  ConfigAudioPlayRoutine Configure = nullptr;
  Ref<IClassFactory> Factory;
};

// One Vellora filter made by the factory, connected to a recording sink in
// a graph of the platform's graph manager; each step checked.
class FeedGraph {
 public:
  FeedGraph(Checks& checks, IClassFactory* factory, const char* name) : Name(name) {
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
  ~FeedGraph() {
    if (Control) {
      Control->Stop();
    }
  }
  FeedGraph(const FeedGraph&) = delete;
  FeedGraph& operator=(const FeedGraph&) = delete;

  bool Ready() const { return Control && Events; }

  // What the application got from the graph's IMediaEventEx: the events
  // (code and first parameter) up to and including the one waited for, and
  // what the last GetEvent answered.
  struct EventLog {
    std::vector<std::pair<LONG, LONG_PTR>> Events;
    HRESULT Last = S_OK;
    char Text[160] = "";

    bool Ended(LONG code) const { return !Events.empty() && Events.back().first == code; }
    bool Saw(LONG code) const {
      for (const auto& event : Events) {
        if (event.first == code) {
          return true;
        }
      }
      return false;
    }
  };

  // Reads events until the first `code`, waiting up to `milliseconds` in
  // all for it. The platform's GetEvent may answer E_ABORT well before its
  // time is up (seen after it handed out the queue's last event), so that
  // answer only means "none yet".
  EventLog EventsUntil(LONG code, DWORD milliseconds) {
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
      Events->FreeEventParams(got, param1, param2);
      log.Events.push_back({got, param1});
      if (used < sizeof(log.Text)) {
        used += static_cast<size_t>(std::snprintf(log.Text + used, sizeof(log.Text) - used, "0x%lx(0x%08lx) ",
                                                  static_cast<unsigned long>(got), Code(static_cast<HRESULT>(param1))));
      }
    }
    if (used < sizeof(log.Text)) {
      if (log.Ended(code)) {
        std::snprintf(log.Text + used, sizeof(log.Text) - used, "in %lu ms", GetTickCount() - began);
      } else {
        std::snprintf(log.Text + used, sizeof(log.Text) - used, "then GetEvent 0x%08lx", Code(log.Last));
      }
    }
    return log;
  }

  // Checks what the sink recorded in the last run: the bytes expected, each
  // sample timed back to back from 0, one end of stream after the last and
  // nothing after it (when `ended`).
  void CheckRecording(Checks& checks, const std::vector<BYTE>& expected, bool ended) {
    const std::vector<BYTE> recorded = Sink->RecordedBytes();
    const long wrong = FirstDifference(recorded, expected);
    checks.Check(wrong < 0, "%s: the sink received the %lu bytes expected (%lu; first wrong byte: %ld)", Name,
                 static_cast<unsigned long>(expected.size()), static_cast<unsigned long>(recorded.size()), wrong);
    CheckStream(checks, ended);
  }

  void CheckStream(Checks& checks, bool ended) {
    char first[256];
    const LONG faults = Sink->Faults(first);
    const LONG ends = Sink->EndsOfStream();
    checks.Check(faults == 0 && ends == (ended ? 1 : 0),
                 "%s: samples timed back to back, %s (%ld faults%s%s; %ld ends of stream)", Name,
                 ended ? "then one end of stream and nothing more" : "no end of stream", faults,
                 faults != 0 ? "; first: " : "", first, ends);
  }

  VelloraStatistics Statistics() {
    VelloraStatistics statistics{};
    Source->GetStatistics(&statistics);
    return statistics;
  }

  const char* Name;
  Ref<IBaseFilter> Filter;
  Ref<IVelloraSource> Source;
  Ref<IGraphBuilder> Graph;
  Ref<RecordingSink> Sink;
  Ref<IMediaControl> Control;
  Ref<IMediaEventEx> Events;
};

// Two filters with callbacks of their own, each with its own context, and a
// third with nothing set, all streaming at once: each of the two delivers
// its own audio, and the third follows ConfigAudioPlay's callback, switched
// by a second call while it streams. Unregistered, ConfigAudioPlay cannot
// build its graph, but takes its settings all the same.
void TwoFeedsBesideTheProcessWide(Checks& checks, Module& module) {
  IMediaControl* const untouched = reinterpret_cast<IMediaControl*>(0x1234);
  IMediaControl* control = untouched;
  HRESULT hr = module.Configure(FillX, &control, nullptr, BufferBytes);
  checks.Check(hr == REGDB_E_CLASSNOTREG && control == untouched,
               "unregistered, ConfigAudioPlay(X) builds no graph: REGDB_E_CLASSNOTREG, control untouched (0x%08lx)",
               Code(hr));

  Feed feeds[2] = {{1}, {2}};
  FeedGraph a(checks, module.Factory.Get(), "feed 1");
  FeedGraph b(checks, module.Factory.Get(), "feed 2");
  FeedGraph c(checks, module.Factory.Get(), "process-wide");
  if (!a.Ready() || !b.Ready() || !c.Ready()) {
    return;
  }
  FeedGraph* const own[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    hr = own[i]->Source->SetCallback(FeedFill, &feeds[i]);
    checks.Check(hr == S_OK, "%s: SetCallback with its own context (0x%08lx)", own[i]->Name, Code(hr));
  }
  HRESULT runs[3] = {a.Control->Run(), b.Control->Run(), c.Control->Run()};
  Sleep(300);
  control = untouched;
  const HRESULT second = module.Configure(FillY, &control, nullptr, BufferBytes);
  Sleep(300);
  const HRESULT stops[3] = {a.Control->Stop(), b.Control->Stop(), c.Control->Stop()};
  checks.Check(SUCCEEDED(runs[0]) && SUCCEEDED(runs[1]) && SUCCEEDED(runs[2]) && stops[0] == S_OK && stops[1] == S_OK &&
                   stops[2] == S_OK,
               "the three graphs run at once and stop (runs 0x%08lx 0x%08lx 0x%08lx)", Code(runs[0]), Code(runs[1]),
               Code(runs[2]));
  checks.Check(second == REGDB_E_CLASSNOTREG, "a second ConfigAudioPlay(Y) while they stream (0x%08lx)", Code(second));

  for (int i = 0; i < 2; ++i) {
    FeedGraph& graph = *own[i];
    const size_t recorded = graph.Sink->RecordedBytes().size();
    const LONG buffers = graph.Sink->LastRunSamples();
    checks.Check(buffers > 0 && recorded == static_cast<size_t>(buffers) * BufferBytes,
                 "%s: %ld whole buffers delivered", graph.Name, buffers);
    graph.CheckRecording(checks, FeedBytes(feeds[i].Id, recorded), false);
    const VelloraStatistics statistics = graph.Statistics();
    checks.Check(
        statistics.BuffersDelivered == buffers && statistics.BytesDelivered == LONGLONG{buffers} * BufferBytes &&
            statistics.CallbackCalls == feeds[i].Calls && statistics.Underruns == 0,
        "%s: GetStatistics agrees: %lld buffers, %lld bytes, %lld callback calls (the context counted %ld)", graph.Name,
        statistics.BuffersDelivered, statistics.BytesDelivered, statistics.CallbackCalls, feeds[i].Calls);
  }

  // The third: whole buffers of X, then whole buffers of Y, nothing else.
  const std::vector<BYTE> recorded = c.Sink->RecordedBytes();
  LONG xs = 0;
  LONG ys = 0;
  LONG others = 0;
  for (size_t at = 0; at + BufferBytes <= recorded.size(); at += BufferBytes) {
    const BYTE value = recorded[at];
    bool whole = true;
    for (size_t i = at; i < at + BufferBytes; ++i) {
      whole = whole && recorded[i] == value;
    }
    if (whole && value == ByteX && ys == 0) {
      ++xs;
    } else if (whole && value == ByteY) {
      ++ys;
    } else {
      ++others;
    }
  }
  checks.Check(xs > 0 && ys > 0 && others == 0 && recorded.size() % BufferBytes == 0,
               "process-wide: the buffers of ConfigAudioPlay's X, then of Y (%ld of X, %ld of Y, %ld others)", xs, ys,
               others);
  c.CheckStream(checks, false);
}

// A callback ends its stream: with S_FALSE the application gets EC_COMPLETE,
// with a failure EC_ERRORABORT and the code. The buffers before go out, the
// one of that call does not, and the callback is not called again.
void CallbackEnds(Checks& checks, Module& module) {
  const struct {
    const char* Name;
    LONG EndAt;
    HRESULT EndWith;
    LONG Event;
  } cases[] = {{"callback S_FALSE", 5, S_FALSE, EC_COMPLETE}, {"callback failure", 3, CallbackFailure, EC_ERRORABORT}};
  int id = 3;
  for (const auto& each : cases) {
    FeedGraph graph(checks, module.Factory.Get(), each.Name);
    if (!graph.Ready()) {
      continue;
    }
    Feed feed{id++, each.EndAt, each.EndWith};
    graph.Source->SetCallback(FeedFill, &feed);
    const HRESULT ran = graph.Control->Run();
    const FeedGraph::EventLog events = graph.EventsUntil(each.Event, 10000);
    if (each.Event == EC_COMPLETE) {
      checks.Check(SUCCEEDED(ran) && events.Ended(EC_COMPLETE) && !events.Saw(EC_ERRORABORT),
                   "%s: the application gets EC_COMPLETE, no EC_ERRORABORT (events: %s)", each.Name, events.Text);
    } else {
      // An EC_COMPLETE before it would end an application's wait as if the
      // stream had ended well.
      checks.Check(SUCCEEDED(ran) && events.Ended(EC_ERRORABORT) && !events.Saw(EC_COMPLETE) &&
                       static_cast<HRESULT>(events.Events.back().second) == each.EndWith,
                   "%s: the application gets EC_ERRORABORT with the callback's 0x%08lx, no EC_COMPLETE before it "
                   "(events: %s)",
                   each.Name, Code(each.EndWith), events.Text);
    }
    Sleep(100);  // time for anything that should not come
    checks.Check(feed.Calls == each.EndAt, "%s: the callback was called %ld times, not again (%ld)", each.Name,
                 each.EndAt, feed.Calls);
    graph.CheckRecording(checks, FeedBytes(feed.Id, static_cast<size_t>(each.EndAt - 1) * BufferBytes), true);
    graph.Control->Stop();
  }
}

// Audio pushed into the queue before the run, then EndStream; the graph is
// stopped part way and run again. Every pushed byte goes out once and in
// order across the two runs (a buffer refused at Stop gives its audio back
// to the queue), the last part in a buffer of its own length, and the second
// run ends with EC_COMPLETE.
void QueueDrains(Checks& checks, Module& module) {
  FeedGraph graph(checks, module.Factory.Get(), "queue");
  if (!graph.Ready()) {
    return;
  }
  const std::vector<BYTE> pushed = FeedBytes(5, 40000);  // 55 buffers and 400 bytes
  HRESULT hr = graph.Source->SetQueue(65536);
  checks.Check(hr == S_OK, "queue: SetQueue(65536) (0x%08lx)", Code(hr));
  LONG first = -1;
  LONG rest = -1;
  const HRESULT pushes[2] = {graph.Source->Push(pushed.data(), 30000, &first),
                             graph.Source->Push(pushed.data() + 30000, 10000, &rest)};
  hr = graph.Source->EndStream();
  checks.Check(pushes[0] == S_OK && pushes[1] == S_OK && first == 30000 && rest == 10000 && hr == S_OK,
               "queue: Push 30000 and 10000 bytes, all taken (%ld, %ld), then EndStream (0x%08lx)", first, rest,
               Code(hr));

  // The sink takes a little time for each buffer: 30 ms is part of the way.
  HRESULT ran = graph.Control->Run();
  Sleep(30);
  hr = graph.Control->Stop();
  const std::vector<BYTE> before = graph.Sink->RecordedBytes();
  checks.Check(SUCCEEDED(ran) && hr == S_OK && before.size() < pushed.size() && before.size() % BufferBytes == 0,
               "queue: run, stopped part way: %lu of %lu bytes out in whole buffers (0x%08lx, 0x%08lx)",
               static_cast<unsigned long>(before.size()), static_cast<unsigned long>(pushed.size()), Code(ran),
               Code(hr));
  graph.CheckStream(checks, false);

  ran = graph.Control->Run();
  const FeedGraph::EventLog events = graph.EventsUntil(EC_COMPLETE, 10000);
  checks.Check(SUCCEEDED(ran) && events.Ended(EC_COMPLETE) && !events.Saw(EC_ERRORABORT),
               "queue: run again: the application gets EC_COMPLETE, no EC_ERRORABORT (events: %s)", events.Text);
  Sleep(100);  // time for anything that should not come
  std::vector<BYTE> both = before;
  const std::vector<BYTE> after = graph.Sink->RecordedBytes();
  both.insert(both.end(), after.begin(), after.end());
  const long wrong = FirstDifference(both, pushed);
  checks.Check(
      wrong < 0,
      "queue: the two runs delivered every pushed byte once, in order (%lu + %lu bytes; first wrong byte: %ld)",
      static_cast<unsigned long>(before.size()), static_cast<unsigned long>(after.size()), wrong);
  graph.CheckStream(checks, true);
  const VelloraStatistics statistics = graph.Statistics();
  checks.Check(statistics.BuffersDelivered == 56 && statistics.BytesDelivered == 40000 &&
                   statistics.UnderrunBytes == 0 && statistics.CallbackCalls == 0,
               "queue: GetStatistics: %lld buffers, %lld bytes, %lld underrun bytes, %lld callback calls",
               statistics.BuffersDelivered, statistics.BytesDelivered, statistics.UnderrunBytes,
               statistics.CallbackCalls);
  hr = graph.Control->Stop();
  checks.Check(hr == S_OK, "queue: Stop (0x%08lx)", Code(hr));
}

}  // namespace

int main() {
  Checks checks;
  if (!checks.Check(SUCCEEDED(CoInitialize(nullptr)), "CoInitialize")) {
    return checks.Finish();
  }
  {
    IUnknown* unknown = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_Vellora, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&unknown));
    checks.Check(hr == REGDB_E_CLASSNOTREG,
                 "Vellora is not registered: CoCreateInstance gives REGDB_E_CLASSNOTREG (0x%08lx)", Code(hr));
    if (SUCCEEDED(hr) && unknown != nullptr) {
      unknown->Release();
    }
    Module module(checks);
    if (module.Ready()) {
      TwoFeedsBesideTheProcessWide(checks, module);
      CallbackEnds(checks, module);
      QueueDrains(checks, module);
      module.Unload(checks);
    }
  }
  CoUninitialize();
  return checks.Finish();
}
