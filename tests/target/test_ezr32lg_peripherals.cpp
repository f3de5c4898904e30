// The chip's peripheral drivers (platform/ezr32lg) against register blocks
// in memory: clock management, GPIO and its interrupt dispatcher, ADC, PRS,
// the serial console, the transceiver's SPI link and the microsecond delay.
// The values the drivers write are checked against the register layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "em_adc.h"
#include "em_cmu.h"
#include "em_gpio.h"
#include "em_prs.h"
#include "ezr32lg_fake_chip.h"
#include "ezradio_hal.h"
#include "gpiointerrupt.h"
#include "retargetserial.h"
#include "retargetserial_internal.h"
#include "ustimer.h"

namespace {

uint32_t nibble(uint32_t reg, unsigned index) { return (reg >> (4U * index)) & 0xFU; }

class ChipDrivers : public ::testing::Test {
 protected:
  void SetUp() override { fake::resetChip(); }
  static void at28MHz() { CMU_Registers.HFRCOCTRL = 5U << CMU_HFRCOCTRL_BAND_SHIFT; }
};

// ------------------------------------------------------------------ CMU ----
TEST_F(ChipDrivers, HfrcoBandComesWithItsFactoryTuning) {
  DEVINFO_Registers.HFRCOCAL[4] = 0x55;  // 21 MHz
  DEVINFO_Registers.HFRCOCAL[5] = 0x7A;  // 28 MHz
  CMU_Registers.HFRCOCTRL = (0x3U << CMU_HFRCOCTRL_BAND_SHIFT) | 0x40U | (0x1FU << 12);
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  EXPECT_EQ(CMU_Registers.HFRCOCTRL, (0x5U << CMU_HFRCOCTRL_BAND_SHIFT) | 0x7AU | (0x1FU << 12));
  EXPECT_EQ(CMU_HFRCOBandGet(), cmuHFRCOBand_28MHz);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_HFPER), 28000000U);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_CORE), 28000000U);
  CMU_HFRCOBandSet(cmuHFRCOBand_21MHz);
  EXPECT_EQ(CMU_Registers.HFRCOCTRL & 0x7FFU, (0x4U << CMU_HFRCOCTRL_BAND_SHIFT) | 0x55U);
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_I2C0), 21000000U);
  // No such band: nothing changes.
  CMU_HFRCOBandSet(static_cast<CMU_HFRCOBand_TypeDef>(6));
  EXPECT_EQ(CMU_HFRCOBandGet(), cmuHFRCOBand_21MHz);
  // HFPERCLK divided by 2^HFPERCLKDIV.
  CMU_Registers.HFPERCLKDIV = CMU_HFPERCLKDIV_HFPERCLKEN | 2U;
  EXPECT_EQ(CMU_ClockFreqGet(cmuClock_HFPER), 21000000U / 4U);
}

TEST_F(ChipDrivers, ClockGatesAndOscillators) {
  struct Gate {
    CMU_Clock_TypeDef clock;
    volatile uint32_t *reg;
    uint32_t bit;
  };
  const Gate gates[] = {
      {cmuClock_GPIO, &CMU_Registers.HFPERCLKEN0, 1U << 13},
      {cmuClock_PRS, &CMU_Registers.HFPERCLKEN0, 1U << 15},
      {cmuClock_ADC0, &CMU_Registers.HFPERCLKEN0, 1U << 16},
      {cmuClock_I2C0, &CMU_Registers.HFPERCLKEN0, 1U << 11},
      {cmuClock_TIMER0, &CMU_Registers.HFPERCLKEN0, 1U << 5},
      {cmuClock_USART2, &CMU_Registers.HFPERCLKEN0, 1U << 2},
      {cmuClock_USARTRF0, &CMU_Registers.HFPERCLKEN0, 1U << 0},
      {cmuClock_CORELE, &CMU_Registers.HFCORECLKEN0, 1U << 4},
      {cmuClock_RTC, &CMU_Registers.LFACLKEN0, 1U << 1},
  };
  for (const Gate &g : gates) {
    *g.reg = 0;
    CMU_ClockEnable(g.clock, true);
    EXPECT_EQ(*g.reg, g.bit) << static_cast<int>(g.clock);
    *g.reg = 0xFFFFFFFFU;
    CMU_ClockEnable(g.clock, false);
    EXPECT_EQ(*g.reg, ~g.bit) << static_cast<int>(g.clock);
  }
  CMU_Registers.HFPERCLKDIV = 0;
  CMU_ClockEnable(cmuClock_HFPER, true);
  EXPECT_EQ(CMU_Registers.HFPERCLKDIV, CMU_HFPERCLKDIV_HFPERCLKEN);

  fake::poke(CMU_Registers.STATUS, CMU_Registers.STATUS | CMU_STATUS_AUXHFRCORDY);
  CMU_OscillatorEnable(cmuOsc_AUXHFRCO, true, true);
  EXPECT_EQ(CMU_Registers.OSCENCMD, CMU_OSCENCMD_AUXHFRCOEN);
  CMU_OscillatorEnable(cmuOsc_LFXO, false, false);
  EXPECT_EQ(CMU_Registers.OSCENCMD, CMU_OSCENCMD_LFXOEN << 1);  // LFXODIS
}

