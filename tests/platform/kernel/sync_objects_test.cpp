// Critical sections, events, threads and the handle table, through the C
// interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include "platform.h"
#include "standin_hooks.h"
#include "tests/support/test_thread.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives the time elapsed since the point in whole milliseconds, measured on a monotonic clock; the
// value is truncated, so 39.9 ms reads as 39.
long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(CriticalSection, OwnerReentersAndOthersWaitForTheLastLeave) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // Succeeds because the calling thread already owns the section, which raises its hold to two
  // levels that need two leaves.
  EXPECT_TRUE(TryEnterCriticalSection(&section));  // re-entry by the owner

  std::atomic<bool> tried{false};
  std::atomic<bool> entered{false};
  TestThread other([&] {
    // Must fail, because the main thread does not leave until tried has been set.
    EXPECT_FALSE(TryEnterCriticalSection(&section));
    tried = true;
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  // Waits for the other thread's failed try, so the first Leave below cannot come before it.
  EXPECT_TRUE(WaitUntil([&] { return tried.load(); }));  // it tried while both levels were held
  LeaveCriticalSection(&section);
  // Gives the other thread time to enter wrongly after only one leave; a pass after 50 ms shows
  // less than a failure would.
  Sleep(50);
  EXPECT_FALSE(entered) << "entered while the owner still held one level";
  LeaveCriticalSection(&section);
  // The thread is joined before entered is read, so its store has completed.
  other.Join();
  EXPECT_TRUE(entered);
  DeleteCriticalSection(&section);
}

// manualReset is passed straight to CreateEventA; signalSurvivesWait is the expected effect of a
// satisfied wait: a manual-reset event stays signalled, while an auto-reset event is cleared by
// the wait.
struct EventCase {
  BOOL manualReset;
  bool signalSurvivesWait;
};

class EventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventTest, SignalTimeOutAndReset) {
  HANDLE event = CreateEventA(nullptr, GetParam().manualReset, FALSE, nullptr);
  ASSERT_NE(event, nullptr);

  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 40), WAIT_TIMEOUT);
  // The timed-out wait must have lasted at least the full 40 ms timeout.
  EXPECT_GE(ElapsedMs(start), 40);

  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // For manual reset, the second zero wait still sees the signal; for auto reset, the first wait
  // used it up.
  EXPECT_EQ(WaitForSingleObject(event, 0), GetParam().signalSurvivesWait ? WAIT_OBJECT_0 : WAIT_TIMEOUT);

  EXPECT_TRUE(SetEvent(event));
  // A reset clears a pending signal for both kinds of event.
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST_P(EventTest, OneSetReleasesAllWaitersOnlyWhenManual) {
  const bool manual = GetParam().manualReset != FALSE;
  HANDLE event = CreateEventA(nullptr, GetParam().manualReset, FALSE, nullptr);
  std::atomic<int> released{0};
  auto waiter = [&] {
    if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
      ++released;
    }
  };
  {
    TestThread first(waiter);
    TestThread second(waiter);
    EXPECT_TRUE(WaitUntil([&] { return StandinEventWaiters(event) == 2; }));
    SetEvent(event);
    EXPECT_TRUE(WaitUntil([&] { return released >= (manual ? 2 : 1); }));
    Sleep(30);  // time for a wrong second release to show
    EXPECT_EQ(released, manual ? 2 : 1);
    // For auto reset, one waiter must still be blocked inside the wait.
    EXPECT_EQ(StandinEventWaiters(event), manual ? 0 : 1);
    SetEvent(event);  // lets go the waiter that an auto-reset set leaves blocked
  }
  // Reading 2 here relies on both waiter threads having finished when the block closed.
  EXPECT_EQ(released, 2);
  CloseHandle(event);
}

// A set releases the threads blocked at that moment, whatever another thread
// does to the event right after it: a reset does not take the set back, and
// the signal of an auto-reset event goes to the blocked thread rather than to
// a check made after the set. One blocked waiter for auto reset (one set
// releases one), two for manual reset.
TEST_P(EventTest, SetReleasesTheThreadsBlockedAtThatMoment) {
  const bool manual = GetParam().manualReset != FALSE;
  // Each variant runs five rounds with a fresh event, so a race that shows only now and then has
  // more chances to appear.
  for (const bool resetAtOnce : {true, false}) {
    for (int round = 0; round < 5; ++round) {
      HANDLE event = CreateEventA(nullptr, GetParam().manualReset, FALSE, nullptr);
      std::atomic<int> released{0};
      auto waiter = [&] {
        // A 10 s timeout rather than INFINITE makes a lost signal show up as a wrong count instead
        // of a hang.
        if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) {
          ++released;
        }
      };
      // WAIT_FAILED stands for not yet checked; the value is read only in the check-at-once
      // variant.
      DWORD checked = WAIT_FAILED;
      {
        TestThread first(waiter);
        std::optional<TestThread> second;
        if (manual) {
          second.emplace(waiter);
        }
        const LONG waiters = manual ? 2 : 1;
        // Waits until every waiter is blocked (1 for auto reset, 2 for manual), so the set below
        // is the one under test.
        ASSERT_TRUE(WaitUntil([&] { return StandinEventWaiters(event) == waiters; })) << "round " << round;
        SetEvent(event);
        if (resetAtOnce) {
          // A reset straight after the set must not take back the release of the threads that were
          // already blocked.
          ResetEvent(event);
        } else {
          // A zero wait straight after the set: for auto reset, the signal has already gone to the
          // blocked waiter, so this wait times out; for manual reset, the event stays set.
          checked = WaitForSingleObject(event, 0);
        }
      }
      CloseHandle(event);
      ASSERT_EQ(released, manual ? 2 : 1) << (resetAtOnce ? "reset" : "check") << " at once, round " << round;
      if (!resetAtOnce) {
        ASSERT_EQ(checked, manual ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT)) << "round " << round;
      }
    }
  }
}

