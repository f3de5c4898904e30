// Simulation kernel: event order, interrupt delivery and masking, the wake
// rules of EM1 and EM2, residency per energy mode, the microsecond delay,
// and how a run ends (end time, halt, stuck, misuse).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core_cm3.h"
#include "em_cmu.h"
#include "em_emu.h"
#include "em_gpio.h"
#include "gpiointerrupt.h"
#include "rtcdriver.h"
#include "sim_chip.h"
#include "sim_kernel.h"
#include "ustimer.h"
#include "velkor_trace.h"

namespace {

using velkor::sim::Domain;
using velkor::sim::EnergyMode;
using velkor::sim::Kernel;
using velkor::sim::kNanosPerMicro;
using velkor::sim::kNanosPerMilli;
using velkor::sim::kNanosPerSecond;
using velkor::sim::Nanos;

// Two lines that no platform model or firmware module uses stand for
// high-frequency peripherals: they do not wake the core from EM2.
std::vector<std::pair<int, Nanos>> handled;

void pend(void *line) { Kernel::instance().setPendingIrq(static_cast<int>(reinterpret_cast<intptr_t>(line))); }
void *line(int irq) { return reinterpret_cast<void *>(static_cast<intptr_t>(irq)); }

}  // namespace

extern "C" void TIMER1_IRQHandler(void);
extern "C" void TIMER1_IRQHandler(void) { handled.emplace_back(TIMER1_IRQn, Kernel::instance().now()); }
extern "C" void TIMER2_IRQHandler(void);
extern "C" void TIMER2_IRQHandler(void) { handled.emplace_back(TIMER2_IRQn, Kernel::instance().now()); }
// A longer handler: it makes TIMER1 pending and keeps the core busy for 5 us
// before it returns.
extern "C" void TIMER3_IRQHandler(void);
extern "C" void TIMER3_IRQHandler(void) {
  Kernel &k = Kernel::instance();
  handled.emplace_back(TIMER3_IRQn, k.now());
  NVIC_SetPendingIRQ(TIMER1_IRQn);
  k.spend(5 * kNanosPerMicro);
  k.safePoint();
  handled.emplace_back(TIMER3_IRQn, k.now());
}

namespace {

std::vector<int> order;
void note(void *value) { order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(value))); }

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handled.clear();
    order.clear();
    NVIC_EnableIRQ(TIMER1_IRQn);
    NVIC_EnableIRQ(TIMER2_IRQn);
  }
  Kernel &k = Kernel::instance();
};

TEST_F(KernelTest, EventsRunInTimeOrderThenInScheduleOrder) {
  k.schedule(30, Domain::External, note, line(3));
  k.schedule(10, Domain::LowFrequency, note, line(1));
  k.schedule(30, Domain::HighFrequency, note, line(4));
  auto cancelled = k.schedule(20, Domain::External, note, line(99));
  k.schedule(20, Domain::External, note, line(2));
  k.cancel(cancelled);
  EXPECT_FALSE(k.pending(cancelled));
  k.spend(100);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(k.now(), 100);
}

TEST_F(KernelTest, BusyTimeStopsShortOfLaterEventsAndPassesCancelledOnes) {
  const Nanos start = k.now();
  auto cancelled = k.schedule(start + 10, Domain::External, note, line(99));
  k.schedule(start + 50, Domain::External, note, line(2));
  k.cancel(cancelled);
  k.spend(20);  // past the cancelled event only
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(k.now(), start + 20);
  k.spend(29);  // up to 1 ns before the live one
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(k.now(), start + 49);
  k.spend(0);
  EXPECT_TRUE(order.empty());
  k.spend(1);  // an event exactly at the end of the interval runs
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_EQ(k.now(), start + 50);
}

