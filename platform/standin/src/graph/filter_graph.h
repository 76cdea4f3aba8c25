// CLSID_FilterGraph: the graph manager. One object answers IGraphBuilder
// (and IFilterGraph), IMediaControl, IMediaFilter (and IPersist),
// IMediaEventSink and IMediaEventEx (and IMediaEvent); its IUnknown is the
// IGraphBuilder pointer.
//
// Ownership: the graph holds a counted reference on each of its filters and
// on its clock. Filters hold none on the graph: they get its pointer through
// JoinFilterGraph and lose it through JoinFilterGraph(NULL, NULL), which the
// graph calls when it lets a filter go (RemoveFilter, its last Release).
// The last Release stops the filters, disconnects their pins, takes them
// out of the graph and releases them, then the clock.
//
// Choices where the platform leaves room:
// - AddFilter: a null name gets a numbered one ("0001"); a taken name gets
//   " 0001" appended (VFW_S_DUPLICATE_NAME); adding a filter already in the
//   graph answers E_INVALIDARG. A filter added while the graph has a clock
//   gets it at once.
// - RemoveFilter, ConnectDirect, Connect, Render, Disconnect, SetSyncSource
//   and SetDefaultSyncSource need the graph stopped (VFW_E_NOT_STOPPED).
//   Pins of filters outside the graph answer VFW_E_NOT_FOUND.
// - Render tries CLSID_DSoundRender, CLSID_AudioRender, CLSID_NullRenderer in
//   this order (the audio renderers by the platform's merit, the null
//   renderer as the last resort), each joining under the name kRenderers
//   gives it; a class that cannot be created or added is skipped, and a renderer
//   whose first free input pin does not connect is taken out again.
// - State changes reach every filter, renderers first and sources last, even
//   after one fails; the first failure is answered (else S_FALSE when a
//   filter answered it), and the graph is in the new state either way, so
//   that a Stop reaches every filter.
// - Run hands the filters a start time kRunLead ahead of the clock's now,
//   less the stream time reached at the last Pause from running, so that
//   the stream goes on where it paused; whatever the clock answers, these
//   times stay inside the range. Without a clock the start time is 0.
// - The clock: the application's (SetSyncSource, also none), else on the
//   first Pause or Run out of the stopped state the first filter, renderers
//   first, that answers IReferenceClock, else a new system clock. Removing
//   the filter that gives the clock takes the clock from every filter, and a
//   new one is chosen on the next run.
// - StopWhenReady pauses, waits up to kCueWait for the filters to finish
//   cueing, and stops.
// Events: see GraphEvents.
//
// Threads and locks: the application may call from any thread; filters call
// Notify and the queries (EnumFilters, FindFilterByName, GetSyncSource,
// GetState) from their own threads, also while a state change waits for
// those threads to end. Hence:
// - operationLock_ (recursive) serialises the application's operations that
//   change the graph (membership, connections, state, clock). It is held
//   while calling filters, which may call back into the graph from the same
//   thread. Notify and the queries never take it.
// - lock_ guards the graph's state, clock and times; members_ and events_
//   have locks of their own. None of these is held while calling a filter
//   (but AddRef), and none is taken with another held.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "com/com_pointer.h"
#include "graph/filter_membership.h"
#include "graph/graph_events.h"
#include "memory/allocation_hooks.h"
#include "platform.h"

namespace standin {

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaFilter,
                          public IMediaEventSink,
                          public IMediaEventEx,
                          public SeamAllocated {
 public:
  // How far ahead of the clock's now Run starts the stream: 10 ms, time for
  // every filter to get the call before its first sample is due.
  static constexpr REFERENCE_TIME kRunLead = 100'000;
  static constexpr DWORD kCueWait = 10'000;

  // The runtime class's creation function.
  static HRESULT Create(IUnknown* outer, REFIID iid, void** out);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IFilterGraph
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) override;
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** out) override;
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** out) override;
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) override;
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) override;
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;

  // IGraphBuilder
  HRESULT STDMETHODCALLTYPE Connect(IPin* output, IPin* input) override;
  HRESULT STDMETHODCALLTYPE Render(IPin* output) override;
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) override;
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** out) override;
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) override;
  HRESULT STDMETHODCALLTYPE Abort() override;
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override;

  // IDispatch (of IMediaControl and IMediaEvent): no type information.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

  // IMediaControl (Stop and Pause serve IMediaFilter too)
  HRESULT STDMETHODCALLTYPE Run() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE GetState(LONG milliseconds, OAFilterState* state) override;
  HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) override;
  HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE StopWhenReady() override;

  // IPersist, IMediaFilter
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;

  // IMediaEventSink
  HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // IMediaEvent, IMediaEventEx
  HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) override;
  HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) override;
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG milliseconds, LONG* code) override;
  HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) override;
  HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) override;
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;
  // No windows here: the window is not kept and never posted to.
  HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) override;
  HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG flags) override;
  HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* flags) override;

 private:
  FilterGraph() = default;
  ~FilterGraph() = default;
  FilterGraph(const FilterGraph&) = delete;
  FilterGraph& operator=(const FilterGraph&) = delete;

  IUnknown* Identity() { return static_cast<IGraphBuilder*>(this); }

  // Each with operationLock_ held.
  HRESULT AddFilterLocked(IBaseFilter* filter, LPCWSTR name);
  HRESULT RemoveFilterLocked(IBaseFilter* filter);
  HRESULT ConnectLocked(IPin* output, IPin* input, const AM_MEDIA_TYPE* type);
  HRESULT RenderLocked(IPin* output);
  HRESULT PauseLocked();
  HRESULT RunLocked(std::optional<REFERENCE_TIME> start);
  HRESULT StopLocked();
  HRESULT ChooseClockIfUndecided(const FilterList& ordered);
  HRESULT HandClockToFilters(IReferenceClock* clock, IUnknown* owner, bool decided);
  // Takes the clock from every filter when `removed` gave it.
  HRESULT ForgetClockOf(IBaseFilter* removed, IUnknown* identity);
  void ShutDown();

  // Without operationLock_.
  HRESULT StateOfFilters(DWORD milliseconds, FILTER_STATE* state);
  bool IsStopped();
  bool InGraph(IUnknown* object);
  // The start time for Run from the clock's now; 0 without a clock.
  REFERENCE_TIME StartTimeFromClock();

  std::atomic<ULONG> references_{0};
  std::recursive_mutex operationLock_;
  FilterMembership members_;
  GraphEvents events_;

  std::mutex lock_;
  FILTER_STATE state_ = State_Stopped;
  ComPointer<IReferenceClock> clock_;
  // Whether clock_ holds the graph's choice (or the application's), even if
  // that is none; else the next run chooses.
  bool clockDecided_ = false;
  // The member that gave clock_, compared with and never called; none when
  // the clock came from elsewhere.
  IUnknown* clockOwner_ = nullptr;
  REFERENCE_TIME startTime_ = 0;
  REFERENCE_TIME streamTimeAtPause_ = 0;
};

}  // namespace standin
