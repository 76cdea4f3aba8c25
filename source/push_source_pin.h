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
// the thread to end. No thread outlives the connection: breaking it, or
// destroying the filter, ends a thread that is still there first.
//
// Threads and locks:
//  - Activate, Deactivate, BreakPeer and EndStreaming run on the thread that
//    changes the filter's state or connections, hold FilterLock (the pin's
//    StateLock) and wait for the worker's replies and its end while holding
//    it.
//  - ThreadMain, ProductionLoop, FillSample, OnStreamThreadStart,
//    OnStreamThreadEnd and OnPlayStart run on the worker only, and never take
//    FilterLock (nor any lock a state change holds while it waits): the
//    framework calls they make (ObtainBuffer, SendSample, SendEndOfStream,
//    NotifyGraphEvent) take none. A derived class that shares data between
//    the worker and other threads guards it itself.
//  - CheckType, ProposeType and QueryId run on callers' threads, the worker's
//    downstream peer included (QueryAccept and EnumMediaTypes from inside
//    Receive), so they take no FilterLock either: ProposeSingleType must be
//    callable from any thread without it.
//  - Calls that take FilterLock (the filter's state changes, this pin's
//    connection calls) answer E_UNEXPECTED at once on the filter's workers.
//  - The worker sees commands only between samples: a callback or a
//    downstream Receive that blocks holds up Stop until it returns.
#pragma once

#include "framework/generic_output_pin.h"
#include "media/owned_media_type.h"
#include "platform.h"
#include "threading/worker_thread.h"

class PushSourceFilter;

// The commands of the worker's channel.
enum class StreamCommand : DWORD { Init = 0, Pause = 1, Run = 2, Stop = 3, Exit = 4 };

class PushSourcePin : public WorkerThread, public GenericOutputPin {
 public:
  // Adds the pin to `filter`'s pin array and stores AddPin's result
  // (S_OK or E_OUTOFMEMORY) through `result`; E_OUTOFMEMORY, without adding
  // it, when the worker's events could not be made (no Pause could ever
  // start it). The filter owns the pin once it is added.
  PushSourcePin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name) noexcept;
  ~PushSourcePin() override;

  // --- Pin hooks ---

  // Commits the allocator, starts the worker and puts it to producing; a
  // worker still there from a Pause that failed at a later pin is ended
  // first. S_FALSE when the filter is already active; S_OK without a
  // connection.
  // A failed reply to Init or Pause ends and closes the thread and decommits
  // the allocator before the failure is returned; a thread that cannot be
  // started (E_FAIL) leaves the allocator decommitted too.
  HRESULT Activate() override;
  // Ends production: decommits, stops, ends and closes the worker. A failed
  // Decommit is returned after the worker has ended all the same.
  HRESULT Deactivate() override;
  // Ends a worker that is still there before the connection goes.
  HRESULT BreakPeer() override;
  // Accepts exactly the type ProposeSingleType describes. No lock.
  HRESULT CheckType(const AM_MEDIA_TYPE& type) override;
  // Position 0 is ProposeSingleType's type; E_INVALIDARG below 0,
  // VFW_S_NO_MORE_ITEMS above. No lock.
  HRESULT ProposeType(LONG position, OwnedMediaType& type) override;

  // --- IPin ---

  // The pin's one-based position in its filter's pin array, in decimal.
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  // E_UNEXPECTED at once on a worker of the filter (see PushSourceFilter).
  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;

  // --- IQualityControl: E_UNEXPECTED at once on a worker of the filter ---
  HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

  // Ends the worker if one is there (decommit, Stop, Exit, Close), whatever
  // the filter's state. The filter calls it before it destroys its pins.
  HRESULT EndStreaming();

 protected:
  // --- Worker hooks, all on the worker thread ---

  // Fills the sample: S_OK sends it, S_FALSE ends the stream, a failure
  // aborts it (EC_ERRORABORT with the code, then end of stream).
  virtual HRESULT FillSample(IMediaSample* sample) = 0;
  // Answers Init; a failure ends the thread.
  virtual HRESULT OnStreamThreadStart();
  virtual HRESULT OnStreamThreadEnd();
  // Each time production starts; its result is not looked at.
  virtual HRESULT OnPlayStart();
  // After each sample that FillSample filled (S_OK) went to SendSample, with
  // its result: S_OK when the downstream pin accepted it.
  virtual void OnSampleSent(HRESULT sent);
  // Produces until Stop, the end of the stream, a failure, or a refused
  // sample. Its result is not looked at.
  virtual HRESULT ProductionLoop();
  // Describes the pin's one type; any thread, no lock. E_UNEXPECTED here.
  virtual HRESULT ProposeSingleType(OwnedMediaType& type);

  DWORD ThreadMain() override;

  // Not counted: the filter owns the pin.
  PushSourceFilter* const SourceFilter;

 private:
  HRESULT SendStreamCommand(StreamCommand command) noexcept;
  // Answers a command seen while producing; TRUE when it ends production
  // (Stop, left pending for ThreadMain to answer).
  BOOL AnswerWhileProducing(DWORD command) noexcept;
  // Decommits the allocator, then ends and closes the worker.
  HRESULT StopWorker();
  // Stop, Exit, Close: the worker's orderly end.
  HRESULT EndWorker();
  // After a failed Init or Pause: the thread is idle or has ended. Exit ends
  // an idle one and an ended one refuses it at once; then it is closed and
  // the allocator decommitted.
  void DiscardWorker();
};