TEST_F(KernelTest, AHandlerRunsToItsEndBeforeTheNextOne) {
  NVIC_EnableIRQ(TIMER3_IRQn);
  const Nanos start = k.now();
  k.schedule(start + kNanosPerMicro, Domain::HighFrequency, pend, line(TIMER3_IRQn));
  k.spend(10 * kNanosPerMicro);
  // TIMER1 became pending inside TIMER3's handler: neither the platform
  // calls there nor the busy time take it; it runs when TIMER3 returns.
  const std::vector<std::pair<int, Nanos>> expected = {
      {TIMER3_IRQn, start + kNanosPerMicro},
      {TIMER3_IRQn, start + 6 * kNanosPerMicro},
      {TIMER1_IRQn, start + 6 * kNanosPerMicro}};
  EXPECT_EQ(handled, expected);
  EXPECT_EQ(k.now(), start + 10 * kNanosPerMicro);
  EXPECT_FALSE(k.inHandler());
  NVIC_DisableIRQ(TIMER3_IRQn);
}

TEST_F(KernelTest, InterruptIsTakenAtTheTimeItBecomesPending) {
  k.schedule(5 * kNanosPerMicro, Domain::HighFrequency, pend, line(TIMER1_IRQn));
  k.spend(10 * kNanosPerMicro);
  ASSERT_EQ(handled.size(), 1U);
  EXPECT_EQ(handled[0].second, 5 * kNanosPerMicro);
  EXPECT_EQ(k.deliveredCount(TIMER1_IRQn), 1U);
}

TEST_F(KernelTest, MaskingDefersDeliveryUntilUnmasked) {
  __disable_irq();
  k.schedule(5 * kNanosPerMicro, Domain::HighFrequency, pend, line(TIMER2_IRQn));
  k.schedule(6 * kNanosPerMicro, Domain::HighFrequency, pend, line(TIMER1_IRQn));
  k.spend(10 * kNanosPerMicro);
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(NVIC_GetPendingIRQ(TIMER1_IRQn));
  __enable_irq();
  // Both at the unmask, lowest line first.
  ASSERT_EQ(handled.size(), 2U);
  EXPECT_EQ(handled[0], std::make_pair(static_cast<int>(TIMER1_IRQn), 10 * kNanosPerMicro));
  EXPECT_EQ(handled[1], std::make_pair(static_cast<int>(TIMER2_IRQn), 10 * kNanosPerMicro));
}

TEST_F(KernelTest, DisabledLineStaysPendingWithoutWakingTheCore) {
  NVIC_DisableIRQ(TIMER2_IRQn);
  k.schedule(kNanosPerMilli, Domain::HighFrequency, pend, line(TIMER2_IRQn));
  k.schedule(2 * kNanosPerMilli, Domain::HighFrequency, pend, line(TIMER1_IRQn));
  EMU_EnterEM1();
  EXPECT_EQ(k.now(), 2 * kNanosPerMilli);
  ASSERT_EQ(handled.size(), 1U);
  EXPECT_EQ(handled[0].first, TIMER1_IRQn);
  EXPECT_TRUE(NVIC_GetPendingIRQ(TIMER2_IRQn));
  NVIC_EnableIRQ(TIMER2_IRQn);
  EXPECT_EQ(handled.size(), 2U);
}

TEST_F(KernelTest, Em1WakesOnAnyEnabledInterruptAfterItsHandlerRan) {
  k.schedule(3 * kNanosPerMilli, Domain::HighFrequency, pend, line(TIMER1_IRQn));
  EMU_EnterEM1();
  EXPECT_EQ(k.now(), 3 * kNanosPerMilli);
  ASSERT_EQ(handled.size(), 1U);
  EXPECT_EQ(k.mode(), EnergyMode::EM0);
  EXPECT_EQ(k.residency(EnergyMode::EM1), 3 * kNanosPerMilli);
}

unsigned rtcCallbacks;
void countRtc(RTCDRV_TimerID_t, void *) { ++rtcCallbacks; }

// The alarm beside the queue runs where an ordinary low-frequency event
// scheduled by the same calls would run: each script runs once with the
// alarm and once with schedule()/cancel() in its place, and the events must
// run in the same order at the same times. Labels of 100 and more re-arm the
// alarm from its own function (as the RTC's compare is re-armed from its
// handler), label 200 pends GPIO_ODD (an EM2 wake source).
enum class Step : uint8_t { Event, HighFrequencyEvent, CancelLastEvent, Alarm, ClearAlarm, Spend, SleepEm2, SleepEm1 };
struct ScriptStep {
  Step step;
  Nanos at;  // from the script's start (Spend: the duration)
  int label;
};
struct AlarmCase {
  const char *name;
  std::vector<ScriptStep> steps;
};

