/*
 * Implements the source filter declared in test_source.h. The filter object owns a nested output
 * pin and hands out one-item enumerators for its pin and the pin's media type. The pin forwards
 * connection calls to the filter. Under one critical section the filter keeps its state, clock,
 * graph and name, plus the peer pin, that pin's memory input interface and the negotiated
 * allocator. Connect checks state and type, calls the receiver's ReceiveConnection, records the
 * peer and then negotiates the allocator in TakeAllocator. ChangeState commits or decommits that
 * allocator and logs each change. Deliver and EndOfStream copy the peer references out under the
 * lock and make their calls after releasing it.
 */
#include "test_source.h"

#include <cstring>

namespace conformance {

namespace {

// {9B3E7C52-1F04-4D8A-B6E1-52C7A90D3F18}: this program's own, registered nowhere.
constexpr CLSID kTestSourceClass = {0x9B3E7C52, 0x1F04, 0x4D8A, {0xB6, 0xE1, 0x52, 0xC7, 0xA9, 0x0D, 0x3F, 0x18}};

// The format's parameters; kSampleBytes works out to 8000 * 2 * 1000000 / 10000000 = 1600 bytes,
// which is 800 two-byte samples filling one 100 ms sample.
constexpr DWORD kRate = 8000;
constexpr WORD kBlockAlign = 2;  // mono, 16-bit
constexpr LONG kSampleBytes = static_cast<LONG>(kRate * kBlockAlign * kSampleDuration / 10000000);
constexpr LONG kBufferCount = 4;

// The fields are tag, 1 channel, 8000 Hz, 16000 bytes per second, block align 2, 16 bits and
// cbSize 0. It is not const because PcmType's pbFormat, a BYTE*, points at it.
WAVEFORMATEX pcmFormat = {WAVE_FORMAT_PCM, 1, kRate, kRate * kBlockAlign, kBlockAlign, 16, 0};

// sizeof(kPinName) includes the terminator, which QueryId relies on when it copies the whole
// array.
const WCHAR kPinName[] = OLESTR("Out");

// Exact match: the loop stops at the first difference or at a's terminator, and the final compare
// fails unless both ended together. "Ou" against "Out" ends comparing 0 with 't', which is false.
bool SameText(const WCHAR* a, const WCHAR* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// A caller-owned copy of `text`, cut to fit `units` with its terminator.
void CopyText(WCHAR* to, const WCHAR* text, size_t units) {
  // At most units - 1 characters are copied, so the terminator always fits; with units 4, "Output"
  // becomes "Out".
  size_t length = 0;
  for (; text[length] != 0 && length + 1 < units; ++length) {
    to[length] = text[length];
  }
  to[length] = 0;
}

// The pin's type in task memory, as a receiver of IEnumMediaTypes frees it.
AM_MEDIA_TYPE* NewPcmType() {
  // The format block needs its own task-memory allocation, because PcmType's pbFormat points at
  // the global pcmFormat, which a receiver must not free.
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  auto* format = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
  if (type == nullptr || format == nullptr) {
    CoTaskMemFree(type);
    CoTaskMemFree(format);
    return nullptr;
  }
  *type = PcmType();
  std::memcpy(format, &pcmFormat, sizeof(pcmFormat));
  type->pbFormat = format;
  return type;
}

// A type proposed to Connect fits when every part it names is the pin's.
bool Fits(const AM_MEDIA_TYPE& type) {
  // GUID_NULL in a part acts as a wildcard. The memcmp covers every WAVEFORMATEX field but the
  // trailing WORD cbSize, so a proposed format may carry any cbSize. A type naming only
  // MEDIATYPE_Audio fits; a wave format with 2 channels does not.
  const AM_MEDIA_TYPE& own = PcmType();
  return (type.majortype == GUID_NULL || type.majortype == own.majortype) &&
         (type.subtype == GUID_NULL || type.subtype == own.subtype) &&
         (type.formattype == GUID_NULL ||
          (type.formattype == own.formattype && type.cbFormat >= sizeof(WAVEFORMATEX) &&
           std::memcmp(type.pbFormat, &pcmFormat, sizeof(WAVEFORMATEX) - sizeof(WORD)) == 0));
}

// Scoped hold on a critical section: it enters on construction and leaves on destruction, so each
// early return below still unlocks.
class Lock {
 public:
  explicit Lock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~Lock() { LeaveCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

// An enumerator over one item (the filter's pin, the pin's type). It holds
// a reference on the filter whose item it hands out.
template <typename Interface, typename Item>
class OneItemEnumerator final : public Interface {
 public:
  using Make = Item (*)(TestSource* filter);

  // The filter reference taken here is released when this enumerator's count reaches zero, so the
  // filter and its pin outlive any enumerator of them.
  OneItemEnumerator(REFIID iid, TestSource* filter, Make make, bool done)
      : iid_(iid), filter_(filter), make_(make), done_(done) {
    filter_->AddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    // The same pointer answers IUnknown and the enumerator interface this instance was made for.
    if (iid == IID_IUnknown || iid == iid_) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
      filter_->Release();
      delete this;
    }
    return left;
  }

  // One item at most: the first call with count > 0 makes it through make_ and marks done_. Later
  // calls give 0. The result is S_OK only when count items were given, so count 0 gives S_OK and
  // count 2 gives 1 item with S_FALSE. fetched may be null only for count 1 or 0.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
    if (items == nullptr || (count > 1 && fetched == nullptr)) {
      return E_POINTER;
    }
    ULONG given = 0;
    if (count > 0 && !done_) {
      items[0] = make_(filter_);
      if (items[0] == nullptr) {
        return E_OUTOFMEMORY;
      }
      done_ = true;
      given = 1;
    }
    if (fetched != nullptr) {
      *fetched = given;
    }
    return given == count ? S_OK : S_FALSE;
  }
  // Skipping consumes the single item whatever the count, but reports S_OK only when exactly that
  // one item was there to skip.
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    if (count == 0) {
      return S_OK;
    }
    const bool had = !done_;
    done_ = true;
    return had && count == 1 ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    done_ = false;
    return S_OK;
  }
  // The clone starts at the same position, since done_ is copied; its constructor takes its own
  // filter reference.
  HRESULT STDMETHODCALLTYPE Clone(Interface** copy) override {
    if (copy == nullptr) {
      return E_POINTER;
    }
    *copy = new OneItemEnumerator(iid_, filter_, make_, done_);
    return S_OK;
  }

 private:
  ~OneItemEnumerator() = default;

  // Held by reference, so the IID passed in must outlive the enumerator; both callers pass the
  // global IID_IEnumMediaTypes or IID_IEnumPins.
  const IID& iid_;
  TestSource* filter_;
  Make make_;
  bool done_;
  LONG references_ = 1;
};

}  // namespace

// The initializer fills majortype, subtype, fixed-size samples, no temporal compression, a sample
// size of one 2-byte block, formattype, no pUnk, cbFormat and pbFormat in that order.
const AM_MEDIA_TYPE& PcmType() {
  static const AM_MEDIA_TYPE type = {MEDIATYPE_Audio,     MEDIASUBTYPE_PCM, TRUE,
                                     FALSE,               kBlockAlign,      FORMAT_WaveFormatEx,
                                     nullptr,             sizeof(pcmFormat), reinterpret_cast<BYTE*>(&pcmFormat)};
  return type;
}

// The output pin: its references are its filter's, and its calls go to the
// filter, which keeps the connection.
class TestSource::Pin final : public IPin {
 public:
  // The pin has no reference count of its own: AddRef and Release go to the filter, and the
  // filter's destructor deletes the pin.
  explicit Pin(TestSource* filter) : filter_(filter) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) {
      return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IPin) {
      *out = static_cast<IPin*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return filter_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return filter_->Release(); }

  HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override {
    return filter_->Connect(receiver, type);
  }
  // An output pin takes no connection.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override {
    return E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return filter_->Disconnect(); }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    if (pin == nullptr) {
      return E_POINTER;
    }
    // The peer is read under the lock, and its AddRef is made under it too, so a concurrent
    // Disconnect cannot release it in between.
    Lock hold(filter_->lock_);
    *pin = filter_->peer_.get();
    if (*pin == nullptr) {
      return VFW_E_NOT_CONNECTED;
    }
    (*pin)->AddRef();
    return S_OK;
  }
  // *type is cleared first, so a caller on an unconnected pin gets an empty type. When connected,
  // the outer task-memory block is freed after the copy, while its format block passes to the
  // caller to free.
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override {
    if (type == nullptr) {
      return E_POINTER;
    }
    Lock hold(filter_->lock_);
    *type = {};
    if (filter_->peer_.get() == nullptr) {
      return VFW_E_NOT_CONNECTED;
    }
    AM_MEDIA_TYPE* copy = NewPcmType();
    if (copy == nullptr) {
      return E_OUTOFMEMORY;
    }
    *type = *copy;
    CoTaskMemFree(copy);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    if (info == nullptr) {
      return E_POINTER;
    }
    // PIN_INFO hands out a counted reference to the filter, which the caller releases.
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = PINDIR_OUTPUT;
    CopyText(info->achName, kPinName, MAX_PIN_NAME);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    if (direction == nullptr) {
      return E_POINTER;
    }
    *direction = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override {
    if (id == nullptr) {
      return E_POINTER;
    }
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kPinName)));
    if (*id == nullptr) {
      return E_OUTOFMEMORY;
    }
    std::memcpy(*id, kPinName, sizeof(kPinName));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override {
    if (type == nullptr) {
      return E_POINTER;
    }
    return Fits(*type) ? S_OK : S_FALSE;
  }
  // Each Next on this enumerator builds a fresh task-memory type through NewPcmType, so every type
  // handed out is the receiver's to free.
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override {
    if (types == nullptr) {
      return E_POINTER;
    }
    *types = new OneItemEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*>(
        IID_IEnumMediaTypes, filter_, [](TestSource*) { return NewPcmType(); }, false);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  // Stream events go downstream, never into an output pin.
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
  // Accepted and ignored.
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  TestSource* filter_;
};

