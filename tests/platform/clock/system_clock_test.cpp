// The runtime's system clock, created through CoCreateInstance: its time and
// its advises on events and semaphores.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <random>
#include <utility>
#include <vector>

#include "platform.h"
#include "standin_hooks.h"
#include "tests/support/test_thread.h"

namespace {

// REFERENCE_TIME counts 100-nanosecond units, so one millisecond is 10'000 of them; for example,
// 250 * kMillisecond is 2'500'000 units.
constexpr REFERENCE_TIME kMillisecond = 10'000;

// Each test gets its own multithreaded apartment, a new clock, an auto-reset event and a
// semaphore. TearDown releases the clock and expects that reference to be the last one.
class SystemClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                               reinterpret_cast<void**>(&clock_)),
              S_OK);
    // Auto-reset (second argument FALSE): a successful wait takes the signal away, so a later wait
    // in the same test sees only a new setting.
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The semaphore starts at 0 with a maximum of 100, so each release by the clock lets exactly
    // one wait succeed.
    semaphore_ = CreateSemaphoreA(nullptr, 0, 100, nullptr);
    ASSERT_NE(event_, nullptr);
    ASSERT_NE(semaphore_, nullptr);
  }
  void TearDown() override {
    // Tests that release the clock themselves set clock_ to null, so TearDown does not release it
    // a second time.
    if (clock_ != nullptr) {
      // A count of 0 shows that no pending advise or timer thread still holds a reference once the
      // test is over.
      EXPECT_EQ(clock_->Release(), 0u);
    }
    CloseHandle(event_);
    CloseHandle(semaphore_);
    CoUninitialize();
  }

  // Reads the clock's time. A failed read is reported without stopping the test, and 0 is
  // returned.
  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    EXPECT_TRUE(SUCCEEDED(clock_->GetTime(&now)));
    return now;
  }
  // The advise methods take HEVENT and HSEMAPHORE values, so the Win32 handles are passed through
  // a cast.
  HEVENT Event() const { return reinterpret_cast<HEVENT>(event_); }
  HSEMAPHORE Semaphore() const { return reinterpret_cast<HSEMAPHORE>(semaphore_); }

  IReferenceClock* clock_ = nullptr;
  HANDLE event_ = nullptr;
  HANDLE semaphore_ = nullptr;
};

