// ADC0 of the simulated chip: the set-up records stored in the register
// fields, the factory calibration, the interrupt flags, and a conversion
// completed on request.
#include <gtest/gtest.h>

#include "core_cm3.h"
#include "em_adc.h"
#include "em_cmu.h"
#include "em_device.h"
#include "sim_adc.h"
#include "sim_kernel.h"

namespace {

using velkor::sim::Kernel;

class Adc : public ::testing::Test {
 protected:
  void SetUp() override { CMU_ClockEnable(cmuClock_ADC0, true); }
};

TEST_F(Adc, InitStoresTheRecordInCtrl) {
  ADC_Init_TypeDef init = {};
  init.timebase = 31;
  ADC_Init(ADC0, &init);
  EXPECT_EQ(ADC0->CTRL, 31U << 16);
  init.prescale = 5;
  init.tailgate = true;
  ADC_Init(ADC0, &init);
  EXPECT_EQ(ADC0->CTRL, (31U << 16) | (5U << 8) | (1U << 3));
}

TEST_F(Adc, InitSingleStoresTheRecordAndLoadsTheFactoryCalibration) {
  ADC0->CAL = 0x12340000U;  // scan fields are left alone
  ADC_InitSingle_TypeDef init = {};
  init.acqTime = adcAcqTime16;
  init.input = adcSingleInpVDDDiv3;
  ADC_InitSingle(ADC0, &init);
  EXPECT_EQ(ADC0->SINGLECTRL, (4U << 20) | (9U << 8));
  EXPECT_EQ(ADC0->CAL, 0x12340000U | velkor::sim::adcFactoryCalibration(adcRef1V25));
  init.reference = adcRefVDD;
  init.rep = true;
  ADC_InitSingle(ADC0, &init);
  EXPECT_EQ(ADC0->SINGLECTRL, (4U << 20) | (2U << 16) | (9U << 8) | 1U);
  EXPECT_EQ(ADC0->CAL & 0x7F7FU, velkor::sim::adcFactoryCalibration(adcRefVDD));
  EXPECT_NE(velkor::sim::adcFactoryCalibration(adcRefVDD),
            velkor::sim::adcFactoryCalibration(adcRef1V25));
}

TEST_F(Adc, ConversionCompleteRaisesTheInterruptOnlyWhenEnabled) {
  ASSERT_TRUE(velkor::sim::adcCompleteSingleConversion(1234));
  EXPECT_EQ(ADC_IntGet(ADC0), ADC_IF_SINGLE);
  EXPECT_FALSE(NVIC_GetPendingIRQ(ADC0_IRQn));
  ADC_IntClear(ADC0, ADC_IF_SINGLE);
  EXPECT_EQ(ADC_IntGet(ADC0), 0U);
  ADC_IntEnable(ADC0, ADC_IF_SCAN);
  ADC_IntEnable(ADC0, ADC_IF_SINGLE);
  EXPECT_EQ(ADC0->IEN, ADC_IF_SCAN | ADC_IF_SINGLE);
  ASSERT_TRUE(velkor::sim::adcCompleteSingleConversion(2048));
  EXPECT_EQ(ADC0->SINGLEDATA, 2048U);
  EXPECT_TRUE(NVIC_GetPendingIRQ(ADC0_IRQn));
  EXPECT_EQ(ADC0_IRQn, 7);
}

TEST_F(Adc, ClearWritesIfcAndClearsOnlyThoseFlags) {
  velkor::sim::adcCompleteSingleConversion(1);
  ADC_IntClear(ADC0, ADC_IF_SCAN);
  EXPECT_EQ(ADC0->IFC, ADC_IF_SCAN);
  EXPECT_EQ(ADC_IntGet(ADC0), ADC_IF_SINGLE);
}

TEST(AdcClockOff, UseIsDiagnosedAndChangesNothing) {
  Kernel::instance().setStrictDiagnostics(false);
  ADC_Init_TypeDef init = {};
  init.timebase = 31;
  ADC_Init(ADC0, &init);
  EXPECT_EQ(ADC0->CTRL, 0U);
  EXPECT_FALSE(velkor::sim::adcCompleteSingleConversion(1));
  ASSERT_EQ(Kernel::instance().diagnostics().size(), 1U);
  EXPECT_EQ(Kernel::instance().diagnostics()[0], "ADC0 used with its clock off: ADC_Init");
}

}  // namespace
