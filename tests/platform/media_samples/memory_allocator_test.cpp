// The runtime's memory allocator and its media samples, created through
// CoCreateInstance as the module creates them.
#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform.h"
#include "standin_hooks.h"
#include "tests/support/test_thread.h"
#include "tests/support/counting_unknown.h"
#include "tests/support/wait_until.h"

namespace {

// Every test starts with a fresh allocator in a multithreaded apartment; TearDown expects its
// Release to be the last one, so a sample still out or a leaked reference fails the test, and a
// test that gives its reference away sets allocator_ to null.
class MemoryAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                               reinterpret_cast<void**>(&allocator_)),
              S_OK);
  }
  void TearDown() override {
    if (allocator_ != nullptr) {
      EXPECT_EQ(allocator_->Release(), 0u);
    }
    CoUninitialize();
  }

  // Sizes and commits the allocator.
  void Prepare(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    // Fields go in the order count, size, alignment, prefix; the granted values are not checked
    // here.
    ALLOCATOR_PROPERTIES request{count, size, align, prefix};
    ALLOCATOR_PROPERTIES granted{};
    ASSERT_EQ(allocator_->SetProperties(&request, &granted), S_OK);
    ASSERT_EQ(allocator_->Commit(), S_OK);
  }

  // Without AM_GBF_NOWAIT, GetBuffer waits while every buffer is out; the time arguments are left
  // null.
  IMediaSample* Take(DWORD flags = 0) {
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, flags), S_OK);
    return sample;
  }

  IMemAllocator* allocator_ = nullptr;
};

struct SizingCase {
  const char* name;
  ALLOCATOR_PROPERTIES request;
  HRESULT result;
  ALLOCATOR_PROPERTIES granted;  // read only when the result is S_OK
};

class AllocatorSizingTest : public MemoryAllocatorTest, public ::testing::WithParamInterface<SizingCase> {};

TEST_P(AllocatorSizingTest, GrantsOrRefusesTheRequest) {
  ALLOCATOR_PROPERTIES request = GetParam().request;
  // Every field starts at -1 so a field SetProperties left unwritten would show.
  ALLOCATOR_PROPERTIES granted{-1, -1, -1, -1};
  ASSERT_EQ(allocator_->SetProperties(&request, &granted), GetParam().result);
  if (GetParam().result != S_OK) {
    // A refused request must leave the allocator unsized, so the commit still fails.
    EXPECT_EQ(allocator_->Commit(), VFW_E_SIZENOTSET) << "a refused request sets nothing";
    return;
  }
  const ALLOCATOR_PROPERTIES& expected = GetParam().granted;
  EXPECT_EQ(granted.cBuffers, expected.cBuffers);
  EXPECT_EQ(granted.cbBuffer, expected.cbBuffer);
  EXPECT_EQ(granted.cbAlign, expected.cbAlign);
  EXPECT_EQ(granted.cbPrefix, expected.cbPrefix);
  ALLOCATOR_PROPERTIES read{};
  ASSERT_EQ(allocator_->GetProperties(&read), S_OK);
  // GetProperties must report exactly what SetProperties granted.
  EXPECT_EQ(std::memcmp(&read, &granted, sizeof read), 0);

  // Every buffer is aligned, holds the granted size, and has the prefix
  // before it (ASan catches a write outside the block).
  ASSERT_EQ(allocator_->Commit(), S_OK);
  std::vector<IMediaSample*> samples;
  for (LONG at = 0; at < granted.cBuffers; ++at) {
    // AM_GBF_NOWAIT makes a pool shorter than granted fail the test instead of hanging it.
    IMediaSample* sample = Take(AM_GBF_NOWAIT);
    ASSERT_NE(sample, nullptr);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % static_cast<std::uintptr_t>(granted.cbAlign), 0u);
    EXPECT_EQ(sample->GetSize(), granted.cbBuffer);
    // A fresh sample's data length is the whole buffer.
    EXPECT_EQ(sample->GetActualDataLength(), granted.cbBuffer);
    // Writes the prefix and the buffer together, e.g. 8 + 112 = 120 bytes starting 8 before the
    // data pointer for the rounded case.
    std::memset(data - granted.cbPrefix, 0xA5, static_cast<size_t>(granted.cbPrefix + granted.cbBuffer));
    samples.push_back(sample);
  }
  for (IMediaSample* sample : samples) {
    EXPECT_EQ(sample->Release(), 0u);
  }
}

