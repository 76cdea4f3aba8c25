// Events and threads: the wake-ups and time-outs that the module's worker
// thread and its commands rest on.
#include <atomic>
#include <chrono>

#include "report.h"
#include "side_thread.h"

namespace conformance {

// Each expectation follows from an event's reset mode: a manual event stays set until ResetEvent,
// while an auto event is cleared by the wait that it releases.
void CheckEvents(Report& report) {
  Group group(report, "event");

  // The manual event starts clear and the automatic one starts set, so the first polls below
  // expect opposite answers.
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  group.Check("CreateEventA gives handles", manual != nullptr && automatic != nullptr);
  if (manual == nullptr || automatic == nullptr) {
    return;
  }

  group.Equal("manual reset, created clear, polled", WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  group.Check("SetEvent", SetEvent(manual) != FALSE);
  group.Equal("manual reset, set, first wait", WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  group.Equal("manual reset stays set after a wait", WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  group.Check("ResetEvent", ResetEvent(manual) != FALSE);
  group.Equal("manual reset, reset, polled", WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  group.Equal("auto reset, created set, first wait", WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  group.Equal("auto reset clears itself on a wait", WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  // Setting an already set auto event changes nothing, so two SetEvent calls release just one
  // wait.
  SetEvent(automatic);
  SetEvent(automatic);
  group.Equal("auto reset, set twice, first wait", WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  group.Equal("auto reset, set twice, second wait (sets do not count)", WaitForSingleObject(automatic, 0),
              WAIT_TIMEOUT);

  // A clear event is timed over a 100 ms wait. The lower bound of 80 ms allows for an early tick,
  // and the 2000 ms upper bound only catches a wait that never returned on time.
  const auto start = std::chrono::steady_clock::now();
  const DWORD timedOut = WaitForSingleObject(manual, 100);
  const long long waited = MillisecondsSince(start);
  group.Equal("a 100 ms wait on a clear event times out", timedOut, WAIT_TIMEOUT);
  // The platform's timer may end a wait up to one tick (about 16 ms) early.
  group.Check("a 100 ms wait lasts about 100 ms", waited >= 80 && waited < 2000,
              "waited " + std::to_string(waited) + " ms");

  // One SetEvent of an auto reset event releases exactly one of two waiters.
  std::atomic<int> woken{0};
  // The 3000 ms time-out turns a missing wake-up into a WAIT_TIMEOUT result instead of a hung
  // thread; only successful waits are counted.
  auto waiter = [&]() -> DWORD {
    const DWORD result = WaitForSingleObject(automatic, 3000);
    if (result == WAIT_OBJECT_0) {
      ++woken;
    }
    return result;
  };
  {
    SideThread first(waiter);
    SideThread second(waiter);
    // Both threads must already be blocked in their wait before SetEvent, or the signal could be
    // taken before one of them waits.
    LetOthersRun();
    SetEvent(automatic);
    // This gives the released waiter time to increment the counter before the count is read.
    Sleep(300);
    group.Equal("auto reset, two waiters, one SetEvent wakes one", woken.load(), 1);
    SetEvent(automatic);
    // Both joins allow 5000 ms, longer than the waiters' own 3000 ms time-out, so each thread has
    // ended before the total is checked.
    first.Join(5000);
    second.Join(5000);
    group.Equal("auto reset, the second SetEvent wakes the other", woken.load(), 2);
  }
  // Each of the two SetEvent calls was consumed by one waiter, so the event must be clear again.
  group.Equal("auto reset, the released waiters took the signals", WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

  // A manual reset event set once releases every waiter.
  woken = 0;
  {
    auto manualWaiter = [&]() -> DWORD {
      const DWORD result = WaitForSingleObject(manual, 3000);
      if (result == WAIT_OBJECT_0) {
        ++woken;
      }
      return result;
    };
    SideThread first(manualWaiter);
    SideThread second(manualWaiter);
    LetOthersRun();
    // A single SetEvent on a manual event must release both blocked waiters; the event stays set
    // afterwards.
    SetEvent(manual);
    first.Join(5000);
    second.Join(5000);
    group.Equal("manual reset, two waiters, one SetEvent wakes both", woken.load(), 2);
  }

  group.Check("CloseHandle", CloseHandle(manual) != FALSE && CloseHandle(automatic) != FALSE);
  // The error code is cleared first, so an ERROR_INVALID_HANDLE left over from an earlier call
  // cannot pass the check.
  SetLastError(0);
  group.Equal("SetEvent on a closed handle fails", SetEvent(manual), FALSE);
  group.Equal("... with ERROR_INVALID_HANDLE", GetLastError(), ERROR_INVALID_HANDLE);
}

void CheckThreads(Report& report) {
  Group group(report, "thread");

  // The manual event starts clear and keeps the side thread blocked until SetEvent, so its running
  // state can be checked.
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> idInside{0};
  DWORD idOutside = 0;
  {
    // The thread body records its own id, blocks until release is set and returns a distinctive
    // code to compare with GetExitCodeThread.
    SideThread thread([&]() -> DWORD {
      idInside = GetCurrentThreadId();
      WaitForSingleObject(release, 5000);
      return 0xC0DE1234;
    });
    group.Check("CreateThread gives a handle", thread.Started());
    if (!thread.Started()) {
      CloseHandle(release);
      return;
    }
    idOutside = thread.id();
    // A 50 ms poll of a thread that is still blocked must time out.
    group.Equal("a running thread is not signalled", WaitForSingleObject(thread.handle(), 50), WAIT_TIMEOUT);
    DWORD code = 0;
    group.Check("GetExitCodeThread while it runs", GetExitCodeThread(thread.handle(), &code) != FALSE);
    group.Equal("... is STILL_ACTIVE", code, static_cast<DWORD>(STILL_ACTIVE));

    SetEvent(release);
    group.Equal("an ended thread is signalled", WaitForSingleObject(thread.handle(), 5000), WAIT_OBJECT_0);
    group.Equal("... and stays so", WaitForSingleObject(thread.handle(), 0), WAIT_OBJECT_0);
    code = 0;
    // The handle is still open here, since SideThread closes it only in Join, so the exit code can
    // still be read.
    GetExitCodeThread(thread.handle(), &code);
    group.Equal("the exit code is what the thread returned", code, 0xC0DE1234u);
  }
  // idInside is read after the block ends, once SideThread's destructor has joined the thread, so
  // its store is done.
  group.Check("the id CreateThread gave is the thread's own", idOutside != 0 && idOutside == idInside.load(),
              "CreateThread said " + std::to_string(idOutside) + ", the thread said " + std::to_string(idInside));
  group.Check("... and not this thread's", idOutside != GetCurrentThreadId());
  CloseHandle(release);
}

}  // namespace conformance
