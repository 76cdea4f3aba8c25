#include "source/push_source_filter.h"

#include "module/module_heap.h"
#include "source/push_source_pin.h"
#include "threading/scoped_lock.h"

// GenericFilter only keeps the lock's address, so it may be handed over
// before the member is constructed.
PushSourceFilter::PushSourceFilter(IUnknown* outer, REFCLSID classId) noexcept
    : GenericFilter(outer, &OwnedStateLock, classId) {}

PushSourceFilter::~PushSourceFilter() {
  // A filter released while paused or running (outside a graph manager,
  // which stops first) still has worker threads that use the pins: end them
  // while every part of every pin is whole.
  for (LONG index = 0; index < PinArrayCount; ++index) {
    PinArray[index]->EndStreaming();
  }
  // Each pin's destructor takes it out of the array: the last goes first, and
  // the block goes with the last pin.
  while (PinArrayCount > 0) {
    delete PinArray[PinArrayCount - 1];
  }
}

HRESULT PushSourceFilter::AddPin(PushSourcePin* pin) {
  auto* grown = static_cast<PushSourcePin**>(ModuleHeapAlloc(sizeof(PushSourcePin*) * (PinArrayCount + 1)));
  if (grown == nullptr) {
    return E_OUTOFMEMORY;
  }
  for (LONG index = 0; index < PinArrayCount; ++index) {
    grown[index] = PinArray[index];
  }
  grown[PinArrayCount] = pin;
  ModuleHeapFree(PinArray);
  PinArray = grown;
  ++PinArrayCount;
  return S_OK;
}

HRESULT PushSourceFilter::RemovePin(PushSourcePin* pin) {
  LONG found = 0;
  while (found < PinArrayCount && PinArray[found] != pin) {
    ++found;
  }
  if (found == PinArrayCount) {
    return S_FALSE;
  }
  if (PinArrayCount == 1) {
    ModuleHeapFree(PinArray);
    PinArray = nullptr;
    PinArrayCount = 0;
    return S_OK;
  }
  // The block keeps its size; only the count shrinks.
  for (LONG index = found + 1; index < PinArrayCount; ++index) {
    PinArray[index - 1] = PinArray[index];
  }
  --PinArrayCount;
  return S_OK;
}

LONG PushSourceFilter::PinCount() { return PinArrayCount; }

GenericPin* PushSourceFilter::PinAt(LONG index) {
  if (index < 0 || index >= PinArrayCount) {
    return nullptr;
  }
  return PinArray[index];
}

LONG PushSourceFilter::IndexOfPin(IPin* pin) {
  for (LONG index = 0; index < PinArrayCount; ++index) {
    if (PinArray[index]->PinInterface() == pin) {
      return index;
    }
  }
  return -1;
}

BOOL PushSourceFilter::OnStreamingThread() {
  for (LONG index = 0; index < PinArrayCount; ++index) {
    if (PinArray[index]->OnWorkerThread()) {
      return TRUE;
    }
  }
  return FALSE;
}

// On a pin's worker StateLock is only tried, never waited for: a state
// change on another thread may hold it while it waits for that worker. Free,
// the call goes ahead as on any thread, and the pins' hooks never wait for
// the worker they run on; held, the call is refused at once.

HRESULT STDMETHODCALLTYPE PushSourceFilter::Stop() {
  ScopedLockAttempt hold(*StateLock, !OnStreamingThread());
  return hold.Held() ? GenericFilter::Stop() : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE PushSourceFilter::Pause() {
  ScopedLockAttempt hold(*StateLock, !OnStreamingThread());
  return hold.Held() ? GenericFilter::Pause() : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE PushSourceFilter::Run(REFERENCE_TIME start) {
  ScopedLockAttempt hold(*StateLock, !OnStreamingThread());
  return hold.Held() ? GenericFilter::Run(start) : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE PushSourceFilter::SetSyncSource(IReferenceClock* clock) {
  ScopedLockAttempt hold(*StateLock, !OnStreamingThread());
  return hold.Held() ? GenericFilter::SetSyncSource(clock) : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE PushSourceFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  ScopedLockAttempt hold(*StateLock, !OnStreamingThread());
  return hold.Held() ? GenericFilter::JoinFilterGraph(graph, name) : E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE PushSourceFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (pin == nullptr || id == nullptr) {
    return E_POINTER;
  }
  *pin = nullptr;
  // Identifiers start at 1; anything that reads as 0 or less (the most
  // negative number included) names no pin, and n - 1 is never computed
  // for it.
  const int number = _wtoi(id);
  GenericPin* found = number > 0 ? PinAt(number - 1) : nullptr;
  if (found == nullptr) {
    return VFW_E_NOT_FOUND;
  }
  *pin = found->PinInterface();
  (*pin)->AddRef();
  return S_OK;
}
