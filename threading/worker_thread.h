// WorkerThread: owns at most one platform thread and a synchronous one-slot
// command channel to it.
#pragma once

#include <atomic>

#include "platform.h"
#include "threading/section_lock.h"
#include "threading/sync_event.h"

// A caller posts a 32-bit command and is blocked until the worker answers it
// with an HRESULT. The worker looks for commands by blocking (WaitCommand,
// AwaitCommand) or by polling between units of work (PeekCommand), and
// answers every command it has seen with exactly one Reply. Looking does not
// consume: a command stays pending, and every WaitCommand, AwaitCommand or
// PeekCommand returns it again at once, until Reply. The channel gives no
// meaning to command values.
//
// On its thread the object joins the multithreaded COM apartment for as long
// as ThreadMain runs, when the platform offers CoInitializeEx.
//
// Threads: callers use Start, SendCommand, HoldsThread, Close and the destructor;
// only the worker uses WaitCommand, AwaitCommand, PeekCommand, Reply and
// ReleaseOnExit. The object must outlive its thread: tell the thread to end
// before Close or destruction (both wait for it without limit). A derived
// class whose ThreadMain uses its own members ends and closes the thread in
// its own destructor, or its owner does before that. Close of one thread and
// Start of the next are made in turn, never at once. Code running on the
// worker (a callback that reaches a state change) that calls SendCommand or
// Close gets E_UNEXPECTED at once: waiting for itself would never end.
//
// The one exception to "the object outlives its thread": a thread that holds
// the last reference to the object that owns it hands it to ReleaseOnExit.
// After ThreadMain has returned, the thread gives that reference up as its
// last use of the object; the destruction it starts runs on the thread
// itself, where the destructor closes the thread's handle without waiting,
// and the thread then ends without touching the object (it keeps the module
// loaded until it has, see ModuleHold).
//
// Lock rules: AccessLock serializes Start and SendCommand and is held across
// the whole wait for a reply, so one command is in flight and concurrent
// senders each get their own reply in turn. A sender may hold locks of its own
// while it waits; the worker never takes AccessLock, and code on the worker
// thread must never take a lock that a sender can hold while sending.
class WorkerThread {
 protected:
  // The thread's work, supplied by the derived class. Its result becomes the
  // thread's exit code.
  virtual DWORD ThreadMain() = 0;

 public:
  WorkerThread() noexcept;
  // Ends and closes the thread (Close). On the thread itself, reached from
  // the release of ReleaseOnExit, it only closes the handle.
  virtual ~WorkerThread();

  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Whether the channel's events were made; without them Start never makes
  // a thread, so an owner may report it when it is built.
  bool ChannelCreated() const noexcept { return CommandEvent.Created() && ReplyEvent.Created(); }
  // True when this call created the thread. False while a thread is held
  // (running or finished), when the thread cannot be created, and when the
  // channel's events could not be created.
  bool Start() noexcept;
  // The worker's reply; E_FAIL at once when there is no thread, E_FAIL when
  // ThreadMain has returned without answering the command, E_UNEXPECTED at
  // once on the worker itself.
  HRESULT SendCommand(DWORD command) noexcept;
  // True from a successful Start until Close: a thread handle is held, also
  // after the thread has finished (only Close drops it). Any thread.
  bool HoldsThread() noexcept;
  // Waits for the thread to end and closes its handle; S_OK, also without a
  // thread. Of several concurrent closers, exactly one waits and closes. On
  // the worker itself: E_UNEXPECTED at once, and the handle stays held.
  HRESULT Close() noexcept;
  // True when the caller is this object's worker thread (from the moment it
  // starts until it ends), so that code reached from the worker can refuse
  // what would wait for a lock a sender holds. Any thread.
  bool OnWorkerThread() noexcept;

 protected:
  // Blocks until a command is pending and returns it, leaving it pending.
  DWORD WaitCommand() noexcept;
  // True when a command is pending, stored through `out` when present; does
  // not block, and leaves the command pending. While none is posted it makes
  // no platform call, so a loop may poll it for every unit of work.
  bool PeekCommand(DWORD* out) noexcept;
  // PeekCommand that waits up to `milliseconds` for a command to come; it
  // returns as soon as one does.
  bool AwaitCommand(DWORD milliseconds, DWORD* out) noexcept;
  // Answers the pending command; the next WaitCommand blocks until a new one.
  void Reply(HRESULT result) noexcept;
  // From ThreadMain: `lastReference` (the last reference to the object that
  // owns this one) is released once ThreadMain has returned and the channel
  // is closed, as the thread's last use of this object. Only while no other
  // thread is in Start or SendCommand, which touch the channel after the
  // worker has answered: an owner that counts references ensures it, since
  // a caller holds its own reference for as long as its call runs.
  void ReleaseOnExit(IUnknown* lastReference) noexcept { ExitReference = lastReference; }

 private:
  // Whether a sender may post: from Start until ThreadMain returns the channel
  // is open (idle or with a posted command); then it is finished. Changed only
  // by atomic exchanges, so that a command posted while ThreadMain returns is
  // either refused or answered with E_FAIL, never left waiting for ever.
  enum : LONG { ChannelIdle = 0, ChannelPosted = 1, ChannelFinished = 2 };

  static DWORD WINAPI ThreadEntry(LPVOID parameter);
  // The end of a thread that gave up the last reference to its owner: after
  // that release nothing of the object is touched.
  static DWORD EndWithRelease(IUnknown* lastReference, HRESULT apartment, DWORD exitCode) noexcept;
  void FinishChannel() noexcept;

  // Destroyed in reverse order: AccessLock, then ReplyEvent, then CommandEvent.
  SyncEvent CommandEvent{TRUE};            // signalled while a command is pending
  SyncEvent ReplyEvent{FALSE};             // the sender's wait consumes the signal
  DWORD Command;                           // written before CommandEvent is set
  HRESULT ReplyValue;                      // written before ReplyEvent is set
  HANDLE volatile ThreadHandle = nullptr;  // written by Start under AccessLock, cleared by Close
  SectionLock AccessLock;
  std::atomic<LONG> ChannelState{ChannelIdle};
  // The worker's thread id, written by the worker itself before ThreadMain
  // and cleared as it ends; 0 otherwise. Interlocked, since senders read it on their own threads.
  LONG volatile WorkerThreadId = 0;
  // Set and read by the worker only (ReleaseOnExit).
  IUnknown* ExitReference = nullptr;
};