struct AlarmRun {
  bool useAlarm = true;
  Nanos start = 0;
  velkor::sim::EventId emulated{};
  std::vector<std::pair<int, Nanos>> seen;
};
AlarmRun *alarmRun = nullptr;

void setTestAlarm(Nanos at, int label);
void alarmFired(void *value) {
  const int label = static_cast<int>(reinterpret_cast<intptr_t>(value));
  Kernel &k = Kernel::instance();
  alarmRun->seen.emplace_back(label, k.now() - alarmRun->start);
  if (label == 200) {
    k.setPendingIrq(GPIO_ODD_IRQn);
  } else if (label >= 100) {
    setTestAlarm(k.now() + (label - 100) * 10, label == 101 ? 7 : label - 1);
  }
}
void eventRan(void *value) {
  const int label = static_cast<int>(reinterpret_cast<intptr_t>(value));
  alarmRun->seen.emplace_back(label, Kernel::instance().now() - alarmRun->start);
}
void setTestAlarm(Nanos at, int label) {
  Kernel &k = Kernel::instance();
  if (alarmRun->useAlarm) {
    k.setAlarm(at, alarmFired, line(label));
  } else {
    k.cancel(alarmRun->emulated);
    alarmRun->emulated = k.schedule(at, Domain::LowFrequency, alarmFired, line(label));
  }
}

std::vector<std::pair<int, Nanos>> runAlarmScript(const AlarmCase &script, bool useAlarm) {
  Kernel &k = Kernel::instance();
  AlarmRun run;
  run.useAlarm = useAlarm;
  run.start = k.now();
  alarmRun = &run;
  velkor::sim::EventId last{};
  for (const ScriptStep &s : script.steps) {
    switch (s.step) {
      case Step::Event:
        last = k.schedule(run.start + s.at, Domain::External, eventRan, line(s.label));
        break;
      case Step::HighFrequencyEvent:
        last = k.schedule(run.start + s.at, Domain::HighFrequency, eventRan, line(s.label));
        break;
      case Step::CancelLastEvent: k.cancel(last); break;
      case Step::Alarm: setTestAlarm(run.start + s.at, s.label); break;
      case Step::ClearAlarm:
        if (useAlarm)
          k.clearAlarm();
        else
          k.cancel(run.emulated);
        break;
      case Step::Spend: k.spend(s.at); break;
      case Step::SleepEm2: k.sleep(EnergyMode::EM2); break;
      case Step::SleepEm1: k.sleep(EnergyMode::EM1); break;
    }
    run.seen.emplace_back(-1, k.now() - run.start);  // where time stands after each step
  }
  // Nothing of the script is left behind for the next run.
  k.spend(kNanosPerSecond);
  if (useAlarm) k.clearAlarm();
  k.cancel(run.emulated);
  alarmRun = nullptr;
  return run.seen;
}

void PrintTo(const AlarmCase &c, std::ostream *out) { *out << c.name; }

