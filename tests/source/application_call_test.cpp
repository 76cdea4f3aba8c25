// PushSourcePin's calls into the application's code (ApplicationCallGate):
// Stop, Pause and the last release made from inside such a call or beside
// it, which the filter carries out without waiting for the worker that is
// inside it.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "module/atomic_read.h"
#include "module/tracked_object.h"
#include "tests/source/push_source_fixture.h"
#include "tests/support/fake_media_sample.h"
#include "tests/support/test_thread.h"
#include "tests/support/wait_until.h"

namespace push_source_test {
namespace {

FILTER_STATE StateOf(IBaseFilter* filter) {
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter->GetState(0, &state), S_OK);
  return state;
}

// Stops the filter and waits until its worker has ended: a Stop made while
// the worker is inside the application's code does not wait for it.
void StopAndSettle(IBaseFilter* filter, ScriptedPushPin& pin) {
  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return pin.ends.load() == pin.starts.load(); }));
}

// A fill that stands for an application's callback held up in the middle of
// a buffer: the first call blocks until Release, the others pass.
class HeldCall {
 public:
  HRESULT Fill() {
    if (!entered_.exchange(true)) {
      inside_ = true;
      WaitUntil([&] { return released_.load(); }, std::chrono::seconds(30));
      inside_ = false;
    }
    return S_OK;
  }
  bool WaitInside() {
    return WaitUntil([&] { return inside_.load(); });
  }
  void Release() { released_ = true; }

 private:
  std::atomic<bool> entered_{false};
  std::atomic<bool> inside_{false};
  std::atomic<bool> released_{false};
};

// Where the worker itself stops its filter: from the application's code, and
// from a downstream pin inside Receive. The Stop is carried out at once; the
// buffer in hand does not go; the thread ends by itself; the next Pause
// starts afresh.
struct WorkerStopCase {
  const char* name;
  bool fromReceive;
};

void PrintTo(const WorkerStopCase& c, std::ostream* out) { *out << c.name; }

class WorkerStopTest : public PushSourceTest, public ::testing::WithParamInterface<WorkerStopCase> {};

