/*
 * Implements a test renderer filter that a graph connects Vellora's output to, and that checks
 * every sample it receives. The sink owns one input pin, which shares the sink's reference count
 * and reaches its state through Sink. All of that state is guarded by Lock, which the pin, the
 * state methods and the host's query methods each take. ReceiveSample checks each sample's size,
 * times and sync flag. It then keeps the bytes, expects silence, or expects PatternFill's numbered
 * buffers, keeping only the first fault's text and counting the rest. Leaving Stopped resets the
 * run's counters, and an end of stream raises EC_COMPLETE once the sink is running.
 */
#include "tests/windows/recording_sink.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// PatternFill's buffers are numbered across all sinks and runs, so a run checks only that numbers
// follow one another, not where they start.
volatile LONG PatternCalls = 0;

// The lock held for one scope.
class Hold {
 public:
  // The section is entered on construction and left on destruction, so every early return in a
  // locked method releases Lock.
  explicit Hold(CRITICAL_SECTION& lock) : Lock(lock) { EnterCriticalSection(&Lock); }
  ~Hold() { LeaveCriticalSection(&Lock); }
  // Not copyable: a copy would leave the section twice.
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  CRITICAL_SECTION& Lock;
};

// Accepts only the exact stream format: 8000 Hz mono 16-bit PCM, 16000 bytes a second, 2 a block,
// a format block exactly the size of WAVEFORMATEX, and no extra bytes.
bool IsVelloraPcm(const AM_MEDIA_TYPE& type) {
  if (!IsEqualGUID(type.majortype, MEDIATYPE_Audio) || !IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM) ||
      !IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.cbFormat != sizeof(WAVEFORMATEX) ||
      type.pbFormat == nullptr) {
    return false;
  }
  WAVEFORMATEX format;
  std::memcpy(&format, type.pbFormat, sizeof(format));
  return format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels == 1 && format.nSamplesPerSec == 8000 &&
         format.nAvgBytesPerSec == 16000 && format.nBlockAlign == 2 && format.wBitsPerSample == 16 &&
         format.cbSize == 0;
}

// Fills a fixed name field of a platform record.
template <size_t Units>
void SetName(WCHAR (&field)[Units], const WCHAR* name) {
  // Truncates to Units - 1 so the terminator always fits. For example, with Units 8 a 10-character
  // name keeps 7 characters and a zero.
  const size_t length = wcslen(name) < Units - 1 ? wcslen(name) : Units - 1;
  std::memcpy(field, name, length * sizeof(WCHAR));
  field[length] = 0;
}

// Copies text and its terminator into CoTaskMemAlloc memory for the caller to free, as QueryId
// hands out. Answers null when allocation fails.
WCHAR* TaskText(const WCHAR* text) {
  const size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) {
    std::memcpy(copy, text, bytes);
  }
  return copy;
}

}  // namespace