class AlarmOrder : public KernelTest, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(AlarmOrder, RunsWhereAScheduledEventWould) {
  CMU_ClockEnable(cmuClock_GPIO, true);
  NVIC_EnableIRQ(GPIO_ODD_IRQn);
  const auto withAlarm = runAlarmScript(GetParam(), true);
  const auto scheduled = runAlarmScript(GetParam(), false);
  EXPECT_EQ(withAlarm, scheduled);
  // Every script runs its alarm at least once (or clears it on purpose).
  EXPECT_GT(withAlarm.size(), GetParam().steps.size());
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmOrder,
    ::testing::Values(
        AlarmCase{"Alone", {{S::Alarm, 100, 1}, {S::Spend, 200, 0}}},
        AlarmCase{"TieWithAnEventScheduledBefore",
                  {{S::Event, 100, 2}, {S::Alarm, 100, 1}, {S::Spend, 200, 0}}},
        AlarmCase{"TieWithAnEventScheduledAfter",
                  {{S::Alarm, 100, 1}, {S::Event, 100, 2}, {S::Spend, 200, 0}}},
        AlarmCase{"EarlierAndLaterEvents",
                  {{S::Event, 150, 3}, {S::Alarm, 100, 1}, {S::Event, 50, 2}, {S::Spend, 200, 0}}},
        AlarmCase{"CancelledEntryBeforeIt",
                  {{S::Event, 50, 2}, {S::CancelLastEvent, 0, 0}, {S::Alarm, 100, 1}, {S::Spend, 200, 0}}},
        AlarmCase{"ReplacedBeforeItRuns",
                  {{S::Alarm, 100, 1}, {S::Event, 80, 2}, {S::Alarm, 60, 3}, {S::Spend, 200, 0}}},
        AlarmCase{"ClearedAfterAnEarlierEventPassedIt",
                  {{S::Event, 50, 2}, {S::Alarm, 100, 1}, {S::Spend, 60, 0}, {S::ClearAlarm, 0, 0},
                   {S::Spend, 200, 0}}},
        AlarmCase{"ReArmedFromItsOwnFunctionAmongTies",
                  {{S::Alarm, 100, 103}, {S::Event, 120, 4}, {S::Event, 130, 5}, {S::Event, 100, 6},
                   {S::Spend, 500, 0}}},
        AlarmCase{"SpendEndsExactlyAtIt", {{S::Alarm, 100, 1}, {S::Spend, 99, 0}, {S::Spend, 1, 0}}},
        AlarmCase{"WakesEm1", {{S::Event, 40, 2}, {S::Alarm, 100, 200}, {S::SleepEm1, 0, 0}}},
        AlarmCase{"WakesEm2PastAFrozenHighFrequencyEvent",
                  {{S::HighFrequencyEvent, 30, 2}, {S::Event, 100, 3}, {S::Alarm, 100, 200},
                   {S::SleepEm2, 0, 0}, {S::Spend, 100, 0}}},
        AlarmCase{"WakesEm2AfterAnEarlierEventPastAFrozenOne",
                  {{S::HighFrequencyEvent, 30, 2}, {S::Event, 60, 3}, {S::Event, 100, 4},
                   {S::CancelLastEvent, 0, 0}, {S::Alarm, 100, 200}, {S::SleepEm2, 0, 0},
                   {S::Spend, 100, 0}}}),
    [](const ::testing::TestParamInfo<AlarmCase> &param) { return std::string(param.param.name); });

// A pending high-frequency peripheral interrupt (TIMER0 of the microsecond
// delay, or a line like TIMER1) does not wake the core from EM2; the RTC does.
class Em2WakeRules : public KernelTest, public ::testing::WithParamInterface<IRQn_Type> {};

TEST_P(Em2WakeRules, RtcWakesButAPendingHighFrequencyInterruptDoesNot) {
  const IRQn_Type irq = GetParam();
  rtcCallbacks = 0;
  NVIC_EnableIRQ(irq);
  ASSERT_EQ(RTCDRV_Init(), 0U);
  RTCDRV_TimerID_t id = 0;
  ASSERT_EQ(RTCDRV_AllocateTimer(&id), 0U);
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1000, countRtc, nullptr), 0U);
  // Pending from outside the chip at 0.5 s: not a wake source in EM2.
  k.schedule(kNanosPerSecond / 2, Domain::External, pend, line(irq));
  EMU_EnterEM2(true);
  const Nanos rtcExpiry = 4097LL * 1953125 / 8;
  EXPECT_EQ(k.now(), rtcExpiry);
  EXPECT_EQ(rtcCallbacks, 1U);
  EXPECT_EQ(k.residency(EnergyMode::EM2), rtcExpiry);
  // The pending interrupt is taken on waking, not before.
  EXPECT_EQ(k.deliveredCount(irq), 1U);
  if (irq == TIMER1_IRQn) {
    ASSERT_EQ(handled.size(), 1U);
    EXPECT_EQ(handled[0].second, rtcExpiry);
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Em2WakeRules, ::testing::Values(TIMER0_IRQn, TIMER1_IRQn),
                         [](const ::testing::TestParamInfo<IRQn_Type> &param) {
                           return std::string(velkor::sim::irqName(param.param)) + "_" +
                                  std::to_string(static_cast<int>(param.param));
                         });

