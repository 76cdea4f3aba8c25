// Feeding one Vellora filter through IVelloraSource, into a sample sink: the
// filter's own callback with its context and its results, the queue with its
// underruns, end of stream and refused buffers, the answers to bad calls,
// its own buffer size and the statistics. The races are in
// source_feed_race_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/live_audio/source_feed_fixture.h"
#include "tests/support/fake_media_sample.h"

namespace live_audio_test {
namespace {

bool IsSilence(const std::vector<BYTE>& bytes, size_t from, size_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(to), [](BYTE b) { return b == 0; });
}

// An outer object that counts the references its inner object hands out.
class CountingOuter : public CountedFake<IUnknown> {
 public:
  CountingOuter() : CountedFake(IID_IUnknown) {}
};

// The filter answers IVelloraSource, as one object with its IBaseFilter; an
// aggregated filter's IVelloraSource counts its references on the outer
// object.
TEST_F(SourceFeedTest, TheFilterAnswersIVelloraSourceAlsoWhenAggregated) {
  CreateInGraph();
  IBaseFilter* same = nullptr;
  ASSERT_EQ(Source()->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&same)), S_OK);
  EXPECT_EQ(same, Filter());
  same->Release();

  CountingOuter outer;
  HRESULT result = S_OK;
  UnknownBase* inner = CreateLiveAudioFilter(&outer, &result);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(result, S_OK);
  inner->InnerAddRef();
  IVelloraSource* aggregated = nullptr;
  ASSERT_EQ(inner->InnerQueryInterface(IID_IVelloraSource, reinterpret_cast<void**>(&aggregated)), S_OK);
  EXPECT_EQ(outer.References(), 1u) << "the reference went to the outer object";
  EXPECT_EQ(aggregated->SetQueue(720), S_OK);
  aggregated->Release();
  EXPECT_EQ(outer.References(), 0u);
  EXPECT_EQ(inner->InnerRelease(), 0u);
}

struct OwnContext {
  BYTE mark = 0;
  std::atomic<int> calls{0};
  std::vector<REFERENCE_TIME> starts;  // written on the worker only
  std::atomic<DWORD> sleepMilliseconds{0};
};

HRESULT WINAPI MarkingCallback(void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME start) {
  auto* own = static_cast<OwnContext*>(context);
  own->starts.push_back(start);
  std::fill(buffer, buffer + bytes, own->mark);
  if (DWORD wait = own->sleepMilliseconds.load(); wait > 0) {
    Sleep(wait);
  }
  ++own->calls;
  return S_OK;
}

void WINAPI ProcessWideFill(BYTE* buffer, LONG bytes) { std::fill(buffer, buffer + bytes, BYTE{0x5A}); }

// The filter's own callback gets its context and each buffer's stamped start
// and takes the place of the process-wide one; a null callback gives the
// filter back to it. The statistics count the buffers and the time in the
// callbacks.
TEST_F(SourceFeedTest, TheOwnCallbackGetsItsContextAndTheStampedStart) {
  UseSettings(ProcessWideFill, 720);
  CreateInGraph();
  OwnContext own;
  own.mark = 0xC3;
  own.sleepMilliseconds = 3;
  ASSERT_EQ(Source()->SetCallback(MarkingCallback, &own), S_OK);
  StartHeld();
  Step(2);
  own.sleepMilliseconds = 0;
  ASSERT_EQ(Source()->SetCallback(nullptr, nullptr), S_OK);
  Step(2);
  ASSERT_EQ(Filter()->Stop(), S_OK);

  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 5u);
  ASSERT_EQ(own.starts.size(), 3u);
  for (size_t at = 0; at < samples.size(); ++at) {
    SCOPED_TRACE("sample " + std::to_string(at));
    EXPECT_EQ(samples[at].start, static_cast<REFERENCE_TIME>(at) * 450000);
    const BYTE expected = at < 3 ? BYTE{0xC3} : BYTE{0x5A};
    EXPECT_EQ(std::count(samples[at].bytes.begin(), samples[at].bytes.end(), expected), 720);
    if (at < 3) {
      EXPECT_EQ(own.starts[at], samples[at].start);
    }
  }
  const VelloraStatistics statistics = Statistics();
  EXPECT_EQ(statistics.BuffersDelivered, 5);
  EXPECT_EQ(statistics.BytesDelivered, 5 * 720);
  EXPECT_EQ(statistics.CallbackCalls, 5) << "the own and the process-wide callbacks";
  EXPECT_GE(statistics.LongestCallback, 25000) << "a call that slept 3 ms";
  EXPECT_GT(statistics.AverageCallback, 0);
  EXPECT_LE(statistics.AverageCallback, statistics.LongestCallback);
  EXPECT_EQ(statistics.UnderrunBytes, 0);
  EXPECT_EQ(Source()->GetStatistics(nullptr), E_POINTER);
}

