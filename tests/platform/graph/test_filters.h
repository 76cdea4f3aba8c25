// Small filters for the graph manager's tests: a TestFilter with TestPins,
// living on the test's stack and counting the references others hold on
// them (CountedFake), so a test can see that the graph gave back all it took.
// A filter writes its calls ("Sink.Pause") into a CallLog that the test
// shares between its filters.
//
// An output pin offers one type (its `offered`); an input pin takes a type
// whose major type is its `major`. A connected pin holds a reference on its
// peer, as pins do. Output pins build the type they offer in task memory, so
// an allocation failure reaches Connect.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/type_record.h"
#include "platform.h"
#include "tests/support/counted_fake.h"
#include "tests/support/type_description.h"

class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }
  // The calls so far, and the log emptied.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(calls_, {});
  }

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
};

inline const TypeDescription kPcmType = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                                         {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 0, 0}};

class TestPin : public CountedFake<IPin> {
 public:
  TestPin(IBaseFilter* owner, PIN_DIRECTION direction) : CountedFake(IID_IPin), owner_(owner), direction_(direction) {}

  TypeDescription offered = kPcmType;  // output pins
  GUID major = MEDIATYPE_Audio;        // input pins
  IPin* Peer() const { return peer_; }

  HRESULT STDMETHODCALLTYPE Connect(IPin* receiver, const AM_MEDIA_TYPE* given) override {
    if (peer_ != nullptr) {
      return VFW_E_ALREADY_CONNECTED;
    }
    AM_MEDIA_TYPE type{};
    if (given != nullptr) {
      type = *given;  // borrowed: not released here
    } else if (!FillRecord(type, offered)) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = receiver->ReceiveConnection(this, &type);
    if (given == nullptr) {
      ReleaseTypeRecord(type);
    }
    if (SUCCEEDED(hr)) {
      Attach(receiver);
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
    if (peer_ != nullptr) {
      return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsEqualGUID(type->majortype, major)) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    Attach(connector);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override {
    if (peer_ == nullptr) {
      return S_FALSE;
    }
    peer_->Release();
    peer_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
    *pin = peer_;
    if (peer_ == nullptr) {
      return VFW_E_NOT_CONNECTED;
    }
    peer_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override {
    *info = {};
    info->pFilter = owner_;
    owner_->AddRef();
    info->dir = direction_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override {
    *direction = direction_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

 private:
  void Attach(IPin* peer) {
    peer->AddRef();
    peer_ = peer;
  }

  IBaseFilter* const owner_;
  const PIN_DIRECTION direction_;
  IPin* peer_ = nullptr;
};

// Lists a filter's pins; frees itself, holding a reference on each pin.
class TestPinList : public IEnumPins {
 public:
  explicit TestPinList(std::vector<IPin*> pins) : pins_(std::move(pins)) {
    for (IPin* pin : pins_) {
      pin->AddRef();
    }
  }
  virtual ~TestPinList() {
    for (IPin* pin : pins_) {
      pin->Release();
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
    ULONG handed = 0;
    for (; handed < count && position_ < pins_.size(); ++handed, ++position_) {
      pins[handed] = pins_[position_];
      pins[handed]->AddRef();
    }
    if (fetched != nullptr) {
      *fetched = handed;
    }
    return handed == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins**) override { return E_NOTIMPL; }

 private:
  std::vector<IPin*> pins_;
  std::size_t position_ = 0;
  ULONG references_ = 1;
};

class TestFilter : public CountedFake<IBaseFilter> {
 public:
  TestFilter(std::string name, CallLog* log) : CountedFake(IID_IBaseFilter), name_(std::move(name)), log_(log) {}
  ~TestFilter() override {
    if (clock_ != nullptr) {
      clock_->Release();
    }
  }

  TestPin& AddPin(PIN_DIRECTION direction) {
    pins_.push_back(std::make_unique<TestPin>(this, direction));
    return *pins_.back();
  }
  TestPin& Pin(std::size_t at) { return *pins_.at(at); }
  std::size_t PinCount() const { return pins_.size(); }

  // --- What it answers ---
  HRESULT stateResult = S_OK;  // Stop, Pause and Run
  HRESULT getStateResult = S_OK;
  HRESULT joinResult = S_OK;
  // Answered to QueryInterface(IID_IReferenceClock) when set.
  IReferenceClock* ownClock = nullptr;

  // --- What it saw ---
  std::atomic<FILTER_STATE> state{State_Stopped};  // GetState reads it from any thread
  REFERENCE_TIME runStart = -1;
  IFilterGraph* graph = nullptr;  // uncounted, as filters hold it
  std::u16string joinedName;
  IReferenceClock* Clock() const { return clock_; }

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override {
    log_->Add(name_ + ".Stop");
    state = State_Stopped;
    return stateResult;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    log_->Add(name_ + ".Pause");
    state = State_Paused;
    return stateResult;
  }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override {
    log_->Add(name_ + ".Run");
    state = State_Running;
    runStart = start;
    return stateResult;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* answer) override {
    *answer = state;
    return getStateResult;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override {
    if (clock != nullptr) {
      clock->AddRef();
    }
    if (clock_ != nullptr) {
      clock_->Release();
    }
    clock_ = clock;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** list) override {
    std::vector<IPin*> pins;
    for (const auto& pin : pins_) {
      pins.push_back(pin.get());
    }
    *list = new TestPinList(std::move(pins));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
    *info = {};
    joinedName.copy(info->achName, MAX_FILTER_NAME - 1);
    info->pGraph = graph;
    if (graph != nullptr) {
      graph->AddRef();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* joined, LPCWSTR name) override {
    log_->Add(name_ + (joined != nullptr ? ".Join" : ".Leave"));
    if (FAILED(joinResult)) {
      return joinResult;
    }
    graph = joined;
    joinedName = name != nullptr ? name : u"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

 protected:
  HRESULT QueryOther(REFIID iid, void** out) override {
    if (ownClock != nullptr && IsEqualGUID(iid, IID_IReferenceClock)) {
      ownClock->AddRef();
      *out = ownClock;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  CallLog* Log() const { return log_; }
  const std::string& Name() const { return name_; }

 private:
  const std::string name_;
  CallLog* const log_;
  std::vector<std::unique_ptr<TestPin>> pins_;
  IReferenceClock* clock_ = nullptr;
};

// A source whose own thread runs Round() again and again from Pause (out of
// the stopped state) until Stop, which waits for it, as a push source's
// worker does. It keeps the graph's event sink uncounted, as filters do: a
// counted one would let the application's last Release leave the graph to
// the worker. A derived class ends the worker in its own destructor
// (EndWorker), before its members go.
class WorkerSource : public TestFilter {
 public:
  using TestFilter::TestFilter;

  HRESULT STDMETHODCALLTYPE Pause() override {
    if (!worker_) {
      ending_ = false;
      worker_ = std::make_unique<std::thread>([this] {
        while (!ending_) {
          Round();
        }
      });
    }
    return TestFilter::Pause();
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    EndWorker();
    return TestFilter::Stop();
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* joined, LPCWSTR name) override {
    sink_ = nullptr;
    if (joined != nullptr && SUCCEEDED(joined->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink_)))) {
      sink_->Release();
    }
    return TestFilter::JoinFilterGraph(joined, name);
  }

 protected:
  // One unit of the worker's work. `graph` and `sink_` are set before the
  // worker starts and cleared only after it has ended.
  virtual void Round() = 0;
  void EndWorker() {
    if (worker_) {
      ending_ = true;
      worker_->join();
      worker_.reset();
    }
  }

  IMediaEventSink* sink_ = nullptr;

 private:
  std::unique_ptr<std::thread> worker_;
  std::atomic<bool> ending_{false};
};

