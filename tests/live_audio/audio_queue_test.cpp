// AudioQueue, the ring of one filter's pushed audio, on its own: wrapping, a
// full queue, adopting larger and smaller storage, dropping audio behind a
// kept front, and a ring of more than 1 GiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "live_audio/audio_queue.h"
#include "module/module_heap.h"
#include "tests/live_audio/source_feed_fixture.h"

namespace live_audio_test {
namespace {

// The ring on its own: wrapping, a full queue, adoption of larger and smaller
// storage (the oldest audio kept).
TEST(AudioQueueTest, KeepsTheOldestAudioInOrder) {
  AudioQueue queue;
  EXPECT_FALSE(queue.Exists());
  EXPECT_EQ(queue.Adopt(static_cast<BYTE*>(ModuleHeapAlloc(8)), 8), 0);
  const std::vector<BYTE> data = Pattern(16, 1);
  EXPECT_EQ(queue.Write(data.data(), 6), 6);
  queue.Discard(4);
  EXPECT_EQ(queue.Write(data.data() + 6, 8), 6) << "fills the space left, wrapping";
  EXPECT_EQ(queue.Write(data.data(), 2), 0) << "full";
  BYTE out[16] = {};
  ASSERT_EQ(queue.Peek(out, 16), 8);
  EXPECT_TRUE(std::equal(out, out + 8, data.begin() + 4));

  EXPECT_EQ(queue.Adopt(static_cast<BYTE*>(ModuleHeapAlloc(12)), 12), 0);
  EXPECT_EQ(queue.Held(), 8);
  EXPECT_EQ(queue.Adopt(static_cast<BYTE*>(ModuleHeapAlloc(4)), 4), 4) << "the newest audio is dropped";
  ASSERT_EQ(queue.Peek(out, 16), 4);
  EXPECT_TRUE(std::equal(out, out + 4, data.begin() + 4));
  queue.Remove();
  EXPECT_EQ(queue.Held(), 0);
  EXPECT_FALSE(queue.Exists());
}

// DropBehind against a plain list, from every place in the ring and for
// every split of a full ring into the kept front, the dropped audio and the
// rest: the front stays in order ahead of the rest, whichever of the ranges
// wrap or overlap, and the space given back takes new audio.
TEST(AudioQueueTest, DroppingBehindTheFrontKeepsBothSidesInOrder) {
  constexpr LONG size = 10;
  for (LONG head = 0; head < size; ++head) {
    for (LONG kept = 0; kept <= size; ++kept) {
      for (LONG dropped = 0; kept + dropped <= size; ++dropped) {
        AudioQueue queue;
        queue.Adopt(static_cast<BYTE*>(ModuleHeapAlloc(size)), size);
        const std::vector<BYTE> filler(size, 0);
        queue.Write(filler.data(), head);
        queue.Discard(head);
        const std::vector<BYTE> data = Pattern(size, 1);
        ASSERT_EQ(queue.Write(data.data(), size), size);
        std::deque<BYTE> expected(data.begin(), data.end());
        expected.erase(expected.begin() + kept, expected.begin() + kept + dropped);

        queue.DropBehind(kept, dropped);
        const BYTE more[size] = {201, 202, 203, 204, 205, 206, 207, 208, 209, 210};
        ASSERT_EQ(queue.Write(more, size), dropped);
        expected.insert(expected.end(), more, more + dropped);
        BYTE out[size] = {};
        ASSERT_EQ(queue.Peek(out, size), size);
        EXPECT_TRUE(std::equal(out, out + size, expected.begin()))
            << "head " << head << ", kept " << kept << ", dropped " << dropped;
      }
    }
  }
}

// A ring of more than 1 GiB: the held audio runs from past the middle round
// the end, so that where it ends (and where the head moves to) lies beyond
// the largest LONG if added up. Writing and dropping 2 GiB in all is what
// takes the head there.
TEST(AudioQueueTest, AHugeRingWrapsAtItsEnd) {
#if defined(__SANITIZE_THREAD__)
  // The ring has no threads of its own, and ThreadSanitizer would shadow the
  // gigabytes written several times over.
  GTEST_SKIP() << "no threads to watch";
#endif
  constexpr LONG chunk = 1 << 26;
  constexpr LONG capacity = 16 * chunk + 2;
  AudioQueue queue;
  auto* storage = static_cast<BYTE*>(ModuleHeapAlloc(capacity));
  ASSERT_NE(storage, nullptr);
  queue.Adopt(storage, capacity);
  const std::vector<BYTE> data(chunk, 1);
  auto writeAll = [&] {
    for (int at = 0; at < 16; ++at) {
      ASSERT_EQ(queue.Write(data.data(), chunk), chunk);
    }
  };
  writeAll();
  queue.Discard(16 * chunk);
  writeAll();  // from the middle round the end
  const BYTE last[2] = {9, 8};
  ASSERT_EQ(queue.Write(last, 2), 2) << "the last free bytes, before the head";
  queue.Discard(16 * chunk);
  BYTE out[4] = {};
  ASSERT_EQ(queue.Peek(out, 4), 2);
  EXPECT_TRUE(std::equal(out, out + 2, last));
}

}  // namespace
}  // namespace live_audio_test
