// Energy modes of the EZR32LG330F256R60.
//
// EM1: the core stops (WFI with SLEEPDEEP clear), every clock runs on; any
// enabled interrupt wakes it. EM2: WFI with SLEEPDEEP set: the
// high-frequency oscillators stop, the low-frequency ones (LFXO, LFRCO)
// with the RTC and the GPIO interrupt logic run on; those wake the core.
// With interrupts unmasked the core takes the waking interrupt's handler
// before the instruction after WFI, so both calls return after it has run.
//
// On waking from EM2 the core runs from the HFRCO again, in the band and
// with the tuning its control register kept, but the other high-frequency
// oscillators stay off. With restore set, those that ran before the sleep
// (the auxiliary RC oscillator of the trace output, the HF crystal) are
// started again, and an HF crystal that clocked the core takes HFCLK back.
//
// Erratum EMU_E110 (devices before date code 1742: the first flash read
// after waking from EM2 may be wrong, and the wake-up vector with it) is
// not worked around here; its published workaround runs the vector table
// and the wake-up handlers from RAM.
#include "em_emu.h"

#include "em_cmu.h"
#include "ezr32lg_registers.h"

static void waitForInterrupt(void) {
  // DSB: every store before the sleep (register writes that arm the wake-up
  // source) has completed when the core stops.
  __asm__ volatile("dsb\n\twfi" ::: "memory");
}

void EMU_EnterEM1(void) {
  SCB->SCR &= ~SCB_SCR_SLEEPDEEP;
  waitForInterrupt();
}

void EMU_EnterEM2(bool restore) {
  const uint32_t before = CMU->STATUS;
  SCB->SCR |= SCB_SCR_SLEEPDEEP;
  waitForInterrupt();
  SCB->SCR &= ~SCB_SCR_SLEEPDEEP;
  if (!restore) return;
  if ((before & CMU_STATUS_AUXHFRCOENS) != 0U) CMU_OscillatorEnable(cmuOsc_AUXHFRCO, true, true);
  if ((before & CMU_STATUS_HFXOENS) != 0U) {
    CMU_OscillatorEnable(cmuOsc_HFXO, true, true);
    if ((before & CMU_STATUS_HFXOSEL) != 0U) CMU->CMD = CMU_CMD_HFCLKSEL_HFXO;
  }
}
