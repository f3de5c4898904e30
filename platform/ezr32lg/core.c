// Cortex-M3 core interface on the chip: the NVIC's enable and pending
// registers (set/clear pairs, one bit per interrupt line, 32 lines a word)
// and the PRIMASK interrupt mask.
#include <stdint.h>

#include "core_cm3.h"
#include "ezr32lg_registers.h"

static uint32_t lineWord(IRQn_Type IRQn) { return (uint32_t)IRQn >> 5; }

static uint32_t lineBit(IRQn_Type IRQn) { return 1UL << ((uint32_t)IRQn & 31U); }

void NVIC_EnableIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn < 0) return;  // system exceptions have no NVIC line
  NVIC->ISER[lineWord(IRQn)] = lineBit(IRQn);
}

void NVIC_DisableIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn < 0) return;
  NVIC->ICER[lineWord(IRQn)] = lineBit(IRQn);
  // The line may still fire once if its interrupt was already on the way:
  // let the disable take effect before the caller goes on.
  __asm__ volatile("dsb\n\tisb" ::: "memory");
}

void NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn < 0) return;
  NVIC->ISPR[lineWord(IRQn)] = lineBit(IRQn);
}

void NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn < 0) return;
  NVIC->ICPR[lineWord(IRQn)] = lineBit(IRQn);
}

uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn < 0) return 0U;
  return (NVIC->ISPR[lineWord(IRQn)] & lineBit(IRQn)) != 0U ? 1U : 0U;
}

uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn) {
  if ((int32_t)IRQn < 0) return 0U;
  return (NVIC->ISER[lineWord(IRQn)] & lineBit(IRQn)) != 0U ? 1U : 0U;
}

// The "memory" clobbers keep the compiler from moving memory accesses
// across the mask changes: what a critical section touches stays inside it.
void __disable_irq(void) { __asm__ volatile("cpsid i" ::: "memory"); }

void __enable_irq(void) { __asm__ volatile("cpsie i" ::: "memory"); }

uint32_t __get_PRIMASK(void) {
  uint32_t primask;
  __asm__ volatile("mrs %0, primask" : "=r"(primask)::"memory");
  return primask;
}

void __NOP(void) { __asm__ volatile("nop"); }
