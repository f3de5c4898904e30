// RTC driver on the simulated real-time counter: tick conversion, expiry
// instants, handles, restarts, callback order and context, the busy-wait
// delay, and periodic timers without drift over a day and across the wrap
// of the 24-bit counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "core_cm3.h"
#include "rtcdriver.h"
#include "sim_chip.h"
#include "sim_kernel.h"
#include "sim_rtc.h"

namespace {

using velkor::sim::Kernel;
using velkor::sim::Nanos;

// Time of tick n with the crystal on nominal: n * 1e9 / 4096 rounded down
// (1e9 / 4096 = 1953125 / 8).
Nanos nominalTickTime(uint64_t n) { return static_cast<Nanos>(n * 1953125ULL / 8ULL); }

void spendTo(Nanos at) { Kernel::instance().spend(at - Kernel::instance().now()); }

struct Expiry {
  RTCDRV_TimerID_t id;
  Nanos at;
  bool masked;
  bool inHandler;
};

std::vector<Expiry> expiries;

void recordExpiry(RTCDRV_TimerID_t id, void *) {
  Kernel &k = Kernel::instance();
  expiries.push_back(Expiry{id, k.now(), k.interruptsMasked(), k.inHandler()});
}

class RtcDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    expiries.clear();
    ASSERT_EQ(RTCDRV_Init(), 0U);
  }
  RTCDRV_TimerID_t allocate() {
    RTCDRV_TimerID_t id = 99;
    EXPECT_EQ(RTCDRV_AllocateTimer(&id), 0U);
    return id;
  }
};

TEST_F(RtcDriver, InitStartsTheCounterAtZeroAndASecondCallDoesNothing) {
  EXPECT_TRUE(velkor::sim::rtcStarted());
  EXPECT_EQ(velkor::sim::rtcTicks(), 0U);
  spendTo(10 * velkor::sim::kNanosPerSecond);
  EXPECT_EQ(velkor::sim::rtcTicks(), 40960U);
  EXPECT_EQ(RTCDRV_Init(), 0U);
  EXPECT_EQ(velkor::sim::rtcTicks(), 40960U);
  EXPECT_TRUE(NVIC_GetEnableIRQ(RTC_IRQn));
}

// Time-out in ms -> ticks, (ms * 32768 + 4000) / 8000 in 64 bits: the
// timer started at count 0 expires at tick ticks + 1.
struct Rounding {
  uint32_t ms;
  uint64_t ticks;
};

void PrintTo(const Rounding &r, std::ostream *os) { *os << r.ms << " ms"; }

class TickRounding : public RtcDriver, public ::testing::WithParamInterface<Rounding> {};

TEST_P(TickRounding, TimerExpiresOneTickAfterTheRoundedTimeout) {
  const Rounding r = GetParam();
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, r.ms, recordExpiry, nullptr), 0U);
  const Nanos due = nominalTickTime(r.ticks + 1);
  spendTo(due - 1);
  EXPECT_TRUE(expiries.empty());
  spendTo(due);
  ASSERT_EQ(expiries.size(), 1U);
  EXPECT_EQ(expiries[0].at, due);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TickRounding,
    ::testing::Values(Rounding{0, 0}, Rounding{1, 4}, Rounding{2, 8}, Rounding{3, 12},
                      Rounding{10, 41}, Rounding{50, 205}, Rounding{150, 614},
                      Rounding{360, 1475}, Rounding{1000, 4096}, Rounding{1500, 6144},
                      Rounding{1'800'000, 7'372'800},
                      // 32-bit products would overflow here.
                      Rounding{4'294'967'295U, 17'592'186'040ULL}),
    [](const ::testing::TestParamInfo<Rounding> &param) {
      return std::to_string(param.param.ms) + "ms";
    });

