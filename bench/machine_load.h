// How busy the machine was while the bench measured: the CPU time of the
// whole machine (/proc/stat, every process on it) and of this process, so
// that the time other processes took meanwhile can be reported beside the
// figures it may have disturbed.
#pragma once

#include <chrono>
#include <cstdio>

struct CpuReading {
  double Machine = 0;  // seconds of CPU time, every process
  double Own = 0;      // seconds of CPU time, this process
  double Children = 0;  // seconds of CPU time, the programs it ran and waited for
  std::chrono::steady_clock::time_point When;
};

CpuReading ReadCpu();

// The CPU time spent over a number of measured spans.
struct CpuTally {
  double Wall = 0;
  double Machine = 0;
  double Own = 0;
  double Children = 0;
  void Add(const CpuReading& start, const CpuReading& end);
};

// "While <what> ran (S s): this process used N% of the machine's C cores,
// [the programs it ran K%,] other processes M%."
void PrintOtherLoad(std::FILE* out, const char* what, const CpuTally& cpu);