struct AnswerCase {
  const char* name;
  HRESULT answer;  // of the second call
  int delivered;
  int endOfStreams;
  bool aborted;
};

class SourceFeedAnswerTest : public SourceFeedTest, public ::testing::WithParamInterface<AnswerCase> {};

// The first call answers S_OK, the second the case's answer, which decides:
// delivered, the end of the stream, or an aborted stream with its code.
TEST_P(SourceFeedAnswerTest, TheCallbacksAnswerDecidesTheBuffer) {
  const AnswerCase& given = GetParam();
  struct Script {
    std::atomic<int> calls{0};
    HRESULT second;
  } script;
  script.second = given.answer;
  const VelloraSourceCallback scripted = [](void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) -> HRESULT {
    auto* own = static_cast<Script*>(context);
    std::fill(buffer, buffer + bytes, BYTE{1});
    return ++own->calls == 2 ? own->second : S_OK;
  };
  CreateInGraph();
  ASSERT_EQ(Source()->SetCallback(scripted, &script), S_OK);
  sink.receiveAnswer = S_OK;
  ASSERT_EQ(ConnectSink(), S_OK);
  sink.holdSamples = true;
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  sink.ReleaseHeld();
  if (given.endOfStreams > 0) {
    ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() >= 1; }));
  } else {
    ASSERT_TRUE(WaitUntilBlockedAfter(sink, 2));
  }
  ASSERT_EQ(Filter()->Stop(), S_OK);

  EXPECT_EQ(sink.Count(), given.delivered);
  EXPECT_EQ(sink.EndOfStreams(), given.endOfStreams);
  if (given.aborted) {
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].code, EC_ERRORABORT);
    EXPECT_EQ(events.events[0].param1, given.answer);
  } else {
    EXPECT_TRUE(events.events.empty());
  }
  EXPECT_EQ(Statistics().BuffersDelivered, given.delivered);
}