// ----------------------------------------------------------------- GPIO ----
TEST_F(ChipDrivers, PinModesAndLatches) {
  GPIO_Registers.P[gpioPortF].MODEL = 0x11111111U;
  GPIO_PinModeSet(gpioPortF, 7, gpioModePushPull, 0);
  EXPECT_EQ(GPIO_Registers.P[gpioPortF].MODEL, 0x41111111U);
  EXPECT_EQ(GPIO_Registers.P[gpioPortF].DOUTCLR, 1U << 7);
  GPIO_PinModeSet(gpioPortE, 13, gpioModeInputPull, 1);
  EXPECT_EQ(nibble(GPIO_Registers.P[gpioPortE].MODEH, 5), 2U);
  EXPECT_EQ(GPIO_Registers.P[gpioPortE].DOUTSET, 1U << 13);
  GPIO_PinModeSet(gpioPortD, 7, gpioModeWiredAndPullUp, 1);
  EXPECT_EQ(nibble(GPIO_Registers.P[gpioPortD].MODEL, 7), 10U);
  GPIO_PinOutSet(gpioPortF, 6);
  EXPECT_EQ(GPIO_Registers.P[gpioPortF].DOUTSET, 1U << 6);
  GPIO_PinOutClear(gpioPortF, 8);
  EXPECT_EQ(GPIO_Registers.P[gpioPortF].DOUTCLR, 1U << 8);
  fake::poke(GPIO_Registers.P[gpioPortE].DIN, 1U << 13);
  EXPECT_EQ(GPIO_PinInGet(gpioPortE, 13), 1U);
  EXPECT_EQ(GPIO_PinInGet(gpioPortE, 12), 0U);
  // Pins and ports that do not exist are left alone.
  GPIO_Registers.P[gpioPortA].MODEH = 0;
  GPIO_PinModeSet(gpioPortA, 16, gpioModePushPull, 1);
  GPIO_PinModeSet(static_cast<GPIO_Port_TypeDef>(6), 1, gpioModePushPull, 1);
  EXPECT_EQ(GPIO_Registers.P[gpioPortA].MODEH, 0U);
}

TEST_F(ChipDrivers, ExternalInterruptLineOnAPortsPin) {
  GPIO_Registers.EXTIPSELH = 0x11111111U;
  GPIO_Registers.EXTIRISE = 1U << 13;
  GPIO_IntConfig(gpioPortE, 13, false, true, true);
  EXPECT_EQ(nibble(GPIO_Registers.EXTIPSELH, 5), 4U);  // line 13 watches port E
  EXPECT_EQ(GPIO_Registers.EXTIPSELH & ~(0xFU << 20), 0x11111111U & ~(0xFU << 20));
  EXPECT_EQ(GPIO_Registers.EXTIRISE, 0U);
  EXPECT_EQ(GPIO_Registers.EXTIFALL, 1U << 13);
  EXPECT_EQ(GPIO_Registers.IFC, 1U << 13);
  EXPECT_EQ(GPIO_Registers.IEN, 1U << 13);
  GPIO_IntConfig(gpioPortA, 15, false, false, false);
  EXPECT_EQ(nibble(GPIO_Registers.EXTIPSELH, 7), 0U);
  EXPECT_EQ(GPIO_Registers.IEN, 1U << 13);
  GPIO_IntConfig(gpioPortC, 2, true, false, true);
  EXPECT_EQ(nibble(GPIO_Registers.EXTIPSELL, 2), 2U);
  EXPECT_EQ(GPIO_Registers.EXTIRISE, 1U << 2);
  // INSENSE: only the masked bits change.
  GPIO_Registers.INSENSE = GPIO_INSENSE_INT | GPIO_INSENSE_PRS;
  GPIO_InputSenseSet(0, GPIO_INSENSE_INT);
  EXPECT_EQ(GPIO_Registers.INSENSE, GPIO_INSENSE_PRS);
}

