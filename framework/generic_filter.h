// GenericFilter: the base of every filter. It answers IBaseFilter (and with it
// IMediaFilter and IPersist) and IAMovieSetup: the class id, the stopped,
// paused and running states with the pin hooks that go with each change, the
// reference clock, graph membership and name, and pin enumeration. A Pause
// that fails leaves the filter stopped and the pins it did activate active;
// the Stop that the graph sends next deactivates them.
//
// The filter owns neither its pins nor its lock: a derived filter supplies the
// pins through PinCount and PinAt (and FindPin), and hands in the SectionLock
// that guards the filter and all its pins. Graph membership holds no
// references: the graph owns the filter, not the other way round.
//
// Threads. State changes (Stop, Pause, Run), SetSyncSource, JoinFilterGraph
// and the pins' connection calls (Connect, ReceiveConnection, Disconnect) come
// from any application or graph thread. ObtainBuffer, SendSample,
// SendEndOfStream, NotifyGraphEvent, StreamTimeNow, QueryFilterInfo,
// GetSyncSource and the pins' ConnectedTo, ConnectionMediaType, QueryAccept
// and EnumMediaTypes may also come from a streaming thread (ours, or a peer's
// calling back from inside Receive), so they never take StateLock: a state
// change holds it while it waits for that thread. A push-source filter's
// EnumPins and FindPin and its pins' QueryId, CheckType and ProposeType keep
// that rule too (source/push_source_filter.h, source/push_source_pin.h).
//
// Lock order: the one list for the framework and the filters built on it. A
// thread that holds a lock may take those below it, never one above.
//  1. StateLock: the filter's re-entrant lock, one for the filter and all
//     its pins. State changes, SetSyncSource, JoinFilterGraph and the pins'
//     Connect, ReceiveConnection and Disconnect hold it for their whole run,
//     pin hooks included; a hook may take it again but must not wait for a
//     thread that needs it. A streaming thread never waits for it: a
//     push-source filter's calls made on its workers only try it
//     (source/push_source_filter.h).
//  2. A worker thread's AccessLock, held by a sender while it waits for the
//     worker's reply (threading/worker_thread.h).
//  3. The allocator's own lock, inside its calls.
//  4. The leaf locks, taken last and held only to copy or swap what they
//     guard: nothing is called under them but AddRef, the module's own heap
//     (a copy of a type record, the feed's ring swapped and freed by
//     SetQueue) and the copy of audio; never another object's method. One at
//     a time, but for the feed's pair:
//      - the filter's ClockAndGraphLock;
//      - each pin's ConnectionLock;
//      - a Vellora filter's feed (live_audio/source_feed.h): ProducerLock,
//        then FeedLock.
//
// Each field says what guards it in a tag: /* StateLock */ is written and
// read under StateLock; /* StateLock + ClockAndGraphLock */ is written under
// both and read under either (so a streaming thread reads it without
// StateLock); /* StateLock, interlocked */ is written under StateLock and read
// anywhere. The streaming calls read an output pin's Allocator and InputPin
// and a pin's ConnectedPin with no lock: they change only while the filter is
// stopped and its pins deactivated, when no streaming thread is left.
#pragma once

#include "module/com_reference.h"
#include "module/filter_setup.h"
#include "module/unknown_base.h"
#include "platform.h"
#include "threading/section_lock.h"

class GenericPin;

class GenericFilter : public UnknownBase,
                      public ForwardingUnknown<GenericFilter, IBaseFilter>,
                      public ForwardingUnknown<GenericFilter, IAMovieSetup> {
 public:
  // `stateLock` is owned by the derived filter and must outlive this object.
  GenericFilter(IUnknown* outer, SectionLock* stateLock, REFCLSID classId) noexcept;
  ~GenericFilter() override;

  // Answers IBaseFilter, IMediaFilter, IPersist and IAMovieSetup, then the
  // base's ids.
  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  // --- Filter hooks: virtual; a derived filter overrides what it needs ---

  // The clock's time less the start time last given to Run. VFW_E_NO_CLOCK
  // without a clock. Any thread; not StateLock: it copies the clock (counted)
  // and the start time under ClockAndGraphLock and asks the clock outside it.
  virtual HRESULT StreamTimeNow(REFERENCE_TIME* time);
  // A new value means PinCount or PinAt may answer differently. Plain read.
  virtual LONG PinListVersion();
  virtual LONG PinCount() = 0;
  // The pin at `index`, no reference added; none outside 0..PinCount()-1.
  virtual GenericPin* PinAt(LONG index) = 0;
  // The registration record for IAMovieSetup, or none (the default).
  virtual const FilterSetupData* SetupData();

  // Passes an event to the graph's event sink; E_NOTIMPL while there is none.
  // EC_COMPLETE carries this filter's IBaseFilter as its second parameter.
  // Any thread; not StateLock: it reads the sink under ClockAndGraphLock and
  // calls it outside.
  HRESULT NotifyGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

  // --- IPersist / IMediaFilter / IBaseFilter ---
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMilliseconds, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** enumerator) override;
  // FindPin is left to the derived filter.
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) override;

  // --- IAMovieSetup ---
  HRESULT STDMETHODCALLTYPE Register() override;
  HRESULT STDMETHODCALLTYPE Unregister() override;

  // This filter's IBaseFilter, without a reference added.
  IBaseFilter* FilterInterface() noexcept { return static_cast<IBaseFilter*>(this); }
  // The current state, read without a lock (GetState answers from it). Read
  // under StateLock for an answer that holds while the caller acts on it.
  FILTER_STATE CurrentState() const noexcept;
  // The StateLock that the filter and its pins share.
  SectionLock* GetStateLock() const noexcept { return StateLock; }

 protected:
  // One counted reference, or none.
  ComReference<IReferenceClock> Clock; /* StateLock + ClockAndGraphLock */
  REFERENCE_TIME StartTime = 0;        /* StateLock + ClockAndGraphLock */
  const CLSID ClassId;
  SectionLock* const StateLock;
  // Owned copy (module heap), or none.
  WCHAR* Name = nullptr; /* StateLock + ClockAndGraphLock */
  // Neither is counted.
  IFilterGraph* Graph = nullptr;        /* StateLock + ClockAndGraphLock */
  IMediaEventSink* EventSink = nullptr; /* StateLock + ClockAndGraphLock */
  LONG PinVersion = 1;

 private:
  // A leaf lock (see the order above).
  SectionLock ClockAndGraphLock;
  // GetState answers from it on any thread.
  LONG volatile State = State_Stopped; /* StateLock, interlocked */

  void SetState(FILTER_STATE state) noexcept;
  // Registers (TRUE) or unregisters (FALSE) SetupData through the older
  // filter mapper; S_FALSE when there is no record. Registering answers S_OK
  // whatever the mapper said (the .cpp says why).
  HRESULT ChangeRegistration(BOOL registering);
};
