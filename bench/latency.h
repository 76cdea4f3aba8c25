// Rows 3 and 4: how long Stop takes on a streaming graph, and how long the
// first buffer takes to come after Run on a stopped one.
//
// Each cycle runs the stopped graph, spins on the renderer's counters until
// its first buffer has been rendered, lets it stream for a random while (up
// to `streamFor`, so that Stop meets the worker at any point of its loop),
// and stops it. Times are taken around the calls on the bench's main
// thread; the first fill is the callback's own record of its entry. The
// first render is seen on the main thread once Run has returned, so it is
// never earlier than Run's return: in an unpaced graph the worker it wakes
// may take the main thread's core for a scheduler slice.
#pragma once

#include <chrono>
#include <vector>

#include "bench/bench_graphs.h"

struct LatencySamples {
  std::vector<double> StopMs;         // Stop called until it returned
  std::vector<double> RunMs;          // Run called until it returned
  std::vector<double> FirstFillMs;    // Run called until the callback's first entry
  std::vector<double> FirstRenderMs;  // Run called until the renderer counted its first buffer
};

// Runs `cycles` cycles on `graph` (stopped, with RampFill as the callback),
// adding to `samples`.
void MeasureStartStop(const BenchGraph& graph, int cycles, std::chrono::microseconds streamFor,
                      LatencySamples& samples);
