// Row 1 and row 6: the Vellora filter streaming unpaced into the null
// renderer (a graph without a clock), timed between two readings of the
// renderer's counters taken after a warm-up, with the module's and the
// runtime's allocations (StandinAllocationCount) counted between the same
// two readings.
#pragma once

#include "bench/bench_graphs.h"

struct ThroughputResult {
  long long Buffers = 0;  // rendered between the two readings
  double NsPerBuffer = 0;
  long long Allocations = 0;  // counted between the two readings
};

// Builds a fresh unpaced graph, runs it until `warmup` buffers have been
// rendered, measures over at least `buffers` more, and stops it. The fill
// callback in force (ConfigAudioPlay's) is the one that runs.
ThroughputResult MeasureUnpaced(long long warmup, long long buffers);
