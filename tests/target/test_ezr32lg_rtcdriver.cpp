// The chip's RTC driver (platform/ezr32lg/rtcdriver.c) against an RTC in
// memory: the test sets the counter, takes the RTC interrupt by calling its
// handler, and reads the compare value and the clock set-up the driver
// wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "em_cmu.h"
#include "ezr32lg_fake_chip.h"
#include "rtcdriver.h"

namespace {

struct Call {
  RTCDRV_TimerID_t id;
  void *user;
  uint32_t primask;
  uint32_t count;
};

std::vector<Call> &calls() {
  static std::vector<Call> list;
  return list;
}

int userTag;  // a user pointer to hand through

void record(RTCDRV_TimerID_t id, void *user) {
  calls().push_back(Call{id, user, __get_PRIMASK(), RTC_Registers.CNT});
}

// The driver's rounding, written out: (ms * 32768 + 4000) / 8000 ticks.
uint64_t ticksOf(uint32_t ms) { return (uint64_t{ms} * 32768U + 4000U) / 8000U; }

class ChipRtcDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::resetChip();
    // The oscillators report ready as soon as they are enabled.
    fake::poke(CMU_Registers.STATUS,
               CMU_Registers.STATUS | CMU_STATUS_LFXOENS | CMU_STATUS_LFXORDY);
    calls().clear();
  }

  static void setCount(uint32_t count) { RTC_Registers.CNT = count & RTC_CNT_MASK; }

  // The counter advances by ticks (modulo 2^24) and, if the compare lies
  // within the step, the RTC interrupt is taken.
  static void advance(uint32_t ticks) {
    const uint32_t from = RTC_Registers.CNT;
    const uint32_t distance = (RTC_Registers.COMP0 - from) & RTC_CNT_MASK;
    setCount(from + ticks);
    if (distance != 0 && distance <= ticks) RTC_IRQHandler();
  }

  static RTCDRV_TimerID_t allocate() {
    RTCDRV_TimerID_t id = 99;
    EXPECT_EQ(RTCDRV_AllocateTimer(&id), ECODE_EMDRV_RTCDRV_OK);
    return id;
  }
};

TEST_F(ChipRtcDriver, InitRunsTheRtcFromTheCrystalAt4096Hz) {
  setCount(1234);
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  EXPECT_NE(CMU_Registers.HFCORECLKEN0 & CMU_HFCORECLKEN0_LE, 0U);
  EXPECT_EQ(CMU_Registers.OSCENCMD, CMU_OSCENCMD_LFXOEN);
  EXPECT_EQ(CMU_Registers.LFCLKSEL & (CMU_LFCLKSEL_LFA_MASK | CMU_LFCLKSEL_LFAE),
            CMU_LFCLKSEL_LFXO << CMU_LFCLKSEL_LFA_SHIFT);
  EXPECT_EQ((CMU_Registers.LFAPRESC0 & CMU_LFAPRESC0_RTC_MASK) >> CMU_LFAPRESC0_RTC_SHIFT, 3U);
  EXPECT_NE(CMU_Registers.LFACLKEN0 & CMU_LFACLKEN0_RTC, 0U);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_RTC), 4096U);
  EXPECT_EQ(RTC_Registers.CTRL, RTC_CTRL_EN);
  EXPECT_EQ(RTC_Registers.IEN, RTC_IF_COMP0);
  EXPECT_TRUE(fake::lineEnabled(RTC_IRQn));
  EXPECT_EQ(fake::core().primask, 0U);
  // With no timer running the compare keeps the count extended: half the
  // counter's range ahead.
  EXPECT_EQ(RTC_Registers.COMP0, (1234U + 0x800000U) & RTC_CNT_MASK);

  // A second call does nothing.
  CMU_Registers.OSCENCMD = 0;
  RTC_Registers.CTRL = 0;
  EXPECT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  EXPECT_EQ(CMU_Registers.OSCENCMD, 0U);
  EXPECT_EQ(RTC_Registers.CTRL, 0U);
}

