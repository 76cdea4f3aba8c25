/*
 * Implements the renderer filter's COM side: creation, interface lookup, the stopped, paused and
 * running changes, joining a graph, the recording name and the runtime's own settings. Each state
 * change takes lock_ and then drives the SampleScheduler and the RenderingSession. A session
 * begins only when the filter leaves the stopped state, from settings copied under lock_, so
 * setter calls take effect at the next Pause out of stopped. The event sink is read under lock_,
 * but events are sent after the lock is let go. The IReferenceClock methods forward to a
 * SystemClock that Create makes for the audio renderers.
 */
#include "renderers/renderer_filter.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "clock/monotonic_clock.h"
#include "clock/system_clock.h"
#include "common/export_guard.h"
#include "renderers/renderer_pin_enumerator.h"
#include "text/utf.h"

namespace standin {

namespace {

constexpr unsigned long kErrorInvalidName = 123;

// High surrogates run from 0xD800 to 0xDBFF and low ones from 0xDC00 to 0xDFFF; a valid pair is a
// high unit followed at once by a low one.
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether every surrogate in `text` is half of a pair: a lone one has no
// UTF-8 form, and a file named with U+FFFD in its place would be another.
bool HasOnlyPairedSurrogates(std::u16string_view text) {
  // A high unit followed by a low one is skipped as a pair; for example D83D DE00 passes, while
  // D83D 0041, a lone DC00 or a high unit at the end fails.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (IsHighSurrogate(text[at]) && at + 1 < text.size() && IsLowSurrogate(text[at + 1])) {
      ++at;
    } else if (IsHighSurrogate(text[at]) || IsLowSurrogate(text[at])) {
      return false;
    }
  }
  return true;
}

std::string ToUtf8(std::u16string_view text) {
  std::string converted;
  // Only called after HasOnlyPairedSurrogates has passed, so every unit has a UTF-8 form.
  EncodeUtf8(text.data(), text.size(), [&](char unit) { converted.push_back(unit); });
  return converted;
}

}  // namespace

HRESULT RendererFilter::Create(const RendererTraits& traits, IUnknown* outer, REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  *out = nullptr;
  if (outer != nullptr) {
    return CLASS_E_NOAGGREGATION;
  }
  auto* filter = new (std::nothrow) RendererFilter(traits);
  if (filter == nullptr) {
    return E_OUTOFMEMORY;
  }
  // The filter starts at zero references; this one keeps it alive while the clock is made, and the
  // Release after QueryInterface drops it. A failed QueryInterface therefore deletes the filter,
  // and a successful one leaves the caller holding the only reference.
  filter->AddRef();
  // Only the audio renderers own a clock; for the null renderer ownClock_ stays empty, and
  // QueryInterface never hands out IReferenceClock.
  if (traits.audio) {
    IReferenceClock* clock = nullptr;
    const HRESULT made = SystemClock::Create(nullptr, IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    if (FAILED(made)) {
      filter->Release();
      return made;
    }
    filter->ownClock_ = ComPointer<IReferenceClock>::Adopt(clock);
  }
  const HRESULT hr = filter->QueryInterface(iid, out);
  filter->Release();
  return hr;
}

// pin_ gets pointers to scheduler_ and session_, which are declared before it and so are
// constructed first.
RendererFilter::RendererFilter(const RendererTraits& traits) noexcept
    : traits_(traits), pin_(this, traits, &scheduler_, &session_) {}

// A filter released while still paused or running ends its session here.
RendererFilter::~RendererFilter() { session_.End(); }

HRESULT RendererFilter::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  // IFileSinkFilter, IReferenceClock and IID_IStandinMonotonicClock are refused for the null
  // renderer; IStandinAudioRenderer is offered by both, so statistics can always be read.
  if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
    *out = static_cast<IBaseFilter*>(this);
  } else if (iid == IID_IFileSinkFilter && traits_.audio) {
    *out = static_cast<IFileSinkFilter*>(this);
  } else if ((iid == IID_IReferenceClock || iid == IID_IStandinMonotonicClock) && traits_.audio) {
    *out = static_cast<IReferenceClock*>(this);
  } else if (iid == IID_IStandinAudioRenderer) {
    *out = static_cast<IStandinAudioRenderer*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG RendererFilter::AddRef() { return ++references_; }

ULONG RendererFilter::Release() {
  const ULONG left = --references_;
  if (left == 0) {
    // The pin forwards its AddRef and Release here, so a reference held on the pin also keeps the
    // filter alive.
    delete this;
  }
  return left;
}

HRESULT RendererFilter::GetTime(REFERENCE_TIME* time) { return ownClock_->GetTime(time); }

HRESULT RendererFilter::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                   DWORD_PTR* cookie) {
  return ownClock_->AdviseTime(baseTime, streamTime, event, cookie);
}

