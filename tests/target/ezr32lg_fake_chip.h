// The chip around the EZR32LG drivers when they run on the host: every
// register block in ordinary memory, and the core (NVIC, PRIMASK, the sleep
// instructions) as a recorder.
//
// Register memory does what memory does: a write stays as written and a
// read returns the last write or what the test put there. The tests play
// the hardware's part: they set the status and flag bits the drivers poll
// and check the values the drivers wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "em_device.h"
#include "ezr32lg_registers.h"

namespace fake {

struct Core {
  uint32_t primask = 0;
  uint64_t enabledLines = 0;
  uint64_t pendingLines = 0;
  int enableCalls = 0;
  int disableCalls = 0;
  // Sleeps the drivers asked for, and what each one is to "wake" on (a test
  // hook standing for the interrupt that ends the sleep).
  int em1Sleeps = 0;
  int em2Sleeps = 0;
  std::function<void()> onEm1;
};

Core &core();

// All register blocks to zero, then the reset state the drivers rely on:
// the HFRCO running and selected in its 14 MHz band, HFPERCLK on.
void resetChip();

// Writes to a register that the device header declares read-only (the
// hardware writes it), as a test standing for the hardware does.
inline void poke(const volatile uint32_t &reg, uint32_t value) {
  const_cast<volatile uint32_t &>(reg) = value;
}

bool lineEnabled(IRQn_Type line);
bool linePending(IRQn_Type line);

}  // namespace fake
