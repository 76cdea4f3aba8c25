// vellora-play: plays live audio end to end through the registered Vellora
// module (or, when none is registered, the one installed beside it). For each stream (one unless --streams says more) it has the
// module's ConfigAudioPlay build a playback graph (ConfigAudioPlayEx, in a
// format other than the filter's own 8000 Hz mono 16-bit), feeds the graph's filter
// (a tone, silence or an audio file; through a callback, or pushed into the
// filter's queue with --push), asks the renderer to record exactly the
// requested length to a WAV file, runs the graphs together (in real time,
// or without a clock with --fast), shows progress, and stops and releases
// everything. Each failure names its step and the result code.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "tools/common/registered_module.h"
#include "tools/vellora_play/failure_report.h"
#include "tools/vellora_play/interruption.h"
#include "tools/vellora_play/output_check.h"
#include "tools/vellora_play/play_options.h"
#include "tools/vellora_play/stream_set.h"
#include "tools/vellora_play/audio_input.h"

namespace {

// COM on this thread for the program's life.
class ComSession {
 public:
  ComSession() : Result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComSession() {
    if (SUCCEEDED(Result)) {
      CoUninitialize();
    }
  }
  const HRESULT Result;
};

// The input file, opened and checked once for every stream; none without
// --input. False with a message printed when the file cannot be used.
bool OpenInput(const PlayOptions& options, std::unique_ptr<AudioInput>& input) {
  if (options.Feed != FeedKind::File) {
    return true;
  }
  std::string error;
  std::unique_ptr<AudioInput> opened = AudioInput::Open(options.InputPath, options.Format, error);
  if (!opened) {
    FailWith(error);
    return false;
  }
  // The file is read as it plays: a recording into it would cut it short.
  for (int stream = 1; stream <= options.Streams; ++stream) {
    const std::string output = StreamOutputPath(options, stream);
    if (opened->IsFile(output)) {
      FailWith("cannot record to " + output + ": it is the --input file, which plays as it is read");
      return false;
    }
  }
  input = std::move(opened);
  return true;
}

// Every stream's recording can be created; false with a message printed
// for the first that cannot.
bool CheckOutputs(const PlayOptions& options) {
  for (int stream = 1; stream <= options.Streams; ++stream) {
    const std::string output = StreamOutputPath(options, stream);
    const HRESULT result = CheckOutputCanBeCreated(output);
    if (FAILED(result)) {
      FailOnFile(options.Streams > 1 ? "stream " + std::to_string(stream) + ": cannot write " + output
                                     : "cannot write " + output,
                 result);
      return false;
    }
  }
  return true;
}

int Play(const PlayOptions& options) {
  std::unique_ptr<AudioInput> input;
  if (!OpenInput(options, input) || !CheckOutputs(options)) {
    return 1;
  }
  ComSession com;
  if (FAILED(com.Result)) {
    return Fail("CoInitializeEx", com.Result);
  }
  RegisteredModule module;
  std::string error;
  if (!module.Load(error)) {
    return FailWith(error);
  }
  // The streams go before the module is freed and COM uninitialised.
  StreamSet streams(options);
  int failure = streams.Build(module, input.get());
  if (failure == 0) {
    failure = streams.Play();
  }
  if (failure == 0) {
    streams.PrintSummary(module.Path());
    if (!module.Registered()) {
      std::printf("vellora-play: %s is not registered (it was found beside the program): programs that create the "
                  "filter through COM need it registered once, with regsvr\n",
                  module.Path().c_str());
    }
    if (input) {
      std::printf("vellora-play: input: %s\n", input->Summary(streams.AudioSeconds()).c_str());
    }
  }
  if (failure == 0 && streams.Interrupted() != 0) {
    std::fprintf(stderr, "vellora-play: stopped by %s after %.2f s; the recordings hold what played until then\n",
                 InterruptionName(streams.Interrupted()), streams.Elapsed());
    return 128 + streams.Interrupted();
  }
  return failure;
}

}  // namespace

int main(int argc, char** argv) {
  PlayOptions options;
  std::string error;
  if (!ParsePlayOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "vellora-play: %s; see vellora-play --help\n", error.c_str());
    return 2;
  }
  if (options.Help) {
    std::printf("%s", PlayUsage());
    return 0;
  }
  // Past a file size limit (ulimit -f) a write then fails with EFBIG, which
  // is reported as a full disk with the file's name, instead of the signal
  // ending the program with a broken recording.
  signal(SIGXFSZ, SIG_IGN);
  CatchInterruptions();
  try {
    return Play(options);
  } catch (const std::exception& problem) {
    return FailWith(std::string("stopped: ") + problem.what());
  }
}