INSTANTIATE_TEST_SUITE_P(Answers, SourceFeedAnswerTest,
                         ::testing::Values(AnswerCase{"Ok", S_OK, 2, 0, false},
                                           AnswerCase{"OtherSuccess", static_cast<HRESULT>(2), 2, 0, false},
                                           AnswerCase{"False", S_FALSE, 1, 1, false},
                                           AnswerCase{"Failure", static_cast<HRESULT>(0x80040AB2), 1, 1, true}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

enum class FeedStep { Queue, NoQueue, Callback, NoCallback };

struct LastSetterCase {
  const char* name;
  std::vector<FeedStep> steps;
  BYTE heard;  // in the first buffer
};

class SourceFeedLastSetterTest : public SourceFeedTest, public ::testing::WithParamInterface<LastSetterCase> {};

// The last of SetCallback and SetQueue decides the feed: the queue (pushed
// with 0x77), the own callback (0xC3) or the process-wide one (0x5A). A null
// callback gives the filter back to the process-wide one whatever fed it;
// SetQueue(0) does so only when the queue fed it.
TEST_P(SourceFeedLastSetterTest, TheLastSetterDecidesTheFeed) {
  UseSettings(ProcessWideFill, 720);
  CreateInGraph();
  OwnContext own;
  own.mark = 0xC3;
  for (FeedStep step : GetParam().steps) {
    switch (step) {
      case FeedStep::Queue:
        ASSERT_EQ(Source()->SetQueue(4000), S_OK);
        ASSERT_EQ(PushBytes(std::vector<BYTE>(1440, 0x77)), S_OK);
        break;
      case FeedStep::NoQueue:
        ASSERT_EQ(Source()->SetQueue(0), S_OK);
        break;
      case FeedStep::Callback:
        ASSERT_EQ(Source()->SetCallback(MarkingCallback, &own), S_OK);
        break;
      case FeedStep::NoCallback:
        ASSERT_EQ(Source()->SetCallback(nullptr, nullptr), S_OK);
        break;
    }
  }
  StartHeld();
  ASSERT_EQ(Filter()->Stop(), S_OK);
  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(std::count(samples[0].bytes.begin(), samples[0].bytes.end(), GetParam().heard), 720);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SourceFeedLastSetterTest,
    ::testing::Values(LastSetterCase{"QueueAfterCallback", {FeedStep::Callback, FeedStep::Queue}, 0x77},
                      LastSetterCase{"CallbackAfterQueue", {FeedStep::Queue, FeedStep::Callback}, 0xC3},
                      LastSetterCase{"NoCallbackAfterQueue", {FeedStep::Queue, FeedStep::NoCallback}, 0x5A},
                      LastSetterCase{"NoQueueUnderACallback",
                                     {FeedStep::Queue, FeedStep::Callback, FeedStep::NoQueue},
                                     0xC3}),
    [](const ::testing::TestParamInfo<LastSetterCase>& info) { return info.param.name; });

// SetCallback returns only once a call of the routine it replaced has
// returned, so that the old context may be freed; made from inside the
// routine itself it returns at once.
TEST_F(SourceFeedTest, SetCallbackWaitsForTheReplacedCallToReturn) {
  struct Blocking {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    IVelloraSource* source = nullptr;
    OwnContext* next = nullptr;
  } blocking;
  OwnContext next;
  next.mark = 9;
  blocking.next = &next;
  const VelloraSourceCallback blocker = [](void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) -> HRESULT {
    auto* own = static_cast<Blocking*>(context);
    ++own->calls;
    own->inside = true;
    while (!own->release.load()) {
      Sleep(1);
    }
    std::fill(buffer, buffer + bytes, BYTE{7});
    return S_OK;
  };
  CreateInGraph();
  blocking.source = Source();
  ASSERT_EQ(Source()->SetCallback(blocker, &blocking), S_OK);
  ASSERT_EQ(ConnectSink(), S_OK);
  ASSERT_EQ(Filter()->Run(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return blocking.inside.load(); }));

  std::atomic<bool> returned{false};
  std::thread replacer([&] {
    EXPECT_EQ(Source()->SetCallback(MarkingCallback, &next), S_OK);
    returned = true;
  });
  Sleep(50);
  EXPECT_FALSE(returned.load()) << "returned while the replaced routine still ran";
  blocking.release = true;
  replacer.join();
  const int callsAtReturn = blocking.calls.load();
  ASSERT_TRUE(WaitUntil([&] { return next.calls.load() >= 3; }));
  EXPECT_EQ(blocking.calls.load(), callsAtReturn) << "the replaced routine was called after SetCallback returned";

  // From inside the filter's own routine: no wait for itself.
  const VelloraSourceCallback switcher = [](void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) -> HRESULT {
    auto* own = static_cast<Blocking*>(context);
    std::fill(buffer, buffer + bytes, BYTE{8});
    return own->source->SetCallback(MarkingCallback, own->next);
  };
  ASSERT_EQ(Source()->SetCallback(switcher, &blocking), S_OK);
  const int before = next.calls.load();
  ASSERT_TRUE(WaitUntil([&] { return next.calls.load() > before + 2; }));
  ASSERT_EQ(Filter()->Stop(), S_OK);
  // Stop does not wait for a call under way; SetCallback does, before `next`
  // goes out of scope.
  ASSERT_EQ(Source()->SetCallback(nullptr, nullptr), S_OK);
}

// The queue feeds the buffers; where it holds less than a buffer the rest is
// silence, counted as underrun; times stay back to back.
TEST_F(SourceFeedTest, TheQueueFillsSilenceWhereAudioWasMissing) {
  UseSettings(ProcessWideFill, 720);
  CreateInGraph();
  ASSERT_EQ(Source()->SetQueue(4000), S_OK);
  const std::vector<BYTE> first = Pattern(1000, 3);
  const std::vector<BYTE> second = Pattern(1440, 101);
  LONG accepted = 0;
  ASSERT_EQ(PushBytes(first, &accepted), S_OK);
  EXPECT_EQ(accepted, 1000);
  StartHeld();
  Step(2);
  ASSERT_EQ(PushBytes(second), S_OK);
  Step(2);
  ASSERT_EQ(Filter()->Stop(), S_OK);

  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 5u);
  for (size_t at = 0; at < samples.size(); ++at) {
    EXPECT_EQ(samples[at].start, static_cast<REFERENCE_TIME>(at) * 450000) << at;
    EXPECT_EQ(samples[at].length, 720) << at;
  }
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 720, samples[0].bytes.begin()));
  EXPECT_TRUE(std::equal(first.begin() + 720, first.end(), samples[1].bytes.begin()));
  EXPECT_TRUE(IsSilence(samples[1].bytes, 280, 720));
  EXPECT_TRUE(IsSilence(samples[2].bytes, 0, 720));
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + 720, samples[3].bytes.begin()));
  EXPECT_TRUE(std::equal(second.begin() + 720, second.end(), samples[4].bytes.begin()));

  VelloraStatistics statistics = Statistics();
  EXPECT_EQ(statistics.BuffersDelivered, 5);
  EXPECT_EQ(statistics.UnderrunBytes, 440 + 720);
  EXPECT_EQ(statistics.Underruns, 2);
  EXPECT_EQ(statistics.CallbackCalls, 0);

  // No callback gives the filter back to the process-wide one, queue or not;
  // a queue set again feeds with the audio it kept.
  const std::vector<BYTE> kept = Pattern(720, 77);
  ASSERT_EQ(PushBytes(kept), S_OK);
  ASSERT_EQ(Source()->SetCallback(nullptr, nullptr), S_OK);
  sink.ReleaseHeld();
  sink.Clear();
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  ASSERT_EQ(Source()->SetQueue(4000), S_OK);
  Step(1);
  ASSERT_EQ(Filter()->Stop(), S_OK);
  const std::vector<ReceivedSample> after = sink.Samples();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(std::count(after[0].bytes.begin(), after[0].bytes.end(), BYTE{0x5A}), 720) << "process-wide";
  EXPECT_EQ(after[1].bytes, kept);
}