TEST_F(ChipRtcDriver, TimeoutsRoundToTheNearestTickAndExpireOneTickAfterThem) {
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t id = allocate();
  // 1000 ms is 4096 ticks; 1 ms rounds 4.096 down to 4; 122 ms is 499.7 ->
  // 500; 0 ms is 0 ticks.
  EXPECT_EQ(ticksOf(1000), 4096U);
  EXPECT_EQ(ticksOf(1), 4U);
  EXPECT_EQ(ticksOf(122), 500U);
  for (const uint32_t ms : {0U, 1U, 122U, 360U, 1000U, 1500U}) {
    setCount(5000);
    ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, ms, record, nullptr),
              ECODE_EMDRV_RTCDRV_OK);
    EXPECT_EQ(RTC_Registers.COMP0, 5000U + ticksOf(ms) + 1U) << ms << " ms";
    ASSERT_EQ(RTCDRV_StopTimer(id), ECODE_EMDRV_RTCDRV_OK);
  }
  // The expiry: not at c + ticks, at c + ticks + 1.
  setCount(100);
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1000, record, &userTag),
            ECODE_EMDRV_RTCDRV_OK);
  setCount(100 + 4096);
  RTC_IRQHandler();
  EXPECT_TRUE(calls().empty());
  bool running = false;
  ASSERT_EQ(RTCDRV_IsRunning(id, &running), ECODE_EMDRV_RTCDRV_OK);
  EXPECT_TRUE(running);
  setCount(100 + 4097);
  RTC_IRQHandler();
  ASSERT_EQ(calls().size(), 1U);
  EXPECT_EQ(calls()[0].id, id);
  EXPECT_EQ(calls()[0].user, static_cast<void *>(&userTag));
  ASSERT_EQ(RTCDRV_IsRunning(id, &running), ECODE_EMDRV_RTCDRV_OK);
  EXPECT_FALSE(running);  // a one-shot timer stops after its expiry
}

TEST_F(ChipRtcDriver, CallbacksRunMaskedInHandleOrder) {
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t a = allocate();
  const RTCDRV_TimerID_t b = allocate();
  const RTCDRV_TimerID_t c = allocate();
  EXPECT_EQ(a, 0U);
  EXPECT_EQ(b, 1U);
  EXPECT_EQ(c, 2U);
  setCount(0);
  // Started in reverse order, all due by the same tick.
  ASSERT_EQ(RTCDRV_StartTimer(c, rtcdrvTimerTypeOneshot, 10, record, nullptr), 0U);
  ASSERT_EQ(RTCDRV_StartTimer(b, rtcdrvTimerTypeOneshot, 5, record, nullptr), 0U);
  ASSERT_EQ(RTCDRV_StartTimer(a, rtcdrvTimerTypeOneshot, 8, record, nullptr), 0U);
  EXPECT_EQ(RTC_Registers.COMP0, ticksOf(5) + 1U);  // the earliest
  setCount(1000);
  RTC_IRQHandler();
  ASSERT_EQ(calls().size(), 3U);
  EXPECT_EQ(calls()[0].id, a);
  EXPECT_EQ(calls()[1].id, b);
  EXPECT_EQ(calls()[2].id, c);
  for (const Call &call : calls()) EXPECT_EQ(call.primask, 1U);
  EXPECT_EQ(fake::core().primask, 0U);  // unmasked again after the handler
}

TEST_F(ChipRtcDriver, PeriodicTimerIsRearmedFromItsExpiryAndNeverDrifts) {
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t id = allocate();
  setCount(10);
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, record, nullptr), 0U);
  const uint32_t first = 10U + 4096U + 1U;
  EXPECT_EQ(RTC_Registers.COMP0, first);
  // The interrupt is taken 7 ticks late: the next expiry still counts from
  // the first one.
  setCount(first + 7);
  RTC_IRQHandler();
  ASSERT_EQ(calls().size(), 1U);
  EXPECT_EQ(RTC_Registers.COMP0, first + 4096U);
  // 100 periods, each interrupt taken at its tick: expiry n at first + n * 4096.
  for (uint32_t n = 1; n <= 100; ++n) {
    setCount((first + n * 4096U) & RTC_CNT_MASK);
    RTC_IRQHandler();
    EXPECT_EQ(RTC_Registers.COMP0, (first + (n + 1) * 4096U) & RTC_CNT_MASK);
  }
  EXPECT_EQ(calls().size(), 101U);
  // Interrupts missed for three periods: three callbacks, then back in step.
  calls().clear();
  const uint32_t next = first + 101U * 4096U;
  setCount((next + 2U * 4096U) & RTC_CNT_MASK);
  RTC_IRQHandler();
  EXPECT_EQ(calls().size(), 3U);
  EXPECT_EQ(RTC_Registers.COMP0, (next + 3U * 4096U) & RTC_CNT_MASK);
}

