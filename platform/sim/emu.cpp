// Energy management unit of the simulated chip: the sleep modes.
//
// EM1: the core stops, the high-frequency clocks run; any enabled interrupt
// wakes it. EM2: the high-frequency clocks stop as well, so the peripherals
// on them (I2C, TIMER0, USART, ADC) freeze and only the RTC and the GPIO
// interrupt logic can wake the core. The HFRCO keeps its band across EM2,
// so the clock set-up in force before the sleep is the one after it whether
// or not the caller asks for a restore.
#include "code_time.h"
#include "em_emu.h"
#include "sim_internal.h"
#include "sim_kernel.h"

using velkor::sim::EnergyMode;
using velkor::sim::Kernel;

extern "C" {

void EMU_EnterEM1(void) {
  VELKOR_PLATFORM_CALL("EMU_EnterEM1");
  Kernel::instance().sleep(EnergyMode::EM1);
}

void EMU_EnterEM2(bool restore) {
  VELKOR_PLATFORM_CALL("EMU_EnterEM2");
  (void)restore;
  Kernel::instance().sleep(EnergyMode::EM2);
}

}  // extern "C"