TEST_P(WorkerStopTest, StopsTheFilterAtOnceAndAPauseStreamsAfresh) {
  MakeFilter(1);
  IBaseFilter* filter = Base();
  // Once the Run that started the stream has returned: until then it holds
  // the filter's lock, and a call from the worker would be refused.
  std::atomic<bool> stopping{false};
  std::atomic<HRESULT> stopped{E_FAIL};
  std::atomic<int> fillsAtStop{-1};
  std::atomic<int> deliveredAtStop{-1};
  const auto stopHere = [&] {
    if (stopping.exchange(false)) {
      deliveredAtStop = sinks[0].Count();
      stopped = filter->Stop();
      fillsAtStop = Pin().fills.load();
    }
  };
  Pin().fillCallsApplication = true;
  if (GetParam().fromReceive) {
    sinks[0].onReceive = [&](IMediaSample*) { stopHere(); };
  } else {
    Pin().fill = [&](IMediaSample*) {
      stopHere();
      return S_OK;
    };
  }
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  stopping = true;
  ASSERT_TRUE(WaitUntil([&] { return Pin().ends.load() == 1; })) << "the thread ends once production has";
  EXPECT_EQ(stopped.load(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Stopped);
  EXPECT_EQ(Pin().fills.load(), fillsAtStop.load()) << "no fill after the Stop";
  // From Receive, the buffer under way was delivered before the Stop.
  EXPECT_EQ(sinks[0].Count(), deliveredAtStop.load() + (GetParam().fromReceive ? 1 : 0))
      << "the buffer filled during the Stop did not go";

  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_TRUE(sinks[0].WaitForCount(sinks[0].Count() + 3)) << "a later run streams";
  EXPECT_EQ(Pin().starts.load(), 2);
  StopAndSettle(filter, Pin());
}

INSTANTIATE_TEST_SUITE_P(Where, WorkerStopTest,
                         ::testing::Values(WorkerStopCase{"FromTheApplicationsCall", false},
                                           WorkerStopCase{"FromReceive", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The application's code stops and pauses the filter in one call: the worker
// drops that buffer and produces afresh on the same thread.
TEST_F(PushSourceTest, AStopAndPauseFromTheApplicationsCallRestartProduction) {
  MakeFilter(1);
  IBaseFilter* filter = Base();
  std::atomic<bool> first{false};  // once Pause has returned
  std::atomic<HRESULT> answers[2] = {E_FAIL, E_FAIL};
  Pin().fillCallsApplication = true;
  Pin().fill = [&](IMediaSample*) {
    if (first.exchange(false)) {
      answers[0] = filter->Stop();
      answers[1] = filter->Pause();
    }
    return S_OK;
  };
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(filter->Pause(), S_OK);
  const int before = sinks[0].Count();
  first = true;
  ASSERT_TRUE(WaitUntil([&] { return answers[1].load() != E_FAIL; }));
  ASSERT_TRUE(sinks[0].WaitForCount(before + 3));
  EXPECT_EQ(answers[0].load(), S_OK);
  EXPECT_EQ(answers[1].load(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Paused);
  EXPECT_EQ(Pin().starts.load(), 2) << "started again in place";
  EXPECT_EQ(Pin().ends.load(), 1);
  EXPECT_EQ(Pin().playStarts.load(), 2);
  StopAndSettle(filter, Pin());
  EXPECT_EQ(Pin().ends.load(), 2);
}

// Another thread stops the filter while the worker is inside the
// application's code (which might be waiting for a lock the stopping thread
// holds): Stop does not wait for it. Paused again before the call returns,
// the filter produces afresh on the same thread once it has; stopped for
// good, its thread ends.
struct BesideCase {
  const char* name;
  bool pauseAgain;
};

void PrintTo(const BesideCase& c, std::ostream* out) { *out << c.name; }

class StopBesideTheCallTest : public PushSourceTest, public ::testing::WithParamInterface<BesideCase> {};

TEST_P(StopBesideTheCallTest, DoesNotWaitForTheCall) {
  MakeFilter(1);
  IBaseFilter* filter = Base();
  HeldCall call;
  Pin().fillCallsApplication = true;
  Pin().fill = [&](IMediaSample*) { return call.Fill(); };
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(filter->Run(0), S_OK);
  ASSERT_TRUE(call.WaitInside());

  EXPECT_EQ(filter->Stop(), S_OK);
  EXPECT_EQ(StateOf(filter), State_Stopped);
  if (GetParam().pauseAgain) {
    EXPECT_EQ(filter->Pause(), S_OK);
  }
  EXPECT_EQ(sinks[0].Count(), 0);
  call.Release();
  if (GetParam().pauseAgain) {
    ASSERT_TRUE(sinks[0].WaitForCount(3)) << "production starts afresh after the call";
    EXPECT_EQ(Pin().starts.load(), 2);
    EXPECT_EQ(Pin().ends.load(), 1);
  } else {
    ASSERT_TRUE(WaitUntil([&] { return Pin().ends.load() == 1; })) << "the thread ends after the call";
    Sleep(5);
    EXPECT_EQ(sinks[0].Count(), 0) << "the buffer of the call did not go";
    EXPECT_EQ(Pin().fills.load(), 1);
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_TRUE(sinks[0].WaitForCount(2)) << "a later Pause streams";
  }
  StopAndSettle(filter, Pin());
}

INSTANTIATE_TEST_SUITE_P(Then, StopBesideTheCallTest,
                         ::testing::Values(BesideCase{"StoppedForGood", false}, BesideCase{"PausedAgain", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The connection is broken while the worker, stopped at once, is still in the
// application's code with a sample in hand: the worker keeps the sample's
// allocator alive (the platform's frees a sample's memory with its
// allocator) until it gives the sample back.
TEST_F(PushSourceTest, TheAllocatorOutlivesADisconnectWhileTheCallIsUnderWay) {
  FakeMediaSample sample(kBufferBytes);
  fakeAllocator.sample = &sample;
  fakeAllocator.getBufferResult = S_OK;
  sinks[0].ownAllocator = &fakeAllocator;
  MakeFilter(1);
  HeldCall call;
  Pin().fillCallsApplication = true;
  Pin().fill = [&](IMediaSample*) { return call.Fill(); };
  ASSERT_EQ(Connect(), S_OK);
  ASSERT_EQ(Base()->Pause(), S_OK);
  ASSERT_TRUE(call.WaitInside());

  EXPECT_EQ(Base()->Stop(), S_OK);
  EXPECT_EQ(Pin().PinInterface()->Disconnect(), S_OK);
  sinks[0].Disconnect();
  EXPECT_EQ(fakeAllocator.References(), 1u) << "the worker's own reference";
  EXPECT_EQ(sample.References(), 1u);
  call.Release();
  ASSERT_TRUE(WaitUntil([&] { return Pin().ends.load() == 1; }));
  EXPECT_EQ(sample.References(), 0u);
  EXPECT_EQ(fakeAllocator.References(), 0u);
  EXPECT_EQ(sinks[0].Count(), 0);
}

// The application lets the filter go while the worker is inside its code:
// from inside the call, or from another thread. The worker keeps the filter
// alive until the call returns, then destroys it on its own thread, which
// ends without waiting for itself.
struct LetGoCase {
  const char* name;
  bool fromTheCall;
};

void PrintTo(const LetGoCase& c, std::ostream* out) { *out << c.name; }

class LetGoTest : public PushSourceTest, public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(LetGoTest, TheFilterGoesOnItsWorkerAfterTheCall) {
  const LONG liveBefore = AtomicRead(&LiveObjectCount);
  auto* filter = new (std::nothrow) TestPushFilter(1);
  IBaseFilter* base = filter->FilterInterface();
  base->AddRef();
  ScriptedPushPin& pin = filter->Pin(0);
  std::atomic<DWORD> destroyedOn{0};
  std::atomic<DWORD> worker{0};
  pin.destroyedOn = &destroyedOn;
  HeldCall call;
  std::atomic<bool> once{false};  // once Pause has returned
  pin.fillCallsApplication = true;
  pin.fill = [&](IMediaSample*) {
    if (once.exchange(false)) {
      worker = GetCurrentThreadId();
      if (GetParam().fromTheCall) {
        // As a graph let go from a callback does: stop, disconnect, leave,
        // release.
        EXPECT_EQ(base->Stop(), S_OK);
        EXPECT_EQ(pin.PinInterface()->Disconnect(), S_OK);
        EXPECT_EQ(base->JoinFilterGraph(nullptr, nullptr), S_OK);
        base->Release();
        Sleep(5);
        EXPECT_EQ(destroyedOn.load(), 0u) << "destroyed under the running call";
        return S_OK;
      }
      return call.Fill();
    }
    return S_OK;
  };
  ASSERT_EQ(pin.PinInterface()->Connect(&sinks[0], nullptr), S_OK);
  ASSERT_EQ(base->Pause(), S_OK);
  once = true;
  if (!GetParam().fromTheCall) {
    ASSERT_TRUE(call.WaitInside());
    // A graph stops first; the last release follows on this thread.
    EXPECT_EQ(base->Stop(), S_OK);
    EXPECT_EQ(pin.PinInterface()->Disconnect(), S_OK);
    base->Release();
    Sleep(5);
    EXPECT_EQ(destroyedOn.load(), 0u) << "destroyed under the running call";
    EXPECT_EQ(AtomicRead(&LiveObjectCount), liveBefore + 2);
    call.Release();
  }
  ASSERT_TRUE(WaitUntil([&] { return AtomicRead(&LiveObjectCount) == liveBefore; }));
  EXPECT_EQ(destroyedOn.load(), worker.load()) << "destroyed on its worker";
  sinks[0].Disconnect();
}

INSTANTIATE_TEST_SUITE_P(From, LetGoTest,
                         ::testing::Values(LetGoCase{"TheCall", true}, LetGoCase{"AnotherThread", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace push_source_test
