// SourceFeed: where one Vellora filter's audio comes from, the application's
// side of IVelloraSource, and the filter's statistics.
//
// The feed is the process-wide setting (AudioSettings: its callback or
// silence), the filter's own callback with its context, or the filter's own
// AudioQueue; the last setter decides. An end mark ends the stream in any
// feed: at the next buffer, or once the queue is drained.
//
// Threads and locks:
//  - The application side (SetCallback, SetQueueEx, Push, EndStream,
//    GetStatistics, GetQueueStatistics) runs on any thread, the worker
//    included.
//  - Fill and Sent run on the pin's worker only, once per buffer.
//  - FeedLock guards the settings and the queue's reading side; the worker
//    takes it twice per buffer. ProducerLock serialises the pushing threads
//    (the queue's writing side) and the end mark's setting. Push takes only
//    ProducerLock, so pushing and streaming never wait for each other; the
//    queue itself needs no lock between its one writer and one reader.
//    SetQueueEx, which replaces the ring, and a leaky Push that must drop
//    audio (the reader's side) take both: ProducerLock first.
//    GetQueueStatistics takes ProducerLock, for a capacity and a highest fill
//    of the same queue.
//  - Every holder of either lock keeps it only to copy a few fields or bytes
//    (one Push's data, one buffer, or, in SetQueue, the audio it moves to the
//    new ring): no callback, no wait and no allocation happens under them.
//  - The statistics are atomic counters that only the worker writes.
//  - A callback runs outside FeedLock, through the pin's gate (see
//    ApplicationCallGate). SetCallback waits, outside the lock, until a call
//    of the routine it replaced, or of the process-wide one, has returned
//    (CallingVersion), unless it is made on the worker itself.
#pragma once

#include <atomic>

#include "include/vellora.h"
#include "live_audio/audio_queue.h"
#include "platform.h"
#include "source/application_call_gate.h"
#include "threading/section_lock.h"
#include "threading/tick_counter.h"

// What Fill made of a buffer: S_OK with the bytes to deliver, S_FALSE for
// the end of the stream, or a failure that aborts it.
struct FeedResult {
  HRESULT Result;
  LONG Bytes;
};

class SourceFeed {
 public:
  // Starts the tick counter's calibration, so that it spans every call timed.
  SourceFeed() noexcept { TickCounter::Start(); }

  SourceFeed(const SourceFeed&) = delete;
  SourceFeed& operator=(const SourceFeed&) = delete;

  // --- The application's side (see IVelloraSource) ---

  // `onWorker`: the caller is this filter's worker, which must not wait for
  // itself.
  HRESULT SetCallback(VelloraSourceCallback callback, void* context, BOOL onWorker);
  HRESULT SetQueue(LONG capacityBytes) { return SetQueueEx(capacityBytes, 0); }
  HRESULT SetQueueEx(LONG capacityBytes, DWORD flags);
  HRESULT Push(const BYTE* data, LONG bytes, LONG* accepted);
  HRESULT EndStream();
  HRESULT GetStatistics(VelloraStatistics* statistics) const;
  HRESULT GetQueueStatistics(VelloraQueueStatistics* statistics);

  // --- The pin's side, under StateLock while the pin is not connected ---

  // Every size of audio from now on is whole frames of `frameBytes` bytes,
  // and the process-wide callback (which makes 8000 Hz mono audio) is no
  // longer called. When the format `changed`, the queued audio is dropped
  // (S_FALSE when there was any). E_INVALIDARG, with nothing changed, when
  // the queue's capacity is not whole frames.
  HRESULT SetFormat(LONG frameBytes, bool changed);
  // SetFormat was called.
  bool HasOwnFormat() const noexcept { return OwnFormat.load(std::memory_order_relaxed); }

  // --- The worker's side ---

  // Fills `size` bytes (a positive number of whole frames) at `buffer` for the buffer
  // stamped to start at `start`, calling a callback through `gate` (none:
  // directly). With S_OK, Sent must follow (whether or not the buffer went).
  // VFW_E_WRONG_STATE, with nothing filled, when the gate refuses the call.
  FeedResult Fill(BYTE* buffer, LONG size, REFERENCE_TIME start, ApplicationCallGate* gate = nullptr);
  // The buffer of the last Fill went downstream (`accepted`) or not: audio
  // taken from the queue leaves it only once accepted; the statistics count
  // only what was accepted. Returns the bytes delivered: the buffer's, or 0.
  LONG Sent(BOOL accepted);