// The whole wake rule of EM2, line by line over every interrupt line of the
// part: a line pending from outside at 0.5 s wakes the core then only if it
// is the RTC or one of the two GPIO lines; any other sleeps on to the RTC
// expiry at 1 s. Interrupts stay masked, so no handler runs: what is seen
// is the wake rule alone.
class Em2WakeTable : public KernelTest, public ::testing::WithParamInterface<int> {};

TEST_P(Em2WakeTable, OnlyRtcAndGpioLinesWakeTheCore) {
  const int irq = GetParam();
  const bool wakes = irq == RTC_IRQn || irq == GPIO_EVEN_IRQn || irq == GPIO_ODD_IRQn;
  ASSERT_EQ(RTCDRV_Init(), 0U);
  RTCDRV_TimerID_t id = 0;
  ASSERT_EQ(RTCDRV_AllocateTimer(&id), 0U);
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1000, countRtc, nullptr), 0U);
  NVIC_EnableIRQ(static_cast<IRQn_Type>(irq));
  k.schedule(kNanosPerSecond / 2, Domain::External, pend, line(irq));
  __disable_irq();
  EMU_EnterEM2(true);
  EXPECT_EQ(k.now(), wakes ? kNanosPerSecond / 2 : 4097LL * 1953125 / 8)
      << velkor::sim::irqName(irq);
  NVIC_DisableIRQ(static_cast<IRQn_Type>(irq));
  NVIC_ClearPendingIRQ(static_cast<IRQn_Type>(irq));
}

std::vector<int> namedLines() {
  std::vector<int> lines;
  for (int irq = 0; irq < VELKOR_IRQ_LINES; ++irq)
    if (std::string(velkor::sim::irqName(irq)) != "unnamed") lines.push_back(irq);
  return lines;
}

INSTANTIATE_TEST_SUITE_P(EveryLine, Em2WakeTable, ::testing::ValuesIn(namedLines()),
                         [](const ::testing::TestParamInfo<int> &param) {
                           return std::string(velkor::sim::irqName(param.param)) + "_" +
                                  std::to_string(param.param);
                         });

TEST_F(KernelTest, Em2FreezesHighFrequencyEventsAndResumesThemAfterWaking) {
  ASSERT_EQ(RTCDRV_Init(), 0U);
  RTCDRV_TimerID_t id = 0;
  ASSERT_EQ(RTCDRV_AllocateTimer(&id), 0U);
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypeOneshot, 1000, countRtc, nullptr), 0U);
  k.schedule(200 * kNanosPerMilli, Domain::HighFrequency, pend, line(TIMER1_IRQn));
  EMU_EnterEM2(true);
  const Nanos woke = k.now();
  EXPECT_TRUE(handled.empty());
  // It had 200 ms to go when the core went to sleep, and has them still.
  k.spend(200 * kNanosPerMilli);
  ASSERT_EQ(handled.size(), 1U);
  EXPECT_EQ(handled[0].second, woke + 200 * kNanosPerMilli);
}

unsigned gpioCallbacks;
void countGpio(uint8_t) { ++gpioCallbacks; }
void pullLow(void *) { velkor::sim::driveExternalPin(gpioPortC, 5, false); }

TEST_F(KernelTest, Em2WakesOnAGpioEdge) {
  gpioCallbacks = 0;
  CMU_ClockEnable(cmuClock_GPIO, true);
  GPIOINT_Init();
  GPIO_PinModeSet(gpioPortC, 5, gpioModeInputPull, 1);
  GPIO_IntConfig(gpioPortC, 5, false, true, true);
  GPIOINT_CallbackRegister(5, countGpio);
  k.schedule(300 * kNanosPerMilli, Domain::External, pullLow, nullptr);
  EMU_EnterEM2(true);
  EXPECT_EQ(k.now(), 300 * kNanosPerMilli);
  EXPECT_EQ(gpioCallbacks, 1U);
}

