// Microsecond delay driver on TIMER0.
//
// TIMER0 counts HFPERCLK cycles, undivided, up from 0 in one-shot mode:
// with TOP = n - 1 it overflows after n cycles, raises OF and stops. A
// delay is cut into pieces of at most 1 ms (at most 65 536 cycles for a
// 16-bit counter up to 65 MHz); each piece is rounded up to whole cycles,
// so a delay never ends early. The core waits for each overflow in EM1;
// the overflow's interrupt ends the wait, and other interrupts are taken
// meanwhile. With interrupts masked by the caller (a wait inside a critical section) the
// handler cannot run, so the overflow flag is polled with the core awake.
#include "ustimer.h"

#include "em_cmu.h"
#include "em_device.h"
#include "em_emu.h"
#include "ezr32lg_registers.h"

#define VELKOR_PIECE_US 1000U

static bool initialised;
static volatile bool overflowed;

Ecode_t USTIMER_Init(void) {
  CMU_ClockEnable(cmuClock_HFPER, true);
  CMU_ClockEnable(cmuClock_TIMER0, true);
  TIMER0->CMD = TIMER_CMD_STOP;
  TIMER0->CTRL = TIMER_CTRL_OSMEN;  // count up, one shot, HFPERCLK / 1
  TIMER0->IFC = TIMER_IF_MASK;
  TIMER0->IEN = TIMER_IF_OF;
  overflowed = false;
  initialised = true;
  NVIC_ClearPendingIRQ(TIMER0_IRQn);
  NVIC_EnableIRQ(TIMER0_IRQn);
  return ECODE_EMDRV_USTIMER_OK;
}

Ecode_t USTIMER_DeInit(void) {
  NVIC_DisableIRQ(TIMER0_IRQn);
  NVIC_ClearPendingIRQ(TIMER0_IRQn);
  if (initialised) {
    TIMER0->CMD = TIMER_CMD_STOP;
    TIMER0->IEN = 0U;
    TIMER0->IFC = TIMER_IF_MASK;
  }
  initialised = false;
  CMU_ClockEnable(cmuClock_TIMER0, false);
  return ECODE_EMDRV_USTIMER_OK;
}

static void waitCycles(uint32_t cycles) {
  overflowed = false;
  TIMER0->CNT = 0U;
  TIMER0->TOP = cycles - 1U;
  TIMER0->IFC = TIMER_IF_OF;
  TIMER0->CMD = TIMER_CMD_START;
  if (__get_PRIMASK() != 0U) {
    while ((TIMER0->IF & TIMER_IF_OF) == 0U) {
    }
    TIMER0->IFC = TIMER_IF_OF;
    NVIC_ClearPendingIRQ(TIMER0_IRQn);
    return;
  }
  // The flag is tested with interrupts masked, so that an overflow taken
  // between the test and the sleep cannot leave the core asleep until some
  // later interrupt: a pending interrupt wakes the core from WFI even while
  // masked, and is taken once the mask is lifted.
  for (;;) {
    __disable_irq();
    if (overflowed) break;
    EMU_EnterEM1();
    __enable_irq();
  }
  __enable_irq();
}

Ecode_t USTIMER_Delay(uint32_t usec) {
  if (!initialised || usec == 0U) return ECODE_EMDRV_USTIMER_OK;
  const uint32_t kilohertz = CMU_ClockFreqGet(cmuClock_HFPER) / 1000U;
  if (kilohertz == 0U) return ECODE_EMDRV_USTIMER_OK;
  while (usec > 0U) {
    const uint32_t piece = usec < VELKOR_PIECE_US ? usec : VELKOR_PIECE_US;
    uint32_t cycles = (piece * kilohertz + 999U) / 1000U;
    if (cycles > TIMER_COUNTER_RANGE) cycles = TIMER_COUNTER_RANGE;
    waitCycles(cycles);
    usec -= piece;
  }
  return ECODE_EMDRV_USTIMER_OK;
}

void TIMER0_IRQHandler(void) {
  TIMER0->IFC = TIMER_IF_OF;
  overflowed = true;
}
