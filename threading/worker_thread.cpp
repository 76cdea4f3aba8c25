#include "threading/worker_thread.h"

#include "module/module_hold.h"
#include "threading/scoped_lock.h"

namespace {

using CoInitializeExEntry = HRESULT(WINAPI*)(LPVOID reserved, DWORD flags);

// Joins the multithreaded apartment through ole32's CoInitializeEx, looked up
// in the already loaded module (it is not loaded for this). E_FAIL when the
// module or the function is missing.
HRESULT JoinMultithreadedApartment() {
  HMODULE ole32 = GetModuleHandleA("ole32.dll");
  if (ole32 == nullptr) {
    return E_FAIL;
  }
  FARPROC found = GetProcAddress(ole32, "CoInitializeEx");
  if (found == nullptr) {
    return E_FAIL;
  }
  auto coInitializeEx = reinterpret_cast<CoInitializeExEntry>(reinterpret_cast<void (*)()>(found));
  return coInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
}

}  // namespace

WorkerThread::WorkerThread() noexcept = default;

WorkerThread::~WorkerThread() {
  if (!OnWorkerThread()) {
    Close();
    return;
  }
  // Destroyed by the thread's own last release: it is past every use of this
  // object, so there is nothing to wait for (and it cannot wait for itself).
  HANDLE thread = InterlockedExchangePointer(&ThreadHandle, nullptr);
  if (thread != nullptr) {
    CloseHandle(thread);
  }
}

bool WorkerThread::Start() noexcept {
  ScopedLock hold(AccessLock);
  if (HoldsThread() || !CommandEvent.Created() || !ReplyEvent.Created()) {
    return false;
  }
  // The previous thread has ended; drop a command it refused.
  CommandEvent.Reset();
  ChannelState.store(ChannelIdle);
  HANDLE thread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
  InterlockedExchangePointer(&ThreadHandle, thread);
  return thread != nullptr;
}

HRESULT WorkerThread::SendCommand(DWORD command) noexcept {
  if (OnWorkerThread()) {
    return E_UNEXPECTED;
  }
  ScopedLock hold(AccessLock);
  if (!HoldsThread()) {
    return E_FAIL;
  }
  Command = command;
  LONG idle = ChannelIdle;
  if (!ChannelState.compare_exchange_strong(idle, ChannelPosted)) {
    return E_FAIL;  // ThreadMain has returned: nobody would answer.
  }
  CommandEvent.Set();
  ReplyEvent.Wait(INFINITE);
  return ReplyValue;
}

HRESULT WorkerThread::Close() noexcept {
  if (OnWorkerThread()) {
    return E_UNEXPECTED;
  }
  HANDLE thread = InterlockedExchangePointer(&ThreadHandle, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return S_OK;
}

DWORD WorkerThread::WaitCommand() noexcept {
  CommandEvent.Wait(INFINITE);
  return Command;
}

bool WorkerThread::PeekCommand(DWORD* out) noexcept {
  // A sender marks the channel posted before it sets CommandEvent, and only
  // Reply, here on the worker, clears both: while the channel is not marked,
  // the event is not set, and asking it would cost a wait call per look. A
  // plain read: a command it misses is seen at the next look.
  if (ChannelState.load(std::memory_order_relaxed) != ChannelPosted) {
    return false;
  }
  return AwaitCommand(0, out);
}

bool WorkerThread::AwaitCommand(DWORD milliseconds, DWORD* out) noexcept {
  if (!CommandEvent.Wait(milliseconds)) {
    return false;
  }
  if (out != nullptr) {
    *out = Command;
  }
  return true;
}

void WorkerThread::Reply(HRESULT result) noexcept {
  ReplyValue = result;
  ChannelState.store(ChannelIdle);
  // Reset before Set: the command is no longer pending when the sender wakes.
  CommandEvent.Reset();
  ReplyEvent.Set();
}

DWORD WINAPI WorkerThread::ThreadEntry(LPVOID parameter) {
  auto* self = static_cast<WorkerThread*>(parameter);
  InterlockedExchange(&self->WorkerThreadId, static_cast<LONG>(GetCurrentThreadId()));
  HRESULT apartment = JoinMultithreadedApartment();
  DWORD exitCode = self->ThreadMain();
  self->FinishChannel();
  if (IUnknown* last = self->ExitReference) {
    return EndWithRelease(last, apartment, exitCode);
  }
  if (SUCCEEDED(apartment)) {
    CoUninitialize();
  }
  // Thread ids are reused: once this one is done, no later thread may pass
  // for the worker.
  InterlockedExchange(&self->WorkerThreadId, 0);
  return exitCode;
}

DWORD WorkerThread::EndWithRelease(IUnknown* lastReference, HRESULT apartment, DWORD exitCode) noexcept {
  // Taken before the objects go: until this thread has ended, the module
  // counts it and stays loaded.
  ModuleHold hold;
  lastReference->Release();
  if (SUCCEEDED(apartment)) {
    CoUninitialize();
  }
  hold.EndThread(exitCode);
  return exitCode;
}

// Closes the channel once ThreadMain has returned, answering E_FAIL to a
// command posted but never answered; later senders are refused at once.
void WorkerThread::FinishChannel() noexcept {
  if (ChannelState.exchange(ChannelFinished) == ChannelPosted) {
    ReplyValue = E_FAIL;
    ReplyEvent.Set();
  }
}

bool WorkerThread::OnWorkerThread() noexcept {
  const LONG worker = InterlockedCompareExchange(&WorkerThreadId, 0, 0);
  return worker != 0 && worker == static_cast<LONG>(GetCurrentThreadId());
}

bool WorkerThread::HoldsThread() noexcept {
  return InterlockedCompareExchangePointer(&ThreadHandle, nullptr, nullptr) != nullptr;
}