TEST_F(RtcDriver, ExpiryCountsFromTheCountReadAtTheCall) {
  // Started in the middle of tick 10: 4 ticks pass, expiry one tick later.
  spendTo(nominalTickTime(10) + 100'000);
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1, recordExpiry, nullptr), 0U);
  spendTo(nominalTickTime(20));
  ASSERT_EQ(expiries.size(), 1U);
  EXPECT_EQ(expiries[0].at, nominalTickTime(15));
  bool running = true;
  EXPECT_EQ(RTCDRV_IsRunning(id, &running), 0U);
  EXPECT_FALSE(running);
}

TEST_F(RtcDriver, AllocationGivesTheLowestFreeHandleAndFailsAfterFour) {
  for (RTCDRV_TimerID_t expected = 0; expected < 4; ++expected) EXPECT_EQ(allocate(), expected);
  RTCDRV_TimerID_t id = 77;
  EXPECT_NE(RTCDRV_AllocateTimer(&id), 0U);
  EXPECT_EQ(id, 77U);
  EXPECT_EQ(RTCDRV_FreeTimer(3), 0U);
  EXPECT_EQ(RTCDRV_FreeTimer(1), 0U);
  EXPECT_EQ(allocate(), 1U);
  EXPECT_EQ(allocate(), 3U);
  EXPECT_NE(RTCDRV_FreeTimer(4), 0U);
}

TEST_F(RtcDriver, FreeStopsTheTimer) {
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 10, recordExpiry, nullptr), 0U);
  EXPECT_EQ(RTCDRV_FreeTimer(id), 0U);
  spendTo(velkor::sim::kNanosPerSecond);
  EXPECT_TRUE(expiries.empty());
  EXPECT_NE(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 10, recordExpiry, nullptr), 0U);
}

TEST_F(RtcDriver, RestartingARunningTimerReArmsIt) {
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1000, recordExpiry, nullptr), 0U);
  spendTo(nominalTickTime(2048));
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1000, recordExpiry, nullptr), 0U);
  spendTo(nominalTickTime(10000));
  ASSERT_EQ(expiries.size(), 1U);
  EXPECT_EQ(expiries[0].at, nominalTickTime(2048 + 4096 + 1));
}

TEST_F(RtcDriver, StopPreventsTheCallbackAndSucceedsOnAStoppedTimer) {
  const RTCDRV_TimerID_t id = allocate();
  EXPECT_EQ(RTCDRV_StopTimer(id), 0U);  // never started
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 100, recordExpiry, nullptr), 0U);
  spendTo(nominalTickTime(200));
  EXPECT_EQ(RTCDRV_StopTimer(id), 0U);
  EXPECT_EQ(RTCDRV_StopTimer(id), 0U);
  spendTo(10 * velkor::sim::kNanosPerSecond);
  EXPECT_TRUE(expiries.empty());
}

TEST_F(RtcDriver, BadOrUnallocatedHandlesFailWithoutEffect) {
  const RTCDRV_TimerID_t allocated = allocate();
  ASSERT_EQ(allocated, 0U);
  for (RTCDRV_TimerID_t bad : {1U, 3U, 4U, 100U, UINT32_MAX}) {
    SCOPED_TRACE(bad);
    EXPECT_NE(RTCDRV_StartTimer(bad, rtcdrvTimerTypeOneshot, 1, recordExpiry, nullptr), 0U);
    EXPECT_NE(RTCDRV_StopTimer(bad), 0U);
    for (bool sentinel : {false, true}) {
      bool running = sentinel;
      EXPECT_NE(RTCDRV_IsRunning(bad, &running), 0U);
      EXPECT_EQ(running, sentinel);
    }
  }
  spendTo(velkor::sim::kNanosPerSecond);
  EXPECT_TRUE(expiries.empty());
}