std::vector<uint8_t> &lines() {
  static std::vector<uint8_t> list;
  return list;
}
void onLine(uint8_t pin) { lines().push_back(pin); }

TEST_F(ChipDrivers, DispatcherCallsTheLinesOfItsHalfInOrder) {
  GPIOINT_Init();
  EXPECT_TRUE(fake::lineEnabled(GPIO_EVEN_IRQn));
  EXPECT_TRUE(fake::lineEnabled(GPIO_ODD_IRQn));
  GPIOINT_CallbackRegister(13, onLine);
  GPIOINT_CallbackRegister(3, onLine);
  GPIOINT_CallbackRegister(14, onLine);
  GPIOINT_CallbackRegister(16, onLine);  // no such line: ignored
  EXPECT_EQ(fake::core().primask, 0U);
  // Lines 3, 13, 14 and 9 flagged; 5 flagged but not enabled; 9 enabled
  // without a callback.
  fake::poke(GPIO_Registers.IF, (1U << 3) | (1U << 5) | (1U << 9) | (1U << 13) | (1U << 14));
  GPIO_Registers.IEN = (1U << 3) | (1U << 9) | (1U << 13) | (1U << 14);
  GPIO_ODD_IRQHandler();
  EXPECT_EQ(lines(), (std::vector<uint8_t>{3, 13}));
  EXPECT_EQ(GPIO_Registers.IFC, (1U << 3) | (1U << 9) | (1U << 13));
  lines().clear();
  GPIO_EVEN_IRQHandler();
  EXPECT_EQ(lines(), (std::vector<uint8_t>{14}));
  EXPECT_EQ(GPIO_Registers.IFC, 1U << 14);
}

// ------------------------------------------------------------ ADC, PRS ----
TEST_F(ChipDrivers, AdcSetUpOfTheNodeWithTheFactoryCalibration) {
  DEVINFO_Registers.ADC0CAL_1V25 = 0x3A05;
  DEVINFO_Registers.ADC0CAL_2V5 = 0x2B06;
  ADC0_Registers.CAL = 0x3F003F00U;  // reset value: scan half kept
  ADC_Init_TypeDef init = {};
  init.timebase = 31;
  init.prescale = 3;
  ADC_Init(ADC0, &init);
  EXPECT_EQ(ADC0_Registers.CTRL, (31U << 16) | (3U << 8));
  ADC_InitSingle_TypeDef single = {};
  single.acqTime = adcAcqTime16;
  single.input = adcSingleInpVDDDiv3;
  ADC_InitSingle(ADC0, &single);
  EXPECT_EQ(ADC0_Registers.SINGLECTRL, (9U << 8) | (4U << 20));  // VDD/3, 16 cycles, 1.25 V
  EXPECT_EQ(ADC0_Registers.CAL, 0x3F003A05U);
  single.reference = adcRef2V5;
  single.rep = true;
  single.leftAdjust = true;
  ADC_InitSingle(ADC0, &single);
  EXPECT_EQ(ADC0_Registers.SINGLECTRL, (9U << 8) | (4U << 20) | (1U << 16) | 0x1U | 0x4U);
  EXPECT_EQ(ADC0_Registers.CAL, 0x3F002B06U);
  ADC_IntEnable(ADC0, ADC_IF_SINGLE);
  EXPECT_EQ(ADC0_Registers.IEN, ADC_IF_SINGLE);
  fake::poke(ADC0_Registers.IF, ADC_IF_SINGLE);
  EXPECT_EQ(ADC_IntGet(ADC0), ADC_IF_SINGLE);
  ADC_IntClear(ADC0, ADC_IF_SINGLE);
  EXPECT_EQ(ADC0_Registers.IFC, ADC_IF_SINGLE);
}

