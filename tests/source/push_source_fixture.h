// A push source filter for the tests: pins whose fill and worker hooks answer
// what a test sets, and a fixture that connects them to streaming sinks on
// the stand-in's memory allocator and checks, at its end, that every object
// and reference a test made is gone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <vector>

#include "module/atomic_read.h"
#include "module/tracked_object.h"
#include "platform.h"
#include "source/push_source_filter.h"
#include "source/push_source_pin.h"
#include "tests/support/fake_allocator.h"
#include "tests/support/fake_event_sink.h"
#include "tests/support/fake_filter_graph.h"
#include "tests/support/fake_sample_sink.h"
#include "tests/support/wait_until.h"

namespace push_source_test {

inline constexpr CLSID kPushFilterId{0x7e57f11e, 0x50, 0x50, {0, 0, 0, 0, 0, 0, 0, 5}};
inline constexpr LONG kBufferBytes = 64;

class ScriptedPushPin : public PushSourcePin {
 public:
  ScriptedPushPin(HRESULT* result, PushSourceFilter* filter, const WCHAR* name, int id, std::vector<int>* destroyed)
      : PushSourcePin(result, filter, name), id_(id), destroyed_(destroyed) {}
  ~ScriptedPushPin() override {
    if (destroyed_ != nullptr) {
      destroyed_->push_back(id_);
    }
    if (destroyedOn != nullptr) {
      *destroyedOn = GetCurrentThreadId();
    }
  }

  // --- What it answers (set while no worker runs) ---
  std::function<HRESULT(IMediaSample*)> fill = [](IMediaSample*) { return S_OK; };
  HRESULT startResult = S_OK;
  // The fill runs as the application's code, through the pin's gate (as a
  // fill callback does); a refused call fills nothing.
  bool fillCallsApplication = false;

  // --- What the worker did ---
  std::atomic<int> starts{0};
  std::atomic<int> ends{0};
  std::atomic<int> playStarts{0};
  std::atomic<int> fills{0};
  std::atomic<int> refusedCalls{0};
  // The thread that destroyed the pin.
  std::atomic<DWORD>* destroyedOn = nullptr;

  IMemAllocator* HeldAllocator() const { return Allocator; }

  HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES& request) override {
    request.cBuffers = 1;
    request.cbBuffer = kBufferBytes;
    ALLOCATOR_PROPERTIES granted{};
    return allocator->SetProperties(&request, &granted);
  }

 protected:
  HRESULT FillSample(IMediaSample* sample) override {
    if (!fillCallsApplication) {
      ++fills;
      return fill(sample);
    }
    if (!EnterApplicationCall()) {
      ++refusedCalls;
      return VFW_E_WRONG_STATE;
    }
    ++fills;
    const HRESULT filled = fill(sample);
    LeaveApplicationCall();
    return filled;
  }
  HRESULT OnStreamThreadStart() override {
    ++starts;
    return startResult;
  }
  HRESULT OnStreamThreadEnd() override {
    ++ends;
    return S_OK;
  }
  HRESULT OnPlayStart() override {
    ++playStarts;
    return S_OK;
  }
  HRESULT ProposeSingleType(OwnedMediaType& type) override {
    type.SetMajorTypeId(MEDIATYPE_Audio);
    type.SetSubtypeId(MEDIASUBTYPE_PCM);
    type.SetFormatTypeId(FORMAT_WaveFormatEx);
    return S_OK;
  }

 private:
  const int id_;
  std::vector<int>* const destroyed_;
};

class TestPushFilter : public PushSourceFilter {
 public:
  // Created with RefCount 0; the creator takes the first reference.
  explicit TestPushFilter(int pinCount, std::vector<int>* destroyed = nullptr)
      : PushSourceFilter(nullptr, kPushFilterId) {
    for (int id = 0; id < pinCount; ++id) {
      HRESULT added = S_OK;
      new (std::nothrow) ScriptedPushPin(&added, this, OLESTR("push"), id, destroyed);
    }
  }

  ScriptedPushPin& Pin(LONG index) { return *static_cast<ScriptedPushPin*>(PinAt(index)); }
};

class PushSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    liveBefore_ = AtomicRead(&LiveObjectCount);
  }

  void TearDown() override {
    if (filter_ != nullptr) {
      // As a graph would: stop, break the connections, leave, let go.
      filter_->Stop();
      for (LONG index = 0; index < filter_->PinCount(); ++index) {
        filter_->Pin(index).PinInterface()->Disconnect();
      }
      filter_->JoinFilterGraph(nullptr, nullptr);
      // A worker inside the application's code keeps the filter until its
      // call returns (the Stop did not wait for it), then lets it go.
      const bool mayBeHeld = CallsApplication();
      const ULONG left = filter_->FilterInterface()->Release();
      if (!mayBeHeld) {
        EXPECT_EQ(left, 0u);
      }
    }
    EXPECT_TRUE(WaitUntil([&] { return AtomicRead(&LiveObjectCount) == liveBefore_; }));
    for (const FakeSampleSink& sink : sinks) {
      EXPECT_EQ(sink.References(), 0u);
    }
    EXPECT_EQ(fakeAllocator.References(), 0u);
    EXPECT_EQ(graph.References(), 0u);
    CoUninitialize();
  }

  // The filter under test, holding the test's one reference until TearDown.
  TestPushFilter& MakeFilter(int pinCount, std::vector<int>* destroyed = nullptr) {
    filter_ = new (std::nothrow) TestPushFilter(pinCount, destroyed);
    filter_->FilterInterface()->AddRef();
    return *filter_;
  }
  TestPushFilter& Filter() { return *filter_; }
  IBaseFilter* Base() { return filter_->FilterInterface(); }
  ScriptedPushPin& Pin(LONG index = 0) { return filter_->Pin(index); }

  bool CallsApplication() {
    for (LONG index = 0; index < filter_->PinCount(); ++index) {
      if (filter_->Pin(index).fillCallsApplication) {
        return true;
      }
    }
    return false;
  }

  // Connects pin `index` to sinks[index] with the pin's own type.
  HRESULT Connect(LONG index = 0) { return Pin(index).PinInterface()->Connect(&sinks[index], nullptr); }
  void JoinGraph() { ASSERT_EQ(Base()->JoinFilterGraph(&graph, OLESTR("push")), S_OK); }

  FakeSampleSink sinks[2];
  // Handed to sinks[0] as its own allocator by the tests that want it.
  FakeAllocator fakeAllocator;
  FakeEventSink events;
  FakeFilterGraph graph{&events};

 private:
  LONG liveBefore_ = 0;
  TestPushFilter* filter_ = nullptr;
};

}  // namespace push_source_test
