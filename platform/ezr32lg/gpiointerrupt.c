// GPIO interrupt dispatcher: one callback per external interrupt line.
//
// The even-line and odd-line handlers take the enabled flags of their
// lines, clear them first (an edge that comes while a callback runs raises
// the flag again and is not lost), and then call the callback of each
// flagged line in ascending line order. A flagged line without a callback
// is cleared and otherwise ignored.
#include "gpiointerrupt.h"

#include <stddef.h>

#include "em_device.h"
#include "em_gpio.h"

#define VELKOR_LINES 16U
#define VELKOR_EVEN_LINES 0x5555UL
#define VELKOR_ODD_LINES 0xAAAAUL

static GPIOINT_IrqCallbackPtr_t callbacks[VELKOR_LINES];

static void dispatchLines(uint32_t lines) {
  const uint32_t flags = GPIO_IntGetEnabled() & lines;
  GPIO_IntClear(flags);
  for (uint32_t line = 0U; line < VELKOR_LINES; ++line) {
    const GPIOINT_IrqCallbackPtr_t callback = callbacks[line];
    if (((flags >> line) & 1U) != 0U && callback != NULL) callback((uint8_t)line);
  }
}

void GPIOINT_Init(void) {
  NVIC_ClearPendingIRQ(GPIO_ODD_IRQn);
  NVIC_EnableIRQ(GPIO_ODD_IRQn);
  NVIC_ClearPendingIRQ(GPIO_EVEN_IRQn);
  NVIC_EnableIRQ(GPIO_EVEN_IRQn);
}

void GPIOINT_CallbackRegister(uint8_t pin, GPIOINT_IrqCallbackPtr_t callbackPtr) {
  if (pin >= VELKOR_LINES) return;
  // One word store, with interrupts masked as the handlers read the table.
  const uint32_t masked = __get_PRIMASK();
  __disable_irq();
  callbacks[pin] = callbackPtr;
  if (masked == 0U) __enable_irq();
}

void GPIO_EVEN_IRQHandler(void) { dispatchLines(VELKOR_EVEN_LINES); }

void GPIO_ODD_IRQHandler(void) { dispatchLines(VELKOR_ODD_LINES); }