TEST_F(ChipDrivers, PrsChannelFollowsAPinAsynchronously) {
  PRS_SourceAsyncSignalSet(0, PRS_CH_CTRL_SOURCESEL_GPIOH, PRS_CH_CTRL_SIGSEL_GPIOPIN15);
  EXPECT_EQ(PRS_Registers.CH[0].CTRL, (1U << 28) | (0x31U << 16) | 7U);
  PRS_SourceAsyncSignalSet(1, PRS_CH_CTRL_SOURCESEL_GPIOH, PRS_CH_CTRL_SIGSEL_GPIOPIN14);
  EXPECT_EQ(PRS_Registers.CH[1].CTRL, (1U << 28) | (0x31U << 16) | 6U);
  PRS_SourceAsyncSignalSet(12, PRS_CH_CTRL_SOURCESEL_GPIOH, 0);  // no channel 12
  for (unsigned ch = 2; ch < 12; ++ch) EXPECT_EQ(PRS_Registers.CH[ch].CTRL, 0U);
}

// ------------------------------------------------------------- console ----
TEST_F(ChipDrivers, ConsoleOnUsart2Location1At115200) {
  EXPECT_EQ(RETARGET_WriteChar('x'), -1);  // before the set-up: refused
  at28MHz();
  RETARGET_SerialInit();
  EXPECT_NE(CMU_Registers.HFPERCLKEN0 & (1U << 2), 0U);
  EXPECT_EQ(USART2_Registers.CTRL, 0U);
  EXPECT_EQ(USART2_Registers.FRAME, 0x1005U);
  EXPECT_EQ(USART2_Registers.CLKDIV, 57U * 64U);  // q = 61: 28 MHz / (16 * 61 / 4)
  EXPECT_EQ(USART2_Registers.ROUTE, 0x103U);      // location 1, TX and RX pins
  EXPECT_EQ(USART2_Registers.IEN, USART_IF_RXDATAV);
  EXPECT_EQ(USART2_Registers.CMD, USART_CMD_RXEN | USART_CMD_TXEN);
  EXPECT_TRUE(fake::lineEnabled(USART2_RX_IRQn));
  EXPECT_EQ(nibble(GPIO_Registers.P[gpioPortB].MODEL, 3), 4U);  // TX push-pull
  EXPECT_EQ(nibble(GPIO_Registers.P[gpioPortB].MODEL, 4), 1U);  // RX input
  EXPECT_EQ(nibble(GPIO_Registers.P[gpioPortA].MODEH, 4), 4U);  // PA12 push-pull
  EXPECT_EQ(GPIO_Registers.P[gpioPortA].DOUTSET, 1U << 12);     // ... high

  fake::poke(USART2_Registers.STATUS, USART_STATUS_TXBL | USART_STATUS_TXC);
  EXPECT_EQ(RETARGET_WriteChar('A'), 'A');
  EXPECT_EQ(USART2_Registers.TXDATA, static_cast<uint32_t>('A'));
  EXPECT_EQ(RETARGET_WriteChar(static_cast<char>(0xE9)), 0xE9);
}

TEST_F(ChipDrivers, ConsoleBaudDividerFollowsTheClock) {
  // q = round(4 f / (16 * 115200)); CLKDIV = (q - 4) * 64.
  EXPECT_EQ(velkor_console_clock_divider(28000000U), (61U - 4U) * 64U);
  EXPECT_EQ(velkor_console_clock_divider(14000000U), (30U - 4U) * 64U);
  EXPECT_EQ(velkor_console_clock_divider(1843200U), 0U);  // exactly 115200 at divider 1
  EXPECT_EQ(velkor_console_clock_divider(1000000U), 0U);  // cannot go below 1
  for (uint32_t hz : {7000000U, 11000000U, 21000000U, 28000000U}) {
    const double divider = 1.0 + velkor_console_clock_divider(hz) / 256.0;
    const double baud = hz / (16.0 * divider);
    EXPECT_NEAR(baud, 115200.0, 115200.0 * 0.02) << hz;
  }
}

