// Serial console on USART2, route location 1 (TX PB3, RX PB4), with PA12
// driven high to enable the kit's level shifter: 115200 baud, 8 data bits,
// no parity, one stop bit, from HFPERCLK. The pins of route locations are
// not in the chip's register table: location 1's pins and the level
// shifter's enable are the node's board wiring as the node's design gives it,
// unconfirmed against the part's data sheet and the kit's schematic.
//
// Baud rate: with 16 times oversampling the USART divides HFPERCLK by
// 16 * (1 + CLKDIV / 256), CLKDIV in quarter steps (bits 20:6), so the
// divider is q / 4 with q = round(4 * f / (16 * 115200)). At 28 MHz q = 61:
// 114754 baud, 0.4 % slow.
//
// Transmit: each character waits for room in the transmit buffer (TXBL),
// and then until it has left the shift register (TXC): output is
// synchronous, about 87 us a character, and a character is never cut by
// the EM2 sleep that often follows a line (the USART's clock stops in EM2).
// With CR LF on, every LF and every CR goes out as CR LF.
//
// Receive: USART2_RX_IRQHandler moves each received character into an
// 8-character ring; RETARGET_ReadChar takes them out. A character that
// finds the ring full is dropped.
#include "retargetserial.h"

#include <stdbool.h>
#include <stdint.h>

#include "em_cmu.h"
#include "em_device.h"
#include "em_gpio.h"
#include "ezr32lg_registers.h"
#include "retargetserial_internal.h"

#define VELKOR_BAUD 115200U
#define VELKOR_OVERSAMPLING 16U
#define VELKOR_RING 8U
#define VELKOR_LOCATION 1U

static bool initialised;
static bool crlf;
static uint8_t ring[VELKOR_RING];
static volatile uint8_t ringRead;
static volatile uint8_t ringCount;

uint32_t velkor_console_clock_divider(uint32_t hz) {
  const uint64_t step = (uint64_t)VELKOR_OVERSAMPLING * VELKOR_BAUD;
  uint64_t quarters = (4U * (uint64_t)hz + step / 2U) / step;
  if (quarters < 4U) quarters = 4U;  // the divider cannot go below 1
  return (uint32_t)((quarters - 4U) << USART_CLKDIV_DIV_SHIFT) & USART_CLKDIV_MASK;
}

void RETARGET_SerialInit(void) {
  CMU_ClockEnable(cmuClock_HFPER, true);
  CMU_ClockEnable(cmuClock_GPIO, true);
  CMU_ClockEnable(cmuClock_USART2, true);
  GPIO_PinModeSet(gpioPortB, 3, gpioModePushPull, 1);   // TX, idle high
  GPIO_PinModeSet(gpioPortB, 4, gpioModeInput, 0);      // RX
  GPIO_PinModeSet(gpioPortA, 12, gpioModePushPull, 1);  // level shifter enable

  USART2->CMD = USART_CMD_RXDIS | USART_CMD_TXDIS | USART_CMD_MASTERDIS | USART_CMD_CLEARRX |
                USART_CMD_CLEARTX;
  USART2->CTRL = 0U;  // asynchronous, 16 times oversampling, LSB first
  USART2->FRAME = USART_FRAME_8N1;
  USART2->CLKDIV = velkor_console_clock_divider(CMU_ClockFreqGet(cmuClock_USART2));
  USART2->ROUTE = USART_ROUTE_RXPEN | USART_ROUTE_TXPEN |
                  (VELKOR_LOCATION << USART_ROUTE_LOCATION_SHIFT);
  USART2->IFC = USART_IFC_MASK;
  USART2->IEN = USART_IF_RXDATAV;
  ringRead = 0U;
  ringCount = 0U;
  initialised = true;
  NVIC_ClearPendingIRQ(USART2_RX_IRQn);
  NVIC_EnableIRQ(USART2_RX_IRQn);
  USART2->CMD = USART_CMD_RXEN | USART_CMD_TXEN;
}

void RETARGET_SerialCrLf(int on) { crlf = on != 0; }

static void sendByte(uint8_t byte) {
  while ((USART2->STATUS & USART_STATUS_TXBL) == 0U) {
  }
  USART2->TXDATA = byte;
  while ((USART2->STATUS & USART_STATUS_TXC) == 0U) {
  }
}

unsigned velkor_console_encode(char c, bool crLf, uint8_t bytes[2]) {
  if (crLf && (c == '\n' || c == '\r')) {
    bytes[0] = '\r';
    bytes[1] = '\n';
    return 2U;
  }
  bytes[0] = (uint8_t)c;
  return 1U;
}

int RETARGET_WriteChar(char c) {
  // Before the set-up the USART has no clock and would never report room.
  if (!initialised) return -1;
  uint8_t bytes[2];
  const unsigned count = velkor_console_encode(c, crlf, bytes);
  for (unsigned i = 0U; i < count; ++i) sendByte(bytes[i]);
  return (int)(unsigned char)c;
}

int RETARGET_ReadChar(void) {
  const uint32_t masked = __get_PRIMASK();
  __disable_irq();
  int c = -1;
  if (ringCount > 0U) {
    c = ring[ringRead];
    ringRead = (uint8_t)((ringRead + 1U) % VELKOR_RING);
    ringCount = (uint8_t)(ringCount - 1U);
  }
  if (masked == 0U) __enable_irq();
  return c;
}

bool velkor_console_receive(uint8_t byte) {
  if (ringCount == VELKOR_RING) return false;  // ring full: dropped
  ring[(ringRead + ringCount) % VELKOR_RING] = byte;
  ringCount = (uint8_t)(ringCount + 1U);
  return true;
}

void USART2_RX_IRQHandler(void) {
  // Reading RXDATA takes the character out of the receive buffer; the flag
  // (and the interrupt) go once the buffer is empty.
  while ((USART2->STATUS & USART_STATUS_RXDATAV) != 0U) {
    (void)velkor_console_receive((uint8_t)USART2->RXDATA);
  }
}
