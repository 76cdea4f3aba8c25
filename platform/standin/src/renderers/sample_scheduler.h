// When a renderer renders each sample: the streaming state that Receive and
// EndOfStream consult, and the waits they make.
//
// A renderer holds the first sample while paused, and while running renders
// each timed sample when the clock reaches the run's start time plus the
// sample's start; without a clock, or for a sample without times, at once.
// A wait for one of the runtime's own clocks (clock/monotonic_clock.h) is one
// timed wait until the sample's time; for any other clock, which may jump,
// the clock is read again at least every 20 ms. A
// paused renderer is cued once a sample or the end of the stream has arrived
// (or when its pin is not connected, since nothing can arrive).
//
// Calls: the state changes (Pause, Run, Stop, SetClock, flushing) come from
// the application thread under the filter's lock; AwaitTurn and EndOfStream
// from the streaming thread holding no lock; GetState and Clock from any
// thread. One mutex guards the state. Every wait is on the condition that
// each state change signals, with the mutex let go, so a state change never
// waits for a blocked Receive; the wait for a runtime clock's time sleeps on
// the count of state changes instead (kernel/change_count.h), the mutex let
// go. The clock is called without the mutex held. While a sample is to be
// rendered at once (running, cued, no clock, neither flushing nor ended),
// AwaitTurn says so from one atomic word, published with each change, and
// takes no lock: a state change that comes meanwhile is ordered after it, as
// it would be after a locked look.
// Owns one reference on the clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "kernel/change_count.h"
#include "platform.h"

namespace standin {

struct SampleTimes {
  bool timed = false;  // false when the sample has no times
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
};

// The scheduler's leave to render one sample now.
struct RenderTurn {
  unsigned long session = 0;
  bool clocked = false;  // a clock was set
  bool late = false;     // rendered more than its own duration after its time
};

class SampleScheduler {
 public:
  SampleScheduler() = default;
  ~SampleScheduler();
  SampleScheduler(const SampleScheduler&) = delete;
  SampleScheduler& operator=(const SampleScheduler&) = delete;

  // From stopped this starts `session`, cued at once unless samples are
  // expected; from running it only pauses.
  void Pause(unsigned long session, bool expectSamples);
  // Answers whether EC_COMPLETE is to be reported now: on each Run out of
  // pause once the stream has ended (whenever the end came), never on a Run
  // while running.
  bool Run(REFERENCE_TIME start);
  // Forgets the end of stream and ends a flush left open; a waiting sample
  // is refused.
  void Stop();
  void BeginFlush();
  void EndFlush();
  // Takes a reference on `clock` (none for no clock).
  void SetClock(IReferenceClock* clock);
  // The clock with a reference for the caller, or none.
  IReferenceClock* Clock();
  // Whether a paused renderer has what its pause waits for.
  bool Cued();

  // Waits for a sample's turn: S_OK with `turn` set when it is to be
  // rendered now; VFW_E_WRONG_STATE when stopped (also when a Stop ends the
  // wait); S_FALSE while flushing or after the end of the stream.
  HRESULT AwaitTurn(const SampleTimes& times, RenderTurn* turn);

  // Takes the end of the stream: VFW_E_WRONG_STATE when stopped, S_FALSE
  // while flushing. `reportNow` says whether EC_COMPLETE is due now (while
  // running); while paused it waits for the next Run. The end holds until a
  // Stop or a flush.
  HRESULT EndOfStream(bool* reportNow);

  // IMediaFilter::GetState: waits up to `milliseconds` (INFINITE: no limit)
  // for a paused renderer to be cued; VFW_S_STATE_INTERMEDIATE when it is not.
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state);

 private:
  // With lock_ held: lets every waiter look again.
  void Wake();
  // With lock_ held: publishes whether samples render at once, and for which
  // session, after any change to what that depends on.
  void PublishAtOnce();

  std::mutex lock_;
  std::condition_variable changed_;
  ChangeCount generation_;  // counts state changes, so a waiter can tell one happened; moved on with lock_ held
  FILTER_STATE state_ = State_Stopped;
  unsigned long session_ = 0;
  REFERENCE_TIME runStart_ = 0;
  IReferenceClock* clock_ = nullptr;
  bool clockKeepsMonotonicTime_ = false;  // clock_ is one of the runtime's own
  bool expectSamples_ = false;
  bool cued_ = false;
  bool flushing_ = false;
  bool endOfStream_ = false;
  // The session shifted up by one, with kRendersAtOnce set while samples are
  // rendered at once; 0 otherwise.
  std::atomic<std::uint64_t> atOnce_{0};
};

}  // namespace standin