// The sink's one pin; it lives and dies with the sink, whose count it uses.
class RecordingSink::InputPin final : public IPin, public IMemInputPin {
 public:
  // Holds a plain reference to its sink; the sink deletes the pin in its destructor.
  explicit InputPin(RecordingSink& sink) : Sink(sink) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    // IUnknown answers with the IPin face, so the pin has one identity pointer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
      *object = static_cast<IPin*>(this);
    } else if (IsEqualIID(iid, IID_IMemInputPin)) {
      *object = static_cast<IMemInputPin*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // Counts go to the sink, so a graph holding the pin keeps the whole filter alive.
  ULONG STDMETHODCALLTYPE AddRef() override { return Sink.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Sink.Release(); }

  // IPin
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
  // Checks run in order: pointers, already connected, not stopped, then the type.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    if (connector == nullptr || type == nullptr) {
      return E_POINTER;
    }
    Hold hold(Sink.Lock);
    if (Sink.Peer != nullptr) {
      return VFW_E_ALREADY_CONNECTED;
    }
    if (Sink.State != State_Stopped) {
      return VFW_E_NOT_STOPPED;
    }
    // Any PCM audio is taken; the host checks that it was Vellora's.
    if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio) || !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ||
        !IsEqualGUID(type->formattype, FORMAT_WaveFormatEx) || type->pbFormat == nullptr ||
        type->cbFormat > sizeof(Sink.Format)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The type is copied with pUnk cleared and pbFormat pointed at the sink's own Format buffer.
    // cbFormat was bounded by that buffer above, so the copy fits. Only the peer is kept from the
    // caller, with a reference of its own.
    Sink.Type = *type;
    Sink.Type.pUnk = nullptr;
    std::memcpy(Sink.Format, type->pbFormat, type->cbFormat);
    Sink.Type.pbFormat = Sink.Format;
    Sink.Peer = connector;
    Sink.Peer->AddRef();
    return S_OK;
  }
  // Works only while stopped and answers S_FALSE when not connected. It drops the allocator too,
  // since that belonged to this connection.
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    Hold hold(Sink.Lock);
    if (Sink.State != State_Stopped) {
      return VFW_E_NOT_STOPPED;
    }
    if (Sink.Peer == nullptr) {
      return S_FALSE;
    }
    Sink.Peer->Release();
    Sink.Peer = nullptr;
    if (Sink.Allocator != nullptr) {
      Sink.Allocator->Release();
      Sink.Allocator = nullptr;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    if (pin == nullptr) {
      return E_POINTER;
    }
    // When unconnected, *pin is set to the null Peer before VFW_E_NOT_CONNECTED comes back.
    Hold hold(Sink.Lock);
    *pin = Sink.Peer;
    if (*pin == nullptr) {
      return VFW_E_NOT_CONNECTED;
    }
    (*pin)->AddRef();
    return S_OK;
  }
  // The caller gets a copy whose pbFormat it owns. pUnk was cleared at connection, so no other
  // reference travels with it.
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) {
      return E_POINTER;
    }
    Hold hold(Sink.Lock);
    if (Sink.Peer == nullptr) {
      std::memset(type, 0, sizeof(*type));
      return VFW_E_NOT_CONNECTED;
    }
    *type = Sink.Type;
    type->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(Sink.Type.cbFormat));
    // On allocation failure cbFormat is zeroed to match the null pointer.
    if (type->pbFormat == nullptr) {
      type->cbFormat = 0;
      return E_OUTOFMEMORY;
    }
    std::memcpy(type->pbFormat, Sink.Format, Sink.Type.cbFormat);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    if (info == nullptr) {
      return E_POINTER;
    }
    // The filter in PIN_INFO carries a reference for the caller to release.
    info->pFilter = &Sink;
    Sink.AddRef();
    info->dir = PINDIR_INPUT;
    SetName(info->achName, L"Input");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) {
      return E_POINTER;
    }
    *direction = PINDIR_INPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
    if (id == nullptr) {
      return E_POINTER;
    }
    *id = TaskText(L"In");
    return *id != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override {
    // Stricter than ReceiveConnection: only Vellora's exact format is accepted here.
    return type != nullptr && IsVelloraPcm(*type) ? S_OK : S_FALSE;
  }
  // No types of its own to offer: the upstream pin proposes.
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  // While stopped the end is ignored, and while paused EC_COMPLETE waits for Run. While running it
  // is sent at once, after ReceiveEndOfStream has released the lock.
  HRESULT STDMETHODCALLTYPE EndOfStream() override {
    if (Sink.ReceiveEndOfStream()) {
      Sink.ReportComplete();
    }
    return S_OK;
  }
  // Flushes and segments are accepted and ignored.
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IMemInputPin
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override {
    if (allocator == nullptr) {
      return E_POINTER;
    }
    *allocator = nullptr;
    // The sink has no allocator of its own: the upstream pin must supply one through
    // NotifyAllocator.
    return VFW_E_NO_ALLOCATOR;
  }
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL) override {
    if (allocator == nullptr) {
      return E_POINTER;
    }
    Hold hold(Sink.Lock);
    // AddRef before Release keeps the count right when the same allocator is notified twice.
    allocator->AddRef();
    if (Sink.Allocator != nullptr) {
      Sink.Allocator->Release();
    }
    Sink.Allocator = allocator;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
    if (sample == nullptr) {
      return E_POINTER;
    }
    const HRESULT hr = Sink.ReceiveSample(sample);
    // A consumer takes a little time; the source must not depend on that.
    Sleep(2);
    return hr;
  }
  // Stops at the first sample not answered S_OK and returns that result, with *done counting the
  // samples taken before it. A count of 0 or less gives S_OK with done 0.
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* done) override {
    if (samples == nullptr || done == nullptr) {
      return E_POINTER;
    }
    *done = 0;
    for (LONG i = 0; i < count; ++i) {
      const HRESULT hr = Receive(samples[i]);
      if (hr != S_OK) {
        return hr;
      }
      ++*done;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

 private:
  RecordingSink& Sink;
};

// The pin is built here and deleted in the destructor.
RecordingSink::RecordingSink(Content content) : Expected(content), Pin(new InputPin(*this)) {
  InitializeCriticalSection(&Lock);
}

// Runs from the last Release, whether it came through the pin or the filter, and drops every
// reference the sink holds.
RecordingSink::~RecordingSink() {
  if (Peer != nullptr) {
    Peer->Release();
  }
  if (Allocator != nullptr) {
    Allocator->Release();
  }
  if (Clock != nullptr) {
    Clock->Release();
  }
  delete Pin;
  DeleteCriticalSection(&Lock);
}

IPin* RecordingSink::Input() { return Pin; }

// Each call fills the buffer with 0xA5, then writes its call number low byte first into the first
// four bytes. For example, call 258 gives 02 01 00 00.
void WINAPI RecordingSink::PatternFill(BYTE* buffer, LONG bytes) {
  const DWORD number = static_cast<DWORD>(InterlockedIncrement(&PatternCalls));
  std::memset(buffer, 0xA5, static_cast<size_t>(bytes));
  for (LONG i = 0; i < 4 && i < bytes; ++i) {
    buffer[i] = static_cast<BYTE>(number >> (8 * i));
  }
}

// False when not connected. ReceiveConnection takes any PCM, so the exact format is checked here.
bool RecordingSink::TypeIsVelloraPcm() {
  Hold hold(Lock);
  return Peer != nullptr && IsVelloraPcm(Type);
}

// The properties stay zero when no allocator has been notified.
ALLOCATOR_PROPERTIES RecordingSink::AllocatorProperties() {
  Hold hold(Lock);
  ALLOCATOR_PROPERTIES properties{};
  if (Allocator != nullptr) {
    Allocator->GetProperties(&properties);
  }
  return properties;
}

// The sample count of the last run Stop ended, not of the run in progress.
LONG RecordingSink::LastRunSamples() {
  Hold hold(Lock);
  return EndedRunSamples;
}

// Copies the first fault's text and answers how many faults there were, the first included.
LONG RecordingSink::Faults(char (&first)[256]) {
  Hold hold(Lock);
  std::memcpy(first, FirstFault, sizeof(first));
  return FaultCount;
}

std::vector<BYTE> RecordingSink::RecordedBytes() {
  Hold hold(Lock);
  return Payload;
}

// Ends of stream received in the current run; EnterState resets the count.
LONG RecordingSink::EndsOfStream() {
  Hold hold(Lock);
  return RunEnds;
}

// Answers true only when running, so the pin reports at once. When paused it marks completion due
// for Run and answers false.
bool RecordingSink::ReceiveEndOfStream() {
  Hold hold(Lock);
  if (State == State_Stopped) {
    return false;
  }
  ++RunEnds;
  CompletionDue = State != State_Running;
  return !CompletionDue;
}

// EC_COMPLETE to the graph; with no lock held, since the graph may be
// calling into the sink meanwhile under a lock of its own.
void RecordingSink::ReportComplete() {
  // The event sink is looked up under the lock because Graph may change; nothing is sent when no
  // graph has been joined.
  IMediaEventSink* events = nullptr;
  {
    Hold hold(Lock);
    if (Graph == nullptr || FAILED(Graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&events)))) {
      return;
    }
  }
  // The sender named in the event is the sink's IBaseFilter face.
  events->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  events->Release();
}

