// General-purpose I/O of the EZR32LG330F256R60.
//
// Six ports of sixteen pins. Each pin has a four-bit mode field (MODEL for
// pins 0-7, MODEH for 8-15) and a bit in the output latch DOUT, which the
// DOUTSET / DOUTCLR / DOUTTGL registers change one pin at a time without a
// read-modify-write. In an input mode DOUT chooses the pull direction or
// the filter.
//
// Sixteen external interrupt lines, one per pin number: line n watches pin
// n of the port its EXTIPSEL field names (four bits per line, EXTIPSELL for
// lines 0-7, EXTIPSELH for 8-15), arms on the edges set in EXTIRISE /
// EXTIFALL, and raises IF bit n. IEN gates the flags onto the GPIO_EVEN
// (even n) and GPIO_ODD (odd n) interrupt lines. The edge detectors run
// without a clock, so they wake the core from EM2.
#include "em_gpio.h"

#define VELKOR_PORTS 6U
#define VELKOR_PINS 16U

static bool validPin(GPIO_Port_TypeDef port, unsigned int pin) {
  return (unsigned int)port < VELKOR_PORTS && pin < VELKOR_PINS;
}

static void setLatch(GPIO_Port_TypeDef port, unsigned int pin, unsigned int out) {
  if (out != 0U) {
    GPIO->P[port].DOUTSET = 1UL << pin;
  } else {
    GPIO->P[port].DOUTCLR = 1UL << pin;
  }
}

void GPIO_PinModeSet(GPIO_Port_TypeDef port, unsigned int pin, GPIO_Mode_TypeDef mode,
                     unsigned int out) {
  if (!validPin(port, pin)) return;
  // The latch first, so that an output starts at its level with no glitch;
  // for a pin being disabled, the latch (its pull-up) after the mode.
  if (mode != gpioModeDisabled) setLatch(port, pin, out);
  const uint32_t shift = GPIO_MODE_BITS_PER_PIN * (pin & 7U);
  const uint32_t field = ((uint32_t)mode & GPIO_MODE_FIELD_MASK) << shift;
  volatile uint32_t *modes = pin < 8U ? &GPIO->P[port].MODEL : &GPIO->P[port].MODEH;
  *modes = (*modes & ~(GPIO_MODE_FIELD_MASK << shift)) | field;
  if (mode == gpioModeDisabled) setLatch(port, pin, out);
}

void GPIO_PinOutSet(GPIO_Port_TypeDef port, unsigned int pin) {
  if (validPin(port, pin)) GPIO->P[port].DOUTSET = 1UL << pin;
}

void GPIO_PinOutClear(GPIO_Port_TypeDef port, unsigned int pin) {
  if (validPin(port, pin)) GPIO->P[port].DOUTCLR = 1UL << pin;
}

void GPIO_PinOutToggle(GPIO_Port_TypeDef port, unsigned int pin) {
  if (validPin(port, pin)) GPIO->P[port].DOUTTGL = 1UL << pin;
}

unsigned int GPIO_PinInGet(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!validPin(port, pin)) return 0U;
  return (unsigned int)((GPIO->P[port].DIN >> pin) & 1U);
}

unsigned int GPIO_PinOutGet(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!validPin(port, pin)) return 0U;
  return (unsigned int)((GPIO->P[port].DOUT >> pin) & 1U);
}

static void setLine(volatile uint32_t *reg, uint32_t bit, bool on) {
  if (on) {
    *reg |= bit;
  } else {
    *reg &= ~bit;
  }
}

void GPIO_IntConfig(GPIO_Port_TypeDef port, unsigned int pin, bool risingEdge,
                    bool fallingEdge, bool enable) {
  if (!validPin(port, pin)) return;
  const uint32_t shift = GPIO_EXTIPSEL_BITS_PER_LINE * (pin & 7U);
  volatile uint32_t *select = pin < 8U ? &GPIO->EXTIPSELL : &GPIO->EXTIPSELH;
  *select = (*select & ~(GPIO_EXTIPSEL_FIELD_MASK << shift)) |
            (((uint32_t)port & GPIO_EXTIPSEL_FIELD_MASK) << shift);
  const uint32_t line = 1UL << pin;
  setLine(&GPIO->EXTIRISE, line, risingEdge);
  setLine(&GPIO->EXTIFALL, line, fallingEdge);
  // A flag left from an earlier configuration must not fire the new one.
  GPIO->IFC = line;
  setLine(&GPIO->IEN, line, enable);
}

void GPIO_IntClear(uint32_t flags) { GPIO->IFC = flags; }

uint32_t GPIO_IntGet(void) { return GPIO->IF; }

uint32_t GPIO_IntGetEnabled(void) { return GPIO->IF & GPIO->IEN; }

void GPIO_InputSenseSet(uint32_t val, uint32_t mask) {
  GPIO->INSENSE = (GPIO->INSENSE & ~mask) | (val & mask);
}
