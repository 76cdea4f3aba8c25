// TestSource: this program's own source filter, for the checks of the graph
// manager and the renderers. One output pin, "Out", offers PCM 8000 Hz mono
// 16-bit; it connects to an input pin, takes that pin's allocator
// (GetAllocator, SetProperties, NotifyAllocator), or the runtime's memory
// allocator when the pin offers none, and commits it while the filter is
// active. A check pushes samples with the times it chooses from its
// own thread (Deliver) and ends the stream (EndOfStream).
//
// It also records what the graph asks of it: the graph and name it joined,
// and each state change with Run's start time, its clock's time when the call
// came and the state the downstream filter was in by then.
//
// Any thread may call it. One lock guards its fields and is never held
// across a call into another filter or its pins (only AddRef and Release),
// so a Receive held by a paused renderer never holds up the graph's Stop.
#pragma once

#include <string>
#include <vector>

#include "held.h"
#include "platform.h"

namespace conformance {

using WideText = std::basic_string<WCHAR>;

// The one type the pin offers.
const AM_MEDIA_TYPE& PcmType();

// The stream time that one sample of the pin covers: 100 ms.
constexpr REFERENCE_TIME kSampleDuration = 1000000;

struct StateChange {
  FILTER_STATE to = State_Stopped;
  REFERENCE_TIME start = 0;           // Run's argument; 0 for Pause and Stop
  bool clocked = false;               // the filter had a clock then
  REFERENCE_TIME clockTime = 0;       // that clock's time when the call came
  HRESULT downstreamAnswer = E_FAIL;  // the downstream filter's GetState(0); E_FAIL when unconnected
  FILTER_STATE downstreamState = State_Stopped;
};

class TestSource final : public IBaseFilter {
 public:
  // A new filter with one reference, which the caller holds.
  static TestSource* Create();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
  // IMediaFilter
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) override;

  // The output pin; it lives as long as the filter, and its references are
  // the filter's.
  IPin* OutputPin();

  // Sends one sample of kSampleDuration stamped [start, start + duration)
  // downstream and answers Receive's result (or why none was sent). Blocks
  // for as long as GetBuffer or Receive do.
  HRESULT Deliver(REFERENCE_TIME start);
  // Sends end of stream downstream.
  HRESULT EndOfStream();

  // What JoinFilterGraph was last given (the graph is not held).
  IFilterGraph* JoinedGraph();
  WideText JoinedName();
  // What the input pin's GetAllocator answered on the last connection.
  HRESULT AllocatorOffered();
  std::vector<StateChange> StateChanges();
  void ForgetStateChanges();

 private:
  class Pin;
  friend class Pin;

  TestSource();
  ~TestSource();

  HRESULT ChangeState(FILTER_STATE to, REFERENCE_TIME start);
  HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* type);
  HRESULT TakeAllocator(IPin* receiver);
  HRESULT Disconnect();
  // The downstream pin's filter's GetState(0), called without the lock.
  void RecordDownstreamState(StateChange& change);

  LONG references_ = 1;
  CRITICAL_SECTION lock_;
  Pin* pin_;
  FILTER_STATE state_ = State_Stopped;
  Held<IReferenceClock> clock_;
  IFilterGraph* graph_ = nullptr;  // not held: the graph holds the filter
  WideText name_;
  Held<IPin> peer_;
  Held<IMemInputPin> peerInput_;
  Held<IMemAllocator> allocator_;
  HRESULT allocatorOffered_ = E_FAIL;
  std::vector<StateChange> changes_;
};

}  // namespace conformance