// Under Lock.
void RecordingSink::Fault(const char* format, ...) {
  // Counts every fault; only the first is formatted, truncated to fit FirstFault.
  if (FaultCount++ == 0) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(FirstFault, sizeof(FirstFault), format, arguments);
    va_end(arguments);
  }
}

HRESULT RecordingSink::ReceiveSample(IMediaSample* sample) {
  Hold hold(Lock);
  // Samples that arrive while stopped are refused and not counted.
  if (State == State_Stopped) {
    return VFW_E_WRONG_STATE;
  }
  const LONG index = RunSamples++;
  const LONG size = sample->GetSize();
  const LONG length = sample->GetActualDataLength();
  // Any sample after an end of stream in this run is a fault.
  if (RunEnds != 0) {
    Fault("sample %ld came after the end of stream", index);
  }
  // Recorded content may be any positive even length up to the buffer's size; other content must
  // fill exactly 720 bytes.
  if (Expected == Content::Recorded) {
    if (length <= 0 || length > size || length % 2 != 0) {
      Fault("sample %ld: size %ld, data length %ld (whole 16-bit values expected)", index, size, length);
    }
  } else if (size != 720 || length != 720) {
    Fault("sample %ld: size %ld, data length %ld (720 expected)", index, size, length);
  }
  REFERENCE_TIME start = -1;
  REFERENCE_TIME end = -1;
  const HRESULT timed = sample->GetTime(&start, &end);
  // Times must follow on from 0 at 625 units a byte. For example, 720 bytes span 450000 units,
  // which is 45 ms at 16000 bytes a second.
  if (timed != S_OK || start != NextStart || end - start != static_cast<REFERENCE_TIME>(length) * 625) {
    Fault("sample %ld: GetTime 0x%08lx, %lld..%lld (from %lld, %ld bytes long expected)", index,
          static_cast<unsigned long>(timed), start, end, NextStart, length);
  }
  // NextStart follows the end given even after a fault, so one bad time gives one fault, not one
  // per later sample.
  NextStart = end;
  if (sample->IsSyncPoint() != S_OK) {
    Fault("sample %ld is not a sync point", index);
  }
  BYTE* data = nullptr;
  // Fewer than 4 bytes cannot hold a pattern number; that fault ends the checks on the sample.
  if (FAILED(sample->GetPointer(&data)) || data == nullptr || length < 4) {
    Fault("sample %ld: no data", index);
    return S_OK;
  }
  if (Expected == Content::Recorded) {
    // Every byte of the run is kept for RecordedBytes.
    Payload.insert(Payload.end(), data, data + length);
    return S_OK;
  }
  if (Expected == Content::Silence) {
    // Only the first non-zero byte is reported.
    for (LONG i = 0; i < length; ++i) {
      if (data[i] != 0) {
        Fault("sample %ld: byte %ld is 0x%02x in silence", index, i, data[i]);
        break;
      }
    }
    return S_OK;
  }
  DWORD number = 0;
  // Read in the machine's byte order, which is little-endian on Windows, matching PatternFill's
  // low-byte-first number.
  std::memcpy(&number, data, 4);
  // Every buffer the callback fills within one run is delivered, in order.
  if (HaveNumber && number != NextNumber) {
    Fault("sample %ld: callback buffer %lu where %lu was next", index, static_cast<unsigned long>(number),
          static_cast<unsigned long>(NextNumber));
  }
  // The first sample of a run only sets the expectation, since PatternCalls keeps counting across
  // runs and sinks.
  HaveNumber = true;
  NextNumber = number + 1;
  for (LONG i = 4; i < length; ++i) {
    if (data[i] != 0xA5) {
      Fault("sample %ld: byte %ld is 0x%02x, not the callback's 0xa5", index, i, data[i]);
      break;
    }
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) {
    return E_POINTER;
  }
  // All four filter identities share the IBaseFilter pointer.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IMediaFilter) ||
      IsEqualIID(iid, IID_IBaseFilter)) {
    *object = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  if (IsEqualIID(iid, IID_IAMFilterMiscFlags)) {
    *object = static_cast<IAMFilterMiscFlags*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE RecordingSink::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&References)); }

