// The host's stand-in for the EZR32LG around the drivers (see the header).
#include "ezr32lg_fake_chip.h"

#include "core_cm3.h"
#include "em_emu.h"

// The blocks themselves (ezr32lg_fake_registers.c: C, where blocks with
// read-only members are plain zero-initialised objects).
extern "C" void fake_clear_registers(void);

namespace fake {
namespace {

uint64_t lineBit(IRQn_Type line) { return uint64_t{1} << static_cast<unsigned>(line); }

}  // namespace

Core &core() {
  static Core state;
  return state;
}

void resetChip() {
  fake_clear_registers();
  poke(CMU_Registers.STATUS, CMU_STATUS_HFRCOENS | CMU_STATUS_HFRCORDY | CMU_STATUS_HFRCOSEL);
  CMU_Registers.HFRCOCTRL = 3U << CMU_HFRCOCTRL_BAND_SHIFT;
  CMU_Registers.HFPERCLKDIV = CMU_HFPERCLKDIV_HFPERCLKEN;
  core() = Core{};
}

bool lineEnabled(IRQn_Type line) { return (core().enabledLines & lineBit(line)) != 0; }

bool linePending(IRQn_Type line) { return (core().pendingLines & lineBit(line)) != 0; }

}  // namespace fake

using fake::core;

extern "C" {

void NVIC_EnableIRQ(IRQn_Type IRQn) { core().enabledLines |= fake::lineBit(IRQn); }
void NVIC_DisableIRQ(IRQn_Type IRQn) { core().enabledLines &= ~fake::lineBit(IRQn); }
void NVIC_SetPendingIRQ(IRQn_Type IRQn) { core().pendingLines |= fake::lineBit(IRQn); }
void NVIC_ClearPendingIRQ(IRQn_Type IRQn) { core().pendingLines &= ~fake::lineBit(IRQn); }
uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn) { return fake::linePending(IRQn) ? 1U : 0U; }
uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn) { return fake::lineEnabled(IRQn) ? 1U : 0U; }

void __disable_irq(void) {
  core().primask = 1;
  ++core().disableCalls;
}
void __enable_irq(void) {
  core().primask = 0;
  ++core().enableCalls;
}
uint32_t __get_PRIMASK(void) { return core().primask; }
void __NOP(void) {}

void EMU_EnterEM1(void) {
  ++core().em1Sleeps;
  if (core().onEm1) core().onEm1();
}
void EMU_EnterEM2(bool restore) {
  (void)restore;
  ++core().em2Sleeps;
}

}  // extern "C"
