// A downstream pin for streaming tests: FakeMemInputPin whose Receive and
// EndOfStream are safe to call on a streaming thread while the test reads
// what they recorded. Each sample is recorded whole (times, lengths, sync
// point, bytes). A test may have Receive hold samples (so the source runs
// out of buffers and waits), answer with a failure, or call a hook first
// (to call back into the source from its own streaming thread).
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform.h"
#include "tests/support/fake_mem_input_pin.h"
#include "tests/support/wait_until.h"

struct ReceivedSample {
  HRESULT timeResult = E_FAIL;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  LONG length = 0;
  LONG size = 0;
  HRESULT syncPoint = S_FALSE;
  std::vector<BYTE> bytes;
};

class FakeSampleSink : public FakeMemInputPin {
 public:
  ~FakeSampleSink() override { ReleaseHeld(); }

  // --- What it does (set before streaming starts) ---
  // Keeps a reference on every sample received, until ReleaseHeld.
  bool holdSamples = false;
  // Runs on the streaming thread at the start of every Receive.
  std::function<void(IMediaSample*)> onReceive;
  // Runs on the streaming thread at the start of every EndOfStream.
  std::function<void()> onEndOfStream;
  std::atomic<HRESULT> receiveAnswer{S_OK};
  // Off: samples are only counted, for long runs that check them in
  // onReceive.
  bool keepRecords = true;

  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
    if (onReceive) {
      onReceive(sample);
    }
    if (!keepRecords) {
      ++count_;
      return receiveAnswer.load();
    }
    ReceivedSample seen;
    seen.timeResult = sample->GetTime(&seen.start, &seen.end);
    seen.length = sample->GetActualDataLength();
    seen.size = sample->GetSize();
    seen.syncPoint = sample->IsSyncPoint();
    BYTE* buffer = nullptr;
    if (SUCCEEDED(sample->GetPointer(&buffer)) && buffer != nullptr && seen.length > 0) {
      seen.bytes.assign(buffer, buffer + seen.length);
    }
    std::lock_guard<std::mutex> hold(lock_);
    samples_.push_back(std::move(seen));
    if (holdSamples) {
      sample->AddRef();
      held_.push_back(sample);
    }
    count_ = static_cast<int>(samples_.size());
    return receiveAnswer.load();
  }
  HRESULT STDMETHODCALLTYPE EndOfStream() override {
    if (onEndOfStream) {
      onEndOfStream();
    }
    ++endOfStreamCount_;
    return S_OK;
  }

  int Count() const { return count_.load(); }
  int EndOfStreams() const { return endOfStreamCount_.load(); }
  bool WaitForCount(int wanted) {
    return WaitUntil([&] { return Count() >= wanted; });
  }
  // A copy of what was received so far.
  std::vector<ReceivedSample> Samples() {
    std::lock_guard<std::mutex> hold(lock_);
    return samples_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    samples_.clear();
    count_ = 0;
  }
  void ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
      std::lock_guard<std::mutex> hold(lock_);
      held.swap(held_);
    }
    for (IMediaSample* sample : held) {
      sample->Release();
    }
  }

 private:
  std::mutex lock_;
  std::vector<ReceivedSample> samples_;
  std::vector<IMediaSample*> held_;
  std::atomic<int> count_{0};
  std::atomic<int> endOfStreamCount_{0};
};
