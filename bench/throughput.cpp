#include "bench/throughput.h"

#include <chrono>
#include <thread>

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
  for (;;) {
    const Reading reading = Read(graph);
    if (reading.Rendered >= count) {
      return reading;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

ThroughputResult MeasureUnpaced(long long warmup, long long buffers) {
  const BenchGraph graph = BuildUnpacedGraph();
  graph.Run();
  const Reading first = WaitForRendered(graph, warmup);
  const Reading last = WaitForRendered(graph, first.Rendered + buffers);
  graph.Stop();
  ThroughputResult result;
  result.Buffers = last.Rendered - first.Rendered;
  result.NsPerBuffer =
      std::chrono::duration<double, std::nano>(last.When - first.When).count() / static_cast<double>(result.Buffers);
  result.Allocations = last.Allocations - first.Allocations;
  return result;
}
