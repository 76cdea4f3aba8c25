// Row 5: many playback graphs in real time at once. Each trial builds
// `graphs` of ConfigAudioPlay's playback graphs (the real-time audio
// renderer on each graph's own clock, sound off, no recording), runs them
// all, lets them play for `seconds` after the last one started, and stops
// them. It passes when every graph rendered every buffer on time (no
// LateSamples, no gaps) and as many buffers as its time running holds.
#pragma once

#include "bench/bench_graphs.h"

struct ScaleResult {
  int Graphs = 0;
  bool Passed = false;
  long long LateSamples = 0;    // over all graphs
  long long Discontinuities = 0;
  int CountMismatches = 0;      // graphs that rendered more or fewer buffers than their time holds
  long long FewestRendered = 0; // of any graph
  double CpuMsPerAudioSecond = 0;  // the process's CPU time per second of audio per graph
  long long Allocations = 0;       // while all graphs streamed
  long long Buffers = 0;           // rendered by all graphs meanwhile
};

ScaleResult RunScaleTrial(const RegisteredModule& module, int graphs, double seconds);
