/*
 * Implements the renderer's one input pin. It takes a connection only while the filter is stopped,
 * and keeps the peer, the media type and the allocators under the filter's lock_. Streaming calls
 * go to the SampleScheduler and RenderingSession that the filter owns. Receive reads what a sample
 * holds, waits in the scheduler for its turn, hands the bytes to the session and turns the
 * session's news into filter events. The pin has no reference count of its own; references it
 * gives up while holding lock_ are released only after that lock is let go.
 */
#include "renderers/renderer_input_pin.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "media_samples/memory_allocator.h"
#include "renderers/empty_type_enumerator.h"
#include "renderers/pcm_format.h"
#include "renderers/renderer_filter.h"

namespace standin {

namespace {

// A reference given up when the holder goes: the pin lets go of peers and
// allocators only after it has let go of the filter's lock.
struct Released {
  IUnknown* object;
  ~Released() {
    if (object != nullptr) {
      object->Release();
    }
  }
};

}  // namespace

RendererInputPin::RendererInputPin(RendererFilter* filter, const RendererTraits& traits, SampleScheduler* scheduler,
                                   RenderingSession* session) noexcept
    : filter_(filter), traits_(traits), scheduler_(scheduler), session_(session) {}

// Gives up whatever Disconnect has not already released: the peer, the notified allocator and the
// pin's own allocator.
RendererInputPin::~RendererInputPin() {
  for (IUnknown* held :
       {static_cast<IUnknown*>(peer_), static_cast<IUnknown*>(notified_), static_cast<IUnknown*>(own_)}) {
    if (held != nullptr) {
      held->Release();
    }
  }
}

HRESULT RendererInputPin::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  if (iid == IID_IUnknown || iid == IID_IPin) {
    *out = static_cast<IPin*>(this);
  } else if (iid == IID_IMemInputPin) {
    *out = static_cast<IMemInputPin*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// Forwards to the filter's count, so the pin lives exactly as long as the filter.
ULONG RendererInputPin::AddRef() { return filter_->AddRef(); }

ULONG RendererInputPin::Release() { return filter_->Release(); }

bool RendererInputPin::Accepts(const AM_MEDIA_TYPE& type) const {
  // The null renderer takes any well-formed type; the audio renderers also require IsPlayablePcm.
  return IsWellFormedType(type) && (!traits_.audio || IsPlayablePcm(type));
}

// Being an input pin, it is connected only through the output pin calling ReceiveConnection.
HRESULT RendererInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT RendererInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) {
    return E_POINTER;
  }
  // A second connection is refused before the state is looked at.
  const auto refusal = [&]() -> HRESULT {
    if (peer_ != nullptr) {
      return VFW_E_ALREADY_CONNECTED;
    }
    return filter_->IsStoppedLocked() ? S_OK : VFW_E_NOT_STOPPED;
  };
  {
    std::lock_guard<std::mutex> hold(filter_->Lock());
    const HRESULT hr = refusal();
    if (FAILED(hr)) {
      return hr;
    }
  }
  // The peer is asked without the lock.
  PIN_DIRECTION direction = PINDIR_INPUT;
  // The direction and the type are checked with lock_ not held.
  if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  if (!Accepts(*type)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  std::lock_guard<std::mutex> hold(filter_->Lock());
  HRESULT hr = refusal();  // again: another caller may have come first
  if (SUCCEEDED(hr)) {
    // If the copy fails, nothing is kept; the peer gets its reference only after the type is
    // stored.
    hr = type_.Assign(*type);
  }
  if (FAILED(hr)) {
    return hr;
  }
  connector->AddRef();
  peer_ = connector;
  connected_ = true;
  return S_OK;
}

HRESULT RendererInputPin::Disconnect() {
  // Declared before the lock guard, these are destroyed after it, so the released references are
  // let go with lock_ no longer held.
  Released peer{nullptr}, notified{nullptr}, own{nullptr};
  std::lock_guard<std::mutex> hold(filter_->Lock());
  if (peer_ == nullptr) {
    // Not connected gives S_FALSE in any state; a connected pin must be stopped to disconnect.
    return S_FALSE;
  }
  if (!filter_->IsStoppedLocked()) {
    return VFW_E_NOT_STOPPED;
  }
  peer.object = std::exchange(peer_, nullptr);
  notified.object = std::exchange(notified_, nullptr);
  own.object = std::exchange(own_, nullptr);
  type_.Clear();
  connected_ = false;
  return S_OK;
}

HRESULT RendererInputPin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::mutex> hold(filter_->Lock());
  *pin = peer_;
  if (peer_ == nullptr) {
    return VFW_E_NOT_CONNECTED;
  }
  peer_->AddRef();
  return S_OK;
}

HRESULT RendererInputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) {
    return E_POINTER;
  }
  std::lock_guard<std::mutex> hold(filter_->Lock());
  if (peer_ == nullptr) {
    *type = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  return type_.CopyTo(type);
}

HRESULT RendererInputPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) {
    return E_POINTER;
  }
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = PINDIR_INPUT;
  const std::u16string_view name(traits_.pinName);
  // Truncated to MAX_PIN_NAME - 1 units, so the terminator always fits.
  const std::size_t units = std::min<std::size_t>(name.size(), MAX_PIN_NAME - 1);
  std::copy_n(name.begin(), units, info->achName);
  info->achName[units] = 0;
  return S_OK;
}

HRESULT RendererInputPin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) {
    return E_POINTER;
  }
  *direction = PINDIR_INPUT;
  return S_OK;
}