ULONG STDMETHODCALLTYPE RecordingSink::Release() {
  const LONG left = InterlockedDecrement(&References);
  // The pin's Release reaches here too, so the last reference through either one deletes the sink
  // and its pin.
  if (left == 0) {
    delete this;
  }
  return static_cast<ULONG>(left);
}

// CLSID_NULL: the sink is not a registered class.
HRESULT STDMETHODCALLTYPE RecordingSink::GetClassID(CLSID* classId) {
  if (classId == nullptr) {
    return E_POINTER;
  }
  *classId = CLSID_NULL;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::Stop() {
  Hold hold(Lock);
  // Only a stop that ends a run saves its sample count; a second stop keeps that count. Any
  // completion still due is dropped.
  if (State != State_Stopped) {
    EndedRunSamples = RunSamples;
  }
  State = State_Stopped;
  CompletionDue = false;
  return S_OK;
}

// Leaving the stopped state starts a new streaming run: its samples start
// again from 0. An end of stream received while paused is reported on
// running. Call with Lock held.
bool RecordingSink::EnterState(FILTER_STATE state) {
  if (State == State_Stopped) {
    RunSamples = 0;
    NextStart = 0;
    HaveNumber = false;
    Payload.clear();
    RunEnds = 0;
    CompletionDue = false;
  }
  State = state;
  // For example, an end received while paused sets CompletionDue, and a second Pause keeps it. Run
  // then answers true once and clears it.
  const bool due = CompletionDue && state == State_Running;
  if (due) {
    CompletionDue = false;
  }
  return due;
}

HRESULT STDMETHODCALLTYPE RecordingSink::Pause() {
  Hold hold(Lock);
  EnterState(State_Paused);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::Run(REFERENCE_TIME) {
  bool due = false;
  {
    Hold hold(Lock);
    due = EnterState(State_Running);
  }
  // The report comes after the lock is left, as ReportComplete needs.
  if (due) {
    ReportComplete();
  }
  return S_OK;
}

// State changes here take no time, so the wait is ignored and the state answered at once.
HRESULT STDMETHODCALLTYPE RecordingSink::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) {
    return E_POINTER;
  }
  Hold hold(Lock);
  *state = State;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::SetSyncSource(IReferenceClock* clock) {
  Hold hold(Lock);
  // AddRef before Release handles setting the same clock twice; null clears the clock.
  if (clock != nullptr) {
    clock->AddRef();
  }
  if (Clock != nullptr) {
    Clock->Release();
  }
  Clock = clock;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) {
    return E_POINTER;
  }
  Hold hold(Lock);
  *clock = Clock;
  if (Clock != nullptr) {
    Clock->AddRef();
  }
  return S_OK;
}