TestSource* TestSource::Create() { return new TestSource(); }

// The pin is created in the initializer list, before the critical section is initialized, and its
// constructor only stores the pointer.
TestSource::TestSource() : pin_(new Pin(this)) { InitializeCriticalSection(&lock_); }

// Disconnect runs first, while the lock still exists, to drop the peer, input pin and allocator
// references.
TestSource::~TestSource() {
  Disconnect();
  delete pin_;
  DeleteCriticalSection(&lock_);
}

HRESULT TestSource::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves all
  // four interfaces.
  if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
    *out = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG TestSource::AddRef() { return InterlockedIncrement(&references_); }

// The filter is deleted when the last reference goes, including references counted through the
// pin.
ULONG TestSource::Release() {
  const LONG left = InterlockedDecrement(&references_);
  if (left == 0) {
    delete this;
  }
  return left;
}

HRESULT TestSource::GetClassID(CLSID* classId) {
  if (classId == nullptr) {
    return E_POINTER;
  }
  *classId = kTestSourceClass;
  return S_OK;
}

HRESULT TestSource::Stop() { return ChangeState(State_Stopped, 0); }
HRESULT TestSource::Pause() { return ChangeState(State_Paused, 0); }
HRESULT TestSource::Run(REFERENCE_TIME start) { return ChangeState(State_Running, start); }

// The downstream state is read before this filter's own state changes, so the log shows where the
// downstream filter stood when the call arrived. The clock and allocator are copied out under the
// lock and used after it is released.
HRESULT TestSource::ChangeState(FILTER_STATE to, REFERENCE_TIME start) {
  StateChange change;
  change.to = to;
  change.start = start;
  RecordDownstreamState(change);
  Held<IReferenceClock> clock;
  Held<IMemAllocator> allocator;
  FILTER_STATE from;
  {
    Lock hold(lock_);
    clock.Share(clock_.get());
    allocator.Share(allocator_.get());
    from = state_;
    state_ = to;
  }
  if (clock.get() != nullptr) {
    change.clocked = true;
    clock->GetTime(&change.clockTime);
  }
  // The allocator is committed while the filter is active, as an output
  // pin's allocator is, so that Deliver can take buffers.
  if (allocator.get() != nullptr) {
    // Commit happens only when leaving Stopped, and Decommit only on entering it. Going from
    // Paused to Running, or back, touches neither.
    if (from == State_Stopped && to != State_Stopped) {
      allocator->Commit();
    } else if (to == State_Stopped) {
      allocator->Decommit();
    }
  }
  // The lock is taken again just to append; the GetTime and Commit calls above ran without it.
  Lock hold(lock_);
  changes_.push_back(change);
  return S_OK;
}