TEST_F(ChipDrivers, ConsoleLineEndsAndReceiveRing) {
  uint8_t bytes[2] = {};
  EXPECT_EQ(velkor_console_encode('\n', true, bytes), 2U);
  EXPECT_EQ(bytes[0], '\r');
  EXPECT_EQ(bytes[1], '\n');
  EXPECT_EQ(velkor_console_encode('\r', true, bytes), 2U);
  EXPECT_EQ(bytes[0], '\r');
  EXPECT_EQ(bytes[1], '\n');
  EXPECT_EQ(velkor_console_encode('\n', false, bytes), 1U);
  EXPECT_EQ(bytes[0], '\n');
  EXPECT_EQ(velkor_console_encode('a', true, bytes), 1U);
  EXPECT_EQ(bytes[0], 'a');

  EXPECT_EQ(RETARGET_ReadChar(), -1);
  for (uint8_t i = 0; i < 8; ++i) EXPECT_TRUE(velkor_console_receive(static_cast<uint8_t>('0' + i)));
  EXPECT_FALSE(velkor_console_receive('X'));  // ring full: dropped
  for (int i = 0; i < 3; ++i) EXPECT_EQ(RETARGET_ReadChar(), '0' + i);
  EXPECT_TRUE(velkor_console_receive('Y'));  // wraps round
  for (int i = 3; i < 8; ++i) EXPECT_EQ(RETARGET_ReadChar(), '0' + i);
  EXPECT_EQ(RETARGET_ReadChar(), 'Y');
  EXPECT_EQ(RETARGET_ReadChar(), -1);
  EXPECT_EQ(fake::core().primask, 0U);
}

// ---------------------------------------------------- transceiver link ----
std::vector<uint8_t> &radioInterrupts() {
  static std::vector<uint8_t> list;
  return list;
}
void onRadio(uint8_t pin) { radioInterrupts().push_back(pin); }

TEST_F(ChipDrivers, TransceiverPinsAndInterrupt) {
  GPIOINT_Init();
  ezradio_hal_GpioInit(onRadio);
  const auto &pe = GPIO_Registers.P[gpioPortE];
  EXPECT_EQ(nibble(pe.MODEH, 0), 4U);  // SDN push-pull
  EXPECT_EQ(nibble(pe.MODEH, 1), 4U);  // nSEL push-pull
  EXPECT_EQ(nibble(pe.MODEH, 2), 4U);  // MOSI
  EXPECT_EQ(nibble(pe.MODEH, 3), 1U);  // MISO input
  EXPECT_EQ(nibble(pe.MODEH, 4), 4U);  // SCLK
  EXPECT_EQ(nibble(pe.MODEH, 5), 2U);  // nIRQ input with pull
  EXPECT_EQ(GPIO_Registers.EXTIFALL, 1U << 13);
  EXPECT_EQ(GPIO_Registers.EXTIRISE, 0U);
  EXPECT_EQ(GPIO_Registers.IEN, 1U << 13);
  fake::poke(GPIO_Registers.IF, 1U << 13);
  GPIO_ODD_IRQHandler();
  EXPECT_EQ(radioInterrupts(), (std::vector<uint8_t>{13}));
  ezradio_hal_AssertShutdown();
  EXPECT_EQ(pe.DOUTSET, 1U << 8);
  ezradio_hal_ClearNsel();
  EXPECT_EQ(pe.DOUTCLR, 1U << 9);
  fake::poke(pe.DIN, 0);
  EXPECT_EQ(ezradio_hal_NirqLevel(), 0U);
  fake::poke(pe.DIN, 1U << 13);
  EXPECT_EQ(ezradio_hal_NirqLevel(), 1U);
}

TEST_F(ChipDrivers, SpiMasterMode0At1MbitPerSecond) {
  at28MHz();
  ezradio_hal_SpiInit();
  EXPECT_NE(CMU_Registers.HFPERCLKEN0 & 1U, 0U);
  EXPECT_EQ(USARTRF0_Registers.CTRL, USART_CTRL_SYNC | USART_CTRL_MSBF);
  EXPECT_EQ(USARTRF0_Registers.CLKDIV, 13U << 8);  // 28 MHz / (2 * 14) = 1 MHz
  EXPECT_EQ(USARTRF0_Registers.ROUTE, USART_ROUTE_RXPEN | USART_ROUTE_TXPEN | USART_ROUTE_CLKPEN);
  EXPECT_EQ(USARTRF0_Registers.CMD, USART_CMD_MASTEREN | USART_CMD_TXEN | USART_CMD_RXEN);
  // 21 MHz: the divider rounds up, 954 kHz.
  CMU_Registers.HFRCOCTRL = 4U << CMU_HFRCOCTRL_BAND_SHIFT;
  ezradio_hal_SpiInit();
  EXPECT_EQ(USARTRF0_Registers.CLKDIV, 10U << 8);

  fake::poke(USARTRF0_Registers.STATUS, USART_STATUS_TXBL | USART_STATUS_RXDATAV);
  fake::poke(USARTRF0_Registers.RXDATA, 0x5A);
  uint8_t byte = 0;
  ezradio_hal_SpiReadByte(&byte);
  EXPECT_EQ(byte, 0x5A);
  EXPECT_EQ(USARTRF0_Registers.TXDATA, 0xFFU);  // reading clocks out 0xFF
  const uint8_t out[3] = {0x11, 0x22, 0x44};
  ezradio_hal_SpiWriteData(3, out);
  EXPECT_EQ(USARTRF0_Registers.TXDATA, 0x44U);
  uint8_t in[2] = {};
  ezradio_hal_SpiReadData(2, in);
  EXPECT_EQ(in[0], 0x5A);
  EXPECT_EQ(in[1], 0x5A);
}

