// Network clock: the tick, the activity window, the sync request, setting,
// starting and stopping the clock on the simulated RTC driver.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "app_config.h"
#include "communication.h"
#include "main.h"
#include "main_internal.h"
#include "rtcdriver.h"
#include "sim_kernel.h"
#include "sim_rtc.h"

namespace {

using velkor::sim::Kernel;
using velkor::sim::kNanosPerMilli;
using velkor::sim::kNanosPerSecond;
using velkor::sim::Nanos;

constexpr Nanos kRtcTick = kNanosPerSecond / velkor::sim::kRtcTicksPerSecond + 1;

// The tick, called as the RTC driver calls it.
void tick(unsigned count = 1) {
  for (unsigned i = 0; i < count; ++i) {
    clockUpdateCallback(clockUpdateTimerId, nullptr);
  }
}

uint8_t seconds() { return mainReadState().cur_secs; }
uint8_t minutes() { return mainReadState().cur_mins; }

// The start-up sequence's part of the clock: the driver, the timer handle.
void allocateClockTimer() {
  ASSERT_EQ(RTCDRV_Init(), 0U);
  ASSERT_EQ(RTCDRV_AllocateTimer(&clockUpdateTimerId), 0U);
}

void run(Nanos duration) { Kernel::instance().spend(duration); }

TEST(Clock, ResetState) {
  EXPECT_EQ(getTime(), static_cast<time_t>(1420070400));
  EXPECT_EQ(seconds(), 0U);
  EXPECT_EQ(minutes(), 0U);
  EXPECT_TRUE(activeMode);
  EXPECT_FALSE(syncUpdate);
  EXPECT_EQ(active_period, 1U);
  EXPECT_EQ(clockUpdateTimerId, 0U);
}

TEST(Clock, EachTickAdvancesTimeAndSecond) {
  tick();
  EXPECT_EQ(getTime(), static_cast<time_t>(1420070401));
  EXPECT_EQ(seconds(), 1U);
  tick(58);
  EXPECT_EQ(seconds(), 59U);
  EXPECT_EQ(minutes(), 0U);
  tick();
  EXPECT_EQ(seconds(), 0U);
  EXPECT_EQ(minutes(), 1U);
  EXPECT_EQ(getTime(), static_cast<time_t>(1420070460));
}

// For an active_period P, once a window has opened, the window is open on
// the ticks that leave the second count below max(P, 1) and closed on the
// others, minute after minute.
class ClockWindow : public ::testing::TestWithParam<unsigned> {};

TEST_P(ClockWindow, OpensAtEachMinuteAndLastsP) {
  const unsigned period = GetParam();
  const unsigned open_seconds = period == 0 ? 1 : period;
  active_period = static_cast<uint8_t>(period);
  tick(59);
  ASSERT_EQ(seconds(), 59U);
  for (unsigned k = 0; k < 180; ++k) {
    tick();
    const unsigned second = k % 60;
    ASSERT_EQ(seconds(), second);
    EXPECT_EQ(activeMode, second < open_seconds)
        << "P = " << period << ", tick " << k << " after the first opening";
  }
}

INSTANTIATE_TEST_SUITE_P(Periods, ClockWindow, ::testing::Values(0U, 1U, 2U, 30U, 58U, 59U));

TEST(Clock, PeriodFiftyNineLeavesOneClosedSecond) {
  active_period = 59;
  tick(59);  // the reset window closed long ago: cur_secs 59
  EXPECT_FALSE(activeMode);
  tick();  // opening tick
  EXPECT_TRUE(activeMode);
  tick(58);
  EXPECT_EQ(seconds(), 58U);
  EXPECT_TRUE(activeMode);
  tick();  // brings cur_secs to 59: closes
  EXPECT_EQ(seconds(), 59U);
  EXPECT_FALSE(activeMode);
  tick();  // one second later: the next window
  EXPECT_EQ(seconds(), 0U);
  EXPECT_TRUE(activeMode);
}

TEST(Clock, FirstWindowIsOpenFromResetAndClosesAtThePeriod) {
  // The start-up writes the first pass's period right away (10 % -> 6 s).
  active_period = 6;
  tick(5);
  EXPECT_TRUE(activeMode);
  tick();
  EXPECT_FALSE(activeMode);
}

TEST(Clock, APeriodNotAboveTheSecondCountClosesAtTheNextTick) {
  active_period = 30;
  tick(70);  // second 10 of the second minute, window open
  ASSERT_TRUE(activeMode);
  // A pass without a data slot shortens its window to 0.
  active_period = 0;
  EXPECT_TRUE(activeMode) << "a new period takes effect at the next tick";
  tick();
  EXPECT_FALSE(activeMode);
}

TEST(Clock, SyncRequestEveryThirtiethMinuteFromAStartAtSecondZero) {
  tick(1799);
  EXPECT_FALSE(syncUpdate);
  EXPECT_EQ(minutes(), 29U);
  tick();  // tick 1800
  EXPECT_TRUE(syncUpdate);
  EXPECT_EQ(minutes(), 0U);
  tick(100);
  EXPECT_TRUE(syncUpdate) << "only the main cycle clears the request";

  syncUpdate = false;  // served at tick 1900
  tick(1699);          // up to tick 3599
  EXPECT_FALSE(syncUpdate);
  tick();  // tick 3600
  EXPECT_TRUE(syncUpdate);
}

TEST(Clock, FirstSyncRequestAfterSetTimeComesAtTick1799) {
  allocateClockTimer();
  setTime(1000000, 150);
  tick(1798);
  EXPECT_FALSE(syncUpdate);
  tick();
  EXPECT_TRUE(syncUpdate);
  EXPECT_EQ(getTime(), static_cast<time_t>(1000000 + 1 + 1799));
}

struct SetTimeCase {
  uint32_t offset_ms;
  Nanos expected_wait;
};

void PrintTo(const SetTimeCase &c, std::ostream *os) { *os << "offset " << c.offset_ms << " ms"; }

class ClockSetTime : public ::testing::TestWithParam<SetTimeCase> {};

TEST_P(ClockSetTime, WaitsOutTheSecondAndHoldsTheNextOne) {
  allocateClockTimer();
  tick(125);  // two minutes and five seconds on the clock
  const bool window_before = activeMode;
  const bool sync_before = syncUpdate;
  ASSERT_EQ(minutes(), 2U);

  const time_t received = 1700000000;
  const Nanos start = Kernel::instance().now();
  setTime(received, GetParam().offset_ms);
  const Nanos waited = Kernel::instance().now() - start;

  EXPECT_LE(std::llabs(waited - GetParam().expected_wait), kRtcTick) << "waited " << waited;
  EXPECT_EQ(getTime(), received + 1);
  EXPECT_EQ(seconds(), 1U);
  EXPECT_EQ(minutes(), 2U) << "setTime leaves the minute count alone";
  EXPECT_EQ(activeMode, window_before);
  EXPECT_EQ(syncUpdate, sync_before);

  // The clock timer was never started: the time stands until it is.
  run(5 * kNanosPerSecond);
  EXPECT_EQ(getTime(), received + 1);
}

INSTANTIATE_TEST_SUITE_P(Offsets, ClockSetTime,
                         ::testing::Values(SetTimeCase{150, 850 * kNanosPerMilli},
                                           SetTimeCase{0, 1000 * kNanosPerMilli},
                                           SetTimeCase{999, 1 * kNanosPerMilli},
                                           SetTimeCase{1000, 0}));

TEST(Clock, PeriodicTimerTicksOnceASecond) {
  allocateClockTimer();
  startClock();
  run(500 * kNanosPerMilli);
  EXPECT_EQ(getTime(), static_cast<time_t>(1420070400));
  run(1000 * kNanosPerMilli);  // 1.5 s
  EXPECT_EQ(getTime(), static_cast<time_t>(1420070401));
  run(1798 * kNanosPerSecond);  // 1799.5 s
  EXPECT_FALSE(syncUpdate);
  run(1000 * kNanosPerMilli);  // 1800.5 s
  EXPECT_TRUE(syncUpdate);
  EXPECT_EQ(getTime(), static_cast<time_t>(1420070400 + 1800));
  EXPECT_EQ(seconds(), 0U);
}

TEST(Clock, GetTimeIsStableBetweenTicks) {
  allocateClockTimer();
  startClock();
  run(1100 * kNanosPerMilli);  // just after the first tick
  const time_t first = getTime();
  for (int i = 0; i < 800; ++i) {  // 800 ms, up to 1.9 s
    ASSERT_EQ(getTime(), first) << "at " << Kernel::instance().now() << " ns";
    ASSERT_EQ(getTime(), first);
    run(kNanosPerMilli);
  }
  run(200 * kNanosPerMilli);
  EXPECT_EQ(getTime(), first + 1);
}

TEST(Clock, AStoppedClockStandsStill) {
  allocateClockTimer();
  startClock();
  run(3500 * kNanosPerMilli);
  ASSERT_EQ(getTime(), static_cast<time_t>(1420070403));
  stopClock();
  bool running = true;
  ASSERT_EQ(RTCDRV_IsRunning(clockUpdateTimerId, &running), 0U);
  EXPECT_FALSE(running);
  const mainModuleState before = mainReadState();
  const bool window_before = activeMode;
  run(120 * kNanosPerSecond);
  EXPECT_EQ(mainReadState().cur_time, before.cur_time);
  EXPECT_EQ(mainReadState().cur_secs, before.cur_secs);
  EXPECT_EQ(mainReadState().cur_mins, before.cur_mins);
  EXPECT_EQ(activeMode, window_before);
}

TEST(Clock, SetTimeStopsARunningClock) {
  allocateClockTimer();
  startClock();
  run(2500 * kNanosPerMilli);
  setTime(1600000000, 150);
  bool running = true;
  ASSERT_EQ(RTCDRV_IsRunning(clockUpdateTimerId, &running), 0U);
  EXPECT_FALSE(running);
  run(10 * kNanosPerSecond);
  EXPECT_EQ(getTime(), static_cast<time_t>(1600000001));
  // Its caller starts it again; the first tick then comes a second later.
  startClock();
  run(1100 * kNanosPerMilli);
  EXPECT_EQ(getTime(), static_cast<time_t>(1600000002));
  EXPECT_EQ(seconds(), 2U);
}

TEST(Clock, SetTimeBeforeTheClockTimerExistsStopsNothing) {
  // At start-up the handle still holds 0, which names the join wait's first
  // timer; that timer is allocated but not running, so it is left alone.
  ASSERT_EQ(RTCDRV_Init(), 0U);
  RTCDRV_TimerID_t other = 99;
  ASSERT_EQ(RTCDRV_AllocateTimer(&other), 0U);
  ASSERT_EQ(other, clockUpdateTimerId);
  setTime(1500000000, 150);
  EXPECT_EQ(getTime(), static_cast<time_t>(1500000001));
}

TEST(Clock, TimeWrapsLikeTheProcessorsThirtyTwoBitAdd) {
  allocateClockTimer();
  setTime(INT32_MAX - 1, 1000);
  EXPECT_EQ(getTime(), static_cast<time_t>(INT32_MAX));
  tick();
  EXPECT_EQ(getTime(), static_cast<time_t>(INT32_MIN));
}

}  // namespace