// QueryPinInfo returns an AddRef'd filter, which is released after GetState. With no peer, or when
// QueryPinInfo fails, the change keeps its defaults, E_FAIL and State_Stopped.
void TestSource::RecordDownstreamState(StateChange& change) {
  Held<IPin> peer;
  {
    Lock hold(lock_);
    peer.Share(peer_.get());
  }
  PIN_INFO info{};
  if (peer.get() == nullptr || FAILED(peer->QueryPinInfo(&info)) || info.pFilter == nullptr) {
    return;
  }
  change.downstreamAnswer = info.pFilter->GetState(0, &change.downstreamState);
  info.pFilter->Release();
}

HRESULT TestSource::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) {
    return E_POINTER;
  }
  Lock hold(lock_);
  *state = state_;
  return S_OK;
}

HRESULT TestSource::SetSyncSource(IReferenceClock* clock) {
  Lock hold(lock_);
  clock_.Share(clock);
  return S_OK;
}

HRESULT TestSource::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) {
    return E_POINTER;
  }
  Lock hold(lock_);
  *clock = clock_.get();
  if (*clock != nullptr) {
    (*clock)->AddRef();
  }
  return S_OK;
}

// The item function AddRefs the pin, which counts on the filter, so each pin handed out by Next is
// the caller's to release.
HRESULT TestSource::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) {
    return E_POINTER;
  }
  *pins = new OneItemEnumerator<IEnumPins, IPin*>(
      IID_IEnumPins, this,
      [](TestSource* filter) {
        IPin* pin = filter->OutputPin();
        pin->AddRef();
        return pin;
      },
      false);
  return S_OK;
}

HRESULT TestSource::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) {
    return E_POINTER;
  }
  // Only the exact id "Out" finds the pin; any other id, the empty one included, answers
  // VFW_E_NOT_FOUND.
  if (!SameText(id, kPinName)) {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  *pin = pin_;
  pin_->AddRef();
  return S_OK;
}

HRESULT TestSource::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) {
    return E_POINTER;
  }
  Lock hold(lock_);
  // A name longer than MAX_FILTER_NAME - 1 characters is cut to fit.
  CopyText(info->achName, name_.c_str(), MAX_FILTER_NAME);
  info->pGraph = graph_;
  if (graph_ != nullptr) {
    graph_->AddRef();
  }
  return S_OK;
}

HRESULT TestSource::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  Lock hold(lock_);
  graph_ = graph;
  // A null name is stored as empty text; the graph pointer is stored without AddRef.
  name_ = name != nullptr ? WideText(name) : WideText();
  return S_OK;
}

HRESULT TestSource::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

IPin* TestSource::OutputPin() { return pin_; }

// The connected and stopped checks happen under the lock, but the lock is released before calling
// the receiver. A null type means any type; a non-null one must pass Fits.
HRESULT TestSource::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
  if (receiver == nullptr) {
    return E_POINTER;
  }
  {
    Lock hold(lock_);
    if (peer_.get() != nullptr) {
      return VFW_E_ALREADY_CONNECTED;
    }
    if (state_ != State_Stopped) {
      return VFW_E_NOT_STOPPED;
    }
  }
  if (type != nullptr && !Fits(*type)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  if (FAILED(receiver->QueryDirection(&direction)) || direction != PINDIR_INPUT) {
    return VFW_E_INVALID_DIRECTION;
  }
  // The pin's own full type is always offered, not the partial type the caller may have proposed.
  HRESULT result = receiver->ReceiveConnection(pin_, &PcmType());
  if (FAILED(result)) {
    return result;
  }
  {
    // The receiver may ask ConnectedTo as soon as it has taken the type.
    Lock hold(lock_);
    peer_.Share(receiver);
  }
  // If allocator negotiation fails, both sides are disconnected again, so a failed Connect leaves
  // no half-made connection.
  result = TakeAllocator(receiver);
  if (FAILED(result)) {
    receiver->Disconnect();
    Disconnect();
  }
  return result;
}

