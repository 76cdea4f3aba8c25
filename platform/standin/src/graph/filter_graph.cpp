/*
 * Implements the graph manager. It keeps a membership table of filters, the graph's stopped,
 * paused or running state, the reference clock the filters share, and an event queue that filters
 * notify and applications read. Each public operation takes the recursive operationLock_ and runs
 * its Locked body through Guarded. This lets Render call AddFilterLocked and RemoveFilterLocked,
 * and Run call PauseLocked, within one operation. The plain lock_ guards only short reads and
 * writes of the state, clock and timing fields. The clock is chosen when the graph first pauses
 * from stopped.
 */
#include "graph/filter_graph.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

#include "clock/system_clock.h"
#include "common/export_guard.h"
#include "graph/filter_enumerator.h"

namespace standin {

namespace {

struct RendererClass {
  const CLSID* classId;
  LPCWSTR name;
};

// What Render tries, in order, with the names the renderers join under: the
// audio renderers by the platform's merit (DirectSound first), then, as this
// runtime's last resort, the null renderer.
const RendererClass kRenderers[] = {
    {&CLSID_DSoundRender, u"Default DirectSound Device"},
    {&CLSID_AudioRender, u"Audio Renderer"},
    {&CLSID_NullRenderer, u"Null Renderer"},
};

// Keeps the first failure; else remembers that some call answered S_FALSE.
void Merge(HRESULT& result, HRESULT answer) {
  // Example: over answers S_OK, S_FALSE, E_FAIL and E_UNEXPECTED, the result becomes S_FALSE, then
  // E_FAIL, and stays E_FAIL.
  if (FAILED(result)) {
    return;
  }
  if (FAILED(answer) || answer == S_FALSE) {
    result = answer;
  }
}

// The filters with the renderers first, in the order given otherwise.
FilterList RenderersFirst(const FilterList& filters) {
  FilterList ordered = filters;
  // stable_partition keeps the given order among the renderers and among the rest. The clock
  // search therefore tries renderers in their given order before any other filter.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const ComPointer<IBaseFilter>& f) { return IsRenderer(f.Get()); });
  return ordered;
}

// A time worked out from a clock's reading, kept inside the range: the
// application's clock may answer anything, also the ends of the range.
REFERENCE_TIME InRange(__int128 time) {
  constexpr REFERENCE_TIME top = std::numeric_limits<REFERENCE_TIME>::max();
  constexpr REFERENCE_TIME bottom = std::numeric_limits<REFERENCE_TIME>::min();
  // The caller works the sum in __int128, so it cannot overflow before this clamp. A clock reading
  // at the top of the range plus a positive lead stays at the top.
  return time > top ? top : time < bottom ? bottom : static_cast<REFERENCE_TIME>(time);
}

// Milliseconds left until `deadline`; INFINITE stays INFINITE.
DWORD Remaining(DWORD milliseconds, std::chrono::steady_clock::time_point deadline) {
  if (milliseconds == INFINITE) {
    return INFINITE;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A deadline already passed gives 0, so the remaining filters are asked without waiting, instead
  // of with a wrapped-around huge wait.
  return static_cast<DWORD>(std::max<long long>(left.count(), 0));
}

}  // namespace

HRESULT FilterGraph::Create(IUnknown* outer, REFIID iid, void** out) {
  if (outer != nullptr) {
    return CLASS_E_NOAGGREGATION;
  }
  auto* graph = new (std::nothrow) FilterGraph;
  if (graph == nullptr) {
    return E_OUTOFMEMORY;
  }
  graph->AddRef();
  // The event queue must open before the graph is handed out. If it cannot, the Release below
  // frees the new graph and the caller gets E_OUTOFMEMORY.
  const HRESULT result = graph->events_.Open() ? graph->QueryInterface(iid, out) : E_OUTOFMEMORY;
  graph->Release();
  return result;
}

// --- IUnknown ---

HRESULT FilterGraph::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  // IDispatch is served by the IMediaControl part and IPersist by the IMediaFilter part. Every
  // interface shares the one reference count.
  if (iid == IID_IUnknown || iid == IID_IFilterGraph || iid == IID_IGraphBuilder) {
    *out = static_cast<IGraphBuilder*>(this);
  } else if (iid == IID_IMediaControl || iid == IID_IDispatch) {
    *out = static_cast<IMediaControl*>(this);
  } else if (iid == IID_IMediaFilter || iid == IID_IPersist) {
    *out = static_cast<IMediaFilter*>(this);
  } else if (iid == IID_IMediaEventSink) {
    *out = static_cast<IMediaEventSink*>(this);
  } else if (iid == IID_IMediaEvent || iid == IID_IMediaEventEx) {
    *out = static_cast<IMediaEventEx*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG FilterGraph::AddRef() { return ++references_; }

ULONG FilterGraph::Release() {
  const ULONG left = --references_;
  if (left == 0) {
    // Filters may take and give back references while the graph lets them
    // go; a count held above zero keeps that from freeing it twice.
    references_ = 1;
    ShutDown();
    delete this;
  }
  // The final release answers 0, not the count held above zero during ShutDown.
  return left;
}

void FilterGraph::ShutDown() {
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  bool stopEachMember = false;
  if (!IsStopped()) {
    // Stopping in order needs memory; without it each filter is stopped in
    // turn below, before it goes.
    stopEachMember = !Guarded(false, [&] {
      // Stopping through StopLocked also stops the event queue and sets state_ to stopped.
      StopLocked();
      return true;
    });
  }
  std::vector<FilterMembership::Member> members = members_.TakeAll();
  // Every member's pins are disconnected in this first pass, before the second pass takes clocks
  // away and makes the filters leave the graph.
  for (FilterMembership::Member& member : members) {
    if (stopEachMember) {
      member.filter->Stop();
    }
    // A failure while disconnecting one filter's pins does not keep the other filters from being
    // let go.
    GuardedVoid([&] { DisconnectPins(member.filter.Get()); });
  }
  // Taking the clock from each filter breaks the loop of a renderer that
  // holds its own clock.
  for (FilterMembership::Member& member : members) {
    member.filter->SetSyncSource(nullptr);
    member.filter->JoinFilterGraph(nullptr, nullptr);
  }
  members.clear();
  ComPointer<IReferenceClock> clock;
  {
    std::lock_guard<std::mutex> data(lock_);
    // The clock reference moves into a local. It is therefore released when ShutDown returns,
    // after lock_ has been let go.
    clock = std::move(clock_);
    clockOwner_ = nullptr;
  }
}

// --- IFilterGraph ---

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name) {
  if (filter == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return AddFilterLocked(filter, name); });
}

HRESULT FilterGraph::AddFilterLocked(IBaseFilter* filter, LPCWSTR name) {
  // Membership is by IUnknown identity. The same filter added again through another interface
  // pointer is a duplicate and gets E_INVALIDARG.
  ComPointer<IUnknown> identity = QueryAs<IUnknown>(filter, IID_IUnknown);
  if (!identity) {
    return E_NOINTERFACE;
  }
  if (members_.Contains(identity.Get())) {
    return E_INVALIDARG;
  }
  std::u16string unique;
  const HRESULT named = members_.UniqueName(name, &unique);
  if (FAILED(named)) {
    return named;
  }
  members_.Reserve();  // from here on nothing needs memory
  // Joining comes before Add. A filter that refuses to join never becomes a member, so nothing has
  // to be undone.
  const HRESULT joined = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
  if (FAILED(joined)) {
    return joined;
  }
  members_.Add({ComPointer<IBaseFilter>::Share(filter), identity.Get(), std::move(unique)});
  ComPointer<IReferenceClock> clock;
  {
    std::lock_guard<std::mutex> data(lock_);
    clock = clock_;
  }
  // A filter added after the clock was chosen gets it at once. Before that point,
  // HandClockToFilters gives it to every member.
  if (clock) {
    filter->SetSyncSource(clock.Get());
  }
  // The success code from UniqueName, which need not be S_OK, is the answer on success.
  return named;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter) {
  if (filter == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return RemoveFilterLocked(filter); });
}