TEST_F(RtcDriver, IsRunningFollowsStartExpiryAndStop) {
  const RTCDRV_TimerID_t id = allocate();
  bool running = true;
  ASSERT_EQ(RTCDRV_IsRunning(id, &running), 0U);
  EXPECT_FALSE(running);
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 10, recordExpiry, nullptr), 0U);
  ASSERT_EQ(RTCDRV_IsRunning(id, &running), 0U);
  EXPECT_TRUE(running);
  spendTo(velkor::sim::kNanosPerSecond);
  ASSERT_EQ(RTCDRV_IsRunning(id, &running), 0U);
  EXPECT_TRUE(running);  // periodic
  ASSERT_EQ(RTCDRV_StopTimer(id), 0U);
  ASSERT_EQ(RTCDRV_IsRunning(id, &running), 0U);
  EXPECT_FALSE(running);
}

TEST_F(RtcDriver, CallbacksOfOneTickRunInHandleOrderInTheHandlerWithInterruptsMasked) {
  const RTCDRV_TimerID_t ids[] = {allocate(), allocate(), allocate(), allocate()};
  for (RTCDRV_TimerID_t id : {ids[3], ids[1], ids[2], ids[0]})
    ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 20, recordExpiry, nullptr), 0U);
  spendTo(velkor::sim::kNanosPerSecond);
  ASSERT_EQ(expiries.size(), 4U);
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(expiries[i].id, i);
    EXPECT_EQ(expiries[i].at, nominalTickTime(82 + 1));
    EXPECT_TRUE(expiries[i].masked);
    EXPECT_TRUE(expiries[i].inHandler);
  }
  EXPECT_FALSE(Kernel::instance().interruptsMasked());
}

TEST_F(RtcDriver, MainLevelStartRunsCallbacksOfTimersThatExpiredWhileMasked) {
  const RTCDRV_TimerID_t early = allocate();
  const RTCDRV_TimerID_t other = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(early, rtcdrvTimerTypeOneshot, 10, recordExpiry, nullptr), 0U);
  __disable_irq();
  spendTo(velkor::sim::kNanosPerSecond);
  EXPECT_TRUE(expiries.empty());
  EXPECT_TRUE(NVIC_GetPendingIRQ(RTC_IRQn));
  __enable_irq();
  // The handler took it; now the same with the start as the first to look.
  ASSERT_EQ(expiries.size(), 1U);
  expiries.clear();
  ASSERT_EQ(RTCDRV_StartTimer(early, rtcdrvTimerTypeOneshot, 10, recordExpiry, nullptr), 0U);
  __disable_irq();
  spendTo(2 * velkor::sim::kNanosPerSecond);
  ASSERT_EQ(RTCDRV_StartTimer(other, rtcdrvTimerTypeOneshot, 1000, recordExpiry, nullptr), 0U);
  ASSERT_EQ(expiries.size(), 1U);
  EXPECT_EQ(expiries[0].id, early);
  EXPECT_TRUE(expiries[0].masked);
  EXPECT_FALSE(expiries[0].inHandler);
  EXPECT_TRUE(Kernel::instance().interruptsMasked());  // the caller's mask is kept
  __enable_irq();
  EXPECT_EQ(expiries.size(), 1U);  // the pending RTC interrupt finds nothing more
}

// Callbacks that start and stop timers.
RTCDRV_TimerID_t chainTimer;
RTCDRV_TimerID_t periodicTimer;
RTCDRV_TimerID_t spawnedTimer;
unsigned periodicCalls;

void chainCallback(RTCDRV_TimerID_t id, void *user) {
  recordExpiry(id, user);
  if (expiries.size() < 3) RTCDRV_StartTimer(chainTimer, rtcdrvTimerTypeOneshot, 1000, chainCallback, nullptr);
}

void stopsItselfAfterThree(RTCDRV_TimerID_t id, void *user) {
  recordExpiry(id, user);
  if (++periodicCalls == 3) {
    RTCDRV_StopTimer(periodicTimer);
    RTCDRV_StartTimer(spawnedTimer, rtcdrvTimerTypeOneshot, 0, recordExpiry, nullptr);
  }
}

