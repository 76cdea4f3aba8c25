// Feeds Vellora filters one by one through IVelloraSource, with the module
// loaded from beside this program and never registered: each filter comes
// from the module's own class factory and streams in a graph of the
// platform's graph manager into a recording sink of our own. Two filters
// with callbacks of their own stream beside a third that follows
// ConfigAudioPlay's callback; a callback ends its stream with S_FALSE or a
// failure; a callback of 20 ms is timed as such; a queue drains and ends with
// EndStream. The application sees the ends through the graph's
// IMediaEventEx. Ends by checking that the module can be unloaded, and
// unloading it.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/windows/feed_graph.h"
#include "tests/windows/host_support.h"
#include "tests/windows/recording_sink.h"

namespace {

constexpr LONG BufferBytes = 720;
constexpr REFERENCE_TIME SampleTime = 1250;  // 100 ns units: 8000 samples a second
// What the failing callback answers: a code no layer would make up itself.
const HRESULT CallbackFailure = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x7E11);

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

// Two filters with callbacks of their own, each with its own context, and a
// third with nothing set, all streaming at once: each of the two delivers
// its own audio, and the third follows ConfigAudioPlay's callback, switched
// by a second call while it streams. Unregistered, ConfigAudioPlay builds
// its graph all the same (its filter from the module's own factory); those
// graphs are let go unplayed.
void TwoFeedsBesideTheProcessWide(Checks& checks, BesideModule& module) {
  IMediaControl* control = nullptr;
  HRESULT hr = module.Configure(FillX, &control, nullptr, BufferBytes);
  Ref<IMediaControl> unplayed(control);
  checks.Check(hr == S_OK && unplayed, "unregistered, ConfigAudioPlay(X) builds its graph (0x%08lx)", Code(hr));
  unplayed.Reset();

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
  control = nullptr;
  const HRESULT second = module.Configure(FillY, &control, nullptr, BufferBytes);
  unplayed.Reset(control);
  Sleep(300);
  const HRESULT stops[3] = {a.Control->Stop(), b.Control->Stop(), c.Control->Stop()};
  // A Stop does not wait for a callback under way; SetCallback does.
  for (FeedGraph* graph : {&a, &b}) {
    graph->Source->SetCallback(nullptr, nullptr);
  }
  checks.Check(SUCCEEDED(runs[0]) && SUCCEEDED(runs[1]) && SUCCEEDED(runs[2]) && stops[0] == S_OK && stops[1] == S_OK &&
                   stops[2] == S_OK,
               "the three graphs run at once and stop (runs 0x%08lx 0x%08lx 0x%08lx)", Code(runs[0]), Code(runs[1]),
               Code(runs[2]));
  checks.Check(second == S_OK && unplayed, "a second ConfigAudioPlay(Y) while they stream (0x%08lx)", Code(second));
  unplayed.Reset();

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
void CallbackEnds(Checks& checks, BesideModule& module) {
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

// A callback that takes 20 ms a call, three calls, the last ending the
// stream: the statistics, read as soon as the stream ends in a process that
// timed nothing before, say each call took about 20 ms (never more than the
// whole run took), timed on a clock of the platform's own.
HRESULT WINAPI SlowFill(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  auto* feed = static_cast<Feed*>(context);
  Sleep(20);
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  return InterlockedIncrement(&feed->Calls) >= feed->EndAt ? S_FALSE : S_OK;
}

void CallbackTimed(Checks& checks, BesideModule& module) {
  FeedGraph graph(checks, module.Factory.Get(), "slow callback");
  if (!graph.Ready()) {
    return;
  }
  Feed feed{7, 3, S_FALSE};
  graph.Source->SetCallback(SlowFill, &feed);
  const DWORD began = GetTickCount();
  const HRESULT ran = graph.Control->Run();
  const FeedGraph::EventLog events = graph.EventsUntil(EC_COMPLETE, 10000);
  const VelloraStatistics statistics = graph.Statistics();
  const REFERENCE_TIME run = static_cast<REFERENCE_TIME>(GetTickCount() - began + 16) * 10000;  // a tick's slack
  const REFERENCE_TIME twentyMilliseconds = 200000;
  checks.Check(SUCCEEDED(ran) && events.Ended(EC_COMPLETE) && statistics.CallbackCalls == 3 &&
                   statistics.LongestCallback >= twentyMilliseconds * 95 / 100 && statistics.LongestCallback <= run &&
                   statistics.AverageCallback >= twentyMilliseconds * 95 / 100 &&
                   statistics.AverageCallback <= statistics.LongestCallback,
               "slow callback: %lld calls of 20 ms read as %lld longest, %lld on average (100 ns units; the run took "
               "at most %lld)",
               statistics.CallbackCalls, statistics.LongestCallback, statistics.AverageCallback, run);
  graph.Control->Stop();
}

// Audio pushed into the queue before the run, then EndStream; the graph is
// stopped part way and run again. Every pushed byte goes out once and in
// order across the two runs (a buffer refused at Stop gives its audio back
// to the queue), the last part in a buffer of its own length, and the second
// run ends with EC_COMPLETE.
void QueueDrains(Checks& checks, BesideModule& module) {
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
    BesideModule module(checks);
    if (module.Ready()) {
      TwoFeedsBesideTheProcessWide(checks, module);
      CallbackEnds(checks, module);
      CallbackTimed(checks, module);
      QueueDrains(checks, module);
      module.Unload(checks);
    }
  }
  CoUninitialize();
  return checks.Finish();
}