HRESULT FilterGraph::RemoveFilterLocked(IBaseFilter* filter) {
  ComPointer<IUnknown> identity = QueryAs<IUnknown>(filter, IID_IUnknown);
  if (!identity || !members_.Contains(identity.Get())) {
    return VFW_E_NOT_FOUND;
  }
  if (!IsStopped()) {
    return VFW_E_NOT_STOPPED;
  }
  DisconnectPins(filter);
  ComPointer<IBaseFilter> removed = members_.Remove(identity.Get());
  removed->SetSyncSource(nullptr);
  removed->JoinFilterGraph(nullptr, nullptr);
  // If the removed filter supplied the clock, every filter loses the clock and the choice becomes
  // undecided. The next pause from stopped then chooses again.
  ForgetClockOf(removed.Get(), identity.Get());
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return FilterEnumerator::Create(members_.Snapshot(), 0, out); });
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** out) {
  if (name == nullptr || out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    *out = members_.FindByName(name).Detach();
    return *out != nullptr ? S_OK : VFW_E_NOT_FOUND;
  });
}

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  if (output == nullptr || input == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return ConnectLocked(output, input, type); });
}

HRESULT FilterGraph::ConnectLocked(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
  // Membership is checked before the state. Pins of a foreign filter therefore get VFW_E_NOT_FOUND
  // even in a running graph.
  if (!InGraph(OwnerOf(output).Get()) || !InGraph(OwnerOf(input).Get())) {
    return VFW_E_NOT_FOUND;
  }
  if (!IsStopped()) {
    return VFW_E_NOT_STOPPED;
  }
  if (!HasDirection(output, PINDIR_OUTPUT) || !HasDirection(input, PINDIR_INPUT)) {
    return VFW_E_INVALID_DIRECTION;
  }
  return output->Connect(input, type);
}

