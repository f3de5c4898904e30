// EZRadio hardware layer: the on-chip Si4460's control pins on port E and
// its SPI link on USARTRF0.
//
// Pins: SDN PE8 (high: transceiver shut down), nSEL PE9 (chip select,
// active low, driven by software around each frame), MOSI PE10, MISO PE11,
// SCLK PE12 (USARTRF0 route location 0), nIRQ PE13 (active low, pull-up,
// interrupt on the falling edge through the GPIO interrupt dispatcher).
// The transceiver's wiring to these pins and the pins of route location 0
// are not in the chip's register table: they are the node's board wiring
// as the node's design gives it, unconfirmed against the part's data sheet.
//
// USARTRF0 runs as a synchronous master, 8 bits, MSB first, clock mode 0
// (SCLK idles low, data sampled on the rising edge), at 1 Mbit/s: in
// synchronous mode the bit clock is HFPERCLK / (2 * (1 + CLKDIV / 256)),
// and the divider is rounded up so that the link never runs faster. Every
// byte sent clocks one byte in; each exchange waits for that byte, so the
// receive buffer is empty between exchanges.
#include "ezradio_hal.h"

#include <stddef.h>

#include "em_cmu.h"
#include "em_gpio.h"
#include "ezr32lg_registers.h"
#include "gpiointerrupt.h"

#define VELKOR_RADIO_PORT gpioPortE
#define VELKOR_SDN_PIN 8U
#define VELKOR_NSEL_PIN 9U
#define VELKOR_MOSI_PIN 10U
#define VELKOR_MISO_PIN 11U
#define VELKOR_SCLK_PIN 12U
#define VELKOR_NIRQ_PIN 13U
#define VELKOR_SPI_BIT_RATE 1000000U

void ezradio_hal_GpioInit(GPIOINT_IrqCallbackPtr_t callback) {
  CMU_ClockEnable(cmuClock_GPIO, true);
  GPIO_PinModeSet(VELKOR_RADIO_PORT, VELKOR_SDN_PIN, gpioModePushPull, 0);   // running
  GPIO_PinModeSet(VELKOR_RADIO_PORT, VELKOR_NSEL_PIN, gpioModePushPull, 1);  // deselected
  GPIO_PinModeSet(VELKOR_RADIO_PORT, VELKOR_MOSI_PIN, gpioModePushPull, 0);
  GPIO_PinModeSet(VELKOR_RADIO_PORT, VELKOR_MISO_PIN, gpioModeInput, 0);
  GPIO_PinModeSet(VELKOR_RADIO_PORT, VELKOR_SCLK_PIN, gpioModePushPull, 0);
  GPIO_PinModeSet(VELKOR_RADIO_PORT, VELKOR_NIRQ_PIN, gpioModeInputPull, 1);
  GPIO_IntConfig(VELKOR_RADIO_PORT, VELKOR_NIRQ_PIN, false, true, true);
  GPIOINT_CallbackRegister((uint8_t)VELKOR_NIRQ_PIN, callback);
}

// CLKDIV of the synchronous bit clock: the smallest whole divider that
// keeps the rate at or below VELKOR_SPI_BIT_RATE.
static uint32_t spiClockDivider(uint32_t hz) {
  const uint32_t twice = 2U * VELKOR_SPI_BIT_RATE;
  uint32_t divider = (hz + twice - 1U) / twice;  // 1 + CLKDIV / 256
  if (divider < 1U) divider = 1U;
  // Whole steps of the divider are four quarters of CLKDIV.DIV.
  return ((divider - 1U) << (USART_CLKDIV_DIV_SHIFT + 2U)) & USART_CLKDIV_MASK;
}

void ezradio_hal_SpiInit(void) {
  CMU_ClockEnable(cmuClock_HFPER, true);
  CMU_ClockEnable(cmuClock_USARTRF0, true);
  USARTRF0->CMD = USART_CMD_RXDIS | USART_CMD_TXDIS | USART_CMD_MASTERDIS | USART_CMD_CLEARRX |
                  USART_CMD_CLEARTX;
  USARTRF0->CTRL = USART_CTRL_SYNC | USART_CTRL_MSBF;  // CLKPOL = CLKPHA = 0: mode 0
  USARTRF0->FRAME = USART_FRAME_8N1;
  USARTRF0->CLKDIV = spiClockDivider(CMU_ClockFreqGet(cmuClock_USARTRF0));
  USARTRF0->IEN = 0U;
  USARTRF0->IFC = USART_IFC_MASK;
  // Route location 0 is the LOCATION field's zero value. nSEL stays a
  // plain output: the driver frames each command itself.
  USARTRF0->ROUTE = USART_ROUTE_RXPEN | USART_ROUTE_TXPEN | USART_ROUTE_CLKPEN;
  USARTRF0->CMD = USART_CMD_MASTEREN | USART_CMD_TXEN | USART_CMD_RXEN;
}