TEST_F(SystemClockTest, TimeNeverGoesBackAndFollowsTheWallClockPace) {
  EXPECT_EQ(clock_->GetTime(nullptr), E_POINTER);
  // Two threads each read 10'000 times at once; each thread checks that its own readings never
  // decrease. Both S_OK and S_FALSE count as a good read.
  auto readMany = [this] {
    REFERENCE_TIME last = 0;
    for (int at = 0; at < 10'000; ++at) {
      REFERENCE_TIME now = 0;
      const HRESULT hr = clock_->GetTime(&now);
      ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
      ASSERT_GE(now, last);
      last = now;
    }
  };
  TestThread other(readMany);
  readMany();
  other.Join();

  // A 50 ms sleep must advance the clock by at least 500'000 units. The upper bound of 5 s is wide
  // to allow for a loaded machine.
  const REFERENCE_TIME before = Now();
  Sleep(50);
  const REFERENCE_TIME elapsed = Now() - before;
  EXPECT_GE(elapsed, 50 * kMillisecond);
  EXPECT_LT(elapsed, 5'000 * kMillisecond);
}

TEST_F(SystemClockTest, AdviseTimeSetsTheEventOnceItsTimeIsReached) {
  DWORD_PTR cookie = 0;
  const REFERENCE_TIME base = Now();
  // due is base plus 2'500'000 units. Any check against it uses the clock's own time, not the wall
  // clock.
  const REFERENCE_TIME due = base + 250 * kMillisecond;
  ASSERT_EQ(clock_->AdviseTime(base, 250 * kMillisecond, Event(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // Not set before its time; a loaded machine may reach this check late,
  // when the time has come.
  if (WaitForSingleObject(event_, 0) == WAIT_OBJECT_0) {
    EXPECT_GE(Now(), due) << "set before its time";
  } else {
    ASSERT_EQ(WaitForSingleObject(event_, 5'000), WAIT_OBJECT_0);
  }
  EXPECT_GE(Now(), due);
  // The cookie of a one-shot advise stops being valid once the advise fires, so taking it back
  // finds nothing.
  EXPECT_EQ(clock_->Unadvise(cookie), S_FALSE) << "a fired advise is gone";

  // A time already passed sets it at once.
  ASSERT_EQ(clock_->AdviseTime(base, 0, Event(), &cookie), S_OK);
  // base was read before the first wait, so base + 0 is already in the past and the event must be
  // set without waiting.
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
}

TEST_F(SystemClockTest, UnadviseTakesBackAPendingAdvise) {
  DWORD_PTR cookie = 0;
  // Far enough ahead that a loaded machine cannot let it fire before the
  // Unadvise; the wait then covers the time it would have fired.
  ASSERT_EQ(clock_->AdviseTime(Now(), 250 * kMillisecond, Event(), &cookie), S_OK);
  EXPECT_EQ(clock_->Unadvise(cookie), S_OK);
  EXPECT_EQ(clock_->Unadvise(cookie), S_FALSE);
  // The 500 ms wait runs past the 250 ms due time, so the event staying unset shows the advise
  // really was taken back.
  EXPECT_EQ(WaitForSingleObject(event_, 500), WAIT_TIMEOUT);
}

TEST_F(SystemClockTest, AdvisePeriodicReleasesTheSemaphoreEveryPeriodUntilTakenBack) {
  // The period is 200'000 units. Tick n may come no earlier than start + n * period; for example,
  // tick 2 comes at start + 400'000 or later.
  const REFERENCE_TIME period = 20 * kMillisecond;
  const REFERENCE_TIME start = Now() + period;
  DWORD_PTR cookie = 0;
  ASSERT_EQ(clock_->AdvisePeriodic(start, period, Semaphore(), &cookie), S_OK);
  for (REFERENCE_TIME tick = 0; tick < 4; ++tick) {
    ASSERT_EQ(WaitForSingleObject(semaphore_, 5'000), WAIT_OBJECT_0) << "tick " << tick;
    EXPECT_GE(Now(), start + tick * period) << "tick " << tick;
  }
  ASSERT_EQ(clock_->Unadvise(cookie), S_OK);
  // Releases that were already counted before the Unadvise are drained first. The following 100
  // ms, five periods, must then bring no new release.
  while (WaitForSingleObject(semaphore_, 0) == WAIT_OBJECT_0) {
  }
  EXPECT_EQ(WaitForSingleObject(semaphore_, 100), WAIT_TIMEOUT);
}

TEST_F(SystemClockTest, RefusesBadArguments) {
  const REFERENCE_TIME now = Now();
  // 0xBAD0 was not made by this test as a handle of any kind.
  const HEVENT garbage = 0xBAD0;
  // The cookie starts at 7 so that the check at the end shows the refused calls left 0 in it.
  DWORD_PTR cookie = 7;
  struct Case {
    const char* name;
    HRESULT answer;
    HRESULT expected;
  };
  // Every call runs here while the array is built, in order, before any result is checked.
  const Case cases[] = {
      {"time, no cookie", clock_->AdviseTime(now, 1, Event(), nullptr), E_POINTER},
      {"time at zero", clock_->AdviseTime(0, 0, Event(), &cookie), E_INVALIDARG},
      {"time before zero", clock_->AdviseTime(-5, 2, Event(), &cookie), E_INVALIDARG},
      {"time past the end", clock_->AdviseTime(LLONG_MAX, LLONG_MAX, Event(), &cookie), E_INVALIDARG},
      {"time on a semaphore", clock_->AdviseTime(now, 1, Semaphore(), &cookie), E_INVALIDARG},
      {"time on garbage", clock_->AdviseTime(now, 1, garbage, &cookie), E_INVALIDARG},
      {"periodic, no cookie", clock_->AdvisePeriodic(now, 1, Semaphore(), nullptr), E_POINTER},
      {"periodic from zero", clock_->AdvisePeriodic(0, 1, Semaphore(), &cookie), E_INVALIDARG},
      {"periodic, no period", clock_->AdvisePeriodic(now, 0, Semaphore(), &cookie), E_INVALIDARG},
      {"periodic, negative period", clock_->AdvisePeriodic(now, -1, Semaphore(), &cookie), E_INVALIDARG},
      {"periodic on an event", clock_->AdvisePeriodic(now, 1, Event(), &cookie), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer, c.expected) << c.name;
  }
  EXPECT_EQ(cookie, 0u);
  // A cookie that was never handed out is answered with S_FALSE, not with an error.
  EXPECT_EQ(clock_->Unadvise(12345), S_FALSE);
}

TEST_F(SystemClockTest, LastReleaseEndsPendingAdvisesAtOnce) {
  DWORD_PTR cookie = 0;
  // 36'000'000'000 units is 3600 seconds. Both advises share one cookie variable because neither
  // is ever taken back; both are still pending when the clock is released.
  ASSERT_EQ(clock_->AdviseTime(Now(), 36'000'000'000LL, Event(), &cookie), S_OK);  // an hour away
  ASSERT_EQ(clock_->AdvisePeriodic(Now() + kMillisecond, 36'000'000'000LL, Semaphore(), &cookie), S_OK);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(clock_->Release(), 0u);
  clock_ = nullptr;
  // Release must not wait for the hour-long advise to come due. The event staying unset shows
  // pending advises are dropped, not fired.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);
}

// A period shorter than the timer thread takes to serve it: the thread
// falls behind for good, and must still let other callers in.
TEST_F(SystemClockTest, APeriodShorterThanAServingShutsNoCallerOut) {
  DWORD_PTR periodic = 0;
  // A period of 1 unit is 100 ns, so the periodic advise is always overdue.
  ASSERT_EQ(clock_->AdvisePeriodic(Now(), 1, Semaphore(), &periodic), S_OK);
  EXPECT_EQ(WaitForSingleObject(semaphore_, 1000), WAIT_OBJECT_0);
  const auto before = std::chrono::steady_clock::now();
  // Each of the twenty one-shot advises, due 1 ms ahead, must still fire within a second while the
  // periodic one keeps the timer thread busy.
  for (int round = 0; round < 20; ++round) {
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock_->AdviseTime(Now(), kMillisecond, Event(), &cookie), S_OK);
    EXPECT_EQ(WaitForSingleObject(event_, 1000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(clock_->Unadvise(periodic), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
}

// Threads advise and take back at random while the timer thread serves,
// closing their handles with advises pending; the last Release comes on a
// thread of its own while advises are still pending.
TEST_F(SystemClockTest, AdvisesFromManyThreadsAndALastReleaseWhilePending) {
  // served counts the events that were already set within the 0 or 1 ms wait.
  std::atomic<long> served{0};
  // Fixed seeds make each thread's random sequence the same on every run.
  const auto advise = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<DWORD_PTR> cookies;
    for (int round = 0; round < 300; ++round) {
      HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 10, nullptr);
      DWORD_PTR cookie = 0;
      // soon is (0 to 19) * 10'000 / 10 units, that is 0 to 1.9 ms; for example, 7 gives 7'000
      // units, 0.7 ms.
      const REFERENCE_TIME soon = static_cast<REFERENCE_TIME>(random() % 20) * kMillisecond / 10;
      EXPECT_EQ(clock_->AdviseTime(Now(), soon, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
      cookies.push_back(cookie);
      // The periodic advise starts one unit after the one-shot advise, with a period of 1 to
      // 10'000 units.
      EXPECT_EQ(clock_->AdvisePeriodic(Now() + soon + 1, 1 + random() % kMillisecond,
                                       reinterpret_cast<HSEMAPHORE>(semaphore), &cookie),
                S_OK);
      cookies.push_back(cookie);
      served += WaitForSingleObject(event, random() % 2) == WAIT_OBJECT_0 ? 1 : 0;
      CloseHandle(event);
      CloseHandle(semaphore);
      if (random() % 2 == 0) {
        // The cookie chosen may belong to an advise that already fired or was already taken back,
        // so S_FALSE is allowed as well as S_OK.
        const HRESULT hr = clock_->Unadvise(cookies[random() % cookies.size()]);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
      }
    }
  };
  {
    TestThread first([&] { advise(1); });
    TestThread second([&] { advise(2); });
    TestThread third([&] { advise(3); });
  }
  EXPECT_GT(served.load(), 0);
  DWORD_PTR cookie = 0;
  // Two periodic advises stay pending through the release: one always overdue, one with the
  // longest period possible.
  ASSERT_EQ(clock_->AdvisePeriodic(Now(), 1, Semaphore(), &cookie), S_OK);
  ASSERT_EQ(clock_->AdvisePeriodic(Now(), LLONG_MAX, Semaphore(), &cookie), S_OK);
  // clock_ is cleared so that TearDown does not release the clock again.
  IReferenceClock* clock = std::exchange(clock_, nullptr);
  TestThread::RunToEnd([&] { EXPECT_EQ(clock->Release(), 0u); });
  // Releases made before the clock went away are drained. After 5 ms, no new release may have
  // come.
  while (WaitForSingleObject(semaphore_, 0) == WAIT_OBJECT_0) {
  }
  Sleep(5);
  EXPECT_EQ(WaitForSingleObject(semaphore_, 0), WAIT_TIMEOUT) << "nothing serves a released clock";
}

TEST(SystemClockCreation, AnswersOutOfMemoryWhenItsObjectCannotBeHad) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // The 0x1 value shows that the failed creation writes null into the out pointer.
  void* clock = reinterpret_cast<void*>(0x1);
  // The first allocation fails, the one that would hold the clock object. The hook is turned off
  // again before the checks, so the checks themselves can allocate.
  StandinFailNthAllocation(1);
  EXPECT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock, &clock),
            E_OUTOFMEMORY);
  StandinFailNthAllocation(0);
  EXPECT_EQ(clock, nullptr);
  CoUninitialize();
}

}  // namespace