HRESULT FilterGraph::Reconnect(IPin*) { return E_NOTIMPL; }

HRESULT FilterGraph::Disconnect(IPin* pin) {
  if (pin == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  if (!IsStopped()) {
    return VFW_E_NOT_STOPPED;
  }
  return pin->Disconnect();
}

HRESULT FilterGraph::SetDefaultSyncSource() {
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  if (!IsStopped()) {
    return VFW_E_NOT_STOPPED;
  }
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    {
      std::lock_guard<std::mutex> data(lock_);
      // Clearing clockDecided_ lets ChooseClockIfUndecided choose again among the current members,
      // replacing a clock the application set.
      clockDecided_ = false;
    }
    return ChooseClockIfUndecided(members_.Snapshot());
  });
}

// --- IGraphBuilder ---

HRESULT FilterGraph::Connect(IPin* output, IPin* input) { return ConnectDirect(output, input, nullptr); }

HRESULT FilterGraph::Render(IPin* output) {
  if (output == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return RenderLocked(output); });
}

HRESULT FilterGraph::RenderLocked(IPin* output) {
  if (!InGraph(OwnerOf(output).Get())) {
    return VFW_E_NOT_FOUND;
  }
  if (!IsStopped()) {
    return VFW_E_NOT_STOPPED;
  }
  if (!HasDirection(output, PINDIR_OUTPUT)) {
    return VFW_E_INVALID_DIRECTION;
  }
  if (PeerOf(output)) {
    return VFW_E_ALREADY_CONNECTED;
  }
  // Each renderer class is tried in turn. It is created, added under its row's name, and its first
  // free input pin is offered to output. A renderer that cannot be made or added is skipped. One
  // that will not connect is removed again before the next class is tried. If none connects, the
  // answer is VFW_E_CANNOT_RENDER.
  for (const RendererClass& row : kRenderers) {
    ComPointer<IBaseFilter> renderer;
    if (FAILED(CoCreateInstance(*row.classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                renderer.ReceiveVoid())) ||
        !renderer || FAILED(AddFilterLocked(renderer.Get(), row.name))) {
      continue;
    }
    ComPointer<IPin> input = FirstFreeInputPin(renderer.Get());
    if (input && SUCCEEDED(output->Connect(input.Get(), nullptr))) {
      return S_OK;
    }
    RemoveFilterLocked(renderer.Get());
  }
  return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }

HRESULT FilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return E_NOTIMPL;
}

HRESULT FilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }

HRESULT FilterGraph::Abort() { return S_OK; }

HRESULT FilterGraph::ShouldOperationContinue() { return S_OK; }

// --- IDispatch ---

HRESULT FilterGraph::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) {
    return E_POINTER;
  }
  *count = 0;
  return S_OK;
}

HRESULT FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// --- IMediaControl ---

HRESULT FilterGraph::Run() {
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return RunLocked(std::nullopt); });
}

HRESULT FilterGraph::Pause() {
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return PauseLocked(); });
}

HRESULT FilterGraph::Stop() {
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return StopLocked(); });
}