HRESULT RendererFilter::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                       DWORD_PTR* cookie) {
  return ownClock_->AdvisePeriodic(start, period, semaphore, cookie);
}

HRESULT RendererFilter::Unadvise(DWORD_PTR cookie) { return ownClock_->Unadvise(cookie); }

HRESULT RendererFilter::GetClassID(CLSID* classId) {
  if (classId == nullptr) {
    return E_POINTER;
  }
  *classId = *traits_.classId;
  return S_OK;
}

// --- State ---

HRESULT RendererFilter::Stop() {
  IMemAllocator* allocator = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // A second Stop changes nothing and returns S_OK.
    if (state_ == State_Stopped) {
      return S_OK;
    }
    scheduler_.Stop();
    session_.End();
    state_ = State_Stopped;
    // This returns an added reference, which is released below; Decommit runs only after lock_ is
    // let go.
    allocator = pin_.NotifiedAllocatorLocked();
  }
  if (allocator != nullptr) {
    allocator->Decommit();
    allocator->Release();
  }
  return S_OK;
}

HRESULT RendererFilter::Pause() {
  return Guarded(E_OUTOFMEMORY, [&] {
    std::lock_guard<std::mutex> hold(lock_);
    const HRESULT hr = PauseLocked();
    if (FAILED(hr)) {
      return hr;
    }
    // S_FALSE reports that the pause has not finished: the scheduler has not yet cued a sample.
    return scheduler_.Cued() ? S_OK : S_FALSE;
  });
}

// Caller holds lock_. Only a Pause out of stopped begins a session; a Pause from paused or running
// just pauses the scheduler again. sessions_ grows even when Begin fails: a failed first session 1
// leaves the filter stopped, and the next try uses 2.
HRESULT RendererFilter::PauseLocked() {
  if (state_ == State_Stopped) {
    SessionSettings settings;
    // false for the null renderer, or when the pin is not connected.
    settings.hasFormat = pin_.ConnectionFormatLocked(&settings.format);
    settings.recordingPath = filePath_;
    settings.recordingLength = recordingLength_;
    settings.sound = soundOutput_;
    const HRESULT hr = session_.Begin(++sessions_, settings);
    if (FAILED(hr)) {
      return hr;
    }
  }
  scheduler_.Pause(sessions_, pin_.IsConnectedLocked());
  state_ = State_Paused;
  return S_OK;
}

HRESULT RendererFilter::Run(REFERENCE_TIME start) {
  return Guarded(E_OUTOFMEMORY, [&] {
    IMediaEventSink* sink = nullptr;
    bool reportComplete = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (state_ == State_Stopped) {
        const HRESULT hr = PauseLocked();
        if (FAILED(hr)) {
          return hr;
        }
      }
      // true when an end of stream came while paused; EC_COMPLETE is then sent once lock_ is let
      // go, to the sink read under it.
      reportComplete = scheduler_.Run(start);
      state_ = State_Running;
      sink = eventSink_;
    }
    if (reportComplete) {
      Notify(sink, EC_COMPLETE);
    }
    return S_OK;
  });
}

HRESULT RendererFilter::GetState(DWORD milliseconds, FILTER_STATE* state) {
  if (state == nullptr) {
    return E_POINTER;
  }
  // Answered by the scheduler, without lock_.
  return scheduler_.GetState(milliseconds, state);
}

HRESULT RendererFilter::SetSyncSource(IReferenceClock* clock) {
  scheduler_.SetClock(clock);
  return S_OK;
}

HRESULT RendererFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) {
    return E_POINTER;
  }
  *clock = scheduler_.Clock();
  return S_OK;
}

IMediaEventSink* RendererFilter::EventSink() {
  std::lock_guard<std::mutex> hold(lock_);
  return eventSink_;
}

void RendererFilter::ReportComplete() { Notify(EventSink(), EC_COMPLETE); }

void RendererFilter::ReportAbort(HRESULT failure) { Notify(EventSink(), EC_ERRORABORT, failure); }

void RendererFilter::ReportRecordingComplete() {
  Notify(EventSink(), EC_STANDIN_RECORDING_COMPLETE, static_cast<LONG_PTR>(session_.Statistics().BytesRecorded));
}