// ------------------------------------------------------ microsecond delay ----
std::vector<uint32_t> &pieces() {
  static std::vector<uint32_t> list;
  return list;
}

TEST_F(ChipDrivers, MicrosecondDelayInEm1OnTimer0) {
  at28MHz();
  EXPECT_EQ(USTIMER_Delay(50), ECODE_EMDRV_USTIMER_OK);  // before the set-up: no wait
  EXPECT_EQ(fake::core().em1Sleeps, 0);
  ASSERT_EQ(USTIMER_Init(), ECODE_EMDRV_USTIMER_OK);
  EXPECT_NE(CMU_Registers.HFPERCLKEN0 & (1U << 5), 0U);
  EXPECT_EQ(TIMER0_Registers.CTRL, TIMER_CTRL_OSMEN);
  EXPECT_EQ(TIMER0_Registers.IEN, TIMER_IF_OF);
  EXPECT_TRUE(fake::lineEnabled(TIMER0_IRQn));
  // Each sleep ends with TIMER0's overflow interrupt.
  fake::core().onEm1 = [] {
    pieces().push_back(TIMER0_Registers.TOP + 1U);
    EXPECT_EQ(TIMER0_Registers.CMD, TIMER_CMD_START);
    EXPECT_EQ(TIMER0_Registers.CNT, 0U);
    TIMER0_IRQHandler();
  };
  EXPECT_EQ(USTIMER_Delay(50), ECODE_EMDRV_USTIMER_OK);
  EXPECT_EQ(pieces(), (std::vector<uint32_t>{1400}));
  pieces().clear();
  EXPECT_EQ(USTIMER_Delay(2500), ECODE_EMDRV_USTIMER_OK);  // in pieces of 1 ms
  EXPECT_EQ(pieces(), (std::vector<uint32_t>{28000, 28000, 14000}));
  pieces().clear();
  // 6.6 MHz: 1 us is 6.6 cycles, rounded up to 7.
  CMU_Registers.HFRCOCTRL = 1U << CMU_HFRCOCTRL_BAND_SHIFT;
  EXPECT_EQ(USTIMER_Delay(1), ECODE_EMDRV_USTIMER_OK);
  EXPECT_EQ(pieces(), (std::vector<uint32_t>{7}));
  EXPECT_EQ(USTIMER_Delay(0), ECODE_EMDRV_USTIMER_OK);
  EXPECT_EQ(pieces().size(), 1U);
  EXPECT_EQ(fake::core().primask, 0U);

  // Inside a critical section the overflow flag is polled instead.
  const int sleeps = fake::core().em1Sleeps;
  fake::core().primask = 1;
  fake::poke(TIMER0_Registers.IF, TIMER_IF_OF);
  EXPECT_EQ(USTIMER_Delay(10), ECODE_EMDRV_USTIMER_OK);
  EXPECT_EQ(fake::core().em1Sleeps, sleeps);
  EXPECT_EQ(TIMER0_Registers.IFC, TIMER_IF_OF);
  EXPECT_EQ(fake::core().primask, 1U);

  ASSERT_EQ(USTIMER_DeInit(), ECODE_EMDRV_USTIMER_OK);
  EXPECT_FALSE(fake::lineEnabled(TIMER0_IRQn));
  EXPECT_EQ(CMU_Registers.HFPERCLKEN0 & (1U << 5), 0U);
  EXPECT_EQ(TIMER0_Registers.IEN, 0U);
}

}  // namespace
