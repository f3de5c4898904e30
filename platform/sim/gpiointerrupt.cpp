// GPIO interrupt dispatcher: one callback per external interrupt line.
// The even-line and odd-line interrupt handlers take the enabled flags of
// their lines, clear them first, and then call the callback of each flagged
// line in ascending line order. A flagged line without a callback is
// cleared and otherwise ignored, as the kit driver does.
#include "velkor_per_chip.h"
#include <string>

#include "code_time.h"
#include "em_device.h"
#include "em_gpio.h"
#include "gpiointerrupt.h"
#include "sim_internal.h"
#include "sim_kernel.h"

namespace {

constexpr unsigned kLines = 16;
constexpr uint32_t kEvenLines = 0x5555U;
constexpr uint32_t kOddLines = 0xAAAAU;

VELKOR_PER_CHIP GPIOINT_IrqCallbackPtr_t callbacks[kLines] = {};

void dispatch(uint32_t lines) {
  const uint32_t flags = GPIO_IntGetEnabled() & lines;
  GPIO_IntClear(flags);
  for (unsigned line = 0; line < kLines; ++line) {
    if (((flags >> line) & 1U) != 0 && callbacks[line] != nullptr)
      callbacks[line](static_cast<uint8_t>(line));
  }
}

}  // namespace

extern "C" {

void GPIOINT_Init(void) {
  VELKOR_PLATFORM_CALL("GPIOINT_Init");
  velkor::sim::notePlatformCall();
  NVIC_ClearPendingIRQ(GPIO_ODD_IRQn);
  NVIC_EnableIRQ(GPIO_ODD_IRQn);
  NVIC_ClearPendingIRQ(GPIO_EVEN_IRQn);
  NVIC_EnableIRQ(GPIO_EVEN_IRQn);
}

void GPIOINT_CallbackRegister(uint8_t pin, GPIOINT_IrqCallbackPtr_t callbackPtr) {
  velkor::sim::notePlatformCall();
  if (pin >= kLines) {
    velkor::sim::Kernel::instance().diagnostic("GPIOINT_CallbackRegister: no interrupt line " +
                                               std::to_string(pin));
    return;
  }
  // One word store with interrupts masked, as the driver's critical section.
  const uint32_t masked = __get_PRIMASK();
  __disable_irq();
  callbacks[pin] = callbackPtr;
  if (masked == 0) __enable_irq();
}

void GPIO_EVEN_IRQHandler(void) {
  VELKOR_PLATFORM_CALL("GPIO_EVEN_IRQHandler");
  dispatch(kEvenLines);
}

void GPIO_ODD_IRQHandler(void) {
  VELKOR_PLATFORM_CALL("GPIO_ODD_IRQHandler");
  dispatch(kOddLines);
}

}  // extern "C"
