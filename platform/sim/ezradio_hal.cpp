// EZRadio hardware layer of the simulated chip: the transceiver's control
// pins on port E and its SPI link on USARTRF0.
#include "ezradio_hal.h"

#include "em_cmu.h"
#include "em_gpio.h"
#include "gpiointerrupt.h"
#include "spi_link.h"

namespace {

constexpr GPIO_Port_TypeDef kRadioPort = gpioPortE;
constexpr unsigned kSdnPin = 8;
constexpr unsigned kNselPin = 9;
constexpr unsigned kMosiPin = 10;
constexpr unsigned kMisoPin = 11;
constexpr unsigned kSclkPin = 12;
constexpr unsigned kNirqPin = 13;
constexpr uint32_t kSpiBitRate = 1'000'000;

}  // namespace

extern "C" {

void ezradio_hal_GpioInit(GPIOINT_IrqCallbackPtr_t callback) {
  CMU_ClockEnable(cmuClock_GPIO, true);
  GPIO_PinModeSet(kRadioPort, kSdnPin, gpioModePushPull, 0);   // transceiver running
  GPIO_PinModeSet(kRadioPort, kNselPin, gpioModePushPull, 1);  // deselected
  GPIO_PinModeSet(kRadioPort, kMosiPin, gpioModePushPull, 0);
  GPIO_PinModeSet(kRadioPort, kMisoPin, gpioModeInput, 0);
  GPIO_PinModeSet(kRadioPort, kSclkPin, gpioModePushPull, 0);
  // nIRQ is active low: pull-up, interrupt on the falling edge only.
  GPIO_PinModeSet(kRadioPort, kNirqPin, gpioModeInputPull, 1);
  GPIO_IntConfig(kRadioPort, kNirqPin, false, true, true);
  GPIOINT_CallbackRegister(static_cast<uint8_t>(kNirqPin), callback);
}

void ezradio_hal_SpiInit(void) {
  // USARTRF0: synchronous master, 1 Mbit/s, 8 data bits, MSB first, clock
  // mode 0, RX/TX/CLK pins enabled at location 0 (PE11/PE10/PE12).
  CMU_ClockEnable(cmuClock_USARTRF0, true);
  velkor::sim::spiConfigure(kSpiBitRate);
}

void ezradio_hal_AssertShutdown(void) { GPIO_PinOutSet(kRadioPort, kSdnPin); }

void ezradio_hal_DeassertShutdown(void) { GPIO_PinOutClear(kRadioPort, kSdnPin); }

void ezradio_hal_ClearNsel(void) {
  GPIO_PinOutClear(kRadioPort, kNselPin);
  velkor::sim::spiBeginFrame();
}

void ezradio_hal_SetNsel(void) {
  velkor::sim::spiEndFrame();
  GPIO_PinOutSet(kRadioPort, kNselPin);
}

uint8_t ezradio_hal_NirqLevel(void) {
  return static_cast<uint8_t>(GPIO_PinInGet(kRadioPort, kNirqPin));
}

void ezradio_hal_SpiWriteByte(uint8_t byteToWrite) {
  (void)velkor::sim::spiTransfer(byteToWrite);
}

void ezradio_hal_SpiReadByte(uint8_t *readByte) {
  // Reading clocks out a dummy 0xFF.
  *readByte = velkor::sim::spiTransfer(0xFF);
}

void ezradio_hal_SpiWriteData(uint8_t byteCount, const uint8_t *pData) {
  velkor::sim::spiTransferBlock(pData, nullptr, byteCount);
}

void ezradio_hal_SpiReadData(uint8_t byteCount, uint8_t *pData) {
  // Reading clocks out dummy 0xFF bytes.
  velkor::sim::spiTransferBlock(nullptr, pData, byteCount);
}

uint32_t ezradio_hal_RepeatPoll(uint8_t command, uint8_t answer, uint32_t maxPolls) {
  // Polls that nothing observes (no event or interrupt due while they
  // last, nothing watching nSEL) and that the transceiver would answer
  // alike are accounted as a block.
  return static_cast<uint32_t>(
      velkor::sim::spiRepeatPoll(kRadioPort, kNselPin, command, answer, maxPolls));
}

}  // extern "C"