void ezradio_hal_AssertShutdown(void) { GPIO_PinOutSet(VELKOR_RADIO_PORT, VELKOR_SDN_PIN); }

void ezradio_hal_DeassertShutdown(void) { GPIO_PinOutClear(VELKOR_RADIO_PORT, VELKOR_SDN_PIN); }

void ezradio_hal_ClearNsel(void) { GPIO_PinOutClear(VELKOR_RADIO_PORT, VELKOR_NSEL_PIN); }

void ezradio_hal_SetNsel(void) { GPIO_PinOutSet(VELKOR_RADIO_PORT, VELKOR_NSEL_PIN); }

uint8_t ezradio_hal_NirqLevel(void) {
  return (uint8_t)GPIO_PinInGet(VELKOR_RADIO_PORT, VELKOR_NIRQ_PIN);
}

static uint8_t exchange(uint8_t out) {
  while ((USARTRF0->STATUS & USART_STATUS_TXBL) == 0U) {
  }
  USARTRF0->TXDATA = out;
  while ((USARTRF0->STATUS & USART_STATUS_RXDATAV) == 0U) {
  }
  return (uint8_t)USARTRF0->RXDATA;
}

void ezradio_hal_SpiWriteByte(uint8_t byteToWrite) { (void)exchange(byteToWrite); }

// Reading clocks out a dummy 0xFF.
void ezradio_hal_SpiReadByte(uint8_t *readByte) { *readByte = exchange(0xFFU); }

void ezradio_hal_SpiWriteData(uint8_t byteCount, const uint8_t *pData) {
  for (uint8_t i = 0U; i < byteCount; ++i) (void)exchange(pData[i]);
}

void ezradio_hal_SpiReadData(uint8_t byteCount, uint8_t *pData) {
  for (uint8_t i = 0U; i < byteCount; ++i) pData[i] = exchange(0xFFU);
}

void ezradio_hal_SpiWriteFrame(uint8_t command, uint8_t byteCount, const uint8_t *pData) {
  ezradio_hal_ClearNsel();
  ezradio_hal_SpiWriteByte(command);
  ezradio_hal_SpiWriteData(byteCount, pData);
  ezradio_hal_SetNsel();
}

void ezradio_hal_SpiReadFrame(uint8_t command, uint8_t byteCount, uint8_t *pData) {
  ezradio_hal_ClearNsel();
  ezradio_hal_SpiWriteByte(command);
  ezradio_hal_SpiReadData(byteCount, pData);
  ezradio_hal_SetNsel();
}

uint8_t ezradio_hal_SpiPollFrame(uint8_t command, uint8_t ready, uint8_t byteCount,
                                 uint8_t *pData) {
  uint8_t first = 0U;
  ezradio_hal_ClearNsel();
  ezradio_hal_SpiWriteByte(command);
  ezradio_hal_SpiReadByte(&first);
  if (first == ready) ezradio_hal_SpiReadData(byteCount, pData);
  ezradio_hal_SetNsel();
  return first;
}

uint8_t ezradio_hal_SpiWriteFramePoll(uint8_t command, uint8_t byteCount, const uint8_t *pData,
                                      uint8_t pollCommand, uint8_t ready, uint8_t replyCount,
                                      uint8_t *pReply, uint8_t *pNirq) {
  ezradio_hal_SpiWriteFrame(command, byteCount, pData);
  const uint8_t first = ezradio_hal_SpiPollFrame(pollCommand, ready, replyCount, pReply);
  if (first == ready && pNirq != NULL) *pNirq = ezradio_hal_NirqLevel();
  return first;
}

uint32_t ezradio_hal_RepeatPoll(uint8_t command, uint8_t answer, uint32_t maxPolls) {
  (void)command;
  (void)answer;
  (void)maxPolls;
  return 0U;
}