TEST_F(RtcDriver, ACallbackMayRestartItself) {
  chainTimer = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(chainTimer, rtcdrvTimerTypeOneshot, 1000, chainCallback, nullptr),
            0U);
  spendTo(10 * velkor::sim::kNanosPerSecond);
  ASSERT_EQ(expiries.size(), 3U);
  // Each restart counts from the count at the expiry (tick e) and expires at
  // e + 4096 + 1.
  EXPECT_EQ(expiries[0].at, nominalTickTime(4097));
  EXPECT_EQ(expiries[1].at, nominalTickTime(2 * 4097));
  EXPECT_EQ(expiries[2].at, nominalTickTime(3 * 4097));
}

TEST_F(RtcDriver, ACallbackMayStopItsPeriodicTimerAndStartAnother) {
  periodicTimer = allocate();
  spawnedTimer = allocate();
  periodicCalls = 0;
  ASSERT_EQ(RTCDRV_StartTimer(periodicTimer, rtcdrvTimerTypePeriodic, 100, stopsItselfAfterThree,
                              nullptr),
            0U);
  spendTo(10 * velkor::sim::kNanosPerSecond);
  ASSERT_EQ(expiries.size(), 4U);
  EXPECT_EQ(periodicCalls, 3U);
  // 100 ms = 410 ticks; expiries at 411, 821, 1231; then one tick later the
  // zero time-out started from the third callback.
  EXPECT_EQ(expiries[2].at, nominalTickTime(1231));
  EXPECT_EQ(expiries[3].id, spawnedTimer);
  EXPECT_EQ(expiries[3].at, nominalTickTime(1232));
}

// A periodic timer keeps its own beat when its interrupt is held off:
// masked across one expiry and then across two, the late callbacks run at
// the unmasking (both of the missed pair), and the next expiry is the one
// due one period after the last, not one period after the handling.
TEST_F(RtcDriver, PeriodicTimerHeldOffByMaskingKeepsItsDueTimes) {
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, recordExpiry, nullptr), 0U);
  const uint64_t first = 4096 + 1;
  __disable_irq();
  const Nanos lateBy = 300 * velkor::sim::kNanosPerMilli;
  spendTo(nominalTickTime(first) + lateBy);
  EXPECT_TRUE(expiries.empty());
  __enable_irq();
  // Then masked from just before the third expiry to past the fourth.
  spendTo(nominalTickTime(first + 2 * 4096) - velkor::sim::kNanosPerMilli);
  __disable_irq();
  spendTo(nominalTickTime(first + 3 * 4096) + lateBy);
  __enable_irq();
  spendTo(nominalTickTime(first + 5 * 4096));
  const std::vector<Nanos> want = {nominalTickTime(first) + lateBy,
                                   nominalTickTime(first + 4096),
                                   nominalTickTime(first + 3 * 4096) + lateBy,
                                   nominalTickTime(first + 3 * 4096) + lateBy,
                                   nominalTickTime(first + 4 * 4096),
                                   nominalTickTime(first + 5 * 4096)};
  ASSERT_EQ(expiries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(expiries[i].at, want[i]) << "expiry " << i;
}

RTCDRV_TimerID_t victim;
void stopsTheOther(RTCDRV_TimerID_t id, void *user) {
  recordExpiry(id, user);
  EXPECT_EQ(RTCDRV_StopTimer(victim), 0U);
}

TEST_F(RtcDriver, TimerStoppedByAnEarlierCallbackOfTheSameTickIsNotCalled) {
  const RTCDRV_TimerID_t first = allocate();
  victim = allocate();
  const RTCDRV_TimerID_t third = allocate();
  for (RTCDRV_TimerID_t id : {first, victim, third})
    ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 100,
                                id == first ? stopsTheOther : recordExpiry, nullptr),
              0U);
  spendTo(velkor::sim::kNanosPerSecond);
  ASSERT_EQ(expiries.size(), 2U);
  EXPECT_EQ(expiries[0].id, first);
  EXPECT_EQ(expiries[1].id, third);
}

