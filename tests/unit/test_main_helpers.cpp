// Main module helpers: port F outputs and LEDs, the aggregation of kept
// readings, the ADC set-up and its interrupt, the trace output set-up.
#include <gtest/gtest.h>

#include <cstdint>

#include "app_config.h"
#include "core_cm3.h"
#include "em_device.h"
#include "em_gpio.h"
#include "main.h"
#include "main_internal.h"
#include "sim_adc.h"
#include "sim_chip.h"
#include "sim_kernel.h"

namespace {

using velkor::sim::Kernel;
using velkor::sim::pinLevel;
using velkor::sim::pinMode;

TEST(GpioSetup, DrivesPin8HighAndBothLedsLow) {
  gpioSetup();
  EXPECT_TRUE(velkor::sim::clockEnabled(cmuClock_GPIO));
  struct Expected {
    unsigned pin;
    bool level;
  };
  for (const Expected e : {Expected{8, true}, Expected{7, false}, Expected{6, false}}) {
    EXPECT_EQ(pinMode(gpioPortF, e.pin), gpioModePushPull) << "PF" << e.pin;
    EXPECT_EQ(pinLevel(gpioPortF, e.pin), e.level) << "PF" << e.pin;
  }
  // The GPIO interrupt dispatcher has enabled both GPIO interrupt lines.
  EXPECT_EQ(NVIC_GetEnableIRQ(GPIO_EVEN_IRQn), 1U);
  EXPECT_EQ(NVIC_GetEnableIRQ(GPIO_ODD_IRQn), 1U);
}

TEST(GpioSetup, LedsFollowSetAndClear) {
  gpioSetup();
  for (const uint8_t led : {LED_TX, LED_PASS}) {
    const unsigned other = led == LED_TX ? LED_PASS : LED_TX;
    setLED(led);
    EXPECT_TRUE(pinLevel(gpioPortF, led)) << "LED " << static_cast<int>(led);
    EXPECT_FALSE(pinLevel(gpioPortF, other));
    setLED(led);  // setting a lit LED again keeps it lit
    EXPECT_TRUE(pinLevel(gpioPortF, led));
    clearLED(led);
    EXPECT_FALSE(pinLevel(gpioPortF, led));
    EXPECT_TRUE(pinLevel(gpioPortF, 8)) << "pin 8 never changes";
  }
}

struct AggregateCase {
  const char *what;
  sensorData r1, r2, r3;
  sensorData expected;
};

void PrintTo(const AggregateCase &c, std::ostream *os) { *os << c.what; }

class AggregateData : public ::testing::TestWithParam<AggregateCase> {};

// Three readings kept in a row give ((r1 + r2) / 2 + r3) / 2 per field: the
// humidity sum is unsigned and halved by a shift (rounds down), the
// temperature sum is signed and halved by a division (towards zero).
TEST_P(AggregateData, ThreeKeptReadings) {
  const AggregateCase &c = GetParam();
  sensorData aggregate = {0xDEADBEEFU, -1};
  EXPECT_FALSE(mainReadState().saved_data);
  aggregateData(c.r1.rhData, c.r1.tempData, &aggregate);
  EXPECT_TRUE(mainReadState().saved_data);
  EXPECT_EQ(aggregate.rhData, c.r1.rhData) << "the first reading is kept unchanged";
  EXPECT_EQ(aggregate.tempData, c.r1.tempData);
  aggregateData(c.r2.rhData, c.r2.tempData, &aggregate);
  aggregateData(c.r3.rhData, c.r3.tempData, &aggregate);
  EXPECT_TRUE(mainReadState().saved_data);
  EXPECT_EQ(aggregate.rhData, c.expected.rhData);
  EXPECT_EQ(aggregate.tempData, c.expected.tempData);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, AggregateData,
    ::testing::Values(
        // (40000 + 50000) / 2 = 45000; (45000 + 60000) / 2 = 52500.
        AggregateCase{"even sums", {40000, 20000}, {50000, 22000}, {60000, 25000},
                      {52500, 23000}},
        // rh: (1 + 2) >> 1 = 1, (1 + 4) >> 1 = 2; temp: (1 + 2) / 2 = 1,
        // (1 + 4) / 2 = 2: odd sums round down.
        AggregateCase{"odd positive sums", {1, 1}, {2, 2}, {4, 4}, {2, 2}},
        // temp: (-1 + -2) / 2 = -1 (towards zero, not -2); (-1 + -4) / 2 = -2.
        AggregateCase{"negative temperature sums", {0, -1}, {0, -2}, {0, -4}, {0, -2}},
        // temp: (5 + -8) / 2 = -1; (-1 + 0) / 2 = 0.
        AggregateCase{"sum of minus three", {10, 5}, {11, -8}, {12, 0}, {11, 0}},
        // Humidity sums past 32 bits wrap before the shift, as on the chip.
        AggregateCase{"unsigned wrap", {0xFFFFFFFFU, 0}, {3, 0}, {0, 0}, {0, 0}},
        // Temperatures at the ends of the sensor's range.
        // temp: (-46850 + 128000) / 2 = 40575; (40575 - 46850) / 2 = -3137.
        AggregateCase{"sensor extremes", {100000, -46850}, {0, 128000}, {50000, -46850},
                      {50000, -3137}}));

TEST(AggregateData, ThePreviousAggregateIsIgnoredWhenNothingIsKept) {
  sensorData aggregate = {123456, -98765};
  aggregateData(7, -7, &aggregate);
  EXPECT_EQ(aggregate.rhData, 7U);
  EXPECT_EQ(aggregate.tempData, -7);
}

TEST(AdcInit, ConfiguresTheSingleConversionInterrupt) {
  using namespace velkor::sim;
  adcInit();
  EXPECT_TRUE(clockEnabled(cmuClock_ADC0));
  // Time base 31, everything else of the ADC's set-up record 0.
  EXPECT_EQ(ADC0->CTRL, 31U << kAdcCtrlTimebaseShift);
  // Single conversions of VDD/3, 16 cycles acquisition, 1.25 V, 12 bits,
  // single-ended, right-adjusted, no PRS trigger, no repetition.
  EXPECT_EQ(ADC0->SINGLECTRL, (static_cast<uint32_t>(adcAcqTime16) << kAdcSingleAcqShift) |
                                  (static_cast<uint32_t>(adcSingleInpVDDDiv3)
                                   << kAdcSingleInputShift));
  // The calibration is written over the factory value as a whole register.
  EXPECT_EQ(ADC0->CAL, 0x1F7CU);
  EXPECT_EQ(ADC0->IEN & ADC_IF_SINGLE, ADC_IF_SINGLE);
  EXPECT_EQ(NVIC_GetEnableIRQ(ADC0_IRQn), 1U);
  EXPECT_EQ(NVIC_GetPendingIRQ(ADC0_IRQn), 0U);
  EXPECT_FALSE(mainReadState().adcConversionComplete);
}

TEST(AdcInit, NoConversionEverCompletesByItself) {
  adcInit();
  Kernel::instance().spend(10 * velkor::sim::kNanosPerSecond);
  EXPECT_FALSE(mainReadState().adcConversionComplete);
  EXPECT_EQ(Kernel::instance().deliveredCount(ADC0_IRQn), 0U);
}

TEST(AdcInterrupt, AcknowledgesAndRecordsTheConversion) {
  adcInit();
  ASSERT_TRUE(velkor::sim::adcCompleteSingleConversion(1234U));
  Kernel::instance().safePoint();
  EXPECT_EQ(Kernel::instance().deliveredCount(ADC0_IRQn), 1U);
  EXPECT_TRUE(mainReadState().adcConversionComplete);
  EXPECT_EQ(ADC0->IF, 0U) << "the handler clears exactly the flags it read";
  EXPECT_EQ(NVIC_GetPendingIRQ(ADC0_IRQn), 0U);
}

TEST(TraceSwoSetup, RoutesSwoToPF2AndEnablesTheTraceUnits) {
  BSP_TraceSwoSetup();
  EXPECT_TRUE(velkor::sim::clockEnabled(cmuClock_GPIO));
  EXPECT_TRUE(velkor::sim::oscillatorEnabled(cmuOsc_AUXHFRCO));
  EXPECT_EQ(GPIO->ROUTE & GPIO_ROUTE_SWOPEN, GPIO_ROUTE_SWOPEN);
  EXPECT_EQ(GPIO->ROUTE & GPIO_ROUTE_SWLOCATION_MASK, GPIO_ROUTE_SWLOCATION_LOC0);
  EXPECT_EQ(pinMode(gpioPortF, 2), gpioModePushPull);
  EXPECT_EQ(CoreDebug->DEMCR & CoreDebug_DEMCR_TRCENA_Msk, CoreDebug_DEMCR_TRCENA_Msk);
  EXPECT_EQ(ITM->LAR, ITM_LAR_UNLOCK);
  EXPECT_EQ(ITM->TCR & ITM_TCR_ITMENA_Msk, ITM_TCR_ITMENA_Msk);
  EXPECT_EQ(DWT->CTRL & DWT_CTRL_PCSAMPLENA_Msk, DWT_CTRL_PCSAMPLENA_Msk);
  EXPECT_EQ(DWT->CTRL & DWT_CTRL_EXCTRCENA_Msk, DWT_CTRL_EXCTRCENA_Msk);
  EXPECT_EQ(TPI->SPPR, TPI_SPPR_NRZ);
  EXPECT_EQ(TPI->ACPR, 15U);
}

void ignoreArgument(void * /*argument*/) {}

TEST(RtcIntCallbackRegister, StoresTheCallbackAndIgnoresTheFrequency) {
  int argument = 0;
  EXPECT_EQ(RtcIntCallbackRegister(&ignoreArgument, &argument, 1234U), 0);
  EXPECT_EQ(mainReadState().rtcCallback, &ignoreArgument);
  EXPECT_EQ(mainReadState().rtcCallbackArg, &argument);
}

}  // namespace