TEST_F(KernelTest, ResidencyPerModeAddsUpToTheElapsedTime) {
  ASSERT_EQ(RTCDRV_Init(), 0U);
  RTCDRV_TimerID_t id = 0;
  ASSERT_EQ(RTCDRV_AllocateTimer(&id), 0U);
  ASSERT_EQ(RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, countRtc, nullptr), 0U);
  k.spend(kNanosPerMilli);
  ASSERT_EQ(USTIMER_Init(), 0U);
  ASSERT_EQ(USTIMER_Delay(50), 0U);
  ASSERT_EQ(USTIMER_DeInit(), 0U);
  EMU_EnterEM2(true);
  EMU_EnterEM2(true);
  k.spend(kNanosPerMilli);
  const Nanos em0 = k.residency(EnergyMode::EM0);
  const Nanos em1 = k.residency(EnergyMode::EM1);
  const Nanos em2 = k.residency(EnergyMode::EM2);
  EXPECT_EQ(em0, 2 * kNanosPerMilli);
  EXPECT_EQ(em1, 50 * kNanosPerMicro);
  EXPECT_EQ(em0 + em1 + em2, k.now());
  // Woken by the expiries at ticks 4097 and 8193, then 1 ms awake.
  EXPECT_EQ(k.now(), 8193LL * 1953125 / 8 + kNanosPerMilli);
}

TEST_F(KernelTest, MicrosecondDelayWaitsInEm1AndTakesOtherInterrupts) {
  ASSERT_EQ(USTIMER_Init(), 0U);
  k.schedule(20 * kNanosPerMicro, Domain::External, pend, line(TIMER1_IRQn));
  ASSERT_EQ(USTIMER_Delay(50), 0U);
  EXPECT_EQ(k.now(), 50 * kNanosPerMicro);
  EXPECT_EQ(k.residency(EnergyMode::EM1), 50 * kNanosPerMicro);
  ASSERT_EQ(handled.size(), 1U);
  EXPECT_EQ(handled[0].second, 20 * kNanosPerMicro);
  EXPECT_EQ(k.deliveredCount(TIMER0_IRQn), 1U);
  ASSERT_EQ(USTIMER_DeInit(), 0U);
  EXPECT_FALSE(velkor::sim::clockEnabled(cmuClock_TIMER0));
}

TEST_F(KernelTest, MicrosecondDelayBeforeInitIsDiagnosed) {
  k.setStrictDiagnostics(false);
  USTIMER_Delay(50);
  ASSERT_EQ(k.diagnostics().size(), 1U);
  EXPECT_EQ(k.diagnostics()[0], "USTIMER_Delay called before USTIMER_Init");
  EXPECT_EQ(k.now(), 0);
}

TEST_F(KernelTest, InterruptWithoutHandlerIsDiagnosedAndItsLineDisabled) {
  k.setStrictDiagnostics(false);
  NVIC_EnableIRQ(LESENSE_IRQn);
  NVIC_SetPendingIRQ(LESENSE_IRQn);
  ASSERT_EQ(k.diagnostics().size(), 1U);
  EXPECT_EQ(k.diagnostics()[0], "interrupt 17 (LESENSE) taken but no handler is linked for it");
  EXPECT_FALSE(NVIC_GetEnableIRQ(LESENSE_IRQn));
}

TEST_F(KernelTest, NoSuchInterruptLineIsDiagnosed) {
  k.setStrictDiagnostics(false);
  NVIC_EnableIRQ(static_cast<IRQn_Type>(VELKOR_IRQ_LINES));
  NVIC_SetPendingIRQ(SysTick_IRQn);
  EXPECT_EQ(k.diagnostics().size(), 2U);
}

using KernelDeathTest = KernelTest;

TEST_F(KernelDeathTest, StrictDiagnosticEndsTheRunAsSimulationError) {
  EXPECT_EXIT(
      {
        NVIC_EnableIRQ(LESENSE_IRQn);
        NVIC_SetPendingIRQ(LESENSE_IRQn);
      },
      ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::SimulationError)),
      "no handler is linked");
}

TEST_F(KernelDeathTest, SleepingWithNothingThatCanWakeEndsTheRunAsStuck) {
  EXPECT_EXIT(EMU_EnterEM2(true),
              ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::Stuck)),
              "no event is left that could wake it");
}

TEST_F(KernelDeathTest, Em2WithOnlyHighFrequencyEventsIsStuck) {
  EXPECT_EXIT(
      {
        k.schedule(kNanosPerMilli, Domain::HighFrequency, pend, line(TIMER1_IRQn));
        EMU_EnterEM2(true);
      },
      ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::Stuck)), "could wake it");
}