TEST_P(EventTest, InitialStateIsHonoured) {
  // The event is created already signalled, so a zero wait succeeds at once for both kinds without
  // any SetEvent.
  HANDLE event = CreateEventA(nullptr, GetParam().manualReset, TRUE, "named events are private here");
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

// Two instances, ManualReset where a signal survives a wait and AutoReset where it does not, named
// by the lambda.
INSTANTIATE_TEST_SUITE_P(ManualAndAuto, EventTest, ::testing::Values(EventCase{TRUE, true}, EventCase{FALSE, false}),
                         [](const auto& info) { return info.param.manualReset ? "ManualReset" : "AutoReset"; });

// Both events are manual reset, so once set they stay set for any number of waits.
struct Gate {
  HANDLE open = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE passed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Written by the thread before it waits at open, and read by the test only after the thread has
  // ended.
  DWORD idSeen = 0;
  ~Gate() {
    CloseHandle(open);
    CloseHandle(passed);
  }
};

DWORD WINAPI WaitAtGate(LPVOID raw) {
  Gate* gate = static_cast<Gate*>(raw);
  gate->idSeen = GetCurrentThreadId();
  WaitForSingleObject(gate->open, INFINITE);
  SetEvent(gate->passed);
  return 42;
}

TEST(Thread, SignalledWithItsExitCodeOnceTheRoutineReturns) {
  Gate gate;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, &id);
  ASSERT_NE(thread, nullptr);

  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  // Before the routine returns, the exit code reads STILL_ACTIVE and the handle is not signalled.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);

  SetEvent(gate.open);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // A thread handle stays signalled once its thread has ended, so a second wait returns at once.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  // The id from CreateThread must match the id the thread saw for itself.
  EXPECT_EQ(gate.idSeen, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(Thread, KeepsRunningAfterItsHandleIsClosed) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitAtGate, &gate, 0, nullptr);
  // Closing the only handle straight away must not stop the thread; the passed event shows that it
  // ran past the gate.
  ASSERT_TRUE(CloseHandle(thread));
  SetEvent(gate.open);
  EXPECT_EQ(WaitForSingleObject(gate.passed, 5000), WAIT_OBJECT_0);
}

TEST(Thread, NoRoutineIsRefused) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Handles, BadOrClosedHandlesFailWithInvalidHandle) {
  HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(closed);
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  // Null, a closed event, a made-up value, and the process heap handle, which these calls must all
  // treat as invalid.
  HANDLE bad[] = {nullptr, closed, reinterpret_cast<HANDLE>(0x12345), GetProcessHeap()};

  for (HANDLE handle : bad) {
    // Last error is cleared before each check, so a stale ERROR_INVALID_HANDLE cannot make it
    // pass.
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_FALSE(ResetEvent(handle));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(handle, &code));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // A live handle of the wrong kind.
  EXPECT_FALSE(SetEvent(thread));
  // The thread handle is live, yet SetEvent on it must fail with ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

TEST(Semaphore, CountsBetweenZeroAndItsMaximum) {
  struct Refused {
    LONG initial;
    LONG maximum;
  };
  // Refused inputs: a maximum of zero, a negative initial count, and an initial count above the
  // maximum.
  for (const Refused& bad : {Refused{0, 0}, Refused{-1, 2}, Refused{3, 2}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreA(nullptr, bad.initial, bad.maximum, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 3, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 20), WAIT_TIMEOUT);

  LONG previous = -1;
  // The count goes from 0 to 2, and previous reports the count as it was before the release.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  SetLastError(0);
  // 2 + 2 = 4 exceeds the maximum of 3, so the whole release fails.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 2, &previous)) << "past the maximum";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  // 2 + 1 = 3, exactly the maximum, so this release is accepted.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));  // the refused release added nothing
  EXPECT_EQ(previous, 2);
  // Three zero waits take the count from 3 down to 0, so the fourth times out.
  for (int unit = 0; unit < 3; ++unit) {
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  }
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

  // A release of two lets two blocked waiters through.
  std::atomic<int> through{0};
  // Each thread adds 1 only if it got a unit; the 5 s timeout keeps a lost release from hanging
  // the test.
  TestThread first([&] { through += WaitForSingleObject(semaphore, 5'000) == WAIT_OBJECT_0; });
  TestThread second([&] { through += WaitForSingleObject(semaphore, 5'000) == WAIT_OBJECT_0; });
  // 20 ms lets both threads block; a thread that has not yet waited still finds a unit left, so
  // the count of 2 holds either way.
  Sleep(20);
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, nullptr));
  first.Join();
  second.Join();
  EXPECT_EQ(through.load(), 2);
  EXPECT_FALSE(SetEvent(semaphore)) << "a semaphore is no event";
  EXPECT_TRUE(CloseHandle(semaphore));
}

TEST(LastError, IsPerThread) {
  SetLastError(5);
  TestThread::RunToEnd([] {
    // A new thread starts with last error 0 rather than the 5 set by its creator, and the 7 it
    // sets does not reach the main thread.
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  });
  EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