HRESULT FilterGraph::GetState(LONG milliseconds, OAFilterState* state) {
  if (state == nullptr) {
    return E_POINTER;
  }
  FILTER_STATE filterState = State_Stopped;
  // A negative wait, such as -1, means waiting without limit.
  const HRESULT result = GetState(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds), &filterState);
  *state = filterState;
  return result;
}

HRESULT FilterGraph::RenderFile(BSTR) { return E_NOTIMPL; }

HRESULT FilterGraph::AddSourceFilter(BSTR, IDispatch** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return E_NOTIMPL;
}

HRESULT FilterGraph::get_FilterCollection(IDispatch** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return E_NOTIMPL;
}

HRESULT FilterGraph::get_RegFilterCollection(IDispatch** out) {
  if (out != nullptr) {
    *out = nullptr;
  }
  return E_NOTIMPL;
}

HRESULT FilterGraph::StopWhenReady() {
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    const HRESULT paused = PauseLocked();
    if (SUCCEEDED(paused)) {
      FILTER_STATE ignored = State_Stopped;
      // The filters are given kCueWait to finish cueing. The graph is stopped even when the pause
      // failed, and a pause failure takes precedence over the stop's answer.
      StateOfFilters(kCueWait, &ignored);
    }
    const HRESULT stopped = StopLocked();
    return FAILED(paused) ? paused : stopped;
  });
}

// --- State changes, with operationLock_ held ---

HRESULT FilterGraph::PauseLocked() {
  const FilterList ordered = DownstreamFirst(members_.Snapshot());
  FILTER_STATE from = State_Stopped;
  ComPointer<IReferenceClock> clock;
  {
    std::lock_guard<std::mutex> data(lock_);
    from = state_;
    clock = clock_;
  }
  // Only a pause from stopped chooses the clock. Pausing a running graph keeps the clock already
  // in use.
  if (from == State_Stopped) {
    const HRESULT chosen = ChooseClockIfUndecided(ordered);
    if (FAILED(chosen)) {
      return chosen;
    }
  }
  REFERENCE_TIME now = 0;
  if (from == State_Running && clock && SUCCEEDED(clock->GetTime(&now))) {
    std::lock_guard<std::mutex> data(lock_);
    // Pausing from running records how far the stream got, so that the next run resumes there.
    // Example: start time 10,000,000 and a clock reading of 35,000,000 give 25,000,000. A negative
    // result is kept at 0.
    streamTimeAtPause_ = std::max<REFERENCE_TIME>(InRange(static_cast<__int128>(now) - startTime_), 0);
  }
  // A new run begins before the filters pause: a source's worker starts
  // there and may abort the stream before the graph runs.
  if (from == State_Stopped) {
    events_.Starting();
  }
  events_.Paused();
  HRESULT result = S_OK;
  for (const ComPointer<IBaseFilter>& filter : ordered) {
    Merge(result, filter->Pause());
  }
  std::lock_guard<std::mutex> data(lock_);
  // state_ changes after every filter has answered, even when some of them failed.
  state_ = State_Paused;
  return result;
}

HRESULT FilterGraph::RunLocked(std::optional<REFERENCE_TIME> start) {
  FILTER_STATE from = State_Stopped;
  {
    std::lock_guard<std::mutex> data(lock_);
    from = state_;
  }
  if (from == State_Running) {
    // Running a graph that is already running answers S_OK and touches no filter.
    return S_OK;
  }
  if (from == State_Stopped) {
    const HRESULT paused = PauseLocked();
    if (FAILED(paused)) {
      return paused;
    }
  }
  const FilterList ordered = DownstreamFirst(members_.Snapshot());
  const LONG renderers = static_cast<LONG>(
      std::count_if(ordered.begin(), ordered.end(), [](const ComPointer<IBaseFilter>& f) { return IsRenderer(f.Get()); }));
  // An explicit start given to IMediaFilter::Run is used as it is. IMediaControl::Run passes none,
  // so a start time is worked out from the clock.
  const REFERENCE_TIME startTime = start ? *start : StartTimeFromClock();
  {
    std::lock_guard<std::mutex> data(lock_);
    startTime_ = startTime;
  }
  // Armed before the renderers run: one may complete at once.
  events_.Running(renderers);
  HRESULT result = S_OK;
  for (const ComPointer<IBaseFilter>& filter : ordered) {
    Merge(result, filter->Run(startTime));
  }
  std::lock_guard<std::mutex> data(lock_);
  state_ = State_Running;
  return result;
}