TEST_F(ChipRtcDriver, CountsAcrossTheWrapOfThe24BitCounter) {
  setCount(0xFFFF00);
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1000, record, nullptr), 0U);
  const uint32_t expiry = (0xFFFF00U + 4097U) & RTC_CNT_MASK;  // past the wrap
  EXPECT_EQ(RTC_Registers.COMP0, expiry);
  setCount(0xFFFFFF);
  RTC_IRQHandler();
  setCount(expiry - 1);
  RTC_IRQHandler();
  EXPECT_TRUE(calls().empty());
  setCount(expiry);
  RTC_IRQHandler();
  EXPECT_EQ(calls().size(), 1U);
}

TEST_F(ChipRtcDriver, WallClockTicksRunOnAcrossTheWrapOfThe24BitCounter) {
  EXPECT_EQ(RTCDRV_GetWallClockTicks32(), 0U);  // before Init
  setCount(0xFFF000);
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const uint32_t start = RTCDRV_GetWallClockTicks32();
  setCount(0xFFFFFF);
  EXPECT_EQ(RTCDRV_GetWallClockTicks32() - start, 0xFFFU);
  // Past the counter's wrap the running count goes on, and a span of one
  // second reads as 4096 ticks.
  setCount(0xFFF000 + 4096U);
  EXPECT_EQ(RTCDRV_GetWallClockTicks32() - start, 4096U);
  EXPECT_EQ(RTCDRV_MsecsToTicks(1000), 4096U);
  EXPECT_EQ(RTCDRV_MsecsToTicks(1), ticksOf(1));
  EXPECT_EQ(fake::core().primask, 0U);
}

TEST_F(ChipRtcDriver, ALongTimerIsReachedThroughIntermediateCompares) {
  setCount(0);
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t id = allocate();
  // 1 800 000 ms (the join wait): 7 372 800 ticks, beyond half the counter.
  // 10 000 000 ms: past several wraps.
  const uint32_t ms = 10000000U;
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, ms, record, nullptr), 0U);
  const uint64_t expiry = ticksOf(ms) + 1U;
  ASSERT_GT(expiry, uint64_t{2} * 0x1000000U);
  uint64_t now = 0;
  int compares = 0;
  while (calls().empty()) {
    const uint32_t distance = (RTC_Registers.COMP0 - static_cast<uint32_t>(now)) & RTC_CNT_MASK;
    ASSERT_NE(distance, 0U);
    ASSERT_LE(distance, 0x800000U);  // never more than half the range ahead
    now += distance;
    ASSERT_LE(now, expiry);
    setCount(static_cast<uint32_t>(now));
    RTC_IRQHandler();
    ++compares;
  }
  EXPECT_EQ(now, expiry);
  EXPECT_GE(compares, 5);
}

TEST_F(ChipRtcDriver, StopAndRestartCancelAnExpiryNotYetHandled) {
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t first = allocate();
  const RTCDRV_TimerID_t second = allocate();
  setCount(0);
  // The first timer's callback stops the second, which expired in the same
  // tick: the second's callback is not called.
  static RTCDRV_TimerID_t victim;
  victim = second;
  ASSERT_EQ(RTCDRV_StartTimer(
                first, rtcdrvTimerTypeOneshot, 10,
                [](RTCDRV_TimerID_t id, void *user) {
                  record(id, user);
                  EXPECT_EQ(RTCDRV_StopTimer(victim), ECODE_EMDRV_RTCDRV_OK);
                },
                nullptr),
            0U);
  ASSERT_EQ(RTCDRV_StartTimer(second, rtcdrvTimerTypeOneshot, 10, record, nullptr), 0U);
  setCount(100);
  RTC_IRQHandler();
  ASSERT_EQ(calls().size(), 1U);
  EXPECT_EQ(calls()[0].id, first);
  // Stopping a timer never calls its callback.
  calls().clear();
  ASSERT_EQ(RTCDRV_StartTimer(second, rtcdrvTimerTypeOneshot, 10, record, nullptr), 0U);
  ASSERT_EQ(RTCDRV_StopTimer(second), ECODE_EMDRV_RTCDRV_OK);
  setCount(1000);
  RTC_IRQHandler();
  EXPECT_TRUE(calls().empty());
  // Stopping a timer that does not run is no error.
  EXPECT_EQ(RTCDRV_StopTimer(second), ECODE_EMDRV_RTCDRV_OK);
}

