// Clock management and chip start-up of the simulated chip: the HFRCO band
// and the clock frequencies, gates and their diagnostics, the branch
// selections the RTC driver makes, and CHIP_Init coming first.
#include <gtest/gtest.h>

#include <iterator>

#include "em_chip.h"
#include "em_cmu.h"
#include "rtcdriver.h"
#include "sim_chip.h"
#include "sim_kernel.h"

namespace {

using velkor::sim::Kernel;

TEST(Cmu, CoreStartsInThe14MHzBandAndHfperFollowsTheBand) {
  EXPECT_EQ(CMU_HFRCOBandGet(), cmuHFRCOBand_14MHz);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_HFPER), 14'000'000U);
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_CORE), 28'000'000U);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_HFPER), 28'000'000U);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_I2C0), 28'000'000U);
  EXPECT_EQ(velkor::sim::hfperClockHz(), 28'000'000U);
}

TEST(Cmu, PeripheralGatesStartClosedAndFollowClockEnable) {
  EXPECT_TRUE(velkor::sim::clockEnabled(cmuClock_HFPER));
  for (CMU_Clock_TypeDef clock : {cmuClock_GPIO, cmuClock_PRS, cmuClock_ADC0, cmuClock_I2C0,
                                  cmuClock_TIMER0, cmuClock_USART2, cmuClock_RTC}) {
    EXPECT_FALSE(velkor::sim::clockEnabled(clock));
    CMU_ClockEnable(clock, true);
    EXPECT_TRUE(velkor::sim::clockEnabled(clock));
  }
  CMU_ClockEnable(cmuClock_GPIO, false);
  EXPECT_FALSE(velkor::sim::clockEnabled(cmuClock_GPIO));
}

TEST(Cmu, AtResetOnlyTheCoreClocksRun) {
  for (unsigned v = 0; v < 0x40; ++v) {
    const auto clock = static_cast<CMU_Clock_TypeDef>(v);
    const bool core = clock == cmuClock_HF || clock == cmuClock_CORE || clock == cmuClock_HFPER;
    EXPECT_EQ(velkor::sim::clockEnabled(clock), core) << v;
  }
}

TEST(Cmu, ValuesBetweenTheClocksHaveNoGateThatCouldOpen) {
  Kernel::instance().setStrictDiagnostics(false);
  const unsigned gaps[] = {0x00, 0x08, 0x0F, 0x19, 0x1F, 0x20, 0x42, 0xFFFF};
  for (const unsigned v : gaps) {
    const auto clock = static_cast<CMU_Clock_TypeDef>(v);
    CMU_ClockEnable(clock, true);
    EXPECT_FALSE(velkor::sim::clockEnabled(clock)) << v;
    EXPECT_FALSE(velkor::sim::requireClock(clock, "a test")) << v;
  }
  const auto &diagnostics = Kernel::instance().diagnostics();
  ASSERT_EQ(diagnostics.size(), 2 * std::size(gaps));
  EXPECT_EQ(diagnostics[0], "CMU_ClockEnable: unknown clock 0x00");
  EXPECT_EQ(diagnostics[1], "unknown clock used with its clock off: a test");
  EXPECT_EQ(diagnostics[14], "CMU_ClockEnable: unknown clock 0xFFFF");
}

TEST(Cmu, RequireClockNamesThePeripheralAndTheOperation) {
  Kernel::instance().setStrictDiagnostics(false);
  EXPECT_FALSE(velkor::sim::requireClock(cmuClock_I2C0, "I2C_Init"));
  CMU_ClockEnable(cmuClock_I2C0, true);
  EXPECT_TRUE(velkor::sim::requireClock(cmuClock_I2C0, "I2C_Init"));
  ASSERT_EQ(Kernel::instance().diagnostics().size(), 1U);
  EXPECT_EQ(Kernel::instance().diagnostics()[0], "I2C0 used with its clock off: I2C_Init");
}

TEST(Cmu, StrictClockOffUseEndsTheRun) {
  EXPECT_EXIT(velkor::sim::requireClock(cmuClock_USART2, "console output"),
              ::testing::ExitedWithCode(static_cast<int>(velkor::sim::RunEnd::SimulationError)),
              "USART2 used with its clock off: console output");
}

TEST(Cmu, BadArgumentsAreDiagnosed) {
  Kernel::instance().setStrictDiagnostics(false);
  CMU_ClockEnable(static_cast<CMU_Clock_TypeDef>(0x42), true);
  CMU_HFRCOBandSet(static_cast<CMU_HFRCOBand_TypeDef>(9));
  CMU_ClockDivSet(cmuClock_RTC, 3);
  EXPECT_EQ(Kernel::instance().diagnostics().size(), 3U);
  EXPECT_EQ(CMU_HFRCOBandGet(), cmuHFRCOBand_14MHz);
}

TEST(Cmu, RtcDriverClocksTheRtcFromTheCrystalAt4096Hz) {
  RTCDRV_Init();
  EXPECT_TRUE(velkor::sim::oscillatorEnabled(cmuOsc_LFXO));
  EXPECT_EQ(velkor::sim::clockSelection(cmuClock_LFA), cmuSelect_LFXO);
  EXPECT_EQ(velkor::sim::clockDivider(cmuClock_RTC), 8U);
  EXPECT_TRUE(velkor::sim::clockEnabled(cmuClock_RTC));
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_RTC), 4096U);
}

TEST(Cmu, OscillatorEnableIsRecorded) {
  EXPECT_FALSE(velkor::sim::oscillatorEnabled(cmuOsc_AUXHFRCO));
  CMU_OscillatorEnable(cmuOsc_AUXHFRCO, true, true);
  EXPECT_TRUE(velkor::sim::oscillatorEnabled(cmuOsc_AUXHFRCO));
}

TEST(Chip, InitCalledFirstIsRecordedAsFirst) {
  CHIP_Init();
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  CHIP_Init();
  EXPECT_EQ(velkor::sim::chipInitCalls(), 2U);
  EXPECT_TRUE(velkor::sim::chipInitCameFirst());
}

TEST(Chip, InitAfterAnotherPlatformCallIsNotFirst) {
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  CHIP_Init();
  EXPECT_EQ(velkor::sim::chipInitCalls(), 1U);
  EXPECT_FALSE(velkor::sim::chipInitCameFirst());
}

}  // namespace