namespace {

// Lists the sink's one pin.
class OnePinList final : public IEnumPins {
 public:
  // The list holds its own reference to the pin, and so to the sink, for as long as it lives.
  OnePinList(IPin* pin, ULONG position) : Pin(pin), Position(position) { Pin->AddRef(); }
  ~OnePinList() { Pin->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumPins)) {
      *object = static_cast<IEnumPins*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&References)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&References);
    if (left == 0) {
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
    // fetched may be null only when count is 1. Position is 0 before the pin and 1 after it, so
    // asking for 3 at the start gives one pin and S_FALSE.
    if (pins == nullptr || (count != 1 && fetched == nullptr)) {
      return E_POINTER;
    }
    ULONG given = 0;
    if (count > 0 && Position == 0) {
      pins[0] = Pin;
      Pin->AddRef();
      Position = 1;
      given = 1;
    }
    if (fetched != nullptr) {
      *fetched = given;
    }
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Past the end, Position stays 1 and the answer is S_FALSE. For example, from 0, Skip(1) is
    // S_OK and Skip(2) is S_FALSE.
    const ULONG left = 1 - Position;
    Position = count <= left ? Position + count : 1;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    Position = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** clone) override {
    if (clone == nullptr) {
      return E_POINTER;
    }
    *clone = new OnePinList(Pin, Position);
    return S_OK;
  }

 private:
  LONG References = 1;
  IPin* Pin;
  ULONG Position;
};

}  // namespace

HRESULT STDMETHODCALLTYPE RecordingSink::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) {
    return E_POINTER;
  }
  *pins = new OnePinList(Pin, 0);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) {
    return E_POINTER;
  }
  // Only "In", the id QueryId gives, finds the pin.
  if (wcscmp(id, L"In") != 0) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  *pin = Pin;
  Pin->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) {
    return E_POINTER;
  }
  Hold hold(Lock);
  SetName(info->achName, L"Recording Sink");
  info->pGraph = Graph;
  // The caller gets a reference to the graph here; JoinFilterGraph stores Graph without one.
  if (Graph != nullptr) {
    Graph->AddRef();
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::JoinFilterGraph(IFilterGraph* graph, LPCWSTR) {
  Hold hold(Lock);
  // A null graph when leaving it makes ReportComplete send nothing.
  Graph = graph;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE RecordingSink::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// Marks the sink as a renderer to the graph manager.
ULONG STDMETHODCALLTYPE RecordingSink::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