TEST_F(ChipRtcDriver, StartAtMainLevelRunsCallbacksOfTimersAlreadyExpired) {
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t early = allocate();
  const RTCDRV_TimerID_t later = allocate();
  setCount(0);
  ASSERT_EQ(RTCDRV_StartTimer(early, rtcdrvTimerTypeOneshot, 1, record, nullptr), 0U);
  // The interrupt has not been taken yet (masked, say) when the next start
  // comes: the start brings the timers up to date and calls back at once,
  // masked, at main level.
  setCount(50);
  ASSERT_EQ(RTCDRV_StartTimer(later, rtcdrvTimerTypeOneshot, 1000, record, nullptr), 0U);
  ASSERT_EQ(calls().size(), 1U);
  EXPECT_EQ(calls()[0].id, early);
  EXPECT_EQ(calls()[0].primask, 1U);
  EXPECT_EQ(fake::core().primask, 0U);
  EXPECT_EQ(RTC_Registers.COMP0, 50U + 4097U);
}

// Records the call and starts its own timer again for 1500 ms, twice.
void restartTwice(RTCDRV_TimerID_t timer, void *user) {
  record(timer, user);
  if (calls().size() < 3) {
    EXPECT_EQ(RTCDRV_StartTimer(timer, rtcdrvTimerTypeOneshot, 1500, restartTwice, user),
              ECODE_EMDRV_RTCDRV_OK);
  }
}

TEST_F(ChipRtcDriver, ACallbackMayRestartItsOwnTimer) {
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t id = allocate();
  setCount(0);
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 360, restartTwice, nullptr), 0U);
  // The restart inside the callback counts from the count read then.
  advance(static_cast<uint32_t>(ticksOf(360) + 1U));
  ASSERT_EQ(calls().size(), 1U);
  EXPECT_EQ(RTC_Registers.COMP0, (RTC_Registers.CNT + ticksOf(1500) + 1U) & RTC_CNT_MASK);
  bool running = false;
  ASSERT_EQ(RTCDRV_IsRunning(id, &running), 0U);
  EXPECT_TRUE(running);
  advance(static_cast<uint32_t>(ticksOf(1500)));
  EXPECT_EQ(calls().size(), 1U);
  advance(1);
  EXPECT_EQ(calls().size(), 2U);
  advance(static_cast<uint32_t>(ticksOf(1500) + 1U));
  EXPECT_EQ(calls().size(), 3U);
  ASSERT_EQ(RTCDRV_IsRunning(id, &running), 0U);
  EXPECT_FALSE(running);  // the third call did not restart it
}

TEST_F(ChipRtcDriver, ACompareAlreadyPassedRaisesTheInterruptByHand) {
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  const RTCDRV_TimerID_t early = allocate();
  const RTCDRV_TimerID_t other = allocate();
  setCount(0);
  ASSERT_EQ(RTCDRV_StartTimer(early, rtcdrvTimerTypeOneshot, 1, record, nullptr), 0U);
  ASSERT_EQ(RTCDRV_StartTimer(other, rtcdrvTimerTypeOneshot, 1000, record, nullptr), 0U);
  EXPECT_EQ(RTC_Registers.IFS, 0U);
  // The counter passes the early expiry while interrupts are masked; then
  // the other timer is stopped and the compare set again, for a tick the
  // counter has already left behind: the match would only come after a
  // wrap of the counter, so the driver raises the interrupt itself.
  setCount(20);
  ASSERT_EQ(RTCDRV_StopTimer(other), ECODE_EMDRV_RTCDRV_OK);
  EXPECT_EQ(RTC_Registers.COMP0, ticksOf(1) + 1U);
  EXPECT_EQ(RTC_Registers.IFS, RTC_IF_COMP0);
  EXPECT_TRUE(calls().empty());  // the callback comes with the interrupt
  RTC_IRQHandler();
  ASSERT_EQ(calls().size(), 1U);
  EXPECT_EQ(calls()[0].id, early);
  // A compare still ahead, however near, is left to the match.
  RTC_Registers.IFS = 0;
  ASSERT_EQ(RTCDRV_StartTimer(early, rtcdrvTimerTypeOneshot, 0, record, nullptr), 0U);
  EXPECT_EQ(RTC_Registers.COMP0, 21U);
  EXPECT_EQ(RTC_Registers.IFS, 0U);
}

