// PushSourceFilter: a filter whose pins make their own samples, each on a
// worker thread of its own (PushSourcePin). It owns the filter's one lock and
// its pins: a pin adds itself to the pin array in its constructor and takes
// itself out in its destructor; the filter destroys the pins it still holds
// when it is destroyed, ending any worker thread first (but the worker that
// destroys it, after the application let it go in a callback: that thread
// is not waited for, see PushSourcePin).
//
// Identifiers: a pin's identifier is its one-based position in the array,
// in decimal ("1" names the first pin); FindPin maps it back.
//
// Locking: the filter owns the StateLock of the filter and of all its pins
// (re-entrant). On a pin's worker (the application's code that a fill runs,
// or a downstream pin from inside Receive) it is never waited for: a state
// change on another thread may hold it while it waits for that very worker.
// There every call that takes it (the state changes, SetSyncSource,
// JoinFilterGraph, and the pins' Connect, ReceiveConnection, Disconnect and
// SetSink) only tries it: when it is free the call goes ahead as on any
// thread (a Stop or Pause made there never waits for the worker, see
// PushSourcePin), and when another thread holds it the call answers
// E_UNEXPECTED at once, changing nothing. The pin set is fixed between the
// construction of the derived filter and its destruction, when no other
// thread uses the filter, so AddPin, PinCount, PinAt, IndexOfPin and
// RemovePin take no lock: a downstream filter may enumerate or find our pins
// from inside Receive, on a worker that a state change holding StateLock
// waits for.
#pragma once

#include "framework/generic_filter.h"
#include "platform.h"
#include "threading/section_lock.h"

class PushSourcePin;

class PushSourceFilter : public GenericFilter {
 public:
  PushSourceFilter(IUnknown* outer, REFCLSID classId) noexcept;
  ~PushSourceFilter() override;

  // Called only by the PushSourcePin constructor. E_OUTOFMEMORY leaves the
  // array as it was.
  HRESULT AddPin(PushSourcePin* pin);
  // Called only by the PushSourcePin destructor. S_FALSE when the pin is not
  // in the array.
  HRESULT RemovePin(PushSourcePin* pin);

  LONG PinCount() override;
  GenericPin* PinAt(LONG index) override;
  // The zero-based position of the pin whose IPin this is, or -1.
  LONG IndexOfPin(IPin* pin);
  // TRUE when the caller is the worker thread of one of the pins. No lock.
  BOOL OnStreamingThread();

  // --- IMediaFilter / IBaseFilter: on a pin's worker, only when StateLock
  // is free (else E_UNEXPECTED) ---
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

  // --- IBaseFilter ---
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;

 private:
  // The StateLock (GenericFilter keeps its address).
  SectionLock OwnedStateLock;
  // Pins in the order they were added; the block holds exactly
  // PinArrayCount entries (module heap), none while empty.
  LONG PinArrayCount = 0;
  PushSourcePin** PinArray = nullptr;
};
