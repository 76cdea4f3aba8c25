// PushSourcePin: an output pin that makes its own samples on a worker thread
// of its own. It is a WorkerThread and a GenericOutputPin at once, and
// belongs to a PushSourceFilter, which owns it.
//
// Life of the thread: the filter's Pause (from stopped) calls Activate, which
// commits the allocator, starts the thread and sends Init and Pause; the
// thread then loops: obtain an empty sample, have the derived class fill it
// (FillSample), send it downstream, look for a command. The filter's Stop
// calls Deactivate, which decommits the allocator (so a worker blocked in
// ObtainBuffer fails and sees the command), sends Stop and Exit and waits for
// the thread to end. No thread outlives the connection (breaking it, or
// destroying the filter, ends a thread that is still there first), but for
// the one below.
//
// The application's code (ApplicationCallGate): a FillSample that runs code
// of the application's own (a fill callback) brackets it with
// EnterApplicationCall and LeaveApplicationCall. That code may stop or
// restart the filter, release its graph and the filter, or wait for a lock
// of the graph's that a Stop on another thread holds while it stops this
// filter. So, while the worker is inside such a call:
//  - the filter is kept alive (an inner reference, taken and given back at
//    each call); when the application lets it go meanwhile, the worker ends
//    production after the call and then destroys the filter on its own
//    thread (WorkerThread::ReleaseOnExit);
//  - Stop (Deactivate, EndStreaming) on any thread does not wait for the
//    worker: it decommits and tells the worker to end, and returns. After
//    the call the worker drops that buffer (OnSampleSent sees it refused)
//    and ends its thread; the next Pause, BreakPeer or the destructor closes
//    it. The thread may so outlive a connection broken meanwhile; it holds
//    its own reference on its production's allocator and touches nothing
//    else of the connection;
//  - Pause (Activate) does not wait either: it commits and tells the worker
//    to drop that buffer and produce afresh after the call (OnStreamThreadEnd,
//    OnStreamThreadStart, OnPlayStart), as a new worker would.
// Stop, Pause and Run made on the worker itself (anywhere, the application's
// code or a downstream Receive) work the same way and never wait for it.
// Everywhere else Stop waits for the worker to reply and end, as above: it
// first bars the worker from entering the application's code again.
//
// Threads and locks:
//  - Activate, Deactivate, BreakPeer and EndStreaming run on the thread that
//    changes the filter's state or connections, hold StateLock and wait for
//    the worker's replies and its end while holding it, except as above. On
//    a worker they are reached only from a call that got StateLock by trying
//    it (see PushSourceFilter); on their own they try it too, and never wait
//    for it.
//  - ThreadMain, ProductionLoop, FillSample, OnStreamThreadStart,
//    OnStreamThreadEnd, OnPlayStart and the gate run on the worker only, and
//    never take StateLock (nor any lock a state change holds while it
//    waits): the framework calls they make (ObtainBuffer, SendSample,
//    SendEndOfStream, NotifyGraphEvent) take none. A derived class that
//    shares data between the worker and other threads guards it itself.
//  - CheckType, ProposeType and QueryId run on callers' threads, the worker's
//    downstream peer included (QueryAccept and EnumMediaTypes from inside
//    Receive), so they take no StateLock either: ProposeSingleType must be
//    callable from any thread without it.
//  - The worker and the threads that stop or start it meet in Production,
//    an atomic.
//  - The worker sees commands only between samples: a downstream Receive
//    that blocks holds up Stop until it returns (the renderers a graph stops
//    first let it go).
#pragma once

#include <atomic>

#include "framework/generic_output_pin.h"
#include "media/owned_media_type.h"
#include "module/com_reference.h"
#include "platform.h"
#include "source/application_call_gate.h"
#include "threading/worker_thread.h"

class PushSourceFilter;

// The commands of the worker's channel.
enum class StreamCommand : DWORD { Init = 0, Pause = 1, Run = 2, Stop = 3, Exit = 4 };