HRESULT FilterGraph::StopLocked() {
  const FilterList ordered = DownstreamFirst(members_.Snapshot());
  events_.Stopped();
  HRESULT result = S_OK;
  for (const ComPointer<IBaseFilter>& filter : ordered) {
    Merge(result, filter->Stop());
  }
  std::lock_guard<std::mutex> data(lock_);
  state_ = State_Stopped;
  // A stop forgets the pause point, so the next run starts the stream from 0.
  streamTimeAtPause_ = 0;
  return result;
}

REFERENCE_TIME FilterGraph::StartTimeFromClock() {
  ComPointer<IReferenceClock> clock;
  REFERENCE_TIME atPause = 0;
  {
    std::lock_guard<std::mutex> data(lock_);
    clock = clock_;
    atPause = streamTimeAtPause_;
  }
  REFERENCE_TIME now = 0;
  if (!clock || FAILED(clock->GetTime(&now))) {
    // With no clock, or when the clock's GetTime fails, the filters run with start time 0.
    return 0;
  }
  // Example: a clock reading of 50,000,000 and a pause at stream time 20,000,000 give 30,000,000
  // plus kRunLead. Stream time 20,000,000 is then reached kRunLead after now.
  return InRange(static_cast<__int128>(now) - atPause + kRunLead);
}

// --- The clock ---

HRESULT FilterGraph::ChooseClockIfUndecided(const FilterList& filters) {
  {
    std::lock_guard<std::mutex> data(lock_);
    if (clockDecided_) {
      return S_OK;
    }
  }
  ComPointer<IReferenceClock> clock;
  ComPointer<IUnknown> owner;
  // The first filter, renderers first, that answers IReferenceClock supplies the clock. Its
  // IUnknown is kept as the owner, so that removing that filter can be recognised.
  for (const ComPointer<IBaseFilter>& filter : RenderersFirst(filters)) {
    clock = QueryAs<IReferenceClock>(filter.Get(), IID_IReferenceClock);
    if (clock) {
      owner = QueryAs<IUnknown>(filter.Get(), IID_IUnknown);
      break;
    }
  }
  if (!clock) {
    // When no filter has a clock, a new SystemClock is made, and clock holds its only reference.
    const HRESULT made = SystemClock::Create(nullptr, IID_IReferenceClock, clock.ReceiveVoid());
    if (FAILED(made)) {
      // Detach drops, without releasing it, whatever a failing Create may have left in the
      // pointer.
      clock.Detach();
      return made;
    }
  }
  return HandClockToFilters(clock.Get(), owner.Get(), true);
}

HRESULT FilterGraph::HandClockToFilters(IReferenceClock* clock, IUnknown* owner, bool decided) {
  // In the swap below, previous receives the old clock. It releases that clock when this function
  // returns, outside lock_.
  ComPointer<IReferenceClock> previous = ComPointer<IReferenceClock>::Share(clock);
  {
    std::lock_guard<std::mutex> data(lock_);
    std::swap(previous, clock_);
    // clockOwner_ holds no reference. It is only compared with a removed filter's identity.
    clockOwner_ = owner;
    clockDecided_ = decided;
  }
  HRESULT result = S_OK;
  for (const ComPointer<IBaseFilter>& filter : members_.Snapshot()) {
    // Every member is told, even after one fails. The first failure is answered, and S_FALSE is
    // reported as S_OK.
    Merge(result, filter->SetSyncSource(clock));
  }
  return FAILED(result) ? result : S_OK;
}

HRESULT FilterGraph::ForgetClockOf(IBaseFilter* removed, IUnknown* identity) {
  ComPointer<IReferenceClock> clock;
  IUnknown* owner = nullptr;
  {
    std::lock_guard<std::mutex> data(lock_);
    clock = clock_;
    owner = clockOwner_;
  }
  // The clock is dropped when its recorded owner is the removed filter, or when the clock and the
  // removed filter are one object. The second case covers a clock set through SetSyncSource, which
  // records no owner.
  if (!clock || (owner != identity && !SameObject(clock.Get(), removed))) {
    return S_OK;
  }
  // Handing none with decided false leaves every filter without a clock until the next pause from
  // stopped chooses one.
  return HandClockToFilters(nullptr, nullptr, false);
}

