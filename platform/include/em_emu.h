// Energy management unit: the sleep modes.
#pragma once
#include "em_device.h"
#ifdef __cplusplus
extern "C" {
#endif
// EM1: the core sleeps, high-frequency clocks keep running; any enabled
// interrupt wakes it. Returns after that interrupt's handler has run.
void EMU_EnterEM1(void);
// EM2: high-frequency clocks stop; only the RTC and GPIO interrupts wake the
// core. With restore true the clock set-up in force before the sleep is
// restored on waking. Returns after the waking interrupt's handler has run.
void EMU_EnterEM2(bool restore);
#ifdef __cplusplus
}
#endif
