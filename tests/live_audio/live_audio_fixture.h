// The fixture of the Vellora filter's unit tests: the filter as the class
// factory makes it, connected to a FakeSampleSink over the stand-in's memory
// allocator (or the sink's own FakeAllocator), the application settings saved
// and restored, and the check that every object and reference a test made is
// gone by its end.
//
// Streaming one buffer at a time: the sink holds each sample it receives, so
// with the memory allocator's one buffer the worker delivers a sample and
// then waits in GetBuffer. Releasing the held sample lets exactly one more
// through. A test thus knows how many samples went and that the worker is
// idle, without depending on timing.
#pragma once

#include <gtest/gtest.h>

#include <new>

#include "framework/generic_pin.h"
#include "live_audio/audio_settings.h"
#include "live_audio/live_audio_filter.h"
#include "live_audio/live_audio_pin.h"
#include "module/atomic_read.h"
#include "module/module_entry.h"
#include "module/tracked_object.h"
#include "platform.h"
#include "standin_hooks.h"
#include "tests/support/fake_allocator.h"
#include "tests/support/fake_event_sink.h"
#include "tests/support/fake_filter_graph.h"
#include "tests/support/fake_sample_sink.h"
#include "tests/support/wait_until.h"

namespace live_audio_test {

// A filter made by the module's own class factory, handed out as IBaseFilter
// with the caller's one reference; the factory's failure, and no filter,
// when it cannot be made. `*object` is the same filter, not counted.
inline HRESULT CreateFilter(IBaseFilter** filter, LiveAudioFilter** object) {
  *filter = nullptr;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = GetOwnClassObject(CLSID_Vellora, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) {
    return hr;
  }
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  factory->Release();
  if (SUCCEEDED(hr)) {
    *object = static_cast<LiveAudioFilter*>(*filter);
  }
  return hr;
}

inline LiveAudioPin* PinOf(LiveAudioFilter* object) { return static_cast<LiveAudioPin*>(object->PinAt(0)); }

// The allocator the pin agreed with the sink, or none (not counted).
inline IMemAllocator* AgreedAllocator(FakeSampleSink& sink) {
  return sink.notified.empty() ? nullptr : sink.notified.back().first;
}

// Waits until `count` samples have arrived and the worker waits for the
// buffer the sink holds.
inline bool WaitUntilBlockedAfter(FakeSampleSink& sink, int count) {
  IMemAllocator* allocator = AgreedAllocator(sink);
  return WaitUntil([&] { return sink.Count() >= count && StandinAllocatorWaiters(allocator) == 1; });
}

// As a graph takes a filter apart: stop, leave the graph, break both ends of
// the connection, then let the filter go. No worker may still wait in the
// allocator once stopped.
inline void TakeApart(IBaseFilter* filter, LiveAudioFilter* object, FakeSampleSink& sink) {
  EXPECT_EQ(filter->Stop(), S_OK);
  if (IMemAllocator* allocator = AgreedAllocator(sink); allocator != nullptr && PinOf(object)->IsConnected()) {
    const LONG waiters = StandinAllocatorWaiters(allocator);
    EXPECT_TRUE(waiters == 0 || waiters == -1) << waiters << " threads still wait for a buffer";
  }
  sink.ReleaseHeld();
  filter->JoinFilterGraph(nullptr, nullptr);
  IPin* pin = PinOf(object)->PinInterface();
  if (pin->Disconnect() == S_OK) {
    sink.Disconnect();
  }
  EXPECT_EQ(filter->Release(), 0u);
}

class LiveAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    liveBefore_ = AtomicRead(&LiveObjectCount);
    savedBytes_ = AudioSettings::BufferBytes.load(std::memory_order_relaxed);
    savedCallback_ = AudioSettings::FillCallback.load(std::memory_order_relaxed);
  }

  void TearDown() override {
    StandinFailNthAllocation(0);
    StandinHideClass(CLSID_MemoryAllocator, FALSE);
    if (filter_ != nullptr) {
      TakeApart(filter_, object_, sink);
      filter_ = nullptr;
      object_ = nullptr;
    }
    EXPECT_EQ(AtomicRead(&LiveObjectCount), liveBefore_);
    EXPECT_EQ(sink.References(), 0u);
    EXPECT_EQ(sink.liveTypeLists, 0);
    EXPECT_EQ(downstreamAllocator.References(), 0u);
    EXPECT_EQ(graph.References(), 0u);
    EXPECT_EQ(events.References(), 0u);
    UseSettings(savedCallback_, savedBytes_);
    CoUninitialize();
  }

  // As ConfigAudioPlay sets them.
  static void UseSettings(AudioFillCallback callback, LONG bufferBytes) {
    AudioSettings::FillCallback.store(callback, std::memory_order_relaxed);
    AudioSettings::BufferBytes.store(bufferBytes, std::memory_order_relaxed);
  }

  // Creates the filter under test; the fixture holds its reference.
  void Create() {
    ASSERT_EQ(CreateFilter(&filter_, &object_), S_OK);
    ASSERT_NE(object_, nullptr);
  }
  IBaseFilter* Filter() { return filter_; }
  LiveAudioPin& AudioPin() { return *PinOf(object_); }
  IPin* Pin() { return AudioPin().PinInterface(); }

  // Connects to the sink with no type given, so that the pin proposes its own.
  HRESULT ConnectSink() { return Pin()->Connect(&sink, nullptr); }

  // Lets `more` samples through one at a time (see the file comment); the
  // worker is blocked again when it returns.
  void Step(int more) {
    for (int step = 0; step < more; ++step) {
      const int count = sink.Count();
      sink.ReleaseHeld();
      ASSERT_TRUE(WaitUntilBlockedAfter(sink, count + 1)) << "sample " << count + 1;
    }
  }

  FakeSampleSink sink;
  FakeAllocator downstreamAllocator;
  FakeEventSink events;
  FakeFilterGraph graph{&events};

 private:
  LONG liveBefore_ = 0;
  LONG savedBytes_ = 0;
  AudioFillCallback savedCallback_ = nullptr;
  IBaseFilter* filter_ = nullptr;
  LiveAudioFilter* object_ = nullptr;
};

}  // namespace live_audio_test
