/*
 * Starts the Wine host command through a pipe, keeps all of its output, and returns the
 * nanoseconds per buffer from its result line.
 */
#include "bench/wine_row.h"

#include <cstdio>
#include <memory>

#include "bench/bench_graphs.h"

namespace {

struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

}  // namespace

double MeasureUnderWine(const std::string& command, long long warmup, long long buffers) {
  const std::string line = command + " " + std::to_string(warmup) + " " + std::to_string(buffers);
  // PipeCloser closes the pipe if anything throws before the explicit pclose.
  std::unique_ptr<FILE, PipeCloser> pipe(popen(line.c_str(), "r"));
  if (!pipe) {
    throw BenchFailure("cannot start the Wine host: " + line);
  }
  // The host's result line: "wine: NS ns per buffer over N buffers".
  double ns = 0;
  long long counted = 0;
  bool found = false;
  char text[512];
  std::string output;
  while (std::fgets(text, sizeof(text), pipe.get()) != nullptr) {
    output += text;
    // Once a line has matched, later lines are not parsed but are still kept for the error
    // message.
    found = found || std::sscanf(text, "wine: %lf ns per buffer over %lld buffers", &ns, &counted) == 2;
  }
  // Released first, so PipeCloser does not close the pipe a second time.
  const int status = pclose(pipe.release());
  // Also fails when the host measured fewer buffers than were asked for.
  if (status != 0 || !found || counted < buffers) {
    throw BenchFailure("the Wine host failed (status " + std::to_string(status) + "):\n" + output);
  }
  return ns;
}
