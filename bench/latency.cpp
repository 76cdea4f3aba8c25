#include "bench/latency.h"

#include <random>
#include <thread>

#include "bench/bench_fill.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Looks at the renderer's counters until it has rendered a buffer since
// Run: the first one's arrival, to within one pause between looks (some
// 0.06 ms with the timer's slack). It pauses rather than spins, so that on
// two cores it takes no time from the threads it measures.
Clock::time_point WaitForFirstRender(const BenchGraph& graph) {
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(5);
  while (graph.Statistics().SamplesRendered == 0) {
    if (Clock::now() > limit) {
      throw BenchFailure("the graph rendered nothing for 5 s after Run");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(10));
  }
  return Clock::now();
}

}  // namespace

void MeasureStartStop(const BenchGraph& graph, int cycles, std::chrono::microseconds streamFor,
                      LatencySamples& samples) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<long long> pause(0, streamFor.count());
  for (int cycle = 0; cycle < cycles; ++cycle) {
    ArmFirstFillProbe();
    const Clock::time_point run = Clock::now();
    graph.Run();
    const Clock::time_point returned = Clock::now();
    const Clock::time_point rendered = WaitForFirstRender(graph);
    Clock::time_point filled;
    if (!FirstFillTime(&filled)) {
      throw BenchFailure("a buffer was rendered without a call of the fill callback");
    }
    samples.RunMs.push_back(MsBetween(run, returned));
    samples.FirstFillMs.push_back(MsBetween(run, filled));
    samples.FirstRenderMs.push_back(MsBetween(run, rendered));

    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    const Clock::time_point stop = Clock::now();
    graph.Stop();
    samples.StopMs.push_back(MsBetween(stop, Clock::now()));
  }
}