void RendererFilter::Notify(IMediaEventSink* sink, LONG code, LONG_PTR first) {
  if (sink == nullptr) {
    return;
  }
  const bool named = code == EC_COMPLETE || code == EC_STANDIN_RECORDING_COMPLETE;
  // Only these two codes carry the filter as their second parameter.
  const LONG_PTR source = named ? reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)) : 0;
  sink->Notify(code, first, source);
}

// --- Pins and graph ---

HRESULT RendererFilter::EnumPins(IEnumPins** pins) { return RendererPinEnumerator::Create(this, 0, pins); }

HRESULT RendererFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) {
    return E_POINTER;
  }
  // The whole id must match the pin's name, unit for unit.
  if (std::u16string_view(id) != std::u16string_view(traits_.pinName)) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  *pin = &pin_;
  pin_.AddRef();
  return S_OK;
}

HRESULT RendererFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Copies the whole array, terminating zeros included; pGraph gets its own reference, as
  // IBaseFilter asks.
  std::copy(std::begin(name_), std::end(name_), info->achName);
  info->pGraph = graph_;
  if (graph_ != nullptr) {
    graph_->AddRef();
  }
  return S_OK;
}

HRESULT RendererFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // The sink is the graph itself: kept uncounted, as the graph is.
  IMediaEventSink* sink = nullptr;
  // QueryInterface added a reference, which is given up at once: counting it would hold the graph,
  // which holds this filter.
  if (graph != nullptr && SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
      sink != nullptr) {
    sink->Release();
  } else {
    sink = nullptr;
  }
  std::lock_guard<std::mutex> hold(lock_);
  graph_ = graph;
  eventSink_ = sink;
  // Cleared first, so leaving the graph leaves no name. At most MAX_FILTER_NAME - 1 units are
  // copied, so a terminator always remains.
  std::fill(std::begin(name_), std::end(name_), 0);
  if (graph != nullptr && name != nullptr) {
    const std::u16string_view given(name);
    std::copy_n(given.begin(), std::min<std::size_t>(given.size(), MAX_FILTER_NAME - 1), name_);
  }
  return S_OK;
}

HRESULT RendererFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// --- Recording ---

HRESULT RendererFilter::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
  if (name == nullptr) {
    return E_POINTER;
  }
  return Guarded(E_OUTOFMEMORY, [&] {
    std::u16string given(name);
    // A refused name leaves both fileName_ and filePath_ untouched; an empty name passes and ends
    // recording.
    if (!HasOnlyPairedSurrogates(given)) {
      return HRESULT_FROM_WIN32(kErrorInvalidName);
    }
    std::string path = ToUtf8(given);
    std::lock_guard<std::mutex> hold(lock_);
    // The swaps put the old strings into the locals. Those are destroyed after hold, so they are
    // freed with lock_ already let go.
    fileName_.swap(given);
    filePath_.swap(path);
    return S_OK;
  });
}

HRESULT RendererFilter::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* type) {
  if (name == nullptr) {
    return E_POINTER;
  }
  *name = nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  if (fileName_.empty()) {
    if (type != nullptr) {
      *type = AM_MEDIA_TYPE{};
    }
    return E_FAIL;
  }
  // One extra unit for the terminator; the caller frees the copy with CoTaskMemFree.
  auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((fileName_.size() + 1) * sizeof(OLECHAR)));
  if (copy == nullptr) {
    return E_OUTOFMEMORY;
  }
  std::copy(fileName_.begin(), fileName_.end(), copy);
  copy[fileName_.size()] = 0;
  if (type != nullptr && FAILED(pin_.CopyConnectionTypeLocked(type))) {
    // If the type cannot be copied, the name is freed too and *name stays null.
    CoTaskMemFree(copy);
    return E_OUTOFMEMORY;
  }
  *name = copy;
  return S_OK;
}

// --- The runtime's own interface ---

HRESULT RendererFilter::SetRecordingLength(REFERENCE_TIME length) {
  if (!traits_.audio) {
    return E_NOTIMPL;
  }
  if (length < 0) {
    return E_INVALIDARG;
  }
  std::lock_guard<std::mutex> hold(lock_);
  recordingLength_ = length;
  return S_OK;
}

HRESULT RendererFilter::SetSoundOutput(BOOL enabled) {
  if (!traits_.audio) {
    return E_NOTIMPL;
  }
  std::lock_guard<std::mutex> hold(lock_);
  // Any nonzero BOOL turns sound on.
  soundOutput_ = enabled != FALSE;
  return S_OK;
}

HRESULT RendererFilter::GetStatistics(StandinRenderStatistics* statistics) {
  if (statistics == nullptr) {
    return E_POINTER;
  }
  *statistics = session_.Statistics();
  return S_OK;
}

}  // namespace standin
