// The Vellora filter streaming into a sample sink: what each buffer holds and
// how it is stamped, the application's fill callback, and a sample whose
// memory cannot be had or that comes with a short length. That streaming
// allocates nothing, in every feed, is in source_feed_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "tests/live_audio/live_audio_fixture.h"
#include "tests/support/fake_media_sample.h"

namespace live_audio_test {
namespace {

struct TimingCase {
  const char* name;
  LONG bufferBytes;  // 0: the setting as loaded
  REFERENCE_TIME duration;
};

class LiveAudioTimingTest : public LiveAudioTest, public ::testing::WithParamInterface<TimingCase> {};

// Without a callback every buffer is silence, a sync point, and starts where
// the previous one ended (one byte lasts 625 units), from 0 at each start of
// streaming. Running does not restart the count; stopping does.
TEST_P(LiveAudioTimingTest, BuffersOfSilenceFollowTheByteCount) {
  const TimingCase& given = GetParam();
  EXPECT_EQ(AudioSettings::FillCallback.load(), nullptr);
  if (given.bufferBytes == 0) {
    EXPECT_EQ(AudioSettings::BufferBytes.load(), 720);
  } else {
    UseSettings(nullptr, given.bufferBytes);
  }
  const LONG bytes = AudioSettings::BufferBytes.load();
  Create();
  sink.holdSamples = true;
  ASSERT_EQ(ConnectSink(), S_OK);

  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  Step(2);
  ASSERT_EQ(Filter()->Run(0), S_OK);
  Step(2);
  FILTER_STATE state = State_Stopped;
  EXPECT_EQ(Filter()->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);

  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 5u);
  for (size_t at = 0; at < samples.size(); ++at) {
    SCOPED_TRACE("sample " + std::to_string(at));
    const ReceivedSample& sample = samples[at];
    EXPECT_EQ(sample.timeResult, S_OK);
    EXPECT_EQ(sample.start, static_cast<REFERENCE_TIME>(at) * given.duration);
    EXPECT_EQ(sample.end, static_cast<REFERENCE_TIME>(at + 1) * given.duration);
    EXPECT_EQ(sample.size, bytes);
    EXPECT_EQ(sample.length, bytes);
    EXPECT_EQ(sample.syncPoint, S_OK);
    EXPECT_EQ(std::count(sample.bytes.begin(), sample.bytes.end(), 0), bytes) << "silence";
  }

  ASSERT_EQ(Filter()->Stop(), S_OK);
  sink.ReleaseHeld();
  sink.Clear();
  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  Step(1);
  const std::vector<ReceivedSample> again = sink.Samples();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].start, 0) << "a new start of streaming starts at 0";
  EXPECT_EQ(again[0].end, given.duration);
  EXPECT_EQ(again[1].start, given.duration);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LiveAudioTimingTest,
                         ::testing::Values(TimingCase{"Default720Bytes", 0, 450000},
                                           TimingCase{"HundredBytes", 100, 62500},
                                           TimingCase{"TwoBytes", 2, 1250}),
                         [](const auto& info) { return info.param.name; });

// What the fill callback saw, shared with the plain function the filter calls.
struct FillCall {
  DWORD thread;
  BYTE* buffer;
  LONG bytes;
};
std::mutex fillLock;
std::vector<FillCall> fillCalls;
std::atomic<int> fillsInside{0};
std::atomic<int> mostFillsInside{0};

// Records the call and writes a pattern that differs from call to call.
void WINAPI RecordingFill(BYTE* buffer, LONG bytes) {
  const int inside = ++fillsInside;
  int most = mostFillsInside.load();
  while (inside > most && !mostFillsInside.compare_exchange_weak(most, inside)) {
  }
  size_t call = 0;
  {
    std::lock_guard<std::mutex> hold(fillLock);
    call = fillCalls.size();
    fillCalls.push_back({GetCurrentThreadId(), buffer, bytes});
  }
  for (LONG at = 0; at < bytes; ++at) {
    buffer[at] = static_cast<BYTE>(call * 31 + static_cast<size_t>(at));
  }
  --fillsInside;
}

