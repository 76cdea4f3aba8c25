// Races on one filter's feed: an end marked during a fill, the queue
// resized while audio is pushed and sent, a leaky queue dropping audio while
// it is resized and sent, several threads pushing while the
// filter changes state, and every IVelloraSource call at once while the
// filter changes state and connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "live_audio/source_feed.h"
#include "tests/live_audio/source_feed_fixture.h"

namespace live_audio_test {
namespace {

// The pushers' audio: 1 to 40 samples numbered on from `next`, none past `last`.
void NextNumbers(std::minstd_rand& random, uint16_t next, uint16_t last, std::vector<uint16_t>& chunk) {
  chunk.resize(std::min<size_t>(1 + random() % 40, last - next + 1u));
  for (size_t at = 0; at < chunk.size(); ++at) {
    chunk[at] = static_cast<uint16_t>(next + at);
  }
}

// An end marked while the worker fills from an empty queue ends the stream
// at that buffer or the next: never with an empty buffer sent before the end.
// Each end is marked at a random moment of the worker's round, once the last
// one has been carried out.
TEST(SourceFeedEndTest, AnEndMarkedDuringAFillSendsNoEmptyBuffer) {
  constexpr int marks = 20000;
  SourceFeed feed;
  ASSERT_EQ(feed.SetQueue(64), S_OK);
  std::atomic<int> ends{0};
  std::thread marker([&] {
    std::minstd_rand random(1);
    for (int mark = 0; mark < marks; ++mark) {
      std::atomic<unsigned> spin{static_cast<unsigned>(random() % 64)};
      while (spin.fetch_sub(1, std::memory_order_relaxed) > 0) {
      }
      EXPECT_EQ(feed.EndStream(), S_OK);
      while (ends.load() == mark) {
      }
    }
  });
  BYTE buffer[16] = {};
  int empty = 0;
  while (ends.load() < marks) {
    const FeedResult fed = feed.Fill(buffer, sizeof(buffer), 0);
    if (fed.Result == S_FALSE) {
      ends.fetch_add(1);
      continue;
    }
    ASSERT_EQ(fed.Result, S_OK);
    if (fed.Bytes == 0) {
      ++empty;
    }
    feed.Sent(TRUE);
  }
  marker.join();
  EXPECT_EQ(empty, 0);
}

struct ResizeCase {
  const char* name;
  bool growOnly;  // else shrinks, removes and re-creates the queue too
};

class SourceFeedResizeTest : public ::testing::TestWithParam<ResizeCase> {};

// One thread pushes numbered samples while another resizes the queue and the
// worker's side fills and refuses buffers now and then: the accepted buffers
// carry the samples in order and none twice. A queue that only grows drops
// nothing, so then every sample comes, once the queue is drained.
TEST_P(SourceFeedResizeTest, ResizingKeepsTheQueuedAudioInOrder) {
  constexpr uint16_t last = 60000;
  SourceFeed feed;
  ASSERT_EQ(feed.SetQueue(64), S_OK);
  std::atomic<bool> pushing{true};
  std::thread pusher([&] {
    std::minstd_rand random(1);
    uint16_t next = 1;
    std::vector<uint16_t> chunk;
    while (next <= last) {
      NextNumbers(random, next, last, chunk);
      LONG taken = 0;
      feed.Push(reinterpret_cast<const BYTE*>(chunk.data()), static_cast<LONG>(chunk.size() * 2), &taken);
      next = static_cast<uint16_t>(next + taken / 2);
      if (taken == 0) {
        std::this_thread::yield();
      }
    }
    pushing = false;
  });
  std::thread resizer([&] {
    std::minstd_rand random(2);
    for (LONG grown = 66; pushing.load(); grown += 2) {
      const LONG sizes[] = {0, 2, 6, 64, 130, 1000};
      const HRESULT hr = feed.SetQueue(GetParam().growOnly ? grown : sizes[random() % 6]);
      EXPECT_TRUE(hr == S_OK || (!GetParam().growOnly && hr == S_FALSE)) << std::hex << hr;
      std::this_thread::yield();
    }
  });

  std::minstd_rand refusals(3);
  uint16_t heard = 0;
  int outOfOrder = 0;
  for (int silent = 0; silent < 100;) {
    uint16_t buffer[16] = {};
    const FeedResult fed = feed.Fill(reinterpret_cast<BYTE*>(buffer), sizeof(buffer), 0);
    ASSERT_EQ(fed.Result, S_OK);
    const BOOL accepted = refusals() % 4 != 0;
    feed.Sent(accepted);
    if (!accepted) {
      continue;
    }
    silent = pushing.load() || buffer[0] != 0 ? 0 : silent + 1;
    for (uint16_t value : buffer) {
      if (value == 0) {
        continue;
      }
      if (value <= heard || (GetParam().growOnly && value != heard + 1)) {
        ++outOfOrder;
      }
      heard = value;
    }
  }
  pusher.join();
  resizer.join();
  EXPECT_EQ(outOfOrder, 0);
  if (GetParam().growOnly) {
    EXPECT_EQ(heard, last);
  }
}

INSTANTIATE_TEST_SUITE_P(Resizes, SourceFeedResizeTest,
                         ::testing::Values(ResizeCase{"GrowOnly", true}, ResizeCase{"ShrinkRemoveRecreate", false}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return info.param.name; });

// A leaky queue under pressure: one thread pushes numbered samples faster
// than they go, another resizes the leaky queue (removing it now and then),
// the worker's side refuses a buffer now and then and reads the statistics:
// the samples come in order, none twice, the fill never passes the
// capacity, and every sample the queue took is played or counted as dropped,
// once.
TEST(SourceFeedLeakyRaceTest, DroppingRacingTheStreamAndResizesLosesNothingUncounted) {
  constexpr uint16_t last = 60000;
  SourceFeed feed;
  ASSERT_EQ(feed.SetQueueEx(64, VELLORA_QUEUE_LEAKY), S_OK);
  std::atomic<bool> pushing{true};
  std::atomic<LONGLONG> takenBytes{0};
  std::thread pusher([&] {
    std::minstd_rand random(1);
    uint16_t next = 1;
    std::vector<uint16_t> chunk;
    while (next <= last) {
      NextNumbers(random, next, last, chunk);
      LONG taken = 0;
      const HRESULT hr =
          feed.Push(reinterpret_cast<const BYTE*>(chunk.data()), static_cast<LONG>(chunk.size() * 2), &taken);
      if (hr == VFW_E_WRONG_STATE) {  // removed for a moment
        continue;
      }
      EXPECT_EQ(taken, static_cast<LONG>(chunk.size() * 2)) << "a leaky queue takes everything";
      takenBytes.fetch_add(taken);
      next = static_cast<uint16_t>(next + taken / 2);
    }
    pushing = false;
  });
  std::thread resizer([&] {
    std::minstd_rand random(2);
    while (pushing.load()) {
      const LONG sizes[] = {0, 2, 6, 32, 64, 130, 1000};
      const HRESULT hr = feed.SetQueueEx(sizes[random() % 7], VELLORA_QUEUE_LEAKY);
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
      std::this_thread::yield();
    }
    EXPECT_EQ(feed.SetQueueEx(1000, VELLORA_QUEUE_LEAKY), S_OK) << "nothing left to drop";
  });

  std::minstd_rand refusals(3);
  uint16_t heard = 0;
  int outOfOrder = 0;
  int overfull = 0;
  LONGLONG playedBytes = 0;
  for (;;) {
    VelloraQueueStatistics statistics{};
    ASSERT_EQ(feed.GetQueueStatistics(&statistics), S_OK);
    overfull += statistics.QueuedBytes > statistics.CapacityBytes ||
                        statistics.HighestQueuedBytes > statistics.CapacityBytes
                    ? 1
                    : 0;
    if (!pushing.load() && statistics.QueuedBytes == 0 && statistics.CapacityBytes == 1000) {
      break;
    }
    uint16_t buffer[16] = {};
    const FeedResult fed = feed.Fill(reinterpret_cast<BYTE*>(buffer), sizeof(buffer), 0);
    ASSERT_EQ(fed.Result, S_OK);
    const BOOL accepted = refusals() % 4 != 0;
    feed.Sent(accepted);
    if (!accepted) {
      continue;
    }
    for (uint16_t value : buffer) {
      if (value == 0) {
        continue;
      }
      playedBytes += 2;
      outOfOrder += value <= heard ? 1 : 0;
      heard = value;
    }
  }
  pusher.join();
  resizer.join();
  VelloraQueueStatistics statistics{};
  ASSERT_EQ(feed.GetQueueStatistics(&statistics), S_OK);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(overfull, 0);
  EXPECT_GT(statistics.DroppedBytes, 0);
  EXPECT_EQ(playedBytes + statistics.DroppedBytes, takenBytes.load());
}

// Sent takes the audio of a buffer that went out off the queue under the
// feed lock, which a resize holds while it moves the queued audio to its new
// ring: the next buffer carries the audio that follows, never the same
// again. The resize moves 16 MiB, tens of milliseconds of copying, and Sent
// comes a little after the resize's allocation, so inside that copy; a Sent
// without the lock would drop the audio from the ring being moved away and
// the move would bring it back. (Were the resize held up past that wait,
// Sent would come first and pass either way; the TSan build reports a
// missing lock wherever Sent lands.)
TEST(SourceFeedSentTest, ABufferSentWhileTheQueueIsResizedLeavesTheQueue) {
  constexpr LONG kQueued = 16 << 20;
  SourceFeed feed;
  ASSERT_EQ(feed.SetQueue(kQueued), S_OK);
  std::vector<uint16_t> numbered(1 << 19);
  for (size_t at = 0; at < numbered.size(); ++at) {
    numbered[at] = static_cast<uint16_t>(at);
  }
  const auto chunk = static_cast<LONG>(numbered.size() * 2);
  for (LONG pushed = 0; pushed < kQueued; pushed += chunk) {
    ASSERT_EQ(feed.Push(reinterpret_cast<const BYTE*>(numbered.data()), chunk, nullptr), S_OK);
  }
  uint16_t buffer[8] = {};
  ASSERT_EQ(feed.Fill(reinterpret_cast<BYTE*>(buffer), sizeof(buffer), 0).Result, S_OK);

  // The resize takes its locks right after allocating its new ring, and
  // holds them far longer than this thread's wait after that allocation.
  const LONG allocations = StandinAllocationCount();
  std::thread resizer([&] { EXPECT_EQ(feed.SetQueue(kQueued + 2), S_OK); });
  while (StandinAllocationCount() == allocations) {
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(feed.Sent(TRUE), static_cast<LONG>(sizeof(buffer)));
  resizer.join();

  ASSERT_EQ(feed.Fill(reinterpret_cast<BYTE*>(buffer), sizeof(buffer), 0).Result, S_OK);
  EXPECT_EQ(buffer[0], 8) << "the audio sent before came back";
  feed.Sent(TRUE);
}

// Each pushing thread writes its own numbered samples: the thread in the top
// bits, a running count below (never 0, which is silence).
constexpr int Pushers = 3;
constexpr int CountBits = 13;
constexpr uint16_t CountMask = (1u << CountBits) - 1;

uint16_t NumberedSample(int pusher, uint32_t count) {
  return static_cast<uint16_t>(((pusher + 1) << CountBits) | (count & CountMask));
}

// Several threads push while another changes the state hundreds of times
// and the sink refuses some buffers: every accepted sample reaches the sink
// once, in each thread's order.
TEST_F(SourceFeedTest, PushFromSeveralThreadsDuringStateChangesLosesNothing) {
  CreateInGraph();
  ASSERT_EQ(Source()->SetQueue(4000), S_OK);

  std::mutex seenLock;
  std::vector<uint32_t> received(Pushers, 0);  // samples seen per pusher
  int outOfOrder = 0;
  // The sink refuses a buffer now and then, as a stopping renderer does; a
  // refused buffer's audio must come again.
  std::atomic<bool> refusing{true};
  std::minstd_rand refusals(3);
  sink.keepRecords = false;
  sink.onReceive = [&](IMediaSample* sample) {
    if (refusing.load() && refusals() % 8 == 0) {
      sink.receiveAnswer = VFW_E_WRONG_STATE;
      return;
    }
    sink.receiveAnswer = S_OK;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    const LONG length = sample->GetActualDataLength();
    std::lock_guard<std::mutex> hold(seenLock);
    for (LONG at = 0; at + 1 < length; at += 2) {
      const uint16_t value = static_cast<uint16_t>(buffer[at] | (buffer[at + 1] << 8));
      if (value == 0) {
        continue;
      }
      const int pusher = (value >> CountBits) - 1;
      if (pusher < 0 || pusher >= Pushers) {
        ++outOfOrder;
        continue;
      }
      const uint16_t count = value & CountMask;
      if (count != ((received[pusher] + 1) & CountMask)) {
        ++outOfOrder;
      }
      ++received[pusher];
    }
  };
  ASSERT_EQ(ConnectSink(), S_OK);

  std::atomic<bool> pushing{true};
  std::vector<uint32_t> accepted(Pushers, 0);
  std::vector<std::thread> pushers;
  for (int pusher = 0; pusher < Pushers; ++pusher) {
    pushers.emplace_back([&, pusher] {
      std::minstd_rand random(static_cast<unsigned>(pusher + 1));
      std::vector<BYTE> chunk;
      while (pushing.load()) {
        const uint32_t samples = 1 + random() % 200;
        chunk.resize(samples * 2);
        for (uint32_t at = 0; at < samples; ++at) {
          const uint16_t value = NumberedSample(pusher, accepted[pusher] + at + 1);
          chunk[at * 2] = static_cast<BYTE>(value);
          chunk[at * 2 + 1] = static_cast<BYTE>(value >> 8);
        }
        LONG taken = 0;
        const HRESULT hr = Source()->Push(chunk.data(), static_cast<LONG>(chunk.size()), &taken);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        accepted[pusher] += static_cast<uint32_t>(taken) / 2;
        if (taken == 0) {
          Sleep(random() % 2);
        }
      }
    });
  }

  std::minstd_rand random(7);
  for (int change = 0; change < 300; ++change) {
    ChangeState(random() % 3);
    Sleep(random() % 4);
  }
  pushing = false;
  for (std::thread& pusher : pushers) {
    pusher.join();
  }
  refusing = false;
  ASSERT_EQ(Filter()->Stop(), S_OK);
  ASSERT_EQ(Filter()->Run(0), S_OK);
  const bool drained = WaitUntil([&] {
    std::lock_guard<std::mutex> hold(seenLock);
    return received == accepted;
  });
  ASSERT_EQ(Filter()->Stop(), S_OK);
  std::lock_guard<std::mutex> hold(seenLock);
  EXPECT_TRUE(drained);
  EXPECT_EQ(outOfOrder, 0);
  for (int pusher = 0; pusher < Pushers; ++pusher) {
    EXPECT_GT(accepted[pusher], 0u) << pusher;
    EXPECT_EQ(received[pusher], accepted[pusher]) << pusher;
  }
}

bool OneOf(HRESULT hr, std::initializer_list<HRESULT> answers) {
  return std::find(answers.begin(), answers.end(), hr) != answers.end();
}

// Every IVelloraSource call, from several threads, while another stops,
// pauses, runs, disconnects and reconnects the filter and the sink refuses
// buffers now and then in the ways a sink does: each call answers as
// documented, the statistics only grow, and nothing aborts the stream (the
// sanitizer builds watch the rest).
TEST_F(SourceFeedTest, CallsDuringStateChangesAndReconnectionsNeverAbortTheStream) {
  CreateInGraph();
  sink.keepRecords = false;
  std::minstd_rand refusals(5);
  sink.onReceive = [&](IMediaSample*) {
    const unsigned pick = refusals() % 16;  // on the worker only
    sink.receiveAnswer = pick == 0 ? VFW_E_WRONG_STATE : pick == 1 ? S_FALSE : pick == 2 ? E_FAIL : S_OK;
  };
  ASSERT_EQ(ConnectSink(), S_OK);

  std::atomic<bool> going{true};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 3; ++caller) {
    callers.emplace_back([&, caller] {
      std::minstd_rand random(static_cast<unsigned>(caller + 11));
      const std::vector<BYTE> data(3000, 7);
      LONGLONG lastDelivered = 0;
      LONGLONG lastDropped = 0;
      while (going.load()) {
        VelloraStatistics statistics{};
        VelloraQueueStatistics queue{};
        HRESULT hr = S_OK;
        switch (random() % 9) {
          case 0:
            EXPECT_EQ(Source()->SetCallback(random() % 2 ? SteadyCallback : nullptr, nullptr), S_OK);
            break;
          case 1:
            hr = Source()->SetQueue(static_cast<LONG>(random() % 5) * 720);  // 0 included
            EXPECT_TRUE(OneOf(hr, {S_OK, S_FALSE})) << std::hex << hr;
            break;
          case 2:
            hr = Source()->SetBufferBytes(static_cast<LONG>(2 + random() % 800 * 2));
            EXPECT_TRUE(OneOf(hr, {S_OK, VFW_E_ALREADY_CONNECTED})) << std::hex << hr;
            break;
          case 3:
            ASSERT_EQ(Source()->GetStatistics(&statistics), S_OK);
            EXPECT_GE(statistics.BuffersDelivered, lastDelivered);
            lastDelivered = statistics.BuffersDelivered;
            break;
          case 4:
            hr = Source()->SetQueueEx(static_cast<LONG>(random() % 5) * 720, random() % 2 ? VELLORA_QUEUE_LEAKY : 0);
            EXPECT_TRUE(OneOf(hr, {S_OK, S_FALSE})) << std::hex << hr;
            break;
          case 5:
            ASSERT_EQ(Source()->GetQueueStatistics(&queue), S_OK);
            EXPECT_LE(queue.QueuedBytes, queue.CapacityBytes);
            EXPECT_LE(queue.HighestQueuedBytes, queue.CapacityBytes);
            EXPECT_GE(queue.DroppedBytes, lastDropped);
            lastDropped = queue.DroppedBytes;
            break;
          default:
            hr = Source()->Push(data.data(), static_cast<LONG>(random() % 3000), nullptr);
            EXPECT_TRUE(OneOf(hr, {S_OK, S_FALSE, VFW_E_WRONG_STATE, VFW_E_SAMPLE_REJECTED_EOS})) << std::hex << hr;
            break;
        }
      }
    });
  }

  std::minstd_rand random(7);
  for (int change = 0; change < 400; ++change) {
    // Ended here, at about the pace of the state changes: from the callers
    // the end would be marked nearly all the time.
    if (random() % 8 == 0) {
      EXPECT_TRUE(OneOf(Source()->EndStream(), {S_OK, S_FALSE}));
    }
    ChangeStateOrConnection(random() % 5);
    Sleep(random() % 3);
  }
  going = false;
  for (std::thread& caller : callers) {
    caller.join();
  }
  ASSERT_EQ(Filter()->Stop(), S_OK);
  EXPECT_GT(sink.Count(), 0);
  for (const FakeEventSink::Event& event : events.events) {
    EXPECT_NE(event.code, EC_ERRORABORT) << std::hex << event.param1;
  }
}

}  // namespace
}  // namespace live_audio_test
