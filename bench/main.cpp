// vellora-bench: measures the registered Vellora module on the stand-in
// runtime (and, when given a Wine command, vellora.dll under Wine) and
// prints one table. bench/run builds it, registers the module into a
// registry file of its own and runs it; see bench/RESULTS.md.
//
// The per-buffer and latency rows are interleaved: repetition 1 of every
// row, then repetition 2 of every row, and so on, so that a change in the
// machine's load falls on all rows alike. The scale trials come last.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_fill.h"
#include "bench/gstreamer_rows.h"
#include "bench/latency.h"
#include "bench/machine_limits.h"
#include "bench/machine_load.h"
#include "bench/scale.h"
#include "bench/summary.h"
#include "bench/throughput.h"
#include "bench/wine_row.h"

namespace {

// Defaults for every setting. SetOption overwrites them by name, and ParseOptions refuses a run
// whose repetitions, buffers or cycles end up zero or negative.
struct Options {
  long long Repetitions = 5;
  long long Buffers = 1'000'000;      // per repetition of the unpaced rows
  long long Warmup = 20'000;          // buffers before the unpaced rows measure
  long long LoopBuffers = 4'000'000;  // per repetition of the bare loop
  long long HandOffs = 200'000;       // per repetition of each hand-off
  long long Cycles = 200;             // Run/Stop cycles per repetition and graph
  long long ScaleFrom = 256;          // graphs in the first scale trial
  long long ScaleUpTo = 8192;         // no trial beyond this many
  double ScaleSeconds = 10;
  std::string WineCommand;         // none: no Wine row
  long long WineBuffers = 50'000;  // some 70 us each under Wine
  long long WineWarmup = 2'000;
  // An empty program leaves the GStreamer rows out. StartGstRows reports why, telling a program
  // that was never built apart from one switched off.
  std::string GstProgram = BuiltGstProgram();  // empty or "off": no GStreamer rows
};

const char kUsage[] =
    "usage: vellora-bench [--repetitions N] [--buffers N] [--warmup N] [--loop-buffers N]\n"
    "                     [--hand-offs N] [--cycles N] [--scale-from N] [--scale-up-to N]\n"
    "                     [--scale-seconds S] [--wine-command CMD] [--wine-buffers N] [--wine-warmup N]\n"
    "                     [--gstreamer PROGRAM|off]\n"
    "Measures the Vellora module registered for this process (VELLORA_REGISTRY) and prints one table.\n"
    "--scale-up-to 0 skips the scale trials; without --wine-command there is no Wine row.\n"
    "--gstreamer names the GStreamer program (default: the one built beside this bench, vellora-bench-gst);\n"
    "off leaves GStreamer's rows out.\n";

// Each option sets one number or text of Options.
bool SetOption(const std::string& name, const char* value, Options& options) {
  // The options that take a whole number, each paired with its field, so that one loop handles
  // them all. Text that atoll cannot read as a number sets the field to 0.
  const struct {
    const char* Name;
    long long* Number;
  } numbers[] = {{"--repetitions", &options.Repetitions},
                 {"--buffers", &options.Buffers},
                 {"--warmup", &options.Warmup},
                 {"--loop-buffers", &options.LoopBuffers},
                 {"--hand-offs", &options.HandOffs},
                 {"--cycles", &options.Cycles},
                 {"--scale-from", &options.ScaleFrom},
                 {"--scale-up-to", &options.ScaleUpTo},
                 {"--wine-buffers", &options.WineBuffers},
                 {"--wine-warmup", &options.WineWarmup}};
  for (const auto& option : numbers) {
    if (name == option.Name) {
      *option.Number = std::atoll(value);
      return true;
    }
  }
  if (name == "--scale-seconds") {
    options.ScaleSeconds = std::atof(value);
    return true;
  }
  if (name == "--wine-command") {
    options.WineCommand = value;
    return true;
  }
  if (name == "--gstreamer") {
    // The word off turns GStreamer off by clearing the program; any other text names the program
    // to run.
    options.GstProgram = std::string(value) == "off" ? "" : value;
    return true;
  }
  return false;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  // Options come as name and value pairs, so the loop steps by two from argv[1]. The first unknown
  // name stops parsing and fails it.
  for (int at = 1; at + 1 < argc; at += 2) {
    if (!SetOption(argv[at], argv[at + 1], options)) {
      return false;
    }
  }
  // An odd argc means every name had its value: with argc 4 the last name has none and the run is
  // refused. The three counts checked here must also be positive.
  return argc % 2 == 1 && options.Repetitions > 0 && options.Buffers > 0 && options.Cycles > 0;
}

// Row names, shared by the measuring code and the ratios.
const char kBare[] = "bare loop: fill callback through a pointer";
const char kMutex[] = "hand-off, mutex + condition variable";
const char kAtomic[] = "hand-off, atomic wait/notify";
const char kCallback[] = "Vellora unpaced, fill callback";
const char kSilence[] = "Vellora unpaced, silence (no callback)";
const char kCallbackRate[] = "Vellora unpaced, fill callback: rate";
const char kSilenceRate[] = "Vellora unpaced, silence: rate";
const char kOwnCallback[] = "Vellora unpaced, own callback (IVelloraSource)";
const char kOwnCallbackRate[] = "Vellora unpaced, own callback: rate";
const char kStereo48k[] = "Vellora unpaced, 48 kHz stereo fill callback";
const char kStereo48kRate[] = "Vellora unpaced, 48 kHz stereo: rate";
const char kStereo48kAudio[] = "Vellora unpaced, 48 kHz stereo: 1 s of audio";
const char kPush[] = "Vellora unpaced, push queue (producer thread)";
const char kPushRate[] = "Vellora unpaced, push queue: rate";
const char kPushUnderrun[] = "Vellora unpaced, push queue: silence filled";
const char kPushAudio[] = "push queue: pushed audio delivered";
const char kWine[] = "Wine: vellora.dll unpaced, fill callback";
const char kStopRealTime[] = "Stop, real-time renderer (graph clock)";
const char kStopNull[] = "Stop, null renderer (no clock)";
const char kRunRealTime[] = "Run returns, real-time renderer";
const char kRunNull[] = "Run returns, null renderer";
const char kFillRealTime[] = "Run to first fill, real-time renderer";
const char kRenderRealTime[] = "Run to first render, real-time renderer";
const char kFillNull[] = "Run to first fill, null renderer";
const char kRenderNull[] = "Run to first render, null renderer";
const char kGstNeedData[] = "GStreamer appsrc unpaced, need-data signal";
const char kGstCallbacks[] = "GStreamer appsrc unpaced, set_callbacks";
const char kScaleVellora[] = "concurrent real-time graphs, largest passing";
const char kScaleGst[] = "GStreamer real-time pipelines, largest passing";

// The real-time rows of one stack at one number of streams: CPU per second
// of audio per stream, for the trials that passed.
std::string RealTimeRow(const char* stack, int streams) {
  // Both stacks get the same name pattern at one count, so PrintRatios and PrintGstTargets can
  // pair their rows by name; e.g. 512 streams gives "real time, 512 streams: GStreamer".
  return "real time, " + std::to_string(streams) + " streams: " + stack;
}

// Allocation counts summed over every repetition of a row.
struct AllocationTally {
  long long Allocations = 0;
  long long Buffers = 0;
  // Gives 0 instead of dividing when no buffers were counted.
  double PerBuffer() const { return Buffers > 0 ? static_cast<double>(Allocations) / Buffers : 0; }
};

// GStreamer's rows while they last: the first failure of the program leaves
// them out for the rest of the run, and is said once.
struct GstRows {
  std::string Program;
  std::string Missing;  // why there are no rows, once known
  // The rows stay on while no reason has been recorded. Drop stores the reason and prints it,
  // flushed so it appears before the next long measurement.
  bool On() const { return Missing.empty(); }
  void Drop(const std::string& reason) {
    Missing = reason;
    std::printf("GStreamer: %s\n", reason.c_str());
    std::fflush(stdout);
  }
};

// Everything gathered over the run: table rows keyed by name, allocation tallies summed across
// repetitions, and two CPU tallies, one for the in-process rows and one for GStreamer's, so the
// load report can speak of each apart.
struct BenchRun {
  Summary Table;
  GstRows Gst;
  CpuTally GstCpu;
  std::vector<int> ScaleStreams;  // every number of streams a real-time trial ran
  AllocationTally CallbackAllocations;
  AllocationTally SilenceAllocations;
  AllocationTally OwnCallbackAllocations;
  AllocationTally Stereo48kAllocations;
  AllocationTally PushAllocations;
  CpuTally Cpu;
};

void MeasureMachine(const Options& options, BenchRun& run) {
  // The machine's lower bounds open each repetition at the bench's buffer size, so the module rows
  // that follow have their floor measured under the same load.
  run.Table.At(kBare, "ns/buffer").Values.push_back(BareLoopNs(options.LoopBuffers, kBufferBytes));
  run.Table.At(kMutex, "ns/buffer").Values.push_back(MutexHandOffNs(options.HandOffs, kBufferBytes));
  run.Table.At(kAtomic, "ns/buffer").Values.push_back(AtomicHandOffNs(options.HandOffs, kBufferBytes));
}

ThroughputResult MeasureUnpacedRow(const Options& options, UnpacedFeed feed, const char* name, const char* rateName,
                                   AllocationTally& tally, BenchRun& run) {
  const ThroughputResult result = MeasureUnpaced(options.Warmup, options.Buffers, feed);
  run.Table.At(name, "ns/buffer").Values.push_back(result.NsPerBuffer);
  // The rate is derived from the same sample: 250 ns per buffer gives 1e9 / 250 = 4,000,000
  // buffers/s.
  run.Table.At(rateName, "buffers/s").Values.push_back(1e9 / result.NsPerBuffer);
  // Tallies add up across repetitions, so allocations per buffer is taken over every buffer
  // streamed in that feed.
  tally.Allocations += result.Allocations;
  tally.Buffers += result.Buffers;
  return result;
}

void MeasureLatencies(const Options& options, const BenchGraph& realTime, const BenchGraph& unpaced, BenchRun& run) {
  LatencySamples clocked;
  // The real-time graph streams for up to 45 ms before each Stop and the unpaced one for up to 1
  // ms, so Stop lands at varied points of each graph's loop.
  MeasureStartStop(realTime, static_cast<int>(options.Cycles), std::chrono::milliseconds(45), clocked);
  LatencySamples unclocked;
  MeasureStartStop(unpaced, static_cast<int>(options.Cycles), std::chrono::milliseconds(1), unclocked);
  const auto add = [&](const char* name, const std::vector<double>& values) {
    // Latency rows keep every cycle's sample rather than one value per repetition, and they are
    // opened with At's third argument true, unlike the per-buffer rows.
    std::vector<double>& row = run.Table.At(name, "ms", true).Values;
    row.insert(row.end(), values.begin(), values.end());
  };
  add(kStopRealTime, clocked.StopMs);
  add(kStopNull, unclocked.StopMs);
  add(kRunRealTime, clocked.RunMs);
  add(kFillRealTime, clocked.FirstFillMs);
  add(kRenderRealTime, clocked.FirstRenderMs);
  add(kRunNull, unclocked.RunMs);
  add(kFillNull, unclocked.FirstFillMs);
  add(kRenderNull, unclocked.FirstRenderMs);
}

void MeasureGstUnpacedRow(const Options& options, GstFeed feed, const char* name, BenchRun& run) {
  if (!run.Gst.On()) {
    return;
  }
  double ns = 0;
  std::string error;
  // CPU is read around the GStreamer program's run and added to its own tally. A failed run adds
  // nothing to it.
  const CpuReading start = ReadCpu();
  if (!MeasureGstUnpaced(run.Gst.Program, feed, options.Warmup, options.Buffers, ns, error)) {
    // One failure drops every later GStreamer row for the rest of the run, including the scale
    // trials.
    run.Gst.Drop(error + "; the GStreamer rows are left out from here on");
    return;
  }
  run.GstCpu.Add(start, ReadCpu());
  run.Table.At(name, "ns/buffer").Values.push_back(ns);
}

void MeasureRepetition(const Options& options, const RegisteredModule& module, BenchRun& run) {
  // This CPU span covers only the in-process rows; it closes before the GStreamer and Wine rows
  // and reopens for the latency graphs.
  CpuReading start = ReadCpu();
  MeasureMachine(options, run);
  // The process-wide callback is RampFill for the first row, then cleared for the silence row. The
  // own-callback, stereo and push rows run with it still cleared.
  SetFillCallback(module, RampFill);
  MeasureUnpacedRow(options, UnpacedFeed::ProcessWide, kCallback, kCallbackRate, run.CallbackAllocations, run);
  SetFillCallback(module, nullptr);
  MeasureUnpacedRow(options, UnpacedFeed::ProcessWide, kSilence, kSilenceRate, run.SilenceAllocations, run);
  MeasureUnpacedRow(options, UnpacedFeed::OwnCallback, kOwnCallback, kOwnCallbackRate, run.OwnCallbackAllocations,
                    run);
  // The filter's own callback, the filter streaming 48 kHz stereo 16-bit in
  // 45 ms buffers (8640 bytes): the same fill work per byte, twelve times
  // the bytes per buffer.
  const ThroughputResult stereo = MeasureUnpacedRow(options, UnpacedFeed::Stereo48k, kStereo48k, kStereo48kRate,
                                                    run.Stereo48kAllocations, run);
  run.Table.At(kStereo48kAudio, "ns").Values.push_back(stereo.NsPerAudioSecond);
  const ThroughputResult pushed =
      MeasureUnpacedRow(options, UnpacedFeed::PushQueue, kPush, kPushRate, run.PushAllocations, run);
  // Underrun share is a fraction and is stored as a percentage, e.g. 0.002 becomes 0.2%.
  run.Table.At(kPushUnderrun, "%").Values.push_back(100 * pushed.UnderrunShare);
  run.Table.At(kPushAudio, "ns/buffer").Values.push_back(pushed.NsPerAudioBuffer);
  // RampFill is put back so that it is in force for the rest of the repetition.
  SetFillCallback(module, RampFill);
  run.Cpu.Add(start, ReadCpu());
  MeasureGstUnpacedRow(options, GstFeed::NeedDataSignal, kGstNeedData, run);
  MeasureGstUnpacedRow(options, GstFeed::Callbacks, kGstCallbacks, run);
  // The Wine row exists only when a command was given.
  if (!options.WineCommand.empty()) {
    run.Table.At(kWine, "ns/buffer")
        .Values.push_back(MeasureUnderWine(options.WineCommand, options.WineWarmup, options.WineBuffers));
  }
  // Built afresh each repetition, like the unpaced graphs; RampFill is the
  // callback in force.
  start = ReadCpu();
  const BenchGraph realTime = BuildPlaybackGraph(module, RampFill);
  const BenchGraph unpaced = BuildUnpacedGraph();
  MeasureLatencies(options, realTime, unpaced, run);
  run.Cpu.Add(start, ReadCpu());
}

void PrintScaleHeader(const Options& options) {
  std::printf(
      "\nConcurrent real-time streams, %.0f s each (Vellora: ConfigAudioPlay's playback graphs; GStreamer: "
      "appsrc -> fakesink sync=true pipelines in one process):\n",
      options.ScaleSeconds);
  std::printf(
      "| stack | streams | result | streams run | late buffers | latest (ms) | gaps | streams with a wrong count | "
      "fewest rendered | CPU ms per s of audio per stream | allocations per buffer | build, start, stop (s) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

std::string CpuText(double cpuMs) {
  char text[32] = "-";
  // A NaN figure prints as "-".
  if (!std::isnan(cpuMs)) {
    std::snprintf(text, sizeof(text), "%.3f", cpuMs);
  }
  return text;
}

bool VelloraScaleTrial(const Options& options, const RegisteredModule& module, int graphs, BenchRun& run) {
  const ScaleResult result = RunScaleTrial(module, graphs, options.ScaleSeconds);
  std::printf("| Vellora | %d | %s | %d | %lld | - | %lld | %d | %lld | %s | %.4f | %.1f, %.1f, %.1f |\n", result.Graphs,
              result.Passed ? "pass" : "FAIL", result.Running, result.LateSamples, result.Discontinuities,
              result.CountMismatches, result.FewestRendered, CpuText(result.CpuMsPerAudioSecond).c_str(),
              result.Buffers > 0 ? static_cast<double>(result.Allocations) / result.Buffers : 0.0, result.BuildSeconds,
              result.StartSeconds, result.StopSeconds);
  std::fflush(stdout);
  // Only passing trials add a CPU row, so the later ratios compare the stacks only at counts where
  // both passed.
  if (result.Passed) {
    run.Table.At(RealTimeRow("Vellora", graphs), "ms/s/stream").Values.push_back(result.CpuMsPerAudioSecond);
  }
  return result.Passed;
}

bool GstScaleTrial(const Options& options, int pipelines, BenchRun& run) {
  GstRealtimeResult result;
  std::string error;
  // A program that cannot run the trial drops GStreamer and returns false, which Record then
  // counts as GStreamer's failure at this count.
  if (!RunGstRealtimeTrial(run.Gst.Program, pipelines, options.ScaleSeconds, result, error)) {
    run.Gst.Drop(error + "; the GStreamer rows are left out from here on");
    return false;
  }
  std::printf("| GStreamer | %d | %s | %d | %lld | %.1f | - | %d | %lld | %s | - | %.1f, %.1f, %.1f |\n",
              result.Pipelines, result.Passed ? "pass" : "FAIL", result.Running, result.LateSamples, result.MostLateMs,
              result.CountMismatches, result.FewestRendered, CpuText(result.CpuMsPerAudioSecond).c_str(),
              result.BuildSeconds, result.StartSeconds, result.StopSeconds);
  std::fflush(stdout);
  if (result.Passed) {
    run.Table.At(RealTimeRow("GStreamer", pipelines), "ms/s/stream").Values.push_back(result.CpuMsPerAudioSecond);
  }
  return result.Passed;
}

// One stack's search for the most streams it carries in real time.
struct ScaleSearch {
  int Largest = 0;  // that passed
  int Failed = 0;   // the first that failed
  // Largest keeps the highest count that passed. Failed keeps only the first failure, which is the
  // lowest, since the counts only grow while doubling.
  void Record(int streams, bool passed) {
    if (passed) {
      Largest = std::max(Largest, streams);
    } else if (Failed == 0) {
      Failed = streams;
    }
  }
  // Halfway between the last that passed and the one that failed; 0: none.
  int Between() const {
    // E.g. Largest 1024 and Failed 2048 give 1536, which is tried. When the first trial fails,
    // Largest is 0 and nothing below ScaleFrom is tried. With no failure, Failed is 0 and the
    // result is 0.
    const int between = (Largest + Failed) / 2;
    return Largest > 0 && Failed > 0 && between > Largest ? between : 0;
  }
};

// Doubles the number of streams from ScaleFrom until a trial fails or
// ScaleUpTo is passed, then tries once halfway between the last that passed
// and the one that failed: Vellora's graphs and GStreamer's pipelines side
// by side, each number of streams for one then the other, each stack until
// its own failure.
void MeasureScale(const Options& options, const RegisteredModule& module, BenchRun& run, ScaleSearch& vellora,
                  ScaleSearch& gst) {
  PrintScaleHeader(options);
  // streams > 0 ends the loop at once when ScaleFrom is zero or negative. With 256 and 8192 the
  // counts are 256, 512, 1024, 2048, 4096 and 8192: at most six trials per stack.
  for (int streams = static_cast<int>(options.ScaleFrom); streams > 0 && streams <= options.ScaleUpTo;
       streams *= 2) {
    const bool velloraGoesOn = vellora.Failed == 0;
    // GStreamer also stops once Drop has turned its rows off.
    const bool gstGoesOn = run.Gst.On() && gst.Failed == 0;
    if (!velloraGoesOn && !gstGoesOn) {
      break;
    }
    // Each count is listed once for both stacks, even if only one of them runs it.
    run.ScaleStreams.push_back(streams);
    if (velloraGoesOn) {
      vellora.Record(streams, VelloraScaleTrial(options, module, streams, run));
    }
    if (gstGoesOn) {
      gst.Record(streams, GstScaleTrial(options, streams, run));
    }
  }
  // A halfway count is listed only if it is not there already, so that PrintRatios does not print
  // the same pair twice when both stacks land on one count.
  const auto noteStreams = [&](int streams) {
    if (std::find(run.ScaleStreams.begin(), run.ScaleStreams.end(), streams) == run.ScaleStreams.end()) {
      run.ScaleStreams.push_back(streams);
    }
  };
  if (const int between = vellora.Between(); between > 0) {
    noteStreams(between);
    vellora.Record(between, VelloraScaleTrial(options, module, between, run));
  }
  // On() is checked again because a GStreamer failure during the doubling may have turned its rows
  // off.
  if (const int between = gst.Between(); between > 0 && run.Gst.On()) {
    noteStreams(between);
    gst.Record(between, GstScaleTrial(options, between, run));
  }
}

void PrintRatios(const BenchRun& run) {
  std::printf("\nRatios (per repetition, then the median):\n");
  run.Table.PrintRatio(stdout, kCallback, kBare);
  run.Table.PrintRatio(stdout, kCallback, kAtomic);
  run.Table.PrintRatio(stdout, kCallback, kMutex);
  run.Table.PrintRatio(stdout, kSilence, kCallback);
  run.Table.PrintRatio(stdout, kOwnCallback, kCallback);
  run.Table.PrintRatio(stdout, kStereo48k, kOwnCallback);
  run.Table.PrintRatio(stdout, kPush, kCallback);
  run.Table.PrintRatio(stdout, kPushAudio, kBare);
  run.Table.PrintRatio(stdout, kPushAudio, kAtomic);
  run.Table.PrintRatio(stdout, kWine, kCallback);
  run.Table.PrintRatio(stdout, kGstNeedData, kCallback);
  run.Table.PrintRatio(stdout, kGstCallbacks, kCallback);
  run.Table.PrintRatio(stdout, kGstNeedData, kSilence);
  run.Table.PrintRatio(stdout, kGstCallbacks, kSilence);
  for (int streams : run.ScaleStreams) {
    run.Table.PrintRatio(stdout, RealTimeRow("Vellora", streams), RealTimeRow("GStreamer", streams));
  }
}

void PrintAllocations(const BenchRun& run) {
  std::printf("\nAllocations per buffer while streaming (StandinAllocationCount):\n");
  std::printf("- unpaced, fill callback: %lld over %lld buffers = %.6f\n", run.CallbackAllocations.Allocations,
              run.CallbackAllocations.Buffers, run.CallbackAllocations.PerBuffer());
  std::printf("- unpaced, silence: %lld over %lld buffers = %.6f\n", run.SilenceAllocations.Allocations,
              run.SilenceAllocations.Buffers, run.SilenceAllocations.PerBuffer());
  std::printf("- unpaced, own callback: %lld over %lld buffers = %.6f\n", run.OwnCallbackAllocations.Allocations,
              run.OwnCallbackAllocations.Buffers, run.OwnCallbackAllocations.PerBuffer());
  std::printf("- unpaced, 48 kHz stereo fill callback: %lld over %lld buffers = %.6f\n",
              run.Stereo48kAllocations.Allocations, run.Stereo48kAllocations.Buffers,
              run.Stereo48kAllocations.PerBuffer());
  std::printf("- unpaced, push queue: %lld over %lld buffers = %.6f\n", run.PushAllocations.Allocations,
              run.PushAllocations.Buffers, run.PushAllocations.PerBuffer());
}

// Against GStreamer in the same run: the unpaced fill path at least 8x
// faster than its need-data path, and real-time CPU per stream at most half
// of its, at every number of streams where both passed.
void PrintGstTargets(const BenchRun& run) {
  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  // GStreamer's need-data time divided by the fill-callback time, so a ratio of 8 or more meets
  // the target. The line is printed only when there are ratios.
  const std::vector<double> unpaced = run.Table.Ratios(kGstNeedData, kCallback);
  if (!unpaced.empty()) {
    const double ratio = Median(unpaced);
    std::printf("- Vellora unpaced (fill callback) at least 8x faster than GStreamer's need-data path: %.1fx, %s\n",
                ratio, verdict(ratio >= 8));
  }
  std::string figures;
  bool met = true;
  for (int streams : run.ScaleStreams) {
    // Each stack runs each count at most once, so only the first ratio is used; e.g. 0.40x at 512
    // meets the half and 0.60x misses it.
    const std::vector<double> ratio = run.Table.Ratios(RealTimeRow("Vellora", streams), RealTimeRow("GStreamer", streams));
    if (!ratio.empty()) {
      char text[64];
      std::snprintf(text, sizeof(text), "%s%.2fx at %d", figures.empty() ? "" : ", ", ratio.front(), streams);
      figures += text;
      // One count above one half misses the whole target.
      met = met && ratio.front() <= 0.5;
    }
  }
  if (!figures.empty()) {
    std::printf("- real-time CPU per stream at most half of GStreamer's: %s, %s\n", figures.c_str(), verdict(met));
  }
}

void PrintTargets(const BenchRun& run, int largestScale, const Options& options) {
  const auto p99 = [&](const char* name) {
    const Row* row = run.Table.Find(name);
    // A missing row gives NaN.
    return row != nullptr ? Quantile(row->Values, 0.99) : NAN;
  };
  const auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const double ratio = Median(run.Table.Ratios(kCallback, kBare));
  std::printf("\nTargets:\n");
  std::printf("- Vellora unpaced at most 20x the bare loop: %.1fx, %s\n", ratio, verdict(ratio <= 20));
  // The worse of the two renderers' p99 Stop times is judged; e.g. 0.8 ms and 1.6 ms give 1.6 ms,
  // which is under 2 ms.
  const double stopP99 = std::max(p99(kStopRealTime), p99(kStopNull));
  std::printf("- Stop while streaming, p99 under 2 ms: %.3f ms, %s\n", stopP99, verdict(stopP99 < 2));
  long long allocations = 0;
  long long buffers = 0;
  // The 48 kHz stereo tally is printed in the list above but is not part of this total.
  for (const AllocationTally* tally :
       {&run.CallbackAllocations, &run.SilenceAllocations, &run.OwnCallbackAllocations, &run.PushAllocations}) {
    allocations += tally->Allocations;
    buffers += tally->Buffers;
  }
  std::printf("- no allocation per buffer, in every feed: %lld in %lld buffers, %s\n", allocations, buffers,
              verdict(allocations == 0));
  // The scale target is printed only when trials ran.
  if (options.ScaleUpTo > 0) {
    std::printf("- at least 256 real-time graphs at once: %d passed, %s\n", largestScale, verdict(largestScale >= 256));
  }
  PrintGstTargets(run);
}

// Says which GStreamer the rows run on, or why there are none.
void StartGstRows(const Options& options, GstRows& gst) {
  gst.Program = options.GstProgram;
  if (gst.Program.empty()) {
    // An empty program with no built one means GStreamer was never available; otherwise the option
    // turned it off.
    gst.Drop(BuiltGstProgram().empty() ? GstMissingReason() : "left out (--gstreamer off)");
    return;
  }
  std::string version;
  std::string error;
  // A program that cannot report its version is dropped before any row runs.
  if (!GstVersion(gst.Program, version, error)) {
    gst.Drop(error + "; the GStreamer rows are left out");
    return;
  }
  std::printf("GStreamer: %s, through %s\n", version.c_str(), gst.Program.c_str());
}

// COM on the main thread for the bench's life.
struct ComSession {
  // COM is initialised for the bench's whole run and released when RunBench returns or unwinds,
  // since the object lives on its stack.
  ComSession() { Require(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx"); }
  ~ComSession() { CoUninitialize(); }
};

int RunBench(const Options& options) {
  ComSession com;
  RegisteredModule module;
  std::string error;
  // A module that fails to load ends the run through BenchFailure, which main turns into exit
  // status 1.
  if (!module.Load(error)) {
    throw BenchFailure(error);
  }
  std::printf("vellora-bench: module %s, %lld repetitions\n", module.Path().c_str(), options.Repetitions);
  BenchRun run;
  StartGstRows(options, run.Gst);
  for (long long repetition = 1; repetition <= options.Repetitions; ++repetition) {
    std::printf("repetition %lld of %lld\n", repetition, options.Repetitions);
    std::fflush(stdout);
    MeasureRepetition(options, module, run);
  }
  ScaleSearch vellora;
  ScaleSearch gst;
  // With --scale-up-to 0 no trial runs, vellora.Largest stays 0, and PrintTargets leaves out the
  // scale target.
  if (options.ScaleUpTo > 0) {
    MeasureScale(options, module, run, vellora, gst);
    run.Table.At(kScaleVellora, "graphs").Values.push_back(vellora.Largest);
    if (run.Gst.On()) {
      run.Table.At(kScaleGst, "pipelines").Values.push_back(gst.Largest);
    }
  }
  std::printf("\n");
  run.Table.PrintTable(stdout);
  PrintRatios(run);
  PrintAllocations(run);
  PrintTargets(run, vellora.Largest, options);
  // Each report prints only for a tally with wall time, so the GStreamer line is absent when its
  // rows never ran.
  PrintOtherLoad(stdout, "the stand-in rows", run.Cpu);
  PrintOtherLoad(stdout, "the GStreamer unpaced rows", run.GstCpu);
  if (!run.Gst.On()) {
    std::printf("\nGStreamer: %s.\n", run.Gst.Missing.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // --help on its own prints the usage to stdout with status 0; a bad command line prints it to
  // stderr with status 2.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  // Only BenchFailure is caught here; it gives status 1 with its message on stderr.
  try {
    return RunBench(options);
  } catch (const BenchFailure& failure) {
    std::fprintf(stderr, "vellora-bench: %s\n", failure.what());
    return 1;
  }
}