 private:
  enum class FeedKind { ProcessWide, OwnCallback, Queue };

  // What Fill takes under FeedLock for one buffer.
  struct FeedTurn {
    // The end is carried out with this buffer, which is not filled.
    bool Ends = false;
    FeedKind Kind = FeedKind::ProcessWide;
    // An own callback's routine and context.
    VelloraSourceCallback Callback = nullptr;
    void* Context = nullptr;
    // A queue's: the bytes copied from it, and whether the end was marked
    // before it was read.
    LONG Copied = 0;
    bool Ending = false;
  };

  FeedTurn TakeTurn(BYTE* buffer, LONG size);
  FeedResult CallOwnCallback(const FeedTurn& turn, BYTE* buffer, LONG size, REFERENCE_TIME start,
                             ApplicationCallGate* gate);
  FeedResult CompleteFromQueue(const FeedTurn& turn, BYTE* buffer, LONG size);
  FeedResult FillProcessWide(BYTE* buffer, LONG size, ApplicationCallGate* gate);
  void CountCallback(LONGLONG beganTicks);
  HRESULT RemoveQueue();
  LONG PushLeaky(const BYTE* data, LONG bytes);
  void MakeRoomBehindFlight(LONG bytes);
  void CountFill();
  void CountDropped(LONG bytes);
  void WaitForCallsBefore(ULONGLONG version) const;

  SectionLock ProducerLock;
  // Set under ProducerLock (so that a Push sees it), cleared by the worker
  // once it is carried out.
  std::atomic<bool> EndMarked{false}; /* ProducerLock, atomic */
  // A full queue drops its oldest audio to take a Push (see MakeRoomBehindFlight).
  bool Leaky = false; /* ProducerLock + FeedLock to write */
  // The queue's highest fill since SetQueueEx, and the audio dropped by a
  // leaky Push, a queue made smaller or a change of format: written under
  // ProducerLock, read anywhere.
  std::atomic<LONGLONG> HighestQueuedBytes{0};
  std::atomic<LONGLONG> DroppedBytes{0};

  // Set once anything chose this filter's own feed; until then the worker
  // follows the process-wide setting without taking FeedLock.
  std::atomic<bool> Customised{false};
  // Set by SetFormat: the process-wide feed is silence.
  std::atomic<bool> OwnFormat{false};
  // The bytes of one frame of the filter's format: every size the feed
  // takes is a multiple of it.
  std::atomic<LONG> FrameBytes{VELLORA_BYTES_PER_SAMPLE}; /* ProducerLock + FeedLock, atomic */

  // --- Guarded by FeedLock (the queue: see AudioQueue) ---
  SectionLock FeedLock;
  FeedKind Kind = FeedKind::ProcessWide;       /* FeedLock */
  VelloraSourceCallback OwnCallback = nullptr; /* FeedLock */
  void* OwnContext = nullptr;                  /* FeedLock */
  // Counts SetCallback calls; a call of the own callback runs under the
  // version it was read with.
  ULONGLONG CallbackVersion = 1; /* FeedLock */
  // Its reading side under FeedLock, its writing side under ProducerLock.
  AudioQueue Queue; /* ProducerLock + FeedLock */
  // The front of the queue that the buffer in flight carries: what Fill
  // copied (QueuedInFlight), less what a smaller queue cut off since.
  LONG PeekedBytes = 0;    /* FeedLock */
  LONG QueuedInFlight = 0; /* FeedLock */

  // The version whose own callback is running on the worker, 1 while the
  // process-wide one is (older than any SetCallback), 0 for none. An own
  // callback's is set under FeedLock; the rest without it.
  std::atomic<ULONGLONG> CallingVersion{0};

  // --- The worker's own, between Fill and Sent ---
  LONG FilledBytes = 0;
  LONG FilledSilence = 0;
  BOOL FilledFromQueue = FALSE;

  // --- Statistics: written by the worker, read anywhere ---
  std::atomic<LONGLONG> BuffersDelivered{0};
  std::atomic<LONGLONG> BytesDelivered{0};
  std::atomic<LONGLONG> UnderrunBytes{0};
  std::atomic<LONGLONG> Underruns{0};
  std::atomic<LONGLONG> CallbackCalls{0};
  std::atomic<LONGLONG> CallbackTicks{0};  // in all calls together (TickCounter)
  std::atomic<LONGLONG> LongestCallbackTicks{0};
};