// The allocator comes from the input pin, or a runtime memory allocator is created when
// GetAllocator fails. Its properties are set, and the input pin is told through NotifyAllocator,
// with FALSE meaning samples are not read-only. The fields are stored only after every step
// succeeds.
HRESULT TestSource::TakeAllocator(IPin* receiver) {
  Held<IMemInputPin> input;
  HRESULT result = receiver->QueryInterface(IID_IMemInputPin, input.outVoid());
  if (FAILED(result)) {
    return result;
  }
  // The input pin need not have an allocator of its own; then the output
  // pin brings one, as the platform's protocol has it.
  Held<IMemAllocator> allocator;
  const HRESULT offered = input->GetAllocator(allocator.out());
  if (FAILED(offered)) {
    result = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              allocator.outVoid());
    if (FAILED(result)) {
      return result;
    }
  }
  // The request is 4 buffers of 1600 bytes, alignment 1 and no prefix; what the allocator grants
  // is not checked.
  ALLOCATOR_PROPERTIES wanted = {kBufferCount, kSampleBytes, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  result = allocator->SetProperties(&wanted, &granted);
  if (SUCCEEDED(result)) {
    result = input->NotifyAllocator(allocator.get(), FALSE);
  }
  if (FAILED(result)) {
    return result;
  }
  Lock hold(lock_);
  peerInput_.TakeFrom(input);
  allocator_.TakeFrom(allocator);
  // GetAllocator's own answer is kept, so a check can tell whether the pin offered an allocator or
  // the runtime one was used.
  allocatorOffered_ = offered;
  return S_OK;
}

// An unconnected pin answers S_FALSE. While the filter is paused or running the connection is
// kept, and VFW_E_NOT_STOPPED is returned.
HRESULT TestSource::Disconnect() {
  Lock hold(lock_);
  if (peer_.get() == nullptr) {
    return S_FALSE;
  }
  if (state_ != State_Stopped) {
    return VFW_E_NOT_STOPPED;
  }
  peer_.Reset();
  peerInput_.Reset();
  allocator_.Reset();
  return S_OK;
}

HRESULT TestSource::Deliver(REFERENCE_TIME start) {
  Held<IMemInputPin> input;
  Held<IMemAllocator> allocator;
  {
    Lock hold(lock_);
    input.Share(peerInput_.get());
    allocator.Share(allocator_.get());
  }
  if (input.get() == nullptr || allocator.get() == nullptr) {
    return VFW_E_NOT_CONNECTED;
  }
  Held<IMediaSample> sample;
  // Flags 0 let GetBuffer wait until one of the buffers is free, and it fails while the allocator
  // is decommitted, which is the case while the filter is stopped.
  HRESULT result = allocator->GetBuffer(sample.out(), nullptr, nullptr, 0);
  if (FAILED(result)) {
    return result;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  // The data is cut to the buffer's size if the allocator granted less than 1600 bytes.
  const LONG bytes = sample->GetSize() < kSampleBytes ? sample->GetSize() : kSampleBytes;
  std::memset(data, 0, bytes);  // silence
  sample->SetActualDataLength(bytes);
  // A sample stamped at start 0 covers [0, 1000000), which is 100 ms in 100 ns units.
  REFERENCE_TIME stop = start + kSampleDuration;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  return input->Receive(sample.get());
}

HRESULT TestSource::EndOfStream() {
  Held<IPin> peer;
  {
    Lock hold(lock_);
    peer.Share(peer_.get());
  }
  // The peer's EndOfStream runs after the lock is released, since it may block or call back into
  // this filter.
  return peer.get() == nullptr ? VFW_E_NOT_CONNECTED : peer->EndOfStream();
}

IFilterGraph* TestSource::JoinedGraph() {
  Lock hold(lock_);
  return graph_;
}

WideText TestSource::JoinedName() {
  Lock hold(lock_);
  return name_;
}

HRESULT TestSource::AllocatorOffered() {
  Lock hold(lock_);
  return allocatorOffered_;
}

// A copy is returned, so the caller can read it while state changes keep being appended.
std::vector<StateChange> TestSource::StateChanges() {
  Lock hold(lock_);
  return changes_;
}

void TestSource::ForgetStateChanges() {
  Lock hold(lock_);
  changes_.clear();
}

}  // namespace conformance