TEST_F(KernelDeathTest, SleepLoopWithInterruptsMaskedIsStuck) {
  EXPECT_EXIT(
      {
        __disable_irq();
        NVIC_SetPendingIRQ(TIMER1_IRQn);
        for (;;) EMU_EnterEM1();
      },
      ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::Stuck)),
      "interrupts masked while an interrupt is pending");
}

void reportRtcInterrupts(void *, velkor::sim::RunEnd how) {
  std::fprintf(stderr, "end %d at %lld after %llu RTC interrupts\n", static_cast<int>(how),
               static_cast<long long>(Kernel::instance().now()),
               static_cast<unsigned long long>(Kernel::instance().deliveredCount(RTC_IRQn)));
}

TEST_F(KernelDeathTest, HaltLetsTimeRunWithInterruptsUntilTheEnd) {
  EXPECT_EXIT(
      {
        k.setEndTime(10 * kNanosPerSecond);
        k.addEndHook(reportRtcInterrupts, nullptr);
        RTCDRV_Init();
        RTCDRV_TimerID_t id = 0;
        RTCDRV_AllocateTimer(&id);
        RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, countRtc, nullptr);
        VELKOR_TraceHalt();
      },
      ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::Halted)),
      "end 2 at 10000000000 after 9 RTC interrupts");
}

TEST_F(KernelDeathTest, HaltWithoutEndTimeEndsAtOnce) {
  EXPECT_EXIT(VELKOR_TraceHalt(),
              ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::Halted)),
              "node halted");
}

TEST_F(KernelDeathTest, HaltReportsTheTimeOfTheHaltNotTheEndOfTheRun) {
  EXPECT_EXIT(
      {
        k.setEndTime(10 * kNanosPerSecond);
        k.spend(3 * kNanosPerMilli);
        VELKOR_TraceHalt();
      },
      ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::Halted)),
      "node halted \\(t=3000000 ns\\)");
}

// A stop requested from outside (a signal handler) ends the run at the
// next event, with the end hooks run, before the event's time is reached.
TEST_F(KernelDeathTest, StopRequestEndsTheRunAtTheNextEventAsInterrupted) {
  EXPECT_EXIT(
      {
        k.setEndTime(10 * kNanosPerSecond);
        k.addEndHook(reportRtcInterrupts, nullptr);
        RTCDRV_Init();
        RTCDRV_TimerID_t id = 0;
        RTCDRV_AllocateTimer(&id);
        RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, countRtc, nullptr);
        k.spend(2500 * kNanosPerMilli);
        velkor::sim::Kernel::requestStop();
        k.spend(5 * kNanosPerSecond);
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::Interrupted)),
      "end 5 at 2500000000 after 2 RTC interrupts\nvelkor-sim: interrupted");
}

TEST_F(KernelDeathTest, BusyTimePastTheEndTimeEndsTheRunAtTheEnd) {
  EXPECT_EXIT(
      {
        k.setEndTime(k.now() + 2 * kNanosPerMilli);
        k.addEndHook(reportRtcInterrupts, nullptr);
        k.spend(kNanosPerMilli);
        std::fprintf(stderr, "busy until %lld\n", static_cast<long long>(k.now()));
        k.spend(5 * kNanosPerMilli);
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::ReachedEnd)),
      "busy until 1000000\nend 0 at 2000000 after 0 RTC interrupts\n$");
}

TEST_F(KernelDeathTest, ReachingTheEndTimeWhileAsleepEndsTheRun) {
  EXPECT_EXIT(
      {
        k.setEndTime(5 * kNanosPerSecond);
        k.addEndHook(reportRtcInterrupts, nullptr);
        RTCDRV_Init();
        RTCDRV_TimerID_t id = 0;
        RTCDRV_AllocateTimer(&id);
        RTCDRV_StartTimer(id, rtcdrvTimerTypePeriodic, 1000, countRtc, nullptr);
        for (;;) EMU_EnterEM2(true);
      },
      ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::ReachedEnd)),
      "end 0 at 5000000000 after 4 RTC interrupts");
}

}  // namespace
