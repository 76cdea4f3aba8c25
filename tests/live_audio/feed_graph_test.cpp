// Filters fed through IVelloraSource in the playback graphs that the built
// libvellora.so builds on the stand-in: several filters with their own
// callbacks beside one that follows the process-wide setting, the ends of a
// stream reaching the application through the graph's IMediaEventEx, and a
// queue pushed with gaps into a real-time renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/vellora.h"
#include "module/com_reference.h"
#include "platform.h"
#include "standin_audio_renderer.h"
#include "tests/live_audio/playback_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/wav_file.h"

namespace playback_test {
namespace {

using FeedGraphTest = PlaybackGraphTest;

// Records what the graph's renderer renders to `path`: `samples` of them, or
// everything until Stop when 0.
void RecordTo(const Graph& graph, const std::string& path, LONGLONG samples = 0) {
  ComReference<IFileSinkFilter> sink;
  ASSERT_EQ(graph.Filter(VELLORA_PLAYBACK_RENDERER_NAME)->QueryInterface(IID_IFileSinkFilter, sink.ReceiveVoid()),
            S_OK);
  ASSERT_EQ(sink->SetFileName(Wide(path).c_str(), nullptr), S_OK);
  ASSERT_EQ(graph.Renderer()->SetRecordingLength(samples * 1250), S_OK);
}

struct Events {
  bool found = false;
  LONG_PTR param1 = 0;            // of the event waited for
  std::vector<LONG> endsBefore;  // other ends of the stream seen before it
};

// Waits for `wanted` in the graph's events, as an application's event loop
// does. A failing source sends end of stream before it reports the abort, so
// its renderer's EC_COMPLETE may come first.
Events WaitForEvent(const Graph& graph, LONG wanted, LONG milliseconds = 10000) {
  ComReference<IMediaEventEx> events;
  Events seen;
  if (FAILED(graph.Control->QueryInterface(IID_IMediaEventEx, events.ReceiveVoid()))) {
    return seen;
  }
  LONG code = 0;
  LONG_PTR param1 = 0;
  LONG_PTR param2 = 0;
  while (SUCCEEDED(events->GetEvent(&code, &param1, &param2, milliseconds))) {
    events->FreeEventParams(code, param1, param2);
    if (code == wanted) {
      seen.found = true;
      seen.param1 = param1;
      break;
    }
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
      seen.endsBefore.push_back(code);
    }
  }
  return seen;
}

struct OwnTone {
  int16_t value;
  std::atomic<long> calls{0};
  std::atomic<long> wrongContexts{0};
  OwnTone* self = this;
};

HRESULT WINAPI FillOwnTone(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) {
  auto* tone = static_cast<OwnTone*>(context);
  if (tone->self != tone) {
    ++tone->wrongContexts;
  }
  std::fill_n(reinterpret_cast<int16_t*>(buffer), bytes / 2, tone->value);
  ++tone->calls;
  return S_OK;
}

// Two filters with callbacks of their own deliver each its own audio, while
// a third with nothing set follows the process-wide callback, which a later
// ConfigAudioPlay switches for it alone.
TEST_F(FeedGraphTest, OwnCallbacksBesideAFilterThatFollowsTheProcessWideOne) {
  std::unique_ptr<Graph> first = Build(FillFirst);
  std::unique_ptr<Graph> second = Build(FillFirst);
  std::unique_ptr<Graph> plain = Build(FillFirst);
  ASSERT_TRUE(first && second && plain);
  OwnTone firstTone{0x1111};
  OwnTone secondTone{0x2222};
  ASSERT_EQ(SourceOf(*first)->SetCallback(FillOwnTone, &firstTone), S_OK);
  ASSERT_EQ(SourceOf(*second)->SetCallback(FillOwnTone, &secondTone), S_OK);
  const LONGLONG samples = 8000;
  const Graph* graphs[] = {first.get(), second.get(), plain.get()};
  const char* names[] = {"first.wav", "second.wav", "plain.wav"};
  for (int at = 0; at < 3; ++at) {
    RecordTo(*graphs[at], TemporaryWav(names[at]), samples);
  }
  for (const Graph* graph : graphs) {
    ASSERT_EQ(graph->RunWithoutClock(), S_OK);
  }
  for (const Graph* graph : graphs) {
    EXPECT_TRUE(WaitUntil([&] { return graph->Statistics().BytesRecorded >= samples * 2; }));
  }

  // The process-wide setting changes for the plain filter only.
  const long firstBefore = firstTone.calls.load();
  const long secondBefore = secondTone.calls.load();
  std::unique_ptr<Graph> later = Build(FillSecond);
  ASSERT_TRUE(later);
  ASSERT_TRUE(WaitUntil([] { return secondCalls.load() >= 3; }));
  const long processWideAtSwitch = firstCalls.load();
  ASSERT_TRUE(WaitUntil([] { return secondCalls.load() >= 6; }));
  EXPECT_LE(firstCalls.load(), processWideAtSwitch + 1);
  EXPECT_TRUE(WaitUntil([&] { return firstTone.calls.load() > firstBefore + 2; })) << "the own callbacks go on";
  EXPECT_TRUE(WaitUntil([&] { return secondTone.calls.load() > secondBefore + 2; }));
  for (const Graph* graph : graphs) {
    EXPECT_EQ(graph->Control->Stop(), S_OK);
  }

  const int16_t expected[] = {0x1111, 0x2222, 0x1234};
  for (int at = 0; at < 3; ++at) {
    SCOPED_TRACE(names[at]);
    const WavFile file = WavFile::Read(TemporaryWav(names[at]));
    ASSERT_TRUE(file.Valid);
    ASSERT_EQ(file.Samples.size(), static_cast<size_t>(samples));
    EXPECT_EQ(std::count(file.Samples.begin(), file.Samples.end(), expected[at]), samples);
  }
  EXPECT_EQ(firstTone.wrongContexts.load() + secondTone.wrongContexts.load(), 0);
}

// Audio that never sounds like silence: sample `at` of a pushed stream.
int16_t PushedSample(size_t at) { return static_cast<int16_t>(1000 + at % 20000); }

std::vector<BYTE> PushedAudio(size_t first, size_t samples) {
  std::vector<BYTE> bytes(samples * 2);
  for (size_t at = 0; at < samples; ++at) {
    const auto value = static_cast<uint16_t>(PushedSample(first + at));
    bytes[at * 2] = static_cast<BYTE>(value);
    bytes[at * 2 + 1] = static_cast<BYTE>(value >> 8);
  }
  return bytes;
}

struct EndCase {
  const char* name;
  HRESULT callbackAnswer;  // of the fifth call; S_OK: the queue is ended
  LONG event;
  size_t samplesRecorded;
};

class FeedGraphEndTest : public FeedGraphTest, public ::testing::WithParamInterface<EndCase> {};

// S_FALSE from the callback and EndStream after the queue has drained reach
// the application as EC_COMPLETE; a failing callback as EC_ERRORABORT with
// its code. The renderer has then recorded exactly what was delivered.
TEST_P(FeedGraphEndTest, TheEndOfTheStreamReachesTheApplication) {
  const EndCase& given = GetParam();
  std::unique_ptr<Graph> graph = Build(nullptr);
  ASSERT_TRUE(graph);
  ComReference<IVelloraSource> source = SourceOf(*graph);
  ASSERT_TRUE(source);
  struct Script {
    std::atomic<int> calls{0};
    HRESULT fifth;
  } script;
  script.fifth = given.callbackAnswer;
  if (given.callbackAnswer == S_OK) {
    ASSERT_EQ(source->SetQueue(8000), S_OK);
    const std::vector<BYTE> audio = PushedAudio(0, given.samplesRecorded);
    ASSERT_EQ(source->Push(audio.data(), static_cast<LONG>(audio.size()), nullptr), S_OK);
    ASSERT_EQ(source->EndStream(), S_OK);
  } else {
    const VelloraSourceCallback scripted = [](void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) -> HRESULT {
      auto* own = static_cast<Script*>(context);
      const int call = own->calls++;
      std::fill_n(reinterpret_cast<int16_t*>(buffer), bytes / 2, static_cast<int16_t>(PushedSample(0)));
      return call == 4 ? own->fifth : S_OK;
    };
    ASSERT_EQ(source->SetCallback(scripted, &script), S_OK);
  }
  const std::string path = TemporaryWav("ended.wav");
  RecordTo(*graph, path);
  ASSERT_EQ(graph->RunWithoutClock(), S_OK);
  const Events events = WaitForEvent(*graph, given.event);
  EXPECT_TRUE(events.found);
  EXPECT_TRUE(events.endsBefore.empty()) << "an earlier EC_COMPLETE would hide a failure";
  if (FAILED(given.callbackAnswer)) {
    EXPECT_EQ(events.param1, given.callbackAnswer);
  }
  EXPECT_EQ(graph->Control->Stop(), S_OK);

  const WavFile file = WavFile::Read(path);
  ASSERT_TRUE(file.Valid);
  ASSERT_EQ(file.Samples.size(), given.samplesRecorded);
  if (given.callbackAnswer == S_OK) {
    for (size_t at = 0; at < file.Samples.size(); ++at) {
      ASSERT_EQ(file.Samples[at], PushedSample(at)) << "sample " << at;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FeedGraphEndTest,
    ::testing::Values(EndCase{"CallbackAnswersFalse", S_FALSE, EC_COMPLETE, 4 * 360},
                      EndCase{"CallbackFails", static_cast<HRESULT>(0x80040AB3), EC_ERRORABORT, 4 * 360},
                      EndCase{"QueueEnded", S_OK, EC_COMPLETE, 2500}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

struct PausedEndCase {
  const char* name;
  bool callbackFails;  // on its first buffer; else EndStream on an empty queue
  LONG outcome;
};

class FeedGraphPausedEndTest : public FeedGraphTest, public ::testing::WithParamInterface<PausedEndCase> {};

// A stream that ends while the graph is paused, before it ever runs: once
// the renderer is cued by the end, Run makes WaitForCompletion answer how
// the stream ended: EC_COMPLETE for an ended queue, EC_ERRORABORT for a
// callback that failed, though the renderer's EC_COMPLETE comes after it.
TEST_P(FeedGraphPausedEndTest, WaitForCompletionAnswersOnceTheGraphRuns) {
  const PausedEndCase& given = GetParam();
  std::unique_ptr<Graph> graph = Build(nullptr);
  ASSERT_TRUE(graph);
  ComReference<IVelloraSource> source = SourceOf(*graph);
  ASSERT_TRUE(source);
  if (given.callbackFails) {
    const VelloraSourceCallback failing = [](void*, BYTE*, LONG, REFERENCE_TIME) -> HRESULT { return E_FAIL; };
    ASSERT_EQ(source->SetCallback(failing, nullptr), S_OK);
  } else {
    ASSERT_EQ(source->SetQueue(8000), S_OK);
    ASSERT_EQ(source->EndStream(), S_OK);
  }
  ComReference<IMediaEventEx> events;
  ASSERT_EQ(graph->Control->QueryInterface(IID_IMediaEventEx, events.ReceiveVoid()), S_OK);

  ASSERT_EQ(graph->Control->Pause(), S_FALSE) << "the renderer waits for its first sample";
  OAFilterState state = -1;
  ASSERT_EQ(graph->Control->GetState(10000, &state), S_OK) << "the end cues the renderer";
  ASSERT_EQ(state, State_Paused);
  ASSERT_EQ(graph->Control->Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, given.outcome);
  EXPECT_EQ(graph->Control->Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Ends, FeedGraphPausedEndTest,
                         ::testing::Values(PausedEndCase{"QueueEnded", false, EC_COMPLETE},
                                           PausedEndCase{"CallbackFails", true, EC_ERRORABORT}),
                         [](const ::testing::TestParamInfo<PausedEndCase>& info) { return info.param.name; });

// Audio pushed in bursts with gaps into a graph that runs in real time: the
// recording holds every pushed sample in order, silence exactly where the
// queue ran short (what UnderrunBytes counts), and no break in the times.
TEST_F(FeedGraphTest, PushingWithGapsFillsSilenceOnlyWhereAudioWasMissing) {
  std::unique_ptr<Graph> graph = Build(nullptr);
  ASSERT_TRUE(graph);
  ComReference<IVelloraSource> source = SourceOf(*graph);
  ASSERT_TRUE(source);
  ASSERT_EQ(source->SetQueue(16000), S_OK);
  const std::string path = TemporaryWav("gaps.wav");
  RecordTo(*graph, path);

  const size_t bursts[] = {1600, 1600, 800};  // 200, 200 and 100 ms
  size_t pushed = 0;
  ASSERT_EQ(graph->Control->Run(), S_OK);
  for (size_t burst : bursts) {
    const std::vector<BYTE> audio = PushedAudio(pushed, burst);
    LONG accepted = 0;
    ASSERT_EQ(source->Push(audio.data(), static_cast<LONG>(audio.size()), &accepted), S_OK);
    pushed += burst;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ASSERT_EQ(source->EndStream(), S_OK);
  EXPECT_TRUE(WaitForEvent(*graph, EC_COMPLETE).found);
  const StandinRenderStatistics rendered = graph->Statistics();
  EXPECT_EQ(graph->Control->Stop(), S_OK);

  VelloraStatistics statistics{};
  ASSERT_EQ(source->GetStatistics(&statistics), S_OK);
  const WavFile file = WavFile::Read(path);
  ASSERT_TRUE(file.Valid);
  EXPECT_EQ(static_cast<LONGLONG>(file.Samples.size()) * 2, statistics.BytesDelivered);
  const auto silent = std::count(file.Samples.begin(), file.Samples.end(), int16_t{0});
  EXPECT_EQ(static_cast<LONGLONG>(silent) * 2, statistics.UnderrunBytes);
  EXPECT_GE(statistics.Underruns, 2) << "each gap was longer than a buffer";
  std::vector<int16_t> audible;
  std::copy_if(file.Samples.begin(), file.Samples.end(), std::back_inserter(audible), [](int16_t s) { return s != 0; });
  ASSERT_EQ(audible.size(), pushed);
  for (size_t at = 0; at < audible.size(); ++at) {
    ASSERT_EQ(audible[at], PushedSample(at)) << "sample " << at;
  }
  EXPECT_EQ(rendered.Discontinuities, 0);
}

}  // namespace
}  // namespace playback_test