// The callback fills each sample's own memory, all of it, one call at a
// time on the thread that delivers the samples.
TEST_F(LiveAudioTest, TheCallbackFillsEachSampleOnTheStreamingThread) {
  fillCalls.clear();
  mostFillsInside = 0;
  UseSettings(RecordingFill, 100);
  Create();
  struct Delivered {
    DWORD thread;
    BYTE* buffer;
  };
  std::mutex deliveredLock;
  std::vector<Delivered> delivered;
  sink.onReceive = [&](IMediaSample* sample) {
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    std::lock_guard<std::mutex> hold(deliveredLock);
    delivered.push_back({GetCurrentThreadId(), buffer});
  };
  sink.holdSamples = true;
  ASSERT_EQ(ConnectSink(), S_OK);
  ASSERT_EQ(Filter()->Run(0), S_OK);
  ASSERT_TRUE(WaitUntilBlockedAfter(sink, 1));
  Step(4);
  ASSERT_EQ(Filter()->Stop(), S_OK);

  const std::vector<ReceivedSample> samples = sink.Samples();
  std::lock_guard<std::mutex> holdFills(fillLock);
  std::lock_guard<std::mutex> holdDelivered(deliveredLock);
  ASSERT_EQ(delivered.size(), 5u);
  ASSERT_EQ(fillCalls.size(), 5u);
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(mostFillsInside.load(), 1);
  for (size_t call = 0; call < fillCalls.size(); ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    EXPECT_EQ(fillCalls[call].bytes, 100);
    EXPECT_EQ(fillCalls[call].thread, fillCalls[0].thread);
    EXPECT_NE(fillCalls[call].thread, GetCurrentThreadId());
    EXPECT_EQ(fillCalls[call].thread, delivered[call].thread);
    EXPECT_EQ(fillCalls[call].buffer, delivered[call].buffer);
    EXPECT_EQ(samples[call].size, 100);
    ASSERT_EQ(samples[call].bytes.size(), 100u);
    for (size_t at = 0; at < 100; ++at) {
      ASSERT_EQ(samples[call].bytes[at], static_cast<BYTE>(call * 31 + at)) << "byte " << at;
    }
    EXPECT_EQ(samples[call].start, static_cast<REFERENCE_TIME>(call) * 62500);
  }
}

// The downstream pin's own allocator hands out a sample the test scripts.
// It outlives the worker, which TearDown ends.
class LiveAudioScriptedSampleTest : public LiveAudioTest {
 protected:
  void Connect() {
    downstreamAllocator.sample = &sample;
    downstreamAllocator.getBufferResult = S_OK;
    sink.ownAllocator = &downstreamAllocator;
    Create();
    ASSERT_EQ(Filter()->JoinFilterGraph(&graph, u"Vellora"), S_OK);
    ASSERT_EQ(ConnectSink(), S_OK);
    ASSERT_EQ(AgreedAllocator(sink), &downstreamAllocator);
  }

  FakeMediaSample sample{720};
};

// A sample whose memory cannot be had ends the stream: one end of stream and
// one EC_ERRORABORT carrying GetPointer's own failure, and nothing sent.
TEST_F(LiveAudioScriptedSampleTest, ASampleWithoutMemoryAbortsWithItsFailure) {
  const HRESULT failure = static_cast<HRESULT>(0x80040AB1);
  sample.getPointerResult = failure;
  Connect();

  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() >= 1; }));
  ASSERT_EQ(Filter()->Stop(), S_OK);  // the worker has ended: what it did can be read

  EXPECT_EQ(sink.EndOfStreams(), 1);
  EXPECT_EQ(sink.Count(), 0);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events.events[0].param1, failure);
  EXPECT_EQ(events.events[0].param2, 0);
  EXPECT_EQ(downstreamAllocator.getBufferCalls, 1) << "production ended at the failure";
  EXPECT_EQ(sample.References(), 0u);
}

// A sample handed out with a short length goes downstream whole: its length
// is the bytes filled, whatever it came with.
TEST_F(LiveAudioScriptedSampleTest, ASampleGoesDownstreamWithTheLengthFilled) {
  sample.actualLength = 5;
  Connect();
  sink.receiveAnswer = S_FALSE;  // production ends quietly after one sample

  ASSERT_EQ(Filter()->Pause(), S_OK);
  ASSERT_TRUE(sink.WaitForCount(1));
  ASSERT_EQ(Filter()->Stop(), S_OK);

  const std::vector<ReceivedSample> samples = sink.Samples();
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].length, 720);
  EXPECT_EQ(std::count(samples[0].bytes.begin(), samples[0].bytes.end(), 0), 720) << "silence over the whole buffer";
  EXPECT_EQ(samples[0].start, 0);
  EXPECT_EQ(samples[0].end, 450000);
  EXPECT_EQ(samples[0].syncPoint, S_OK);
  EXPECT_EQ(sink.EndOfStreams(), 0);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(sample.References(), 0u);
}

}  // namespace
}  // namespace live_audio_test
