/*
 * Builds a PlaybackStream per requested stream in turn, runs them all, then polls them on the
 * calling thread. Each tick refreshes their counters, prints the combined figures and checks for
 * an interruption, then waits up to 50 ms on one unfinished stream's events and takes the others'
 * without waiting. Stopping follows however the run ended, and recorded lengths are checked only
 * after a run with no failure or interruption; the first nonzero exit code met is returned.
 */
#include "tools/vellora_play/stream_set.h"

#include <algorithm>
#include <cstdio>

#include "tools/vellora_play/failure_report.h"
#include "tools/vellora_play/interruption.h"
#include "tools/vellora_play/progress_line.h"

namespace {

constexpr LONG kTickMilliseconds = 50;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int StreamSet::Build(const RegisteredModule& module, const AudioInput* input) {
  for (int number = 1; number <= Options.Streams; ++number) {
    Streams.push_back(std::make_unique<PlaybackStream>(Options, number));
    // Stops at the first failure; the streams built so far stay in Streams.
    if (const int failure = Streams.back()->Build(module, input); failure != 0) {
      return failure;
    }
  }
  return 0;
}

int StreamSet::Play() {
  Started = std::chrono::steady_clock::now();
  int failure = RunAll();
  if (failure == 0) {
    failure = Watch();
  }
  // Taken before stopping, so the summary's time leaves out the stop itself.
  ElapsedSeconds = SecondsSince(Started);
  const int stopFailure = StopAll();
  if (failure != 0) {
    return failure;
  }
  if (stopFailure != 0) {
    return stopFailure;
  }
  if (InterruptedBy != 0) {
    return 0;  // short recordings, as asked
  }
  for (const auto& stream : Streams) {
    if (const int shortFailure = stream->CheckRecordedLength(); shortFailure != 0) {
      return shortFailure;
    }
  }
  return 0;
}

int StreamSet::RunAll() {
  for (const auto& stream : Streams) {
    if (const int failure = stream->Run(); failure != 0) {
      return failure;
    }
  }
  return 0;
}

// Stops every stream, whatever fails, and reads their final counters.
int StreamSet::StopAll() {
  int failure = 0;
  for (const auto& stream : Streams) {
    const int stopFailure = stream->Stop();
    failure = failure != 0 ? failure : stopFailure;
    stream->Refresh();
  }
  return failure;
}

// Shows progress until every stream is done, a graph reports a failure, one
// renders nothing for too long, or the program is interrupted.
int StreamSet::Watch() {
  ProgressLine progress(stdout);
  int failure = 0;
  while (failure == 0) {
    for (const auto& stream : Streams) {
      stream->Refresh();
    }
    progress.Show(Figures());
    InterruptedBy = Interruption();
    if (AllDone() || InterruptedBy != 0) {
      break;
    }
    // Waits for the first unfinished stream's events, then takes the others'.
    bool waited = false;
    for (const auto& stream : Streams) {
      // With three streams whose first is done, the second waits 50 ms and the third takes its
      // events at once, so a tick lasts about one wait however many streams there are.
      const bool waitHere = !waited && !stream->Done();
      waited = waited || waitHere;
      // A stall or event failure on any stream ends the tick at once, leaving the later streams
      // unchecked.
      failure = stream->CheckStall();
      if (failure == 0) {
        failure = stream->TakeEvents(waitHere ? kTickMilliseconds : 0);
      }
      if (failure != 0) {
        break;
      }
    }
  }
  progress.Finish();
  return failure;
}

bool StreamSet::AllDone() const {
  return std::all_of(Streams.begin(), Streams.end(), [](const auto& stream) { return stream->Done(); });
}

// The streams' counters together: sums, the loudest peak, and the average
// callback time over all their calls.
ProgressFigures StreamSet::Figures() const {
  ProgressFigures figures;
  figures.ElapsedSeconds = SecondsSince(Started);
  figures.TotalSeconds = Options.Seconds;
  long long underruns = 0;
  long long calls = 0;
  double callbackUnits = 0;
  for (const auto& stream : Streams) {
    const VelloraStatistics& filter = stream->Filter();
    figures.Buffers += filter.BuffersDelivered;
    underruns += filter.Underruns;
    calls += filter.CallbackCalls;
    // Weights each stream's average by its call count: averages of 20 and 40 over 1 and 3 calls
    // combine to 35.
    callbackUnits += static_cast<double>(filter.AverageCallback) * static_cast<double>(filter.CallbackCalls);
    figures.Peak = std::max(figures.Peak, stream->LastPeak());
  }
  // With --push only underruns are shown; otherwise only the callback time, and that only once a
  // call was counted, which keeps the division from being by zero.
  if (Options.Push) {
    figures.Underruns = underruns;
  } else if (calls > 0) {
    figures.CallbackMicroseconds = callbackUnits / static_cast<double>(calls) / 10;
  }
  return figures;
}

void StreamSet::PrintSummary(const std::string& modulePath) const {
  for (const auto& stream : Streams) {
    // Every line uses the same elapsed time, the one Play measured.
    std::printf("vellora-play: %s\n", stream->Summary(ElapsedSeconds, modulePath).c_str());
  }
}