// EndStream: the queued audio goes out, the last of it in a buffer of its
// own length, then end of stream, with no underrun and no abort. Push is
// refused until the end has gone, then taken for the next run.
TEST_F(SourceFeedTest, EndStreamEndsOnceTheQueueIsDrained) {
  CreateInGraph();
  ASSERT_EQ(Source()->SetQueue(2000), S_OK);
  const std::vector<BYTE> audio = Pattern(1000, 11);
  ASSERT_EQ(PushBytes(audio), S_OK);
  EXPECT_EQ(Source()->EndStream(), S_OK);
  EXPECT_EQ(Source()->EndStream(), S_FALSE) << "already marked";
  LONG accepted = -1;
  EXPECT_EQ(PushBytes(audio, &accepted), VFW_E_SAMPLE_REJECTED_EOS);
  EXPECT_EQ(accepted, 0);

  StartHeld();
  Step(1);
  sink.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() == 1; }));
  std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 720, samples[0].bytes.begin()));
  EXPECT_EQ(samples[1].length, 280);
  EXPECT_TRUE(std::equal(audio.begin() + 720, audio.end(), samples[1].bytes.begin()));
  EXPECT_EQ(samples[1].start, 450000);
  EXPECT_EQ(samples[1].end, 1000 * 625);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(Statistics().UnderrunBytes, 0);

  ASSERT_EQ(PushBytes(audio), S_OK) << "taken again once the end has gone";
  ASSERT_EQ(Filter()->Stop(), S_OK);
  sink.ReleaseHeld();
  sink.Clear();
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  samples = sink.Samples();
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 720, samples[0].bytes.begin()));
  ASSERT_EQ(Filter()->Stop(), S_OK);
}