TEST_F(RtcDriver, DelayBusyWaitsTheRoundedTicksWhileCallbacksRun) {
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 100, recordExpiry, nullptr), 0U);
  const Nanos em0Before = Kernel::instance().residency(velkor::sim::EnergyMode::EM0);
  EXPECT_EQ(RTCDRV_Delay(850), 0U);
  // 850 ms = 3482 ticks from count 0.
  EXPECT_EQ(Kernel::instance().now(), nominalTickTime(3482));
  EXPECT_EQ(Kernel::instance().residency(velkor::sim::EnergyMode::EM0) - em0Before,
            nominalTickTime(3482));
  // Periodic expiries at 411 + 410 k up to tick 3482: k = 0..7.
  ASSERT_EQ(expiries.size(), 8U);
  EXPECT_EQ(expiries.back().at, nominalTickTime(411 + 7 * 410));
  EXPECT_EQ(RTCDRV_Delay(0), 0U);
  EXPECT_EQ(Kernel::instance().now(), nominalTickTime(3482));
}

TEST_F(RtcDriver, DelayFromTheMiddleOfATickEndsOnTheTickBoundary) {
  spendTo(nominalTickTime(7) + 12345);
  EXPECT_EQ(RTCDRV_Delay(1000), 0U);
  EXPECT_EQ(Kernel::instance().now(), nominalTickTime(7 + 4096));
}

// A periodic 1000 ms timer: expiry k at start + k s + 1 tick, for a whole
// day and so across 21 wraps of the 24-bit counter.
unsigned secondTicks;
Nanos lastSecondTick;
bool secondsExact;
Nanos secondsStart;

void secondCallback(RTCDRV_TimerID_t, void *) {
  ++secondTicks;
  const Nanos expected =
      secondsStart + static_cast<Nanos>(secondTicks) * velkor::sim::kNanosPerSecond + 244140;
  if (Kernel::instance().now() != expected) secondsExact = false;
  lastSecondTick = Kernel::instance().now();
}

TEST_F(RtcDriver, PeriodicSecondTimerExpiresExactlyOncePerSecondForADay) {
  secondTicks = 0;
  secondsExact = true;
  secondsStart = 0;
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, secondCallback, nullptr), 0U);
  spendTo(86'400 * velkor::sim::kNanosPerSecond + 244140);
  EXPECT_EQ(secondTicks, 86'400U);
  EXPECT_TRUE(secondsExact);
  EXPECT_EQ(lastSecondTick, 86'400 * velkor::sim::kNanosPerSecond + 244140);
}

TEST_F(RtcDriver, PeriodicTimerStartedJustBeforeTheCounterWrapsKeepsItsPeriod) {
  // The 24-bit counter wraps at 4096 s; start 1.5 s before.
  secondTicks = 0;
  secondsExact = true;
  secondsStart = 4094 * velkor::sim::kNanosPerSecond + velkor::sim::kNanosPerSecond / 2;
  spendTo(secondsStart);
  ASSERT_EQ(velkor::sim::rtcCounter(), 0xFFFFFFU - 6143U);
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, secondCallback, nullptr), 0U);
  spendTo(secondsStart + 5 * velkor::sim::kNanosPerSecond + 244140);
  EXPECT_EQ(secondTicks, 5U);
  EXPECT_TRUE(secondsExact);
  EXPECT_LT(velkor::sim::rtcCounter(), 4U * 4096U);  // it has wrapped
}