// Sizes round up to the alignment: 100 at 16 becomes 112, 100 at 256 becomes 256, and 0x7FFFFFFF
// at 2 would round to 0x80000000, beyond a LONG, so it is refused; alignments must be positive
// powers of two.
INSTANTIATE_TEST_SUITE_P(Requests, AllocatorSizingTest,
                         ::testing::Values(SizingCase{"OneExactBuffer", {1, 720, 1, 0}, S_OK, {1, 720, 1, 0}},
                                           SizingCase{
                                               "SizeRoundedUpPrefixKept", {3, 100, 16, 8}, S_OK, {3, 112, 16, 8}},
                                           SizingCase{"WiderThanTheHeapAligns", {2, 100, 256, 8}, S_OK, {2, 256, 256, 8}},
                                           SizingCase{"ZeroAlignment", {1, 100, 0, 0}, VFW_E_BADALIGN, {}},
                                           SizingCase{"AlignmentNotPowerOfTwo", {1, 100, 12, 0}, VFW_E_BADALIGN, {}},
                                           SizingCase{"NegativeAlignment", {1, 100, -4, 0}, VFW_E_BADALIGN, {}},
                                           SizingCase{"NoBuffers", {0, 100, 1, 0}, E_INVALIDARG, {}},
                                           SizingCase{"EmptyBuffers", {1, 0, 1, 0}, E_INVALIDARG, {}},
                                           SizingCase{"NegativePrefix", {1, 100, 1, -1}, E_INVALIDARG, {}},
                                           SizingCase{"RoundedSizeTooLarge", {1, 0x7FFFFFFF, 2, 0}, E_INVALIDARG, {}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(MemoryAllocatorTest, RefusesCallsOutOfState) {
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  EXPECT_EQ(allocator_->SetProperties(nullptr, &granted), E_POINTER);
  EXPECT_EQ(allocator_->SetProperties(&request, nullptr), E_POINTER);
  EXPECT_EQ(allocator_->GetProperties(nullptr), E_POINTER);
  EXPECT_EQ(allocator_->Commit(), VFW_E_SIZENOTSET);

  // Preset to a non-null value so the check shows a refused GetBuffer clears the out-pointer.
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(this);
  EXPECT_EQ(allocator_->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(allocator_->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(sample, nullptr);

  Prepare(1, 64);
  // A second Commit on a committed allocator succeeds and changes nothing.
  EXPECT_EQ(allocator_->Commit(), S_OK) << "committing twice is harmless";
  EXPECT_EQ(allocator_->SetProperties(&request, &granted), VFW_E_ALREADY_COMMITTED);
  sample = Take();
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  // After Decommit, sizes still cannot change while a sample is out.
  EXPECT_EQ(allocator_->SetProperties(&request, &granted), VFW_E_BUFFERS_OUTSTANDING);
  IMediaSample* late = nullptr;
  // A decommitted allocator hands out nothing, even though its buffers still exist.
  EXPECT_EQ(allocator_->GetBuffer(&late, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

  // The sample out stays usable after Decommit; its return frees the buffers.
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  std::memset(data, 1, 64);
  EXPECT_EQ(sample->Release(), 0u);
  // The last sample's return ends the outstanding state, so new sizes are accepted.
  EXPECT_EQ(allocator_->SetProperties(&request, &granted), S_OK);
  EXPECT_EQ(allocator_->Decommit(), S_OK) << "decommitting twice is harmless";
}

// The buffers come through the allocation hook, so a commit (and with it a
// filter's Pause) can be made to fail; the failure leaves nothing half made.
TEST_F(MemoryAllocatorTest, CommitThatCannotAllocateFailsAndCanBeRetried) {
  ALLOCATOR_PROPERTIES request{2, 64, 32, 0};
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(allocator_->SetProperties(&request, &granted), S_OK);
  // The commit's first allocation fails, so the commit must report it and stay uncommitted; the
  // hook is given 0 before the retry.
  StandinFailNthAllocation(1);
  EXPECT_EQ(allocator_->Commit(), E_OUTOFMEMORY);
  StandinFailNthAllocation(0);
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);

  // The allocation count must rise across the successful commit, showing the buffers come through
  // the hook.
  const LONG before = StandinAllocationCount();
  ASSERT_EQ(allocator_->Commit(), S_OK);
  EXPECT_GT(StandinAllocationCount() - before, 0) << "the buffers are counted";
  IMediaSample* sample = Take(AM_GBF_NOWAIT);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->Release(), 0u);
}

TEST_F(MemoryAllocatorTest, ReleaseBufferTakesOnlyItsOwnReturnedSamples) {
  Prepare(1, 16);
  IMediaSample* sample = Take();
  EXPECT_EQ(allocator_->ReleaseBuffer(nullptr), E_POINTER);
  // ReleaseBuffer refuses a sample whose holder still has a reference to it.
  EXPECT_EQ(allocator_->ReleaseBuffer(sample), E_INVALIDARG) << "its holder still has it";

  IMemAllocator* other = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             reinterpret_cast<void**>(&other)),
            S_OK);
  // Another allocator refuses a sample it did not hand out.
  EXPECT_EQ(other->ReleaseBuffer(sample), E_INVALIDARG);
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(sample->Release(), 0u);
  // Once the last Release has given the sample back, returning it again is refused.
  EXPECT_EQ(allocator_->ReleaseBuffer(sample), E_INVALIDARG) << "already back";
}

TEST_F(MemoryAllocatorTest, NoWaitAnswersTimeoutWhileEveryBufferIsOut) {
  Prepare(1, 16);
  IMediaSample* first = Take();
  IMediaSample* none = nullptr;
  // With the one buffer out, a no-wait request fails at once with VFW_E_TIMEOUT and a null sample.
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(first->Release(), 0u);
  IMediaSample* again = Take(AM_GBF_NOWAIT);
  // The returned buffer is handed out again as the same sample object.
  EXPECT_EQ(again, first) << "the one buffer came back";
  EXPECT_EQ(again->Release(), 0u);
}

// A sample given back while committed (as a streaming thread gives each one
// back) is back for every rule: Decommit frees the buffers at once, and no
// GetBuffer hands it out after the Decommit.
TEST_F(MemoryAllocatorTest, SampleGivenBackWhileCommittedIsFreedByDecommit) {
  Prepare(1, 16);
  // Taking and releasing at once parks the sample while the allocator is committed.
  EXPECT_EQ(Take()->Release(), 0u);
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  ALLOCATOR_PROPERTIES request{2, 32, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  // Nothing is out, so new sizes are accepted straight after the Decommit.
  EXPECT_EQ(allocator_->SetProperties(&request, &granted), S_OK) << "no buffer is out";
  IMediaSample* late = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&late, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(late, nullptr);
}

TEST_F(MemoryAllocatorTest, GetBufferWaitsUntilASampleIsReleasedOnAnotherThread) {
  Prepare(1, 16);
  IMediaSample* held = Take();
  std::atomic<bool> returned{false};
  IMediaSample* waited = nullptr;
  // The waiter blocks in GetBuffer until the main thread releases the held sample.
  TestThread waiter([&] {
    EXPECT_EQ(allocator_->GetBuffer(&waited, nullptr, nullptr, 0), S_OK);
    returned = true;
  });
  // Polls the hook until exactly one caller waits inside GetBuffer, so the release below comes
  // after the wait began.
  EXPECT_TRUE(WaitUntil([&] { return StandinAllocatorWaiters(allocator_) == 1; }));
  EXPECT_FALSE(returned.load()) << "GetBuffer must wait while the only buffer is out";
  EXPECT_EQ(held->Release(), 0u);
  waiter.Join();
  ASSERT_TRUE(returned.load());
  // The waiter receives the very sample that was released.
  EXPECT_EQ(waited, held);
  EXPECT_EQ(waited->Release(), 0u);
}

TEST_F(MemoryAllocatorTest, DecommitFailsEveryWaitingGetBuffer) {
  Prepare(1, 16);
  IMediaSample* held = Take();
  std::atomic<int> failed{0};
  // Counts a caller only if GetBuffer failed with VFW_E_NOT_COMMITTED and cleared its out-pointer.
  auto wait = [&] {
    IMediaSample* sample = nullptr;
    if (allocator_->GetBuffer(&sample, nullptr, nullptr, 0) == VFW_E_NOT_COMMITTED && sample == nullptr) {
      ++failed;
    }
  };
  TestThread first(wait);
  TestThread second(wait);
  // If the two callers never both wait, the Decommit and the release let them return before FAIL
  // leaves the test.
  if (!WaitUntil([&] { return StandinAllocatorWaiters(allocator_) == 2; })) {
    allocator_->Decommit();  // lets the callers go rather than leave them waiting
    held->Release();
    FAIL() << "the callers never both waited in GetBuffer";
  }
  // Neither caller has returned while both wait.
  EXPECT_EQ(failed.load(), 0);
  // Committing again at once must not keep the woken callers waiting.
  ASSERT_EQ(allocator_->Decommit(), S_OK);
  ASSERT_EQ(allocator_->Commit(), S_OK);
  // Both callers must return despite the immediate Commit, each with its failure counted.
  first.Join();
  second.Join();
  EXPECT_EQ(failed.load(), 2);
  // The held sample goes back only after the joins, so the woken callers could not have taken it.
  EXPECT_EQ(held->Release(), 0u);
  IMediaSample* reused = Take(AM_GBF_NOWAIT);
  // The buffer that was out across the Decommit and Commit is reused, not freed.
  EXPECT_EQ(reused, held) << "the re-committed allocator kept the buffer that was out";
  EXPECT_EQ(reused->Release(), 0u);
}

TEST_F(MemoryAllocatorTest, LastReleaseReturnsTheSampleReset) {
  Prepare(1, 32);
  IMediaSample* sample = Take();
  // With two references, one Release does not give the sample back, as the no-wait timeout shows.
  EXPECT_EQ(sample->AddRef(), 2u);
  EXPECT_EQ(sample->Release(), 1u) << "not yet back";
  IMediaSample* none = nullptr;
  EXPECT_EQ(allocator_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  REFERENCE_TIME start = 10, stop = 20;
  LONGLONG mediaStart = 1, mediaStop = 2;
  CountingUnknown typeObject;
  BYTE format[3] = {7, 8, 9};
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.pUnk = &typeObject;
  type.cbFormat = sizeof format;
  type.pbFormat = format;
  ASSERT_EQ(sample->SetTime(&start, &stop), S_OK);
  ASSERT_EQ(sample->SetMediaTime(&mediaStart, &mediaStop), S_OK);
  ASSERT_EQ(sample->SetSyncPoint(TRUE), S_OK);
  ASSERT_EQ(sample->SetPreroll(TRUE), S_OK);
  ASSERT_EQ(sample->SetDiscontinuity(TRUE), S_OK);
  ASSERT_EQ(sample->SetActualDataLength(5), S_OK);
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  // The sample keeps one reference on the media type's pUnk.
  EXPECT_EQ(typeObject.References(), 1u);
  EXPECT_EQ(sample->Release(), 0u);
  EXPECT_EQ(typeObject.References(), 0u) << "the kept type went with the reset";

  IMediaSample* again = Take(AM_GBF_NOWAIT);
  ASSERT_EQ(again, sample);
  EXPECT_EQ(again->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(again->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
  EXPECT_EQ(again->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(again->IsPreroll(), S_FALSE);
  EXPECT_EQ(again->IsDiscontinuity(), S_FALSE);
  // The data length is back to the full 32 bytes, not the 5 set before.
  EXPECT_EQ(again->GetActualDataLength(), 32);
  // Preset to a non-null value so the check shows GetMediaType writes nullptr when no type is set.
  AM_MEDIA_TYPE* noType = &type;
  EXPECT_EQ(again->GetMediaType(&noType), S_FALSE);
  EXPECT_EQ(noType, nullptr);
  EXPECT_EQ(again->Release(), 0u);
}

TEST_F(MemoryAllocatorTest, SampleKeepsItsProperties) {
  Prepare(1, 32);
  IMediaSample* sample = Take();
  REFERENCE_TIME start = 0, stop = 0;
  REFERENCE_TIME givenStart = 100, givenStop = 250;
  // A null start pointer is refused.
  EXPECT_EQ(sample->GetTime(nullptr, &stop), E_POINTER);
  ASSERT_EQ(sample->SetTime(&givenStart, nullptr), S_OK);
  // With only a start set, GetTime reports VFW_S_NO_STOP_TIME and a stop one unit later: 100 gives
  // 101.
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(stop, 101);
  // At the largest start the stop stays at the largest value instead of overflowing.
  REFERENCE_TIME last = std::numeric_limits<REFERENCE_TIME>::max();
  ASSERT_EQ(sample->SetTime(&last, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(stop, last) << "the stop one unit on stays inside the range";
  ASSERT_EQ(sample->SetTime(&givenStart, &givenStop), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(stop, 250);
  // Two nulls clear the time.
  ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  // The buffer is 32 bytes, so 33 overflows and a negative length is invalid, while 32 and 0 are
  // both allowed.
  EXPECT_EQ(sample->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(-1), E_INVALIDARG);
  EXPECT_EQ(sample->SetActualDataLength(32), S_OK);
  EXPECT_EQ(sample->SetActualDataLength(0), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 0);

  // The media type comes back as a task-memory copy with its own format block.
  BYTE format[4] = {1, 2, 3, 4};
  CountingUnknown typeObject;
  AM_MEDIA_TYPE type{};
  type.subtype = MEDIASUBTYPE_PCM;
  type.cbFormat = sizeof format;
  type.pbFormat = format;
  type.pUnk = &typeObject;
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  // Changing the caller's bytes after SetMediaType must not reach the sample's copy.
  format[0] = 99;
  AM_MEDIA_TYPE* copy = nullptr;
  ASSERT_EQ(sample->GetMediaType(&copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(IsEqualGUID(copy->subtype, MEDIASUBTYPE_PCM));
  ASSERT_EQ(copy->cbFormat, 4u);
  EXPECT_NE(copy->pbFormat, format);
  EXPECT_EQ(copy->pbFormat[0], 1);
  // Two references now: the sample's and the copy's.
  EXPECT_EQ(typeObject.References(), 2u);
  // The caller owns the copy and frees its format block, its pUnk reference and then the
  // structure.
  CoTaskMemFree(copy->pbFormat);
  copy->pUnk->Release();
  CoTaskMemFree(copy);
  // Clearing the type drops the sample's reference.
  ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(typeObject.References(), 0u);
  EXPECT_EQ(sample->GetMediaType(&copy), S_FALSE);

  LONGLONG mediaStart = 3, mediaStop = 4;
  // Both media times are needed; a null stop is refused.
  EXPECT_EQ(sample->SetMediaTime(&mediaStart, nullptr), E_POINTER);
  ASSERT_EQ(sample->SetMediaTime(&mediaStart, &mediaStop), S_OK);
  mediaStart = mediaStop = 0;
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), S_OK);
  EXPECT_EQ(mediaStart, 3);
  EXPECT_EQ(mediaStop, 4);

  IMediaSample* viaQuery = nullptr;
  ASSERT_EQ(sample->QueryInterface(IID_IMediaSample, reinterpret_cast<void**>(&viaQuery)), S_OK);
  EXPECT_EQ(viaQuery, sample);
  // QueryInterface added a reference, so releasing it leaves the original one.
  EXPECT_EQ(viaQuery->Release(), 1u);
  EXPECT_EQ(sample->Release(), 0u);
}

TEST_F(MemoryAllocatorTest, AllocatorOutlivesItsLastSample) {
  Prepare(2, 64);
  IMediaSample* sample = Take();
  // The sample out holds a reference on the allocator, so the test's Release is not the last;
  // allocator_ is cleared so TearDown does not release again.
  EXPECT_EQ(allocator_->Release(), 1u) << "the sample out holds the allocator";
  allocator_ = nullptr;
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  std::memset(data, 0, 64);
  EXPECT_EQ(sample->Release(), 0u);  // frees allocator and buffers (ASan/LSan see any leak)
}

TEST_F(MemoryAllocatorTest, RefusesAggregation) {
  CountingUnknown outer;
  IUnknown* inner = nullptr;
  // A non-null outer must be refused, with the out-pointer cleared.
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(inner, nullptr);
}

// Several threads take and return buffers; no buffer is ever held by two of
// them at once, and a final Decommit releases everyone.
TEST_F(MemoryAllocatorTest, ConcurrentHoldersNeverShareABuffer) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  // Two buffers for four threads keep them contending; each writes its tag, yields and reads it
  // back, and a different value means another thread held the same buffer.
  Prepare(2, sizeof(int));
  std::atomic<int> shared{0};
  auto work = [&](int tag) {
    for (int round = 0; round < kRounds; ++round) {
      IMediaSample* sample = nullptr;
      // A failed GetBuffer ends that thread's loop.
      if (allocator_->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK) {
        return;
      }
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, &tag, sizeof tag);
      Sleep(0);
      int seen = 0;
      std::memcpy(&seen, data, sizeof seen);
      if (seen != tag) {
        ++shared;
      }
      sample->Release();
    }
  };
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int tag = 0; tag < kThreads; ++tag) {
    // The tag is captured by value, since the loop variable changes before the thread reads it.
    threads.push_back(std::make_unique<TestThread>([&work, tag] { work(tag); }));
  }
  for (auto& thread : threads) {
    thread->Join();
  }
  EXPECT_EQ(shared.load(), 0);
  // Nothing is out after the joins, so Decommit ends cleanly.
  EXPECT_EQ(allocator_->Decommit(), S_OK);
}

// Streaming threads take and give back (each sample parked for the next
// GetBuffer) while another thread decommits and commits again and again: no
// sample goes to two holders, nothing is freed while held or parked (ASan),
// and after the last Decommit no buffer is out.
TEST_F(MemoryAllocatorTest, DecommitAndCommitRaceStreamingThreads) {
  constexpr int kThreads = 3;
  Prepare(2, sizeof(int));
  std::atomic<bool> finished{false};
  std::atomic<int> shared{0};
  std::atomic<long> taken{0};
  auto work = [&](int tag) {
    while (!finished) {
      IMediaSample* sample = nullptr;
      // Thread 0 asks without waiting, so it also meets VFW_E_TIMEOUT; any failure, including the
      // refusals during a Decommit, is simply retried, with a null sample expected.
      const DWORD flags = (tag == 0) ? AM_GBF_NOWAIT : 0;
      const HRESULT hr = allocator_->GetBuffer(&sample, nullptr, nullptr, flags);
      if (hr != S_OK) {
        EXPECT_EQ(sample, nullptr);
        continue;
      }
      ++taken;
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      std::memcpy(data, &tag, sizeof tag);
      // taken is shared across threads, so the yield and the extra reference below fall at
      // irregular points in each thread.
      if (taken % 7 == 0) {
        Sleep(0);
      }
      int seen = 0;
      std::memcpy(&seen, data, sizeof seen);
      if (seen != tag) {
        ++shared;
      }
      // An extra AddRef and Release leaves the count at one, so the sample is not given back
      // early.
      if (taken % 5 == 0) {
        sample->AddRef();
        sample->Release();
      }
      EXPECT_EQ(sample->Release(), 0u);
    }
  };
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int tag = 0; tag < kThreads; ++tag) {
    threads.push_back(std::make_unique<TestThread>([&work, tag] { work(tag); }));
  }
  // 3000 Decommit and Commit pairs run while the workers stream.
  for (int round = 0; round < 3000; ++round) {
    EXPECT_EQ(allocator_->Decommit(), S_OK);
    if (round % 3 == 0) {
      Sleep(0);
    }
    EXPECT_EQ(allocator_->Commit(), S_OK);
    Sleep(0);
  }
  // finished is set first and the final Decommit wakes any worker blocked in GetBuffer, so each
  // sees finished and the joins can end.
  finished = true;
  EXPECT_EQ(allocator_->Decommit(), S_OK);
  for (auto& thread : threads) {
    thread->Join();
  }
  EXPECT_EQ(shared.load(), 0);
  EXPECT_GT(taken.load(), 0);
  ALLOCATOR_PROPERTIES request{3, 64, 1, 0};
  ALLOCATOR_PROPERTIES granted{};
  // New sizes are accepted only with no buffer out.
  EXPECT_EQ(allocator_->SetProperties(&request, &granted), S_OK) << "no buffer is out";
}

// The allocator's last reference goes with a sample given back and still
// parked for the next GetBuffer, or while two threads give their samples
// back: everything is freed once (ASan).
TEST(MemoryAllocatorLifetimeTest, LastReleaseWithASampleParked) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  for (int round = 0; round < 200; ++round) {
    IMemAllocator* allocator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                               reinterpret_cast<void**>(&allocator)),
              S_OK);
    ALLOCATOR_PROPERTIES request{2, 16, 1, 0};
    ALLOCATOR_PROPERTIES granted{};
    ASSERT_EQ(allocator->SetProperties(&request, &granted), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* one = nullptr;
    IMediaSample* two = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&one, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&two, nullptr, nullptr, 0), S_OK);
    // Even rounds drop the allocator's reference first and then give both samples back from two
    // threads at once; odd rounds park one sample, drop the allocator's reference, and let the
    // second sample carry the last one.
    if (round % 2 == 0) {
      // The two samples out still hold references, so this Release is not the last.
      EXPECT_GT(allocator->Release(), 0u);
      TestThread a([&] { one->Release(); });
      TestThread b([&] { two->Release(); });
    } else {
      EXPECT_EQ(one->Release(), 0u);  // parked
      EXPECT_GT(allocator->Release(), 0u);
      EXPECT_EQ(two->Release(), 0u);  // the allocator's last reference
    }
  }
  CoUninitialize();
}

}  // namespace
