// Cortex-M3 core interface of the simulated chip: NVIC, PRIMASK and the
// memory of the debug/trace units.
#include "code_time.h"
#include "core_cm3.h"

#include "em_device.h"
#include "sim_kernel.h"

using velkor::sim::Kernel;

CoreDebug_Type CoreDebug_Registers;
ITM_Type ITM_Registers;
DWT_Type DWT_Registers;
TPI_Type TPI_Registers;

extern "C" {

void NVIC_EnableIRQ(IRQn_Type IRQn) {
  VELKOR_PLATFORM_CALL("NVIC_EnableIRQ");
  Kernel &k = Kernel::instance();
  k.enableIrq(IRQn);
  k.safePoint();
}

void NVIC_DisableIRQ(IRQn_Type IRQn) { Kernel::instance().disableIrq(IRQn); }

void NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  Kernel &k = Kernel::instance();
  k.setPendingIrq(IRQn);
  k.safePoint();
}

void NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  VELKOR_PLATFORM_CALL("NVIC_ClearPendingIRQ");
  Kernel::instance().clearPendingIrq(IRQn);
}

uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  return Kernel::instance().irqPending(IRQn) ? 1U : 0U;
}

uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn) {
  return Kernel::instance().irqEnabled(IRQn) ? 1U : 0U;
}

void __disable_irq(void) { Kernel::instance().maskInterrupts(); }

void __enable_irq(void) { Kernel::instance().unmaskInterrupts(); }

uint32_t __get_PRIMASK(void) { return Kernel::instance().interruptsMasked() ? 1U : 0U; }

void __NOP(void) {}

}  // extern "C"
