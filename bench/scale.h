// Row 5: many playback graphs in real time at once. Each trial builds
// `graphs` of ConfigAudioPlay's playback graphs (the real-time audio
// renderer on each graph's own clock, sound off, no recording), runs them
// all, lets them play for `seconds` after the last one started, and stops
// them. It passes when every graph rendered every buffer on time (no
// LateSamples, no gaps) and as many buffers as its time running holds. It
// gives up at the first late buffer, while starting the graphs too: an
// overloaded machine only falls further behind, and stopping thousands of
// graphs that it can no longer serve would take minutes.
#pragma once

#include "bench/bench_graphs.h"

struct ScaleResult {
  int Graphs = 0;
  bool Passed = false;
  int Running = 0;            // graphs run before the trial ended or gave up
  long long LateSamples = 0;  // over all graphs
  long long Discontinuities = 0;
  int CountMismatches = 0;         // graphs that rendered more or fewer buffers than their time holds
  long long FewestRendered = 0;    // of any graph
  double CpuMsPerAudioSecond = 0;  // the process's CPU time per second of audio per graph;
                                   // NAN when the trial gave up before all graphs ran
  long long Allocations = 0;       // while all graphs streamed
  long long Buffers = 0;           // rendered by all graphs meanwhile
  double BuildSeconds = 0;         // building every graph
  double StartSeconds = 0;         // from the first Run to the last one's return
  double StopSeconds = 0;          // from the first Stop to the last one's return
};

ScaleResult RunScaleTrial(const RegisteredModule& module, int graphs, double seconds);
