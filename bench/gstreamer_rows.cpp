/*
 * Runs the separate GStreamer program for each kind of row and parses the result line it prints.
 * RunForLine starts the program through a shell pipe, feeds each output line to a row-specific
 * parser built on the shared formats in gst_results.h, and succeeds only when the exit status is
 * zero and the parser accepted a line. On failure, the error text carries the command, its exit
 * status and all of its output.
 */
#include "bench/gstreamer_rows.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/gst_results.h"

namespace {

struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

// Runs the program with `arguments` (its error output joined to the rest)
// and hands each line to `parse` until it takes one; false with `error` set
// when the program fails or no line was taken.
template <typename Parse>
bool RunForLine(const std::string& program, const std::string& arguments, Parse parse, std::string& error) {
  // The program path is single-quoted for the shell, but the arguments are not; 2>&1 merges the
  // error output so it ends up in the error text.
  const std::string command = "'" + program + "' " + arguments + " 2>&1";
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  if (!pipe) {
    error = "cannot start " + program;
    return false;
  }
  bool found = false;
  std::string output;
  char text[512];
  while (std::fgets(text, sizeof(text), pipe.get()) != nullptr) {
    output += text;
    // Once a line has been taken, the short-circuit stops calling parse, but the remaining lines
    // are still collected for the error text.
    found = found || parse(text);
  }
  // release() hands the stream over, so the deleter does not call pclose a second time; the raw
  // wait status is decoded with WIFEXITED and WEXITSTATUS.
  const int status = pclose(pipe.release());
  if (status == 0 && found) {
    return true;
  }
  while (!output.empty() && output.back() == '\n') {
    output.pop_back();
  }
  error = program + " " + arguments + " failed (" +
          (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "status " + std::to_string(status)) +
          (output.empty() ? ", no output)" : "): " + output);
  return false;
}

}  // namespace

std::string BuiltGstProgram() {
#ifdef VELLORA_BENCH_GST_PROGRAM
  return VELLORA_BENCH_GST_PROGRAM;
#else
  // An empty name marks GStreamer as missing at build time, and GstMissingReason then explains
  // why.
  return {};
#endif
}

std::string GstMissingReason() {
  return "GStreamer was not found when vellora-bench was built (pkg-config gstreamer-app-1.0; on Debian "
         "libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev and gstreamer1.0-plugins-base, which "
         "scripts/install-deps installs): the GStreamer rows are left out";
}

bool GstVersion(const std::string& program, std::string& version, std::string& error) {
  const auto parse = [&](const char* line) {
    char text[128];
    // %127s stops at whitespace and leaves room for the terminator in the 128-byte buffer.
    if (std::sscanf(line, GST_VERSION_RESULT "%127s", text) != 1) {
      return false;
    }
    version = std::string("GStreamer ") + text;
    return true;
  };
  return RunForLine(program, "version", parse, error);
}

bool MeasureGstUnpaced(const std::string& program, GstFeed feed, long long warmup, long long buffers, double& ns,
                       std::string& error) {
  const std::string arguments = std::string("unpaced ") +
                                (feed == GstFeed::NeedDataSignal ? "need-data " : "callbacks ") +
                                std::to_string(warmup) + " " + std::to_string(buffers);
  long long counted = 0;
  const auto parse = [&](const char* line) {
    // A line is taken only when it reports exactly the number of buffers asked for.
    return std::sscanf(line, GST_UNPACED_RESULT, &ns, &counted) == 2 && counted == buffers;
  };
  return RunForLine(program, arguments, parse, error);
}

bool RunGstRealtimeTrial(const std::string& program, int pipelines, double seconds, GstRealtimeResult& result,
                         std::string& error) {
  // std::to_string writes the seconds with six decimals, so 10 becomes "10.000000".
  const std::string arguments = "realtime " + std::to_string(pipelines) + " " + std::to_string(seconds);
  const auto parse = [&](const char* line) {
    int passed = 0;
    const int read = std::sscanf(line, GST_REALTIME_RESULT, &result.Pipelines, &passed, &result.Running,
                                 &result.LateSamples, &result.MostLateMs, &result.CountMismatches,
                                 &result.FewestRendered, &result.CpuMsPerAudioSecond, &result.Buffers,
                                 &result.BuildSeconds, &result.StartSeconds, &result.StopSeconds);
    result.Passed = passed != 0;
    // The line counts only when all 12 fields were read.
    return read == 12;
  };
  if (!RunForLine(program, arguments, parse, error)) {
    return false;
  }
  // The program prints a negative CPU figure when the trial gave up before every pipeline was
  // running; that figure becomes NAN here.
  if (result.CpuMsPerAudioSecond < 0) {
    result.CpuMsPerAudioSecond = NAN;
  }
  return true;
}
