/*
 * Measures how busy the machine was while the bench ran, so that other processes' CPU time can be
 * reported beside the figures it may have disturbed. ReadCpu takes one snapshot: steady-clock
 * time, the busy seconds of all cores from the aggregate line of /proc/stat, and the user plus
 * system time of this process and of its waited-for children from getrusage. CpuTally::Add sums
 * end-minus-start differences, so separate spans add up, and PrintOtherLoad turns the totals into
 * shares of wall time times online cores.
 */
#include "bench/machine_load.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace {

double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// Busy time of all cores from the first line of /proc/stat; 0 when it
// cannot be read.
double MachineSeconds() {
  std::FILE* stat = std::fopen("/proc/stat", "r");
  if (stat == nullptr) {
    return 0;
  }
  unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  const int read = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle,
                               &iowait, &irq, &softirq, &steal);
  std::fclose(stat);
  if (read != 8) {
    return 0;
  }
  // Idle and iowait are read but left out of the busy sum, which is in clock ticks; dividing by
  // ticks per second gives seconds, e.g. 250 ticks at 100 per second is 2.5 s.
  return static_cast<double>(user + nice + system + irq + softirq + steal) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

CpuReading ReadCpu() {
  CpuReading reading;
  reading.When = std::chrono::steady_clock::now();
  reading.Machine = MachineSeconds();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  reading.Own = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  getrusage(RUSAGE_CHILDREN, &usage);
  reading.Children = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return reading;
}

void CpuTally::Add(const CpuReading& start, const CpuReading& end) {
  Wall += std::chrono::duration<double>(end.When - start.When).count();
  Machine += end.Machine - start.Machine;
  Own += end.Own - start.Own;
  Children += end.Children - start.Children;
}

void PrintOtherLoad(std::FILE* out, const char* what, const CpuTally& cpu) {
  if (cpu.Wall <= 0) {
    return;
  }
  const double cores = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
  const double share = 100 / (cpu.Wall * cores);
  // Machine time is clamped at zero, because the machine and process readings come from different
  // sources.
  const double others = std::max(cpu.Machine - cpu.Own - cpu.Children, 0.0);
  std::fprintf(out, "\nWhile %s ran (%.0f s): this process used %.0f%% of the machine's %g cores, ", what, cpu.Wall,
               cpu.Own * share, cores);
  if (cpu.Children > 0) {
    std::fprintf(out, "the programs it ran %.0f%%, ", cpu.Children * share);
  }
  std::fprintf(out, "other processes %.0f%%.\n", others * share);
}