TEST_F(RtcDriver, FastCrystalGivesMoreSecondsPerDayWithTheSamePeriodInTicks) {
  velkor::sim::setCrystalPpm(100.0);
  secondTicks = 0;
  secondsExact = true;  // not checked: the period is shorter than 1 s
  const RTCDRV_TimerID_t id = allocate();
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, secondCallback, nullptr), 0U);
  spendTo(86'400 * velkor::sim::kNanosPerSecond);
  // Expiry k at tick 4096 k + 1 of a counter running 1.0001 times nominal:
  // 86400 * 1.0001 = 86408.64 periods fit into the day.
  EXPECT_EQ(secondTicks, 86'408U);
  // The tick of 4096 * 10000 + 1 comes at exactly (4096e4 + 1) * 1e18 /
  // (4096 * (1e9 + 1e5)) ns, rounded down.
  EXPECT_EQ(velkor::sim::rtcTickTime(40'960'001ULL), 9'999'000'344'106LL);
}

TEST_F(RtcDriver, ChangingTheCrystalRateKeepsTheCountContinuous) {
  spendTo(10 * velkor::sim::kNanosPerSecond);
  const uint64_t before = velkor::sim::rtcTicks();
  velkor::sim::setCrystalPpm(-50.0);
  EXPECT_EQ(velkor::sim::rtcTicks(), before);
  EXPECT_DOUBLE_EQ(velkor::sim::crystalPpm(), -50.0);
  spendTo(20 * velkor::sim::kNanosPerSecond);
  // 10 s at 4096 * (1 - 50e-6) Hz = 40957.952 ticks.
  EXPECT_EQ(velkor::sim::rtcTicks(), before + 40957U);
}

TEST(RtcDriverArithmetic, PortableMulDivAgreesWithWideIntegers) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t c = (random() >> (random() % 40)) | 1U;
    const uint64_t a = random() >> (random() % 64);
    // b chosen so that the quotient fits 64 bits.
    const uint64_t b = random() >> (random() % 64);
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    if (product / c > UINT64_MAX) continue;
    const auto floor = static_cast<uint64_t>(product / c);
    const auto ceil = static_cast<uint64_t>((product + c - 1) / c);
    ASSERT_EQ(velkor::sim::detail::mulDivFloorPortable(a, b, c), floor) << a << " " << b << " " << c;
    ASSERT_EQ(velkor::sim::detail::mulDivCeilPortable(a, b, c), ceil) << a << " " << b << " " << c;
  }
}

TEST(RtcDriverBeforeInit, CounterCallsBeforeInitAreDiagnosed) {
  Kernel::instance().setStrictDiagnostics(false);
  RTCDRV_TimerID_t id = 9;
  ASSERT_EQ(RTCDRV_AllocateTimer(&id), 0U);
  EXPECT_NE(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 10, recordExpiry, nullptr), 0U);
  EXPECT_NE(RTCDRV_Delay(10), 0U);
  ASSERT_EQ(Kernel::instance().diagnostics().size(), 2U);
  EXPECT_EQ(Kernel::instance().diagnostics()[0], "RTCDRV_StartTimer called before RTCDRV_Init");
}

}  // namespace

// As the host engine runs the node: the counter starts only after the
// crystal's start-up and the prescaler's and the clock gate's crossings
// into the low-frequency domain, where the chip's starts; Init returns once
// the enable has crossed too.
TEST(RtcDriverStartUp, TheCounterStartsAfterTheCrystalsStartUpAndTheSynchronisations) {
  velkor::sim::setClockStartUpTimed(true);
  ASSERT_EQ(RTCDRV_Init(), 0U);
  const Nanos sync = velkor::sim::lowFrequencyCyclesToNanos(velkor::sim::kLowFrequencySyncCycles);
  EXPECT_EQ(sync, 61035);  // two cycles of 32.768 kHz
  EXPECT_EQ(velkor::sim::rtcTickTime(0), velkor::sim::kLfxoStartupNanos + 2 * sync);
  EXPECT_EQ(Kernel::instance().now(), velkor::sim::kLfxoStartupNanos + 3 * sync);
  EXPECT_EQ(velkor::sim::rtcTicks(), 0U);
}
