// A leaky queue: Push into a full queue drops the oldest audio behind the
// buffer in flight, the queue's fill and dropped audio in its statistics,
// and a producer whose clock runs 1% fast or slow against the stream's.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "live_audio/source_feed.h"
#include "tests/live_audio/source_feed_fixture.h"

namespace live_audio_test {
namespace {

// 16-bit samples numbered from `first`, as bytes.
std::vector<BYTE> Numbered(uint16_t first, int count) {
  std::vector<BYTE> data(static_cast<size_t>(count) * 2);
  for (int at = 0; at < count; ++at) {
    const auto value = static_cast<uint16_t>(first + at);
    data[at * 2] = static_cast<BYTE>(value);
    data[at * 2 + 1] = static_cast<BYTE>(value >> 8);
  }
  return data;
}

std::vector<uint16_t> Samples(const BYTE* bytes, LONG length) {
  std::vector<uint16_t> values;
  for (LONG at = 0; at + 1 < length; at += 2) {
    values.push_back(static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
  }
  return values;
}

VelloraQueueStatistics QueueStatistics(SourceFeed& feed) {
  VelloraQueueStatistics statistics{};
  EXPECT_EQ(feed.GetQueueStatistics(&statistics), S_OK);
  return statistics;
}

HRESULT PushTo(SourceFeed& feed, const std::vector<BYTE>& data, LONG* accepted) {
  return feed.Push(data.data(), static_cast<LONG>(data.size()), accepted);
}

// One filled buffer's samples, then Sent with `accepted`.
std::vector<uint16_t> FillAndSend(SourceFeed& feed, int samples, BOOL accepted) {
  std::vector<BYTE> buffer(static_cast<size_t>(samples) * 2);
  const FeedResult fed = feed.Fill(buffer.data(), static_cast<LONG>(buffer.size()), 0);
  EXPECT_EQ(fed.Result, S_OK);
  feed.Sent(accepted);
  return Samples(buffer.data(), fed.Bytes);
}

struct FlightCase {
  const char* name;
  BOOL accepted;                  // the buffer in flight goes, or is refused
  std::vector<uint16_t> nextOut;  // what the next buffer then carries
};

class LeakyFlightTest : public ::testing::TestWithParam<FlightCase> {};

// A full leaky queue of 8 samples, 1..4 in flight: a Push of 9..11 drops 5..7
// (behind the buffer in flight), and a later Push of 12..21, more than the
// queue holds beside the buffer in flight, keeps only its newest. A buffer
// that went is not dropped again; a refused one gives its audio back first.
TEST_P(LeakyFlightTest, TheBufferInFlightIsNeitherDroppedNorReordered) {
  SourceFeed feed;
  ASSERT_EQ(feed.SetQueueEx(16, VELLORA_QUEUE_LEAKY), S_OK);
  LONG accepted = 0;
  ASSERT_EQ(PushTo(feed, Numbered(1, 8), &accepted), S_OK);
  std::vector<BYTE> buffer(8);
  ASSERT_EQ(feed.Fill(buffer.data(), 8, 0).Result, S_OK);
  EXPECT_EQ(Samples(buffer.data(), 8), (std::vector<uint16_t>{1, 2, 3, 4}));

  ASSERT_EQ(PushTo(feed, Numbered(9, 3), &accepted), S_OK);
  EXPECT_EQ(accepted, 6);
  VelloraQueueStatistics statistics = QueueStatistics(feed);
  EXPECT_EQ(statistics.CapacityBytes, 16);
  EXPECT_EQ(statistics.QueuedBytes, 16);
  EXPECT_EQ(statistics.HighestQueuedBytes, 16);
  EXPECT_EQ(statistics.DroppedBytes, 6);

  feed.Sent(GetParam().accepted);
  EXPECT_EQ(FillAndSend(feed, 8, TRUE), GetParam().nextOut);

  // The queue is empty now; 1..2 of a new buffer in flight leaves 6 samples.
  ASSERT_EQ(PushTo(feed, Numbered(30, 2), &accepted), S_OK);
  ASSERT_EQ(feed.Fill(buffer.data(), 8, 0).Bytes, 8);
  ASSERT_EQ(PushTo(feed, Numbered(12, 10), &accepted), S_OK);
  EXPECT_EQ(accepted, 20);
  EXPECT_EQ(QueueStatistics(feed).DroppedBytes, 6 + 8) << "12..15 dropped";
  feed.Sent(GetParam().accepted);
  std::vector<uint16_t> expected{16, 17, 18, 19, 20, 21, 0, 0};
  if (!GetParam().accepted) {
    expected = {30, 31, 16, 17, 18, 19, 20, 21};
  }
  EXPECT_EQ(FillAndSend(feed, 8, TRUE), expected);
}

INSTANTIATE_TEST_SUITE_P(Flights, LeakyFlightTest,
                         ::testing::Values(FlightCase{"Accepted", TRUE, {8, 9, 10, 11, 0, 0, 0, 0}},
                                           FlightCase{"Refused", FALSE, {1, 2, 3, 4, 8, 9, 10, 11}}),
                         [](const ::testing::TestParamInfo<FlightCase>& info) { return info.param.name; });

// What SetQueueEx takes, and what the statistics say as queues come and go:
// audio a smaller or removed queue discards counts as dropped, and so does
// the part of a refused buffer that no longer fits the queue it went back to.
TEST(LeakyQueueTest, QueueStatisticsFollowTheQueue) {
  SourceFeed feed;
  EXPECT_EQ(feed.SetQueueEx(16, 0x2), E_INVALIDARG);
  EXPECT_EQ(feed.SetQueueEx(15, VELLORA_QUEUE_LEAKY), E_INVALIDARG);
  EXPECT_EQ(feed.SetQueueEx(-2, VELLORA_QUEUE_LEAKY), E_INVALIDARG);
  EXPECT_EQ(feed.GetQueueStatistics(nullptr), E_POINTER);
  EXPECT_EQ(QueueStatistics(feed).CapacityBytes, 0);

  ASSERT_EQ(feed.SetQueueEx(20, 0), S_OK);
  LONG accepted = 0;
  EXPECT_EQ(PushTo(feed, Numbered(1, 12), &accepted), S_FALSE) << "not leaky: a full queue refuses";
  EXPECT_EQ(accepted, 20);
  std::vector<BYTE> buffer(8);
  ASSERT_EQ(feed.Fill(buffer.data(), 8, 0).Bytes, 8);  // 1..4 in flight
  EXPECT_EQ(feed.SetQueueEx(4, VELLORA_QUEUE_LEAKY), S_FALSE);
  VelloraQueueStatistics statistics = QueueStatistics(feed);
  EXPECT_EQ(statistics.CapacityBytes, 4);
  EXPECT_EQ(statistics.QueuedBytes, 4);
  EXPECT_EQ(statistics.HighestQueuedBytes, 4) << "starts again with the queue";
  EXPECT_EQ(statistics.DroppedBytes, 12) << "5..10; 3..4 still in flight";
  feed.Sent(FALSE);
  EXPECT_EQ(QueueStatistics(feed).DroppedBytes, 16) << "3..4 refused and lost";
  EXPECT_EQ(FillAndSend(feed, 4, TRUE), (std::vector<uint16_t>{1, 2, 0, 0}));

  ASSERT_EQ(PushTo(feed, Numbered(40, 3), &accepted), S_OK);
  EXPECT_EQ(accepted, 6);
  EXPECT_EQ(QueueStatistics(feed).DroppedBytes, 18);
  EXPECT_EQ(feed.SetQueue(0), S_OK);
  statistics = QueueStatistics(feed);
  EXPECT_EQ(statistics.CapacityBytes, 0);
  EXPECT_EQ(statistics.QueuedBytes, 0);
  EXPECT_EQ(statistics.HighestQueuedBytes, 0);
  EXPECT_EQ(statistics.DroppedBytes, 22) << "only grows";
}

struct DriftCase {
  const char* name;
  int producerPerMille;  // the producer's clock against the stream's
};

class LeakyDriftTest : public SourceFeedTest, public ::testing::WithParamInterface<DriftCase> {};

// 60 s of audio, unpaced: on each buffer the sink receives, the producer
// pushes what its clock made by that buffer's end (its samples numbered,
// never 0), then ends the stream. The times stay back to back and every
// buffer is whole; the samples come in order. 1% fast: the fill stays within
// the capacity and what did not fit is counted as dropped, nothing missing
// otherwise. 1% slow: nothing is dropped and the queue runs dry, filled
// with silence as counted underruns.
TEST_P(LeakyDriftTest, AProducerOnAnotherClockKeepsTheLatencyBounded) {
  constexpr LONG capacity = 3200;                              // 200 ms
  constexpr REFERENCE_TIME seconds = 60;
  constexpr REFERENCE_TIME audioUnits = seconds * 10000000;
  CreateInGraph();
  ASSERT_EQ(Source()->SetQueueEx(capacity, VELLORA_QUEUE_LEAKY), S_OK);

  LONGLONG pushedSamples = 0;
  uint16_t next = 1;
  auto pushUntil = [&](LONGLONG samples) {
    std::vector<BYTE> chunk;
    for (; pushedSamples < samples; ++pushedSamples) {
      chunk.push_back(static_cast<BYTE>(next));
      chunk.push_back(static_cast<BYTE>(next >> 8));
      next = static_cast<uint16_t>(next == 65535 ? 1 : next + 1);
    }
    LONG accepted = 0;
    EXPECT_EQ(Source()->Push(chunk.data(), static_cast<LONG>(chunk.size()), &accepted), S_OK);
    EXPECT_EQ(accepted, static_cast<LONG>(chunk.size()));
  };
  pushUntil(capacity / 4);  // half full

  REFERENCE_TIME lastEnd = 0;
  LONGLONG silentSamples = 0;
  LONGLONG audioSamples = 0;
  int gaps = 0;
  int shortBuffers = 0;
  int outOfOrder = 0;
  LONGLONG highestSeen = 0;
  uint16_t heard = 0;
  bool ended = false;
  sink.keepRecords = false;
  sink.onReceive = [&](IMediaSample* sample) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    sample->GetTime(&start, &end);
    gaps += start != lastEnd ? 1 : 0;
    lastEnd = end;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const LONG length = sample->GetActualDataLength();
    shortBuffers += length != 720 && !ended ? 1 : 0;
    for (uint16_t value : Samples(buffer, length)) {
      if (value == 0) {
        ++silentSamples;
        continue;
      }
      ++audioSamples;
      // Dropped audio skips numbers, at most a queue's worth.
      const auto step = static_cast<uint16_t>(value - heard - (value < heard ? 1 : 0));
      outOfOrder += heard != 0 && (step == 0 || step > capacity / 2 + 1) ? 1 : 0;
      heard = value;
    }
    VelloraQueueStatistics statistics{};
    Source()->GetQueueStatistics(&statistics);
    highestSeen = std::max(highestSeen, statistics.QueuedBytes);
    if (ended) {
      return;
    }
    if (end >= audioUnits) {
      ended = true;
      EXPECT_EQ(Source()->EndStream(), S_OK);
      return;
    }
    pushUntil(end * 8 * GetParam().producerPerMille / 10000 / 1000 + capacity / 4);
  };
  ASSERT_EQ(ConnectSink(), S_OK);
  ASSERT_EQ(Filter()->Run(0), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return sink.EndOfStreams() == 1; }, std::chrono::seconds(60)));
  ASSERT_EQ(Filter()->Stop(), S_OK);

