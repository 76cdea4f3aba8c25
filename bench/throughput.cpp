/*
 * Times one unpaced graph between two polled readings, each pairing the renderer's buffer count,
 * the allocation count and a timestamp. The feed is attached before Run: a callback, a queue
 * drained by a Producer thread, or nothing for ProcessWide. The source's statistics are read right
 * after each reading, so delivered and underrun bytes cover the same span as the timing. The
 * producer starts before Run and is joined only after Stop.
 */
#include "bench/throughput.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "bench/bench_fill.h"
#include "standin_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the main thread looks at the counters: rarely enough to take
// nothing measurable from the worker, often enough to overshoot little.
constexpr std::chrono::microseconds kPollInterval{500};

struct Reading {
  Clock::time_point When;
  long long Rendered = 0;
  long long Allocations = 0;
};

Reading Read(const BenchGraph& graph) {
  Reading reading;
  reading.Allocations = StandinAllocationCount();
  reading.Rendered = graph.Statistics().SamplesRendered;
  reading.When = Clock::now();
  return reading;
}

// The first reading with at least `count` buffers rendered.
Reading WaitForRendered(const BenchGraph& graph, long long count) {
  // Loops with no limit: a graph that never reaches `count` never returns. The reading may
  // overshoot `count` by up to one poll interval's buffers, which is why callers use its Rendered
  // rather than `count`.
  for (;;) {
    const Reading reading = Read(graph);
    if (reading.Rendered >= count) {
      return reading;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The queue holds 64 buffers; the producer fills one buffer's audio at a
// time and pushes it whole, yielding while the queue is full.
constexpr LONG kQueueBytes = 64 * kBufferBytes;

class Producer {
 public:
  // Thread is declared after Source and Going, so both are initialised before the new thread can
  // enter Produce.
  explicit Producer(IVelloraSource* source) : Source(source), Thread([this] { Produce(); }) {}
  ~Producer() {
    // Produce checks Going in both loops, so a full queue that accepts nothing cannot keep join
    // waiting. A partly pushed chunk is abandoned.
    Going.store(false, std::memory_order_relaxed);
    Thread.join();
  }

 private:
  void Produce() {
    BYTE chunk[kBufferBytes];
    while (Going.load(std::memory_order_relaxed)) {
      RampFill(chunk, kBufferBytes);
      for (LONG sent = 0; sent < kBufferBytes && Going.load(std::memory_order_relaxed);) {
        LONG accepted = 0;
        // Push may take only part of what is offered. `sent` then advances by the accepted count,
        // and the next Push resumes at that point in the chunk.
        Source->Push(chunk + sent, kBufferBytes - sent, &accepted);
        sent += accepted;
        if (accepted == 0) {
          std::this_thread::yield();
        }
      }
    }
  }

  IVelloraSource* const Source;
  std::atomic<bool> Going{true};
  std::thread Thread;
};

void Feed(const BenchGraph& graph, UnpacedFeed feed) {
  // ProcessWide sets neither a callback nor a queue, leaving the filter on whatever fill is
  // already in force.
  if (feed == UnpacedFeed::OwnCallback || feed == UnpacedFeed::Stereo48k) {
    Require(graph.Source->SetCallback(RampSourceFill, nullptr), "IVelloraSource::SetCallback");
  } else if (feed == UnpacedFeed::PushQueue) {
    Require(graph.Source->SetQueue(kQueueBytes), "IVelloraSource::SetQueue");
  }
}

VelloraStatistics SourceStatistics(const BenchGraph& graph) {
  VelloraStatistics statistics{};
  Require(graph.Source->GetStatistics(&statistics), "IVelloraSource::GetStatistics");
  return statistics;
}

BenchGraph BuildGraphFor(UnpacedFeed feed) {
  // Every feed except Stereo48k builds the graph in its default format and buffer size.
  if (feed != UnpacedFeed::Stereo48k) {
    return BuildUnpacedGraph();
  }
  const WAVEFORMATEX format = Stereo48kFormat();
  return BuildUnpacedGraph(&format, kStereo48kBufferBytes);
}

}  // namespace

ThroughputResult MeasureUnpaced(long long warmup, long long buffers, UnpacedFeed feed) {
  const BenchGraph graph = BuildGraphFor(feed);
  WAVEFORMATEX format{};
  // The format's nAvgBytesPerSec is read here to turn delivered bytes into seconds of audio.
  Require(graph.Source->GetFormat(&format), "IVelloraSource::GetFormat");
  Feed(graph, feed);
  std::optional<Producer> producer;
  if (feed == UnpacedFeed::PushQueue) {
    producer.emplace(graph.Source.Get());
  }
  graph.Run();
  const Reading first = WaitForRendered(graph, warmup);
  // Taken right after `first` and `after` right after `last`, so the byte counts bracket the timed
  // span.
  const VelloraStatistics before = SourceStatistics(graph);
  const Reading last = WaitForRendered(graph, first.Rendered + buffers);
  const VelloraStatistics after = SourceStatistics(graph);
  graph.Stop();
  producer.reset();
  ThroughputResult result;
  const long long delivered = after.BytesDelivered - before.BytesDelivered;
  // Example: 1,000,000 bytes delivered, of which 50,000 were underrun silence, gives 0.05.
  result.UnderrunShare =
      delivered > 0 ? static_cast<double>(after.UnderrunBytes - before.UnderrunBytes) / static_cast<double>(delivered)
                    : 0;
  result.Buffers = last.Rendered - first.Rendered;
  result.NsPerBuffer =
      std::chrono::duration<double, std::nano>(last.When - first.When).count() / static_cast<double>(result.Buffers);
  result.Allocations = last.Allocations - first.Allocations;
  // Delivered bytes minus underrun silence leaves the bytes that came from the callback or the
  // producer.
  const long long audio = delivered - (after.UnderrunBytes - before.UnderrunBytes);
  const double elapsedNs = std::chrono::duration<double, std::nano>(last.When - first.When).count();
  if (delivered > 0) {
    // Example: 16,000 bytes delivered at 16,000 bytes per second is one second of audio, so the
    // result is the elapsed nanoseconds themselves.
    result.NsPerAudioSecond = elapsedNs / (static_cast<double>(delivered) / format.nAvgBytesPerSec);
  }
  if (audio > 0) {
    // Dividing by kBufferBytes counts the real audio in whole buffers' worth.
    result.NsPerAudioBuffer = std::chrono::duration<double, std::nano>(last.When - first.When).count() /
                              (static_cast<double>(audio) / kBufferBytes);
  }
  return result;
}
