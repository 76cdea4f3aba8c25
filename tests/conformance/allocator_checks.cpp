// The runtime's memory allocator (CLSID_MemoryAllocator) and its samples, as
// the module's output pin uses them: properties, commit and decommit, the
// blocking and non-blocking GetBuffer, and a sample's way back on its last
// Release.
#include <cstdint>
#include <string>
#include <vector>

#include "held.h"
#include "report.h"
#include "side_thread.h"

#ifndef _WIN32
#include "standin_hooks.h"
#endif

namespace conformance {

namespace {

HRESULT MakeAllocator(Held<IMemAllocator>& allocator) {
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(allocator.out()));
}

HRESULT Configure(IMemAllocator* allocator, LONG count, LONG size, LONG alignment) {
  ALLOCATOR_PROPERTIES request{count, size, alignment, 0};
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&request, &actual);
}

HRESULT TakeNoWait(IMemAllocator* allocator, Held<IMediaSample>& sample) {
  return allocator->GetBuffer(sample.out(), nullptr, nullptr, AM_GBF_NOWAIT);
}

bool Aligned(IMediaSample* sample, std::uintptr_t alignment) {
  BYTE* data = nullptr;
  return sample != nullptr && SUCCEEDED(sample->GetPointer(&data)) &&
         reinterpret_cast<std::uintptr_t>(data) % alignment == 0;
}

// Returns once a thread waits in the allocator's GetBuffer. The stand-in can
// tell (a test hook), which keeps its runs free of timing; on the platform a
// pause has to do.
void UntilWaiting(IMemAllocator* allocator) {
#ifndef _WIN32
  for (int polls = 0; polls < 5000 && StandinAllocatorWaiters(allocator) < 1; ++polls) {
    Sleep(1);
  }
#else
  (void)allocator;
  LetOthersRun();
#endif
}

// A GetBuffer that waits, on a thread of its own (in the multithreaded
// apartment). A check that expects it to be woken gives it a time-out, and
// when it is still waiting then, lets it have a buffer so that the run goes on.
class BlockedGetBuffer {
 public:
  explicit BlockedGetBuffer(IMemAllocator* allocator)
      : allocator_(allocator), thread_([this]() -> DWORD {
          CoInitializeEx(nullptr, COINIT_MULTITHREADED);
          result_ = allocator_->GetBuffer(sample_.out(), nullptr, nullptr, 0);
          sample_.Reset();
          CoUninitialize();
          return 0;
        }) {
    UntilWaiting(allocator);
  }

  // False when GetBuffer has not returned within the time.
  bool Returned(DWORD milliseconds) { return thread_.Join(milliseconds); }
  HRESULT result() const { return result_; }

 private:
  IMemAllocator* allocator_;
  Held<IMediaSample> sample_;
  HRESULT result_ = E_FAIL;
  SideThread thread_;
};

}  // namespace