// The end mark stays across Stop until it is carried out: what the sink took
// before the Stop is not sent again, the rest follows at the next run (its
// times from 0 again) before the end, and Push is refused meanwhile.
TEST_F(SourceFeedTest, EndStreamStaysMarkedAcrossStopUntilCarriedOut) {
  CreateInGraph();
  ASSERT_EQ(Source()->SetQueue(4000), S_OK);
  const std::vector<BYTE> audio = Pattern(1000, 3);
  ASSERT_EQ(PushBytes(audio), S_OK);
  ASSERT_EQ(Source()->EndStream(), S_OK);
  StartHeld();
  ASSERT_EQ(Filter()->Stop(), S_OK);
  EXPECT_EQ(PushBytes(audio), VFW_E_SAMPLE_REJECTED_EOS);
  sink.holdSamples = false;
  sink.ReleaseHeld();
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() == 1; }));
  ASSERT_EQ(Filter()->Stop(), S_OK);

  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 2u);
  std::vector<BYTE> heard(samples[0].bytes);
  heard.insert(heard.end(), samples[1].bytes.begin(), samples[1].bytes.end());
  EXPECT_EQ(heard, audio);
  EXPECT_EQ(samples[1].start, 0);
  EXPECT_EQ(samples[1].end, 280 * 625);
  EXPECT_EQ(PushBytes(audio), S_OK) << "taken again once the end has gone";
}

// The own callback switches the filter to its queue, pushes and ends the
// stream, all from inside: its own buffer goes, then the queued audio, then
// the end.
TEST_F(SourceFeedTest, TheQueueCallsWorkFromInsideTheOwnCallback) {
  CreateInGraph();
  struct Inside {
    IVelloraSource* source;
    std::vector<BYTE> audio;
    HRESULT answers[3] = {E_FAIL, E_FAIL, E_FAIL};
  } inside{Source(), Pattern(1000, 3)};
  const VelloraSourceCallback switching = [](void* context, BYTE* buffer, LONG bytes, REFERENCE_TIME) -> HRESULT {
    auto* own = static_cast<Inside*>(context);
    std::fill(buffer, buffer + bytes, BYTE{0xC3});
    own->answers[0] = own->source->SetQueue(4000);
    own->answers[1] = own->source->Push(own->audio.data(), static_cast<LONG>(own->audio.size()), nullptr);
    own->answers[2] = own->source->EndStream();
    return S_OK;
  };
  ASSERT_EQ(Source()->SetCallback(switching, &inside), S_OK);
  ASSERT_EQ(ConnectSink(), S_OK);
  ASSERT_EQ(Filter()->Run(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() == 1; }));
  ASSERT_EQ(Filter()->Stop(), S_OK);

  for (HRESULT answer : inside.answers) {
    EXPECT_EQ(answer, S_OK);
  }
  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(std::count(samples[0].bytes.begin(), samples[0].bytes.end(), BYTE{0xC3}), 720);
  std::vector<BYTE> queued(samples[1].bytes);
  queued.insert(queued.end(), samples[2].bytes.begin(), samples[2].bytes.end());
  EXPECT_EQ(queued, inside.audio);
  EXPECT_EQ(samples[2].end, 1720 * 625);
  EXPECT_TRUE(events.events.empty());
}