HRESULT RendererInputPin::QueryId(LPWSTR* id) {
  if (id == nullptr) {
    return E_POINTER;
  }
  const std::u16string_view name(traits_.pinName);
  *id = static_cast<LPWSTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
  if (*id == nullptr) {
    return E_OUTOFMEMORY;
  }
  std::copy(name.begin(), name.end(), *id);
  (*id)[name.size()] = 0;
  return S_OK;
}

HRESULT RendererInputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) {
    return E_POINTER;
  }
  return Accepts(*type) ? S_OK : S_FALSE;
}

HRESULT RendererInputPin::EnumMediaTypes(IEnumMediaTypes** types) { return EmptyTypeEnumerator::Create(types); }

HRESULT RendererInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT RendererInputPin::EndOfStream() {
  bool reportNow = false;
  const HRESULT hr = scheduler_->EndOfStream(&reportNow);
  // Set by the scheduler when EC_COMPLETE should go out now; the filter takes lock_ only briefly
  // to send it.
  if (reportNow) {
    filter_->ReportComplete();
  }
  return hr;
}

HRESULT RendererInputPin::BeginFlush() {
  scheduler_->BeginFlush();
  return S_OK;
}

HRESULT RendererInputPin::EndFlush() {
  scheduler_->EndFlush();
  return S_OK;
}

HRESULT RendererInputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
  // Sample times are taken as they come: a segment changes nothing here.
  return S_OK;
}

HRESULT RendererInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator == nullptr) {
    return E_POINTER;
  }
  *allocator = nullptr;
  std::lock_guard<std::mutex> hold(filter_->Lock());
  if (own_ == nullptr) {
    // The pin's own allocator is made once, on first request, and kept until Disconnect; own_ is
    // reset on failure in case Create wrote to it.
    const HRESULT hr = MemoryAllocator::Create(nullptr, IID_IMemAllocator, reinterpret_cast<void**>(&own_));
    if (FAILED(hr)) {
      own_ = nullptr;
      return hr;
    }
  }
  own_->AddRef();
  *allocator = own_;
  return S_OK;
}

HRESULT RendererInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
  if (allocator == nullptr) {
    return E_POINTER;
  }
  // The reference is taken before locking, and the previous allocator, which this one replaces, is
  // released after unlocking; Stop later decommits the newest one.
  allocator->AddRef();
  Released previous{nullptr};
  std::lock_guard<std::mutex> hold(filter_->Lock());
  previous.object = std::exchange(notified_, allocator);
  return S_OK;
}

HRESULT RendererInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT RendererInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) {
    return E_POINTER;
  }
  if (!connected_) {
    return VFW_E_NOT_CONNECTED;
  }
  // What the sample says is read before any wait and without any lock.
  SampleTimes times;
  times.timed = SUCCEEDED(sample->GetTime(&times.start, &times.stop));
  BYTE* data = nullptr;
  const HRESULT pointed = sample->GetPointer(&data);
  if (FAILED(pointed)) {
    return pointed;
  }
  if (data == nullptr) {
    return E_POINTER;  // nothing to read: never handed to the recording or the sound
  }
  // Limits the length to what the buffer holds: an actual 5000 in a buffer of 4096 gives 4096, and
  // a negative value gives 0.
  const LONG length = std::clamp<LONG>(sample->GetActualDataLength(), 0, std::max<LONG>(sample->GetSize(), 0));

  RenderTurn turn;
  const HRESULT hr = scheduler_->AwaitTurn(times, &turn);
  // Any result other than S_OK, S_FALSE included, is returned without rendering.
  if (hr != S_OK) {
    return hr;
  }
  RenderNews news;
  const HRESULT rendered = session_->Render(turn.session,
                                            RenderedSample{data, static_cast<std::size_t>(length), times.timed,
                                                           times.start, times.stop, turn.late, turn.clocked},
                                            &news);
  // Both events are sent after Render has returned; the abort carries Render's result as its
  // failure.
  if (news.recordingCompleted) {
    filter_->ReportRecordingComplete();
  }
  if (news.newFailure) {
    filter_->ReportAbort(rendered);
  }
  return rendered;
}

HRESULT RendererInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr || processed == nullptr) {
    return E_POINTER;
  }
  *processed = 0;
  HRESULT hr = S_OK;
  // Stops at the first result other than S_OK, which is returned; processed counts only the
  // samples that gave S_OK. With three samples and S_FALSE on the second, processed is 1.
  for (LONG index = 0; index < count && hr == S_OK; ++index) {
    hr = Receive(samples[index]);
    *processed += hr == S_OK ? 1 : 0;
  }
  return hr;
}

// S_OK because Receive may wait in AwaitTurn.
HRESULT RendererInputPin::ReceiveCanBlock() { return S_OK; }

// Caller holds lock_. PcmFormatOf may be used because an audio pin connects only with types that
// IsPlayablePcm accepts.
bool RendererInputPin::ConnectionFormatLocked(WAVEFORMATEX* format) const {
  if (peer_ == nullptr || !traits_.audio) {
    return false;
  }
  *format = PcmFormatOf(type_.Type());
  return true;
}

// The reference is added here; the caller releases it, as Stop does after Decommit.
IMemAllocator* RendererInputPin::NotifiedAllocatorLocked() const {
  if (notified_ != nullptr) {
    notified_->AddRef();
  }
  return notified_;
}

}  // namespace standin