void CheckMemoryAllocator(Report& report) {
  Group group(report, "allocator");
  Held<IMemAllocator> allocator;
  group.Equal("CoCreateInstance(CLSID_MemoryAllocator)", MakeAllocator(allocator), S_OK);
  if (allocator.get() == nullptr) {
    return;
  }

  // Wine answers VFW_E_BADALIGN: its alignment is zero until set.
  group.EqualWineDeparts("Commit before SetProperties", allocator->Commit(), VFW_E_SIZENOTSET);
  allocator->Decommit();
  Held<IMediaSample> sample;
  group.Equal("GetBuffer before Commit", TakeNoWait(allocator.get(), sample), VFW_E_NOT_COMMITTED);

  // Wine accepts any alignment, and later aligns only the block.
  for (LONG alignment : {0, 3, 24}) {
    group.EqualWineDeparts("SetProperties, alignment " + std::to_string(alignment),
                           Configure(allocator.get(), 2, 1000, alignment), VFW_E_BADALIGN);
  }

  const LONG kCount = 3;
  const LONG kSize = 1000;
  const LONG kAlign = 64;
  ALLOCATOR_PROPERTIES request{kCount, kSize, kAlign, 0};
  ALLOCATOR_PROPERTIES actual{};
  group.Equal("SetProperties", allocator->SetProperties(&request, &actual), S_OK);
  group.Check("... grants at least what was asked",
              actual.cBuffers == kCount && actual.cbBuffer >= kSize && actual.cbAlign == kAlign && actual.cbPrefix == 0,
              std::to_string(actual.cBuffers) + " x " + std::to_string(actual.cbBuffer) + ", alignment " +
                  std::to_string(actual.cbAlign) + ", prefix " + std::to_string(actual.cbPrefix));
  ALLOCATOR_PROPERTIES kept{};
  allocator->GetProperties(&kept);
  group.Check("GetProperties gives what SetProperties granted",
              kept.cBuffers == actual.cBuffers && kept.cbBuffer == actual.cbBuffer && kept.cbAlign == actual.cbAlign &&
                  kept.cbPrefix == actual.cbPrefix);

  group.Equal("Commit", allocator->Commit(), S_OK);
  group.Equal("Commit again", allocator->Commit(), S_OK);
  group.Equal("SetProperties while committed", Configure(allocator.get(), 2, 100, 1), VFW_E_ALREADY_COMMITTED);

  std::vector<Held<IMediaSample>> samples(kCount);
  bool allTaken = true;
  for (Held<IMediaSample>& taken : samples) {
    allTaken = allTaken && allocator->GetBuffer(taken.out(), nullptr, nullptr, 0) == S_OK && taken.get() != nullptr;
  }
  group.Check("GetBuffer gives every buffer", allTaken);
  if (!allTaken) {
    return;
  }
  group.Check("the first buffer is aligned", Aligned(samples[0].get(), kAlign));
  bool everyAligned = true;
  for (const Held<IMediaSample>& taken : samples) {
    everyAligned = everyAligned && Aligned(taken.get(), kAlign);
  }
  group.WineDeparts("every buffer is aligned", everyAligned);
  group.Check("a sample's size is the buffer size", samples[0]->GetSize() == actual.cbBuffer,
              Shown(samples[0]->GetSize()));
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  group.Equal("a new sample has no time", samples[0]->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  group.Equal("SetActualDataLength past the size", samples[0]->SetActualDataLength(actual.cbBuffer + 1),
              VFW_E_BUFFER_OVERFLOW);

  group.Equal("GetBuffer with AM_GBF_NOWAIT when every buffer is out", TakeNoWait(allocator.get(), sample),
              VFW_E_TIMEOUT);
  group.Check("... gives no sample", sample.get() == nullptr);

  // A sample goes back on its last Release, not before.
  samples[0]->AddRef();
  samples[0]->Release();
  group.Equal("a sample still referenced is not back", TakeNoWait(allocator.get(), sample), VFW_E_TIMEOUT);
  samples[0].Reset();
  group.Equal("a sample is back on its last Release", TakeNoWait(allocator.get(), sample), S_OK);
  samples[0].TakeFrom(sample);

  // A waiting GetBuffer gets the next sample that comes back.
  {
    BlockedGetBuffer waiter(allocator.get());
    samples[1].Reset();
    const bool returned = waiter.Returned(5000);
    group.Check("a waiting GetBuffer is woken by a sample coming back", returned);
    group.Equal("... and gets it", waiter.result(), S_OK);
  }
  group.Equal("... which it gave back", allocator->GetBuffer(samples[1].out(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);

  // Decommit fails a waiting GetBuffer. Wine times the waiter out instead.
  {
    BlockedGetBuffer waiter(allocator.get());
    allocator->Decommit();
    bool returned = waiter.Returned(5000);
    if (!returned) {
      allocator->Commit();
      samples[2].Reset();
      returned = waiter.Returned(INFINITE) && false;
    }
    group.Check("a waiting GetBuffer is woken by Decommit", returned);
    group.EqualWineDeparts("... and fails with VFW_E_NOT_COMMITTED", waiter.result(), VFW_E_NOT_COMMITTED);
  }
  group.Equal("GetBuffer after Decommit", allocator->GetBuffer(sample.out(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  group.Equal("SetProperties while samples are out", Configure(allocator.get(), kCount, kSize, kAlign),
              VFW_E_BUFFERS_OUTSTANDING);
  // The samples out keep their buffers until they come back.
  BYTE* data = nullptr;
  samples[0]->GetPointer(&data);
  data[0] = 1;
  data[actual.cbBuffer - 1] = 2;
  for (Held<IMediaSample>& taken : samples) {
    taken.Reset();
  }
  group.Equal("SetProperties once every sample is back", Configure(allocator.get(), kCount, kSize, kAlign), S_OK);
  group.Equal("Commit after Decommit", allocator->Commit(), S_OK);
  group.Equal("GetBuffer after the new Commit", TakeNoWait(allocator.get(), sample), S_OK);
  sample.Reset();

  // A Decommit and a Commit at once: the waiter still fails, the Commit
  // does not undo the Decommit for a call already waiting.
  if (!group.SkipUnderWine("a waiter fails on Decommit even when Commit follows at once",
                           "Wine's allocator crashes when its waiting GetBuffer wakes into the new Commit")) {
    for (Held<IMediaSample>& taken : samples) {
      allocator->GetBuffer(taken.out(), nullptr, nullptr, 0);
    }
    BlockedGetBuffer waiter(allocator.get());
    allocator->Decommit();
    allocator->Commit();
    bool returned = waiter.Returned(5000);
    if (!returned) {
      for (Held<IMediaSample>& taken : samples) {
        taken.Reset();
      }
      returned = waiter.Returned(INFINITE) && false;
    }
    group.Check("a waiter fails on Decommit even when Commit follows at once", returned);
    group.Equal("... with VFW_E_NOT_COMMITTED", waiter.result(), VFW_E_NOT_COMMITTED);
    for (Held<IMediaSample>& taken : samples) {
      taken.Reset();
    }
  }

  // The allocator lives on while a sample is out: releasing it first must
  // leave the sample's buffer in place.
  if (!group.SkipUnderWine("a sample outlives the allocator's last outside reference",
                           "Wine frees the sample's memory with the allocator, so touching it would crash")) {
    allocator->Commit();
    Held<IMediaSample> survivor;
    allocator->GetBuffer(survivor.out(), nullptr, nullptr, 0);
    allocator->Decommit();
    allocator.Reset();
    BYTE* kept = nullptr;
    group.Equal("a sample outlives the allocator's last outside reference", survivor->GetPointer(&kept), S_OK);
    if (kept != nullptr) {
      kept[0] = 3;  // would be a use after free if the buffer had gone
    }
    survivor.Reset();
  }
}

}  // namespace conformance