// Without a queue, EndStream ends the stream at the next buffer, which is not
// delivered.
TEST_F(SourceFeedTest, EndStreamWithoutAQueueEndsAtTheNextBuffer) {
  UseSettings(ProcessWideFill, 720);
  CreateInGraph();
  StartHeld();
  ASSERT_EQ(Source()->EndStream(), S_OK);
  sink.ReleaseHeld();
  ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() == 1; }));
  ASSERT_EQ(Filter()->Stop(), S_OK);
  EXPECT_EQ(sink.Count(), 1);
  EXPECT_TRUE(events.events.empty());
}

// A buffer that the downstream pin refuses gives its audio back: the next run
// starts with it.
TEST_F(SourceFeedTest, ARefusedBufferGivesItsAudioBackToTheQueue) {
  CreateInGraph();
  ASSERT_EQ(Source()->SetQueue(2000), S_OK);
  const std::vector<BYTE> audio = Pattern(1440, 29);
  ASSERT_EQ(PushBytes(audio), S_OK);
  sink.receiveAnswer = S_FALSE;
  ASSERT_EQ(ConnectSink(), S_OK);
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(sink.WaitForCount(1));
  ASSERT_EQ(Filter()->Stop(), S_OK);
  EXPECT_EQ(Statistics().BuffersDelivered, 0);

  sink.Clear();
  sink.receiveAnswer = S_OK;
  sink.holdSamples = true;
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  Step(1);
  ASSERT_EQ(Filter()->Stop(), S_OK);
  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 720, samples[0].bytes.begin()));
  EXPECT_TRUE(std::equal(audio.begin() + 720, audio.end(), samples[1].bytes.begin()));
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(Statistics().UnderrunBytes, 0);
}

// A sample whose SetActualDataLength answers what a test sets.
class LengthScriptedSample : public FakeMediaSample {
 public:
  using FakeMediaSample::FakeMediaSample;
  HRESULT lengthResult = S_OK;
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override {
    return FAILED(lengthResult) ? lengthResult : FakeMediaSample::SetActualDataLength(length);
  }
};

struct HandedOutCase {
  const char* name;
  LONG size;             // of the samples the allocator hands out
  HRESULT lengthResult;  // of their SetActualDataLength
  LONG delivered;        // bytes in each buffer; 0: the stream aborts with
  HRESULT aborted;       // this code
};

class SourceFeedHandedOutTest : public SourceFeedTest, public ::testing::WithParamInterface<HandedOutCase> {};