  const VelloraQueueStatistics queue = [&] {
    VelloraQueueStatistics statistics{};
    EXPECT_EQ(Source()->GetQueueStatistics(&statistics), S_OK);
    return statistics;
  }();
  const VelloraStatistics stream = Statistics();
  EXPECT_EQ(gaps, 0);
  EXPECT_EQ(shortBuffers, 0);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_LE(highestSeen, capacity);
  EXPECT_LE(queue.HighestQueuedBytes, capacity);
  EXPECT_EQ(queue.QueuedBytes, 0) << "drained at the end";
  EXPECT_EQ(audioSamples * 2 + queue.DroppedBytes, pushedSamples * 2) << "every pushed byte played or dropped";
  EXPECT_EQ(stream.UnderrunBytes, silentSamples * 2);
  const LONGLONG onePercent = seconds * 16000 / 100;
  // Where the last buffer ends and when the producer pushes against the
  // buffers' edges: about two buffers either way.
  constexpr double slack = 2 * 720;
  if (GetParam().producerPerMille > 1000) {
    EXPECT_EQ(queue.HighestQueuedBytes, capacity);
    // The drift, less the half queue that was free at the start.
    EXPECT_NEAR(static_cast<double>(queue.DroppedBytes), static_cast<double>(onePercent - capacity / 2), slack);
    EXPECT_EQ(stream.Underruns, 0);
  } else {
    EXPECT_EQ(queue.DroppedBytes, 0);
    EXPECT_GT(stream.Underruns, 0);
    // The queue's first 100 ms cover the first 10 s of drift.
    EXPECT_NEAR(static_cast<double>(stream.UnderrunBytes), onePercent * 50.0 / 60, slack);
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, LeakyDriftTest,
                         ::testing::Values(DriftCase{"OnePercentFast", 1010}, DriftCase{"OnePercentSlow", 990}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) { return info.param.name; });

}  // namespace
}  // namespace live_audio_test
