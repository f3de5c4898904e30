// Peripheral reflex system: routes peripheral signals to other peripherals
// and to pins without the core.
#pragma once
#include "em_device.h"
#ifdef __cplusplus
extern "C" {
#endif
#define PRS_CH_CTRL_SOURCESEL_GPIOH (0x31UL << 16)
#define PRS_CH_CTRL_SIGSEL_GPIOPIN14 (6UL << 0)
#define PRS_CH_CTRL_SIGSEL_GPIOPIN15 (7UL << 0)
// Channel ch follows source/signal asynchronously (no clock edge needed).
void PRS_SourceAsyncSignalSet(unsigned int ch, uint32_t source, uint32_t signal);
#ifdef __cplusplus
}
#endif
