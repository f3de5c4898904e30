// Microsecond delay driver on TIMER0. The core waits in EM1 for the timer.
#pragma once
#include <stdint.h>
#include "rtcdriver.h"
#ifdef __cplusplus
extern "C" {
#endif
#define ECODE_EMDRV_USTIMER_OK 0x00000000UL
Ecode_t USTIMER_Init(void);
Ecode_t USTIMER_DeInit(void);
Ecode_t USTIMER_Delay(uint32_t usec);
void TIMER0_IRQHandler(void);
#ifdef __cplusplus
}
#endif