class PushSourcePin : public WorkerThread, public GenericOutputPin, public ApplicationCallGate {
 public:
  // Adds the pin to `filter`'s pin array and stores AddPin's result
  // (S_OK or E_OUTOFMEMORY) through `result`; E_OUTOFMEMORY, without adding
  // it, when the worker's events could not be made (no Pause could ever
  // start it). The filter owns the pin once it is added.
  PushSourcePin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name) noexcept;
  ~PushSourcePin() override;

  // --- Pin hooks ---

  // Commits the allocator, starts the worker and puts it to producing; a
  // worker still there from a Pause that failed at a later pin, or from a
  // production stopped at once, is ended first, or restarted in place while
  // it is inside the application's code. S_FALSE when the filter is already
  // active; S_OK without a connection.
  // A failed reply to Init or Pause ends and closes the thread and decommits
  // the allocator before the failure is returned; a thread that cannot be
  // started (E_FAIL) leaves the allocator decommitted too.
  HRESULT Activate() override;
  // Ends production: decommits, stops, ends and closes the worker (or, when
  // it cannot be waited for, tells it to end). A failed Decommit is returned
  // after the worker has ended all the same.
  HRESULT Deactivate() override;
  // Ends a worker that is still there before the connection goes.
  HRESULT BreakPeer() override;
  // Accepts exactly the type ProposeSingleType describes. No lock.
  HRESULT CheckType(const AM_MEDIA_TYPE& type) override;
  // Position 0 is ProposeSingleType's type; E_INVALIDARG below 0,
  // VFW_S_NO_MORE_ITEMS above. No lock.
  HRESULT ProposeType(LONG position, OwnedMediaType& type) override;

  // --- IPin: on a worker of the filter, only when StateLock is free ---

  // The pin's one-based position in its filter's pin array, in decimal.
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;

  // --- IQualityControl: as above ---

  // Keeps no sink, but answers as the calls above do: E_UNEXPECTED on a
  // worker of the filter while another thread holds StateLock.
  HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

  // Ends the worker if one is there (decommit, Stop, Exit, Close), whatever
  // the filter's state. The filter calls it before it destroys its pins.
  HRESULT EndStreaming();

  // --- ApplicationCallGate: the worker, inside FillSample ---
  BOOL EnterApplicationCall() override;
  void LeaveApplicationCall() override;

 protected:
  // --- Worker hooks, all on the worker thread ---

  // Fills the sample: S_OK sends it, S_FALSE ends the stream, a failure
  // aborts it (EC_ERRORABORT with the code, then end of stream).
  virtual HRESULT FillSample(IMediaSample* sample) = 0;
  // Answers Init (and starts each production restarted in place); a failure
  // ends the thread.
  virtual HRESULT OnStreamThreadStart();
  virtual HRESULT OnStreamThreadEnd();
  // Each time production starts; its result is not looked at.
  virtual HRESULT OnPlayStart();
  // After each sample that FillSample filled (S_OK) went to SendSample, with
  // its result: S_OK when the downstream pin accepted it; or was dropped
  // because production was stopped or restarted meanwhile
  // (VFW_E_WRONG_STATE).
  virtual void OnSampleSent(HRESULT sent);
  // Describes the pin's one type; any thread, no lock. E_UNEXPECTED here.
  virtual HRESULT ProposeSingleType(OwnedMediaType& type);

  DWORD ThreadMain() override;

  // Not counted: the filter owns the pin.
  PushSourceFilter* const SourceFilter;

 private:
  // What the worker was asked, in Production's bits.
  enum : LONG {
    // The worker is between EnterApplicationCall and LeaveApplicationCall.
    InApplicationCall = 1,
    // A Stop waits for the worker's reply: no application call until then.
    WaitedFor = 2,
    // Stopped by a thread that does not wait: the worker ends production,
    // and its thread, after the call in progress.
    EndAtOnce = 4,
    // Started again while the worker could not be waited for: it drops the
    // buffer in hand and produces afresh.
    RestartAtOnce = 8,
  };
  // What the worker does with a filled sample.
  enum class AfterFill { Deliver, Drop, DropAndAwait, DropAndEnd };

  HRESULT SendStreamCommand(StreamCommand command) noexcept;
  // Produces until Stop, the end of the stream, a failure, or a refused
  // sample.
  void ProductionLoop();
  // Answers a command seen while producing; TRUE when it ends production
  // (Stop, left pending for ThreadMain to answer).
  BOOL AnswerWhileProducing(DWORD command) noexcept;
  // Decommits the allocator, then ends and closes the worker.
  HRESULT StopWorker();
  // Stop, Exit, Close: the worker's orderly end, or the request to end at
  // once when it cannot be waited for.
  HRESULT EndWorker();
  // After a failed Init or Pause: the thread is idle or has ended. Exit ends
  // an idle one and an ended one refuses it at once; then it is closed and
  // the allocator decommitted.
  void DiscardWorker();

  // --- Production's handshakes ---

  // Before a Stop waits for the worker: TRUE when it may (the worker is out
  // of the application's code and now barred from it); FALSE when the
  // worker was told to end at once instead (on the worker itself, or while
  // it is inside the application's code).
  BOOL BarWorkerForStop() noexcept;
  // For Activate with a worker still held: TRUE when it cannot be waited for
  // and was told to produce afresh; FALSE when it can be ended as usual.
  BOOL RestartWorkerInPlace() noexcept;
  // The worker's: Production as it is now, with a restart request taken.
  LONG TakeRequests() noexcept;
  // The worker's, before each sample: TRUE to go on producing (restarting
  // first when that was asked, with `allocator` taken afresh), FALSE when
  // production ends at once.
  BOOL FollowRequests(ComReference<IMemAllocator>& allocator) noexcept;
  BOOL RestartProduction() noexcept;
  AfterFill JudgeFill() noexcept;
  // Gives back the reference of an application call; the last one is kept
  // for the thread's end.
  void LetGoOfFilter() noexcept;

  std::atomic<LONG> Production{0};
  // The worker's own, for the sample in hand: the gate refused the call, and
  // the worker holds the filter's last reference.
  BOOL CallRefused = FALSE;
  BOOL HoldsLastReference = FALSE;
  // The worker's: production ended at once, and the thread with it.
  BOOL EndingThread = FALSE;
};
