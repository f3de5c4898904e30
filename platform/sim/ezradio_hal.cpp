// EZRadio hardware layer of the simulated chip: the transceiver's control
// pins on port E and its SPI link on USARTRF0.
#include "code_time.h"
#include "ezradio_hal.h"

#include "em_cmu.h"
#include "em_gpio.h"
#include "gpiointerrupt.h"
#include "sim_internal.h"
#include "sim_kernel.h"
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

// The transceiver's pins as one HAL call drives them around its frames.
// The first step takes the full GPIO path. Between one step and the next
// only this call's own code runs (the link and the transceiver model, which
// write no GPIO or PRS register): when no event and no interrupt handler
// ran either since just before the previous step (the kernel's activity
// has not moved), the pins stand as that step's settle left them, and the
// step needs no comparison of the registers.
class RadioPins {
 public:
  RadioPins() = default;
  RadioPins(const RadioPins &) = delete;
  RadioPins &operator=(const RadioPins &) = delete;

  void nselLow() {
    if (quietSinceLastStep()) {
      velkor::sim::pinOutClearSettled(kRadioPort, kNselPin);
    } else {
      GPIO_PinOutClear(kRadioPort, kNselPin);
    }
  }
  void nselHigh() {
    if (quietSinceLastStep()) {
      velkor::sim::pinOutSetSettled(kRadioPort, kNselPin);
    } else {
      GPIO_PinOutSet(kRadioPort, kNselPin);
    }
  }
  uint8_t nirq() {
    const unsigned level = quietSinceLastStep() ? velkor::sim::pinInGetSettled(kRadioPort, kNirqPin)
                                                : GPIO_PinInGet(kRadioPort, kNirqPin);
    return static_cast<uint8_t>(level);
  }

 private:
  // Whether nothing but this call ran since just before the previous step;
  // the next step is measured from now.
  bool quietSinceLastStep() {
    const uint64_t activity = velkor::sim::Kernel::instance().activity();
    const bool quiet = stepped_ && activity == activity_;
    activity_ = activity;
    stepped_ = true;
    return quiet;
  }

  uint64_t activity_ = 0;
  bool stepped_ = false;
};

}  // namespace

extern "C" {

void ezradio_hal_GpioInit(GPIOINT_IrqCallbackPtr_t callback) {
  VELKOR_PLATFORM_CALL("ezradio_hal_GpioInit");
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
  VELKOR_PLATFORM_CALL("ezradio_hal_SpiInit");
  // USARTRF0: synchronous master, 1 Mbit/s, 8 data bits, MSB first, clock
  // mode 0, RX/TX/CLK pins enabled at location 0 (PE11/PE10/PE12).
  CMU_ClockEnable(cmuClock_USARTRF0, true);
  velkor::sim::spiConfigure(kSpiBitRate);
}

void ezradio_hal_AssertShutdown(void) {
  VELKOR_PLATFORM_CALL("ezradio_hal_AssertShutdown");
  GPIO_PinOutSet(kRadioPort, kSdnPin);
}

void ezradio_hal_DeassertShutdown(void) {
  VELKOR_PLATFORM_CALL("ezradio_hal_DeassertShutdown");
  GPIO_PinOutClear(kRadioPort, kSdnPin);
}

void ezradio_hal_ClearNsel(void) {
  VELKOR_PLATFORM_CALL(nullptr);
  GPIO_PinOutClear(kRadioPort, kNselPin);
  velkor::sim::spiBeginFrame();
}

void ezradio_hal_SetNsel(void) {
  VELKOR_PLATFORM_CALL(nullptr);
  velkor::sim::spiEndFrame();
  GPIO_PinOutSet(kRadioPort, kNselPin);
}

uint8_t ezradio_hal_NirqLevel(void) {
  VELKOR_PLATFORM_CALL("ezradio_hal_NirqLevel");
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

void ezradio_hal_SpiWriteFrame(uint8_t command, uint8_t byteCount, const uint8_t *pData) {
  VELKOR_PLATFORM_CALL(nullptr);
  RadioPins pins;
  pins.nselLow();
  velkor::sim::spiCommandFrame(command, pData, nullptr, byteCount);
  pins.nselHigh();
}

void ezradio_hal_SpiReadFrame(uint8_t command, uint8_t byteCount, uint8_t *pData) {
  VELKOR_PLATFORM_CALL(nullptr);
  // Reading clocks out dummy 0xFF bytes.
  RadioPins pins;
  pins.nselLow();
  velkor::sim::spiCommandFrame(command, nullptr, pData, byteCount);
  pins.nselHigh();
}

uint8_t ezradio_hal_SpiPollFrame(uint8_t command, uint8_t ready, uint8_t byteCount,
                                 uint8_t *pData) {
  VELKOR_PLATFORM_CALL(nullptr);
  RadioPins pins;
  pins.nselLow();
  const uint8_t first = velkor::sim::spiPollFrame(command, ready, pData, byteCount);
  pins.nselHigh();
  return first;
}

uint8_t ezradio_hal_SpiWriteFramePoll(uint8_t command, uint8_t byteCount, const uint8_t *pData,
                                      uint8_t pollCommand, uint8_t ready, uint8_t replyCount,
                                      uint8_t *pReply, uint8_t *pNirq) {
  VELKOR_PLATFORM_CALL(nullptr);
  // A record and its poll that nothing observes are accounted as a block;
  // nothing has run since its pins were found settled and unobserved.
  velkor::sim::SpiCommandPoll pair{command, pData, byteCount, pollCommand, ready, pReply,
                                   replyCount};
  if (velkor::sim::spiQuietCommandPoll(kRadioPort, kNselPin, pair)) {
    if (pair.first == ready && pNirq != nullptr) {
      *pNirq = static_cast<uint8_t>(velkor::sim::pinInGetAfterPulses(kRadioPort, kNirqPin));
    }
    return pair.first;
  }
  RadioPins pins;
  pins.nselLow();
  velkor::sim::spiCommandFrame(command, pData, nullptr, byteCount);
  pins.nselHigh();
  pins.nselLow();
  const uint8_t first = velkor::sim::spiPollFrame(pollCommand, ready, pReply, replyCount);
  pins.nselHigh();
  if (first == ready && pNirq != nullptr) *pNirq = pins.nirq();
  return first;
}

uint32_t ezradio_hal_RepeatPoll(uint8_t command, uint8_t answer, uint32_t maxPolls) {
  VELKOR_PLATFORM_CALL(nullptr);
  // Polls that nothing observes (no event or interrupt due while they
  // last, nothing watching nSEL) and that the transceiver would answer
  // alike are accounted as a block.
  return static_cast<uint32_t>(
      velkor::sim::spiRepeatPoll(kRadioPort, kNselPin, command, answer, maxPolls));
}

}  // extern "C"