// --- IPersist, IMediaFilter ---

HRESULT FilterGraph::GetClassID(CLSID* classId) {
  if (classId == nullptr) {
    return E_POINTER;
  }
  *classId = CLSID_FilterGraph;
  return S_OK;
}

HRESULT FilterGraph::Run(REFERENCE_TIME start) {
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return RunLocked(start); });
}

HRESULT FilterGraph::GetState(DWORD milliseconds, FILTER_STATE* state) {
  if (state == nullptr) {
    return E_POINTER;
  }
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return StateOfFilters(milliseconds, state); });
}

HRESULT FilterGraph::StateOfFilters(DWORD milliseconds, FILTER_STATE* state) {
  // One deadline covers all filters. Example: with 100 ms and a first filter that takes 70 ms, the
  // second filter is given about 30 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  bool intermediate = false;
  bool cannotCue = false;
  HRESULT failure = S_OK;
  for (const ComPointer<IBaseFilter>& filter : members_.Snapshot()) {
    FILTER_STATE ignored = State_Stopped;
    const HRESULT answer = filter->GetState(Remaining(milliseconds, deadline), &ignored);
    if (FAILED(answer)) {
      failure = answer;
      // The first failing filter ends the loop, but the graph's own state_ is still written to
      // *state.
      break;
    }
    intermediate = intermediate || answer == VFW_S_STATE_INTERMEDIATE;
    cannotCue = cannotCue || answer == VFW_S_CANT_CUE;
  }
  {
    std::lock_guard<std::mutex> data(lock_);
    *state = state_;
  }
  if (FAILED(failure)) {
    return failure;
  }
  // An intermediate answer from any filter takes precedence over VFW_S_CANT_CUE.
  return intermediate ? VFW_S_STATE_INTERMEDIATE : cannotCue ? VFW_S_CANT_CUE : S_OK;
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* clock) {
  std::lock_guard<std::recursive_mutex> hold(operationLock_);
  if (!IsStopped()) {
    return VFW_E_NOT_STOPPED;
  }
  // A clock set by the application counts as decided, so a later pause will not replace it.
  // Passing none makes the filters run with no clock.
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] { return HandClockToFilters(clock, nullptr, true); });
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::mutex> data(lock_);
  *clock = ComPointer<IReferenceClock>(clock_).Detach();
  return S_OK;
}

bool FilterGraph::IsStopped() {
  std::lock_guard<std::mutex> data(lock_);
  return state_ == State_Stopped;
}

bool FilterGraph::InGraph(IUnknown* object) {
  ComPointer<IUnknown> identity = QueryAs<IUnknown>(object, IID_IUnknown);
  return identity && members_.Contains(identity.Get());
}

// --- IMediaEventSink, IMediaEvent, IMediaEventEx ---

HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // When the queue cannot take the event, the notifying filter gets E_OUTOFMEMORY.
  return Guarded<HRESULT>(E_OUTOFMEMORY, [&] {
    events_.Notify(code, param1, param2);
    return S_OK;
  });
}

HRESULT FilterGraph::GetEventHandle(OAEVENT* event) {
  if (event == nullptr) {
    return E_POINTER;
  }
  *event = reinterpret_cast<OAEVENT>(events_.Handle());
  return S_OK;
}

HRESULT FilterGraph::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG milliseconds) {
  return events_.Next(code, param1, param2, milliseconds);
}

HRESULT FilterGraph::WaitForCompletion(LONG milliseconds, LONG* code) {
  return events_.WaitForCompletion(milliseconds, code);
}

HRESULT FilterGraph::CancelDefaultHandling(LONG code) { return events_.SetDefaultHandling(code, false); }

HRESULT FilterGraph::RestoreDefaultHandling(LONG code) { return events_.SetDefaultHandling(code, true); }

HRESULT FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

HRESULT FilterGraph::SetNotifyWindow(OAHWND, LONG, LONG_PTR) { return S_OK; }

HRESULT FilterGraph::SetNotifyFlags(LONG flags) { return events_.SetFlags(flags); }

HRESULT FilterGraph::GetNotifyFlags(LONG* flags) {
  if (flags == nullptr) {
    return E_POINTER;
  }
  *flags = events_.Flags();
  return S_OK;
}

}  // namespace standin