TEST_F(ChipRtcDriver, HandlesAndResultCodes) {
  RTCDRV_TimerID_t id = 0;
  // Before the set-up a timer can be allocated but not started.
  ASSERT_EQ(RTCDRV_AllocateTimer(&id), ECODE_EMDRV_RTCDRV_OK);
  EXPECT_NE(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 10, record, nullptr), 0U);
  EXPECT_NE(RTCDRV_Delay(10), 0U);
  ASSERT_EQ(RTCDRV_FreeTimer(id), ECODE_EMDRV_RTCDRV_OK);

  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  RTCDRV_TimerID_t ids[4] = {};
  for (RTCDRV_TimerID_t &handle : ids) ASSERT_EQ(RTCDRV_AllocateTimer(&handle), 0U);
  EXPECT_EQ(ids[0], 0U);
  EXPECT_EQ(ids[3], 3U);
  EXPECT_EQ(RTCDRV_AllocateTimer(&id), ECODE_EMDRV_RTCDRV_ALL_TIMERS_USED);
  EXPECT_EQ(RTCDRV_AllocateTimer(nullptr), ECODE_EMDRV_RTCDRV_PARAM_ERROR);
  // Freeing handle 3 (the join wait's) lets the next allocation have it.
  ASSERT_EQ(RTCDRV_StartTimer(3, rtcdrvTimerTypePeriodic, 1000, record, nullptr), 0U);
  ASSERT_EQ(RTCDRV_FreeTimer(3), ECODE_EMDRV_RTCDRV_OK);
  bool running = true;
  EXPECT_EQ(RTCDRV_IsRunning(3, &running), ECODE_EMDRV_RTCDRV_TIMER_NOT_ALLOCATED);
  EXPECT_TRUE(running);  // left unchanged
  EXPECT_EQ(RTCDRV_StartTimer(3, rtcdrvTimerTypeOneshot, 1, record, nullptr),
            ECODE_EMDRV_RTCDRV_TIMER_NOT_ALLOCATED);
  ASSERT_EQ(RTCDRV_AllocateTimer(&id), 0U);
  EXPECT_EQ(id, 3U);
  // Bad handles.
  EXPECT_EQ(RTCDRV_StartTimer(4, rtcdrvTimerTypeOneshot, 1, record, nullptr),
            ECODE_EMDRV_RTCDRV_ILLEGAL_TIMER_ID);
  EXPECT_EQ(RTCDRV_StopTimer(4), ECODE_EMDRV_RTCDRV_ILLEGAL_TIMER_ID);
  EXPECT_EQ(RTCDRV_FreeTimer(4), ECODE_EMDRV_RTCDRV_ILLEGAL_TIMER_ID);
  EXPECT_EQ(RTCDRV_IsRunning(4, &running), ECODE_EMDRV_RTCDRV_ILLEGAL_TIMER_ID);
  EXPECT_EQ(RTCDRV_IsRunning(0, nullptr), ECODE_EMDRV_RTCDRV_PARAM_ERROR);
  EXPECT_EQ(RTCDRV_StartTimer(0, static_cast<RTCDRV_TimerType_t>(7), 1, record, nullptr),
            ECODE_EMDRV_RTCDRV_PARAM_ERROR);
  // Every call left the interrupts as it found them.
  EXPECT_EQ(fake::core().primask, 0U);
}

TEST_F(ChipRtcDriver, DelayWaitsUntilTheCounterHasAdvancedByTheTicks) {
  setCount(0xFFFFF0);  // across the wrap as well
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  // The counter is driven from another thread, one tick at a time, while
  // the delay busy-waits on it.
  std::atomic<bool> done{false};
  std::atomic<uint32_t> ticked{0};
  std::thread counter([&] {
    while (!done.load()) {
      setCount(RTC_Registers.CNT + 1U);
      ticked.fetch_add(1);
      std::this_thread::yield();
    }
  });
  const uint32_t start = ticked.load();
  EXPECT_EQ(RTCDRV_Delay(150), ECODE_EMDRV_RTCDRV_OK);
  const uint32_t end = ticked.load();
  done = true;
  counter.join();
  EXPECT_GE(end - start, ticksOf(150));  // 614 ticks
  EXPECT_EQ(fake::core().primask, 0U);
}

}  // namespace
