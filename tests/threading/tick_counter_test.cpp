#include "threading/tick_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Ticks taken over an interval that the steady clock also measures come out
// as that interval, whatever the counter's rate: however long the thread was
// kept from running meanwhile, both readings saw the same time pass.
TEST(TickCounterTest, TicksConvertToTheTimeTheSteadyClockMeasured) {
  TickCounter::Start();
  for (const int milliseconds : {2, 20}) {
    SCOPED_TRACE(milliseconds);
    const LONGLONG steadyBegan = TickCounter::SteadyNanoseconds();
    const LONGLONG began = TickCounter::Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    const LONGLONG ticks = TickCounter::Elapsed(began, TickCounter::Now());
    const LONGLONG steady = TickCounter::SteadyNanoseconds() - steadyBegan;
    const LONGLONG converted = TickCounter::ToNanoseconds(ticks);
    EXPECT_GE(converted, milliseconds * 1'000'000LL * 95 / 100);
    EXPECT_NEAR(static_cast<double>(converted), static_cast<double>(steady), steady * 0.05 + 20'000);
  }
}

TEST(TickCounterTest, NothingMeasuredIsNoTime) {
  TickCounter::Start();
  EXPECT_EQ(TickCounter::ToNanoseconds(0), 0);
  EXPECT_EQ(TickCounter::Elapsed(10, 5), 0) << "a counter that lags on another processor";
  EXPECT_EQ(TickCounter::Elapsed(5, 10), 5);
}

}  // namespace