// The allocator hands out samples of another size than it granted, or ones
// that refuse their length. The queue's audio goes in whole 16-bit samples,
// back to back, with no silence put between; a sample that cannot carry one
// aborts the stream. Either way what was not delivered stays queued.
TEST_P(SourceFeedHandedOutTest, QueuedAudioGoesInWholeSamplesOrStaysQueued) {
  const HandedOutCase& given = GetParam();
  LengthScriptedSample sample{given.size};
  sample.memory.reserve(2);  // a pointer also for a sample of no size
  sample.lengthResult = given.lengthResult;
  downstreamAllocator.sample = &sample;
  downstreamAllocator.getBufferResult = S_OK;
  sink.ownAllocator = &downstreamAllocator;
  CreateInGraph();
  ASSERT_EQ(Source()->SetQueue(4000), S_OK);
  const std::vector<BYTE> audio = Pattern(3000, 5);
  ASSERT_EQ(PushBytes(audio), S_OK);
  // The third buffer is refused, which ends production.
  sink.onReceive = [&](IMediaSample*) { sink.receiveAnswer = sink.Count() >= 2 ? S_FALSE : S_OK; };
  ASSERT_EQ(ConnectSink(), S_OK);
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 3 || sink.EndOfStreams() >= 1; }));
  ASSERT_EQ(Filter()->Stop(), S_OK);

  LONG left = static_cast<LONG>(audio.size());
  if (given.delivered > 0) {
    const std::vector<ReceivedSample> samples = sink.Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (size_t at = 0; at < samples.size(); ++at) {
      SCOPED_TRACE("sample " + std::to_string(at));
      const size_t from = at * static_cast<size_t>(given.delivered);
      EXPECT_EQ(samples[at].length, given.delivered);
      EXPECT_EQ(samples[at].start, static_cast<REFERENCE_TIME>(from) * 625);
      ASSERT_LE(from + samples[at].bytes.size(), audio.size());
      EXPECT_TRUE(std::equal(samples[at].bytes.begin(), samples[at].bytes.end(), audio.begin() + from));
    }
    EXPECT_EQ(sink.EndOfStreams(), 0);
    EXPECT_EQ(Statistics().UnderrunBytes, 0);
    left -= 2 * given.delivered;
  } else {
    EXPECT_EQ(sink.Count(), 0);
    EXPECT_EQ(sink.EndOfStreams(), 1);
    ASSERT_EQ(events.events.size(), 1u);
    EXPECT_EQ(events.events[0].code, EC_ERRORABORT);
    EXPECT_EQ(events.events[0].param1, given.aborted);
  }
  // What is still queued: pushing fills exactly the rest of the capacity.
  LONG accepted = 0;
  EXPECT_EQ(PushBytes(Pattern(4000, 1), &accepted), S_FALSE);
  EXPECT_EQ(accepted, 4000 - left);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SourceFeedHandedOutTest,
    ::testing::Values(HandedOutCase{"OddSize", 721, S_OK, 720, S_OK},
                      HandedOutCase{"LargerOddSize", 1001, S_OK, 1000, S_OK},
                      HandedOutCase{"NoSize", 0, S_OK, 0, E_UNEXPECTED},
                      HandedOutCase{"OneByte", 1, S_OK, 0, E_UNEXPECTED},
                      HandedOutCase{"LengthRefused", 720, static_cast<HRESULT>(0x80040AB3), 0,
                                    static_cast<HRESULT>(0x80040AB3)}),
    [](const ::testing::TestParamInfo<HandedOutCase>& info) { return info.param.name; });

// What the queue calls answer, and what they leave.
TEST_F(SourceFeedTest, QueueCallsAnswerAsDocumented) {
  CreateInGraph();
  const std::vector<BYTE> audio = Pattern(16, 41);
  LONG accepted = -1;
  EXPECT_EQ(PushBytes(audio, &accepted), VFW_E_WRONG_STATE) << "no queue yet";
  EXPECT_EQ(accepted, 0);
  for (LONG capacity : {-2, 3}) {
    EXPECT_EQ(Source()->SetQueue(capacity), E_INVALIDARG) << capacity;
  }
  ASSERT_EQ(Source()->SetQueue(8), S_OK);
  EXPECT_EQ(Source()->Push(nullptr, 2, &accepted), E_POINTER);
  EXPECT_EQ(Source()->Push(audio.data(), -1, &accepted), E_INVALIDARG);
  EXPECT_EQ(Source()->Push(audio.data(), 0, &accepted), S_OK);
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(Source()->Push(audio.data(), 5, &accepted), S_FALSE) << "whole samples only";
  EXPECT_EQ(accepted, 4);
  EXPECT_EQ(Source()->Push(audio.data() + 4, 6, nullptr), S_FALSE) << "the capacity is reached";
  EXPECT_EQ(Source()->Push(audio.data(), 2, &accepted), S_FALSE);
  EXPECT_EQ(accepted, 0) << "full";

  StandinFailNthAllocation(1);
  EXPECT_EQ(Source()->SetQueue(64), E_OUTOFMEMORY);
  StandinFailNthAllocation(0);
  EXPECT_EQ(Source()->Push(audio.data(), 2, &accepted), S_FALSE) << "the old queue stays, full";
  EXPECT_EQ(Source()->SetQueue(4), S_FALSE) << "shrinking drops the newest audio";

  // What is left: the oldest 4 bytes, then the end.
  ASSERT_EQ(Source()->EndStream(), S_OK);
  ASSERT_EQ(ConnectSink(), S_OK);
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() == 1; }));
  ASSERT_EQ(Filter()->Stop(), S_OK);
  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].bytes, std::vector<BYTE>(audio.begin(), audio.begin() + 4));

  EXPECT_EQ(Source()->SetQueue(0), S_OK);
  EXPECT_EQ(PushBytes(audio), VFW_E_WRONG_STATE) << "the queue is gone";
}

