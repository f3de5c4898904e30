// Hooks between the peripheral models of the simulated chip. Not for the
// world or for tests: they use sim_chip.h and the per-peripheral headers.
#pragma once

#include <cstdint>

#include "em_cmu.h"
#include "em_gpio.h"

namespace velkor::sim {

// Name of the peripheral behind a clock gate ("GPIO", "USART2", ...).
const char *clockName(CMU_Clock_TypeDef clock);

// Counts a configuration call of the platform (CMU, GPIO, console, RTC
// driver, ADC, ...), so that a test can tell whether CHIP_Init came first.
void notePlatformCall();

// Re-evaluates every pin level (output latches, outside drive, pulls, the
// PRS mirror) and reports the changes: history, listeners, interrupt edges.
// Called by every model whose state feeds a pin (GPIO, PRS) and after
// register writes that the firmware made directly (PRS->ROUTE).
void settlePins();

}  // namespace velkor::sim
