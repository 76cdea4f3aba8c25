#include "live_audio/source_feed.h"

#include <cstring>

#include "live_audio/audio_settings.h"
#include "module/module_heap.h"
#include "threading/scoped_lock.h"
#include "threading/tick_counter.h"

namespace {

// 100 ns units, as the platform counts time.
REFERENCE_TIME ToReferenceTime(LONGLONG nanoseconds) { return nanoseconds / 100; }

void Silence(BYTE* buffer, LONG bytes) { std::memset(buffer, 0, static_cast<size_t>(bytes)); }

// For counters that only the worker writes: no interlocked add needed.
void Add(std::atomic<LONGLONG>& counter, LONGLONG amount) {
  counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

}  // namespace

// --- The application's side ---

HRESULT SourceFeed::SetCallback(VelloraSourceCallback callback, void* context, BOOL onWorker) {
  ULONGLONG version = 0;
  {
    ScopedLock hold(FeedLock);
    version = ++CallbackVersion;
    OwnCallback = callback;
    OwnContext = context;
    // The last setter decides: no callback gives the filter back to the
    // process-wide setting, whatever fed it (a queue keeps its audio).
    Kind = callback != nullptr ? FeedKind::OwnCallback : FeedKind::ProcessWide;
    Customised.store(true, std::memory_order_release);
  }
  // From now on the worker reads the new routine; a call that began before
  // may still be running with the old one and its context.
  if (!onWorker) {
    WaitForCallsBefore(version);
  }
  return S_OK;
}

void SourceFeed::WaitForCallsBefore(ULONGLONG version) const {
  // A fill callback is short (one buffer's audio): yield first, then sleep.
  for (int round = 0;; ++round) {
    const ULONGLONG calling = CallingVersion.load(std::memory_order_acquire);
    if (calling == 0 || calling >= version) {
      return;
    }
    Sleep(round < 50 ? 0 : 1);
  }
}

HRESULT SourceFeed::SetQueueEx(LONG capacityBytes, DWORD flags) {
  if (capacityBytes < 0 || capacityBytes % FrameBytes.load(std::memory_order_relaxed) != 0 ||
      (flags & ~VELLORA_QUEUE_LEAKY) != 0) {
    return E_INVALIDARG;
  }
  if (capacityBytes == 0) {
    return RemoveQueue();
  }
  // Allocated outside the locks, so that neither Push nor the worker waits
  // for the heap.
  auto* storage = static_cast<BYTE*>(ModuleHeapAlloc(static_cast<size_t>(capacityBytes)));
  if (storage == nullptr) {
    return E_OUTOFMEMORY;
  }
  ScopedLock producers(ProducerLock);
  ScopedLock hold(FeedLock);
  // The format may have changed since the check above.
  if (capacityBytes % FrameBytes.load(std::memory_order_relaxed) != 0) {
    ModuleHeapFree(storage);
    return E_INVALIDARG;
  }
  const LONG dropped = Queue.Adopt(storage, capacityBytes);
  // The buffer in flight still carries the oldest audio, or what is left of
  // it: the part cut off is counted by Sent if that buffer is refused.
  const LONG flightCut = PeekedBytes > Queue.Held() ? PeekedBytes - Queue.Held() : 0;
  PeekedBytes -= flightCut;
  CountDropped(dropped - flightCut);
  Leaky = (flags & VELLORA_QUEUE_LEAKY) != 0;
  HighestQueuedBytes.store(Queue.Held(), std::memory_order_relaxed);
  Kind = FeedKind::Queue;
  Customised.store(true, std::memory_order_release);
  return dropped > 0 ? S_FALSE : S_OK;
}

HRESULT SourceFeed::RemoveQueue() {
  ScopedLock producers(ProducerLock);
  ScopedLock hold(FeedLock);
  // The buffer in flight keeps its audio (Sent counts it if refused).
  CountDropped(Queue.Held() - PeekedBytes);
  Queue.Remove();
  PeekedBytes = 0;
  Leaky = false;
  HighestQueuedBytes.store(0, std::memory_order_relaxed);
  if (Kind == FeedKind::Queue) {
    Kind = FeedKind::ProcessWide;
  }
  return S_OK;
}

HRESULT SourceFeed::Push(const BYTE* data, LONG bytes, LONG* accepted) {
  if (accepted != nullptr) {
    *accepted = 0;
  }
  if (bytes < 0) {
    return E_INVALIDARG;
  }
  if (data == nullptr && bytes > 0) {
    return E_POINTER;
  }
  LONG taken = 0;
  {
    ScopedLock hold(ProducerLock);
    if (!Queue.Exists()) {
      return VFW_E_WRONG_STATE;
    }
    if (EndMarked.load(std::memory_order_relaxed)) {
      return VFW_E_SAMPLE_REJECTED_EOS;
    }
    // Whole frames only: a split last frame is left to the caller. The queue
    // holds whole frames in a capacity of whole frames, so its room is whole
    // frames too.
    const LONG frame = FrameBytes.load(std::memory_order_relaxed);
    const LONG whole = bytes - bytes % frame;
    taken = Leaky ? PushLeaky(data, whole) : Queue.Write(data, whole);
    CountFill();
  }
  if (accepted != nullptr) {
    *accepted = taken;
  }
  return taken == bytes ? S_OK : S_FALSE;
}

// Under ProducerLock. Takes all of `bytes` (whole frames): what does not fit
// goes, oldest first and counted as dropped: the queued audio behind the
// buffer in flight, then, when the push alone outgrows the rest of the ring,
// its own oldest part.
LONG SourceFeed::PushLeaky(const BYTE* data, LONG bytes) {
  LONG skipped = 0;
  // The writer's view of the fill is never below the true one, so the fast
  // path only takes what surely fits.
  if (bytes > Queue.Capacity() - Queue.Held()) {
    ScopedLock hold(FeedLock);
    const LONG behindFlight = Queue.Capacity() - PeekedBytes;
    skipped = bytes > behindFlight ? bytes - behindFlight : 0;
    MakeRoomBehindFlight(bytes - skipped);
    CountDropped(skipped);
  }
  Queue.Write(data + skipped, bytes - skipped);
  return bytes;
}

// Under both locks: frees `bytes` of the ring (at most what lies behind the
// buffer in flight) by dropping the oldest audio behind that buffer. The
// audio in flight is on its way downstream: dropping it would count it
// twice if it went, and lose it if a refused buffer gave it back.
void SourceFeed::MakeRoomBehindFlight(LONG bytes) {
  const LONG needed = bytes - (Queue.Capacity() - Queue.Held());
  if (needed > 0) {
    Queue.DropBehind(PeekedBytes, needed);
    CountDropped(needed);
  }
}

// Under ProducerLock, after a write.
void SourceFeed::CountFill() {
  const LONG held = Queue.Held();
  if (held > HighestQueuedBytes.load(std::memory_order_relaxed)) {
    HighestQueuedBytes.store(held, std::memory_order_relaxed);
  }
}

void SourceFeed::CountDropped(LONG bytes) {
  if (bytes > 0) {
    DroppedBytes.fetch_add(bytes, std::memory_order_relaxed);
  }
}

HRESULT SourceFeed::EndStream() {
  ScopedLock hold(ProducerLock);
  // Release: the worker that sees the mark sees the audio pushed before it.
  return EndMarked.exchange(true, std::memory_order_acq_rel) ? S_FALSE : S_OK;
}

HRESULT SourceFeed::SetFormat(LONG frameBytes, bool changed) {
  ScopedLock producers(ProducerLock);
  ScopedLock hold(FeedLock);
  if (Queue.Capacity() % frameBytes != 0) {
    return E_INVALIDARG;
  }
  OwnFormat.store(true, std::memory_order_relaxed);
  FrameBytes.store(frameBytes, std::memory_order_relaxed);
  if (!changed) {
    return S_OK;
  }
  // Audio of the old format would play as noise in the new one. The pin is
  // not connected, so no buffer is in flight.
  const LONG held = Queue.Held();
  Queue.Discard(held);
  PeekedBytes = 0;
  CountDropped(held);
  return held > 0 ? S_FALSE : S_OK;
}

HRESULT SourceFeed::GetStatistics(VelloraStatistics* statistics) const {
  if (statistics == nullptr) {
    return E_POINTER;
  }
  VelloraStatistics record{};
  record.BuffersDelivered = BuffersDelivered.load(std::memory_order_relaxed);
  record.BytesDelivered = BytesDelivered.load(std::memory_order_relaxed);
  record.UnderrunBytes = UnderrunBytes.load(std::memory_order_relaxed);
  record.Underruns = Underruns.load(std::memory_order_relaxed);
  record.CallbackCalls = CallbackCalls.load(std::memory_order_relaxed);
  const LONGLONG total = TickCounter::ToNanoseconds(CallbackTicks.load(std::memory_order_relaxed));
  record.LongestCallback = ToReferenceTime(TickCounter::ToNanoseconds(LongestCallbackTicks.load(std::memory_order_relaxed)));
  record.AverageCallback = record.CallbackCalls > 0 ? ToReferenceTime(total / record.CallbackCalls) : 0;
  *statistics = record;
  return S_OK;
}

HRESULT SourceFeed::GetQueueStatistics(VelloraQueueStatistics* statistics) {
  if (statistics == nullptr) {
    return E_POINTER;
  }
  VelloraQueueStatistics record{};
  {
    // No ring is replaced meanwhile, and the highest fill is this queue's.
    ScopedLock hold(ProducerLock);
    record.CapacityBytes = Queue.Capacity();
    record.QueuedBytes = Queue.Held();
    record.HighestQueuedBytes = HighestQueuedBytes.load(std::memory_order_relaxed);
  }
  record.DroppedBytes = DroppedBytes.load(std::memory_order_relaxed);
  *statistics = record;
  return S_OK;
}

// --- The worker's side ---

FeedResult SourceFeed::Fill(BYTE* buffer, LONG size, REFERENCE_TIME start, ApplicationCallGate* gate) {
  FilledBytes = 0;
  FilledSilence = 0;
  FilledFromQueue = FALSE;
  // The common case, a filter on which nothing was set: no lock.
  if (!Customised.load(std::memory_order_acquire) && !EndMarked.load(std::memory_order_acquire)) {
    return FillProcessWide(buffer, size, gate);
  }
  const FeedTurn turn = TakeTurn(buffer, size);
  if (turn.Ends) {
    return {S_FALSE, 0};
  }
  switch (turn.Kind) {
    case FeedKind::OwnCallback:
      return CallOwnCallback(turn, buffer, size, start, gate);
    case FeedKind::Queue:
      return CompleteFromQueue(turn, buffer, size);
    case FeedKind::ProcessWide:
      break;
  }
  return FillProcessWide(buffer, size, gate);
}

// Under FeedLock: the end carried out, or what the feed gives this buffer:
// the own callback, marked as running under the lock (see SetCallback), or
// the oldest queued audio, copied into `buffer`.
SourceFeed::FeedTurn SourceFeed::TakeTurn(BYTE* buffer, LONG size) {
  ScopedLock hold(FeedLock);
  FeedTurn turn;
  // With a queue feeding, the end waits until the queue is drained. The mark
  // is read once, before the queue, so that audio pushed before it is counted
  // and a mark set meanwhile waits for the next buffer: read again, it could
  // find the queue empty and make this buffer an empty last one.
  turn.Ending = EndMarked.load(std::memory_order_acquire);
  if (turn.Ending && !(Kind == FeedKind::Queue && Queue.Held() > 0)) {
    EndMarked.store(false, std::memory_order_relaxed);
    turn.Ends = true;
    return turn;
  }
  turn.Kind = Kind;
  switch (Kind) {
    case FeedKind::OwnCallback:
      turn.Callback = OwnCallback;
      turn.Context = OwnContext;
      CallingVersion.store(CallbackVersion, std::memory_order_relaxed);
      break;
    case FeedKind::Queue:
      turn.Copied = Queue.Peek(buffer, size);
      PeekedBytes = turn.Copied;
      QueuedInFlight = turn.Copied;
      break;
    case FeedKind::ProcessWide:
      break;
  }
  return turn;
}

FeedResult SourceFeed::CallOwnCallback(const FeedTurn& turn, BYTE* buffer, LONG size, REFERENCE_TIME start,
                                       ApplicationCallGate* gate) {
  if (gate != nullptr && !gate->EnterApplicationCall()) {
    CallingVersion.store(0, std::memory_order_release);
    return {VFW_E_WRONG_STATE, 0};
  }

  const LONGLONG began = TickCounter::Now();
  const HRESULT hr = turn.Callback(turn.Context, buffer, size, start);
  if (gate != nullptr) {
    gate->LeaveApplicationCall();
  }
  CountCallback(began);
  CallingVersion.store(0, std::memory_order_release);

  if (hr == S_FALSE || FAILED(hr)) {
    return {hr, 0};
  }
  FilledBytes = size;
  return {S_OK, size};
}

// Once the end was marked before the queue was read, no more audio comes.
FeedResult SourceFeed::CompleteFromQueue(const FeedTurn& turn, BYTE* buffer, LONG size) {
  const LONG copied = turn.Copied;
  FilledFromQueue = TRUE;
  if (copied < size && turn.Ending) {
    // The last of the audio goes in a buffer of its own length.
    FilledBytes = copied;
    return {S_OK, copied};
  }
  FilledSilence = size - copied;
  Silence(buffer + copied, FilledSilence);
  FilledBytes = size;
  return {S_OK, size};
}

FeedResult SourceFeed::FillProcessWide(BYTE* buffer, LONG size, ApplicationCallGate* gate) {
  // Loaded once, so that the test and the call see the same routine.
  // A filter of its own format has no process-wide callback: that one makes
  // 8000 Hz mono audio.
  const AudioFillCallback callback = OwnFormat.load(std::memory_order_relaxed)
                                         ? nullptr
                                         : AudioSettings::FillCallback.load(std::memory_order_relaxed);
  if (callback == nullptr) {
    Silence(buffer, size);
    FilledBytes = size;
    return {S_OK, size};
  }
  // Marked before the gate: a SetCallback made after a Stop that found
  // this call in progress waits for it.
  CallingVersion.store(1, std::memory_order_relaxed);
  if (gate != nullptr && !gate->EnterApplicationCall()) {
    CallingVersion.store(0, std::memory_order_release);
    return {VFW_E_WRONG_STATE, 0};
  }
  const LONGLONG began = TickCounter::Now();
  callback(buffer, size);
  if (gate != nullptr) {
    gate->LeaveApplicationCall();
  }
  CountCallback(began);
  CallingVersion.store(0, std::memory_order_release);
  FilledBytes = size;
  return {S_OK, size};
}

// Every call is timed, so that the longest is never missed: in ticks, the
// cheapest reading there is, turned into time only when the statistics are read.
void SourceFeed::CountCallback(LONGLONG began) {
  const LONGLONG spent = TickCounter::Elapsed(began, TickCounter::Now());
  Add(CallbackCalls, 1);
  Add(CallbackTicks, spent);
  if (spent > LongestCallbackTicks.load(std::memory_order_relaxed)) {
    LongestCallbackTicks.store(spent, std::memory_order_relaxed);
  }
}

LONG SourceFeed::Sent(BOOL accepted) {
  if (FilledFromQueue) {
    // A refused buffer's audio stays at the front of the queue for the next,
    // but for any part that a smaller queue cut off meanwhile: that is lost.
    ScopedLock hold(FeedLock);
    if (accepted) {
      Queue.Discard(PeekedBytes);
    } else {
      CountDropped(QueuedInFlight - PeekedBytes);
    }
    PeekedBytes = 0;
    QueuedInFlight = 0;
    FilledFromQueue = FALSE;
  }
  if (!accepted) {
    return 0;
  }
  Add(BuffersDelivered, 1);
  Add(BytesDelivered, FilledBytes);
  if (FilledSilence > 0) {
    Add(UnderrunBytes, FilledSilence);
    Add(Underruns, 1);
  }
  return FilledBytes;
}
