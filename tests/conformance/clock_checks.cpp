// The system reference clock (CLSID_SystemClock), which the graph runs on
// when no renderer offers a clock of its own: its time in 100 ns units,
// never going back, and the advises that set an event at a time.
#include <chrono>

#include "graph_support.h"

namespace conformance {

namespace {

constexpr REFERENCE_TIME kMillisecond = 10000;

// An advise that is still set up when the check is done is cancelled, so
// that the clock never sets a closed event.
class Advise {
 public:
  Advise(IReferenceClock* clock, REFERENCE_TIME base, REFERENCE_TIME offset) : clock_(clock) {
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    answer_ = clock->AdviseTime(base, offset, reinterpret_cast<HEVENT>(event_), &cookie_);
  }
  ~Advise() {
    if (SUCCEEDED(answer_)) {
      clock_->Unadvise(cookie_);
    }
    CloseHandle(event_);
  }
  Advise(const Advise&) = delete;
  Advise& operator=(const Advise&) = delete;

  HRESULT answer() const { return answer_; }
  DWORD_PTR cookie() const { return cookie_; }
  bool SetWithin(DWORD milliseconds) const { return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0; }

 private:
  IReferenceClock* clock_;
  HANDLE event_;
  DWORD_PTR cookie_ = 0;
  HRESULT answer_ = E_FAIL;
};

}  // namespace

void CheckSystemClock(Report& report) {
  Group group(report, "system clock");
  Held<IReferenceClock> clock;
  if (!Create(report, kSystemClock, IID_IReferenceClock, clock)) {
    return;
  }
  group.Equal("GetTime(NULL)", clock->GetTime(nullptr), E_POINTER);

  // Never back, over many reads in a row.
  REFERENCE_TIME last = 0;
  bool answered = SUCCEEDED(clock->GetTime(&last));
  bool forward = true;
  for (int i = 0; i < 10000 && answered; ++i) {
    REFERENCE_TIME now = 0;
    answered = SUCCEEDED(clock->GetTime(&now));
    forward = forward && now >= last;
    last = now;
  }
  group.Check("GetTime answers", answered);
  group.Check("GetTime never goes back", forward);

  // 100 ns units: 200 ms of the clock are 200 ms of the program's own clock.
  const auto start = std::chrono::steady_clock::now();
  const REFERENCE_TIME before = ClockNow(clock.get());
  Sleep(200);
  const REFERENCE_TIME passed = ClockNow(clock.get()) - before;
  const REFERENCE_TIME expected = MillisecondsSince(start) * kMillisecond;
  group.Check("GetTime counts 100 ns units", passed > expected - 50 * kMillisecond && passed < expected + 50 * kMillisecond,
              InMilliseconds(passed) + " of the clock in " + InMilliseconds(expected));

  // AdviseTime sets the event once base + offset has come, not before.
  {
    const REFERENCE_TIME now = ClockNow(clock.get());
    const auto asked = std::chrono::steady_clock::now();
    Advise advise(clock.get(), now, 200 * kMillisecond);
    group.Equal("AdviseTime", advise.answer(), S_OK);
    group.Check("... gives a cookie", advise.cookie() != 0);
    group.Check("... the event is clear before the time", !advise.SetWithin(100));
    const bool set = advise.SetWithin(3000);
    const long long after = MillisecondsSince(asked);
    group.Check("... set at the time", set && after >= 180, std::to_string(after) + " ms");
  }
  {
    Advise advise(clock.get(), ClockNow(clock.get()) - 1000 * kMillisecond, 0);
    group.Check("AdviseTime of a time passed sets the event at once", advise.answer() == S_OK && advise.SetWithin(100));
  }

  // Unadvise cancels an advise before its time.
  {
    Advise advise(clock.get(), ClockNow(clock.get()), 200 * kMillisecond);
    group.Equal("Unadvise", clock->Unadvise(advise.cookie()), S_OK);
    group.Check("... the event is never set", !advise.SetWithin(400));
    group.Equal("Unadvise of a cookie no longer set up", clock->Unadvise(advise.cookie()), S_FALSE);
  }
  DWORD_PTR cookie = 0;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  group.Equal("AdviseTime without a cookie to write",
              clock->AdviseTime(ClockNow(clock.get()), kMillisecond, reinterpret_cast<HEVENT>(event), nullptr),
              E_POINTER);
  group.Equal("AdviseTime of a time not after zero",
              clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(event), &cookie), E_INVALIDARG);
  CloseHandle(event);
}

}  // namespace conformance