// The filter's own buffer size applies from its next connection and leaves
// the process-wide one alone; it cannot change while connected.
TEST_F(SourceFeedTest, TheOwnBufferSizeAppliesFromTheNextConnection) {
  CreateInGraph();
  for (LONG bytes : {0, -2, 7}) {
    EXPECT_EQ(Source()->SetBufferBytes(bytes), E_INVALIDARG) << bytes;
  }
  ASSERT_EQ(Source()->SetBufferBytes(1600), S_OK);
  sink.holdSamples = true;
  ASSERT_EQ(ConnectSink(), S_OK);
  EXPECT_EQ(Source()->SetBufferBytes(720), VFW_E_ALREADY_CONNECTED);
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  ASSERT_EQ(Filter()->Stop(), S_OK);
  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].size, 1600);
  EXPECT_EQ(samples[0].end, 1600 * 625);
  EXPECT_EQ(AudioSettings::BufferBytes.load(), 720);
}

enum class Feed { ProcessWide, OwnCallback, Queue };

struct FeedCase {
  const char* name;
  Feed feed;
  LONG queued;  // bytes pushed before streaming, into a queue
};

class SourceFeedAllocationTest : public SourceFeedTest, public ::testing::WithParamInterface<FeedCase> {};

// Steady streaming takes nothing from either allocation seam in any feed:
// the process-wide setting (silence), the own callback, the queue,
// underruns included.
TEST_P(SourceFeedAllocationTest, StreamingAllocatesNothingPerBuffer) {
  const FeedCase& given = GetParam();
  CreateInGraph();
  if (given.feed == Feed::OwnCallback) {
    ASSERT_EQ(Source()->SetCallback(SteadyCallback, nullptr), S_OK);
  } else if (given.feed == Feed::Queue) {
    ASSERT_EQ(Source()->SetQueue(64000), S_OK);
    ASSERT_EQ(PushBytes(std::vector<BYTE>(static_cast<size_t>(given.queued), 1)), S_OK);
  }
  StartHeld();
  Step(2);
  const LONG before = StandinAllocationCount();
  Step(50);
  EXPECT_EQ(StandinAllocationCount(), before);
  EXPECT_EQ(sink.Count(), 53);
}

INSTANTIATE_TEST_SUITE_P(Feeds, SourceFeedAllocationTest,
                         ::testing::Values(FeedCase{"ProcessWideSilence", Feed::ProcessWide, 0},
                                           FeedCase{"OwnCallback", Feed::OwnCallback, 0},
                                           FeedCase{"QueueWithAudio", Feed::Queue, 60000},
                                           FeedCase{"QueueUnderrun", Feed::Queue, 0}),
                         [](const ::testing::TestParamInfo<FeedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace live_audio_test
