#include "bench/scale.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "bench/bench_fill.h"
#include "standin_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;

// The graph manager starts its filters this far ahead of the clock's now,
// and a 720-byte buffer lasts 45 ms.
constexpr double kRunLeadSeconds = 0.010;
constexpr double kBufferSeconds = 0.045;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The buffers a graph renders between Run and Stop: the first is due one run
// lead after Run, then one every buffer's length.
long long ExpectedBuffers(double runningSeconds) {
  return static_cast<long long>(std::floor((runningSeconds - kRunLeadSeconds) / kBufferSeconds)) + 1;
}

long long TotalRendered(const std::vector<BenchGraph>& graphs) {
  long long total = 0;
  for (const BenchGraph& graph : graphs) {
    total += graph.Statistics().SamplesRendered;
  }
  return total;
}

long long TotalLate(const std::vector<BenchGraph>& graphs) {
  long long total = 0;
  for (const BenchGraph& graph : graphs) {
    total += graph.Statistics().LateSamples;
  }
  return total;
}

// Sleeps until `until`, but gives up at the first late buffer: an overloaded
// machine only gets slower, and the trial has failed already.
void PlayUntil(const std::vector<BenchGraph>& graphs, Clock::time_point until) {
  constexpr std::chrono::milliseconds kLook{250};
  while (Clock::now() + kLook < until) {
    std::this_thread::sleep_for(kLook);
    if (TotalLate(graphs) > 0) {
      return;
    }
  }
  std::this_thread::sleep_until(until);
}

struct Window {
  double Cpu;
  long long Allocations;
  long long Rendered;
  Clock::time_point When;
};

Window OpenWindow(const std::vector<BenchGraph>& graphs) {
  return {CpuSeconds(), StandinAllocationCount(), TotalRendered(graphs), Clock::now()};
}

// Adds one graph's counters to the trial's, checked against its time running.
void Judge(const StandinRenderStatistics& statistics, double runningSeconds, double seconds, ScaleResult& result) {
  result.LateSamples += statistics.LateSamples;
  result.Discontinuities += statistics.Discontinuities;
  const long long expected = ExpectedBuffers(runningSeconds);
  // One either way: Stop may come just as a buffer falls due.
  if (std::llabs(statistics.SamplesRendered - expected) > 1 ||
      statistics.SamplesRendered < ExpectedBuffers(seconds + kRunLeadSeconds)) {
    ++result.CountMismatches;
  }
  if (result.FewestRendered == 0 || statistics.SamplesRendered < result.FewestRendered) {
    result.FewestRendered = statistics.SamplesRendered;
  }
}

// Runs the graphs one after the other, recording when each was run, and
// gives up at the first late buffer (looking every 32 graphs). Returns how
// many it ran.
std::size_t RunAll(const std::vector<BenchGraph>& graphs, std::vector<Clock::time_point>& runAt) {
  constexpr std::size_t kLookEvery = 32;
  for (std::size_t at = 0; at < graphs.size(); ++at) {
    runAt.push_back(Clock::now());
    graphs[at].Run();
    if ((at + 1) % kLookEvery == 0 && TotalLate(graphs) > 0) {
      return at + 1;
    }
  }
  return graphs.size();
}

}  // namespace

ScaleResult RunScaleTrial(const RegisteredModule& module, int count, double seconds) {
  const Clock::time_point building = Clock::now();
  std::vector<BenchGraph> graphs;
  graphs.reserve(static_cast<std::size_t>(count));
  for (int at = 0; at < count; ++at) {
    graphs.push_back(BuildPlaybackGraph(module, RampFill));
  }
  std::vector<Clock::time_point> runAt;
  const std::size_t running = RunAll(graphs, runAt);
  const Window start = OpenWindow(graphs);
  if (running == graphs.size()) {
    PlayUntil(graphs,
              runAt.back() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  }
  const Window end = OpenWindow(graphs);

  ScaleResult result;
  result.Graphs = count;
  result.Running = static_cast<int>(running);
  result.BuildSeconds = SecondsBetween(building, runAt.front());
  result.StartSeconds = SecondsBetween(runAt.front(), start.When);
  const Clock::time_point stopping = Clock::now();
  for (std::size_t at = 0; at < running; ++at) {
    const Clock::time_point stopAt = Clock::now();
    graphs[at].Stop();
    Judge(graphs[at].Statistics(), SecondsBetween(runAt[at], stopAt), seconds, result);
  }
  result.StopSeconds = SecondsBetween(stopping, Clock::now());
  const double audioSeconds = SecondsBetween(start.When, end.When) * static_cast<double>(running);
  // Only a trial that played its full time measures the steady state.
  result.CpuMsPerAudioSecond = running == graphs.size() ? (end.Cpu - start.Cpu) * 1000 / audioSeconds : NAN;
  result.Allocations = end.Allocations - start.Allocations;
  result.Buffers = end.Rendered - start.Rendered;
  result.Passed =
      running == graphs.size() && result.LateSamples == 0 && result.Discontinuities == 0 && result.CountMismatches == 0;
  return result;
}
