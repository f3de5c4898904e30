// Peripheral reflex system: routes peripheral signals to other peripherals
// and to pins without the core.
#pragma once
#include "em_device.h"
#ifdef __cplusplus
extern "C" {
#endif
// SOURCESEL: the GPIO's pins 0-7 (GPIOL) or 8-15 (GPIOH). SIGSEL picks the
// pin within the eight; the register table lists no signal names, so the
// pin-to-signal numbering (pin 8 + n is GPIOH's signal n) is the family's
// reference manual's, not the table's.
#define PRS_CH_CTRL_SOURCESEL_GPIOL (0x30UL << 16)
#define PRS_CH_CTRL_SOURCESEL_GPIOH (0x31UL << 16)
#define PRS_CH_CTRL_SIGSEL_GPIOPIN14 (6UL << 0)
#define PRS_CH_CTRL_SIGSEL_GPIOPIN15 (7UL << 0)
// Channel ch follows source/signal asynchronously (no clock edge needed).
void PRS_SourceAsyncSignalSet(unsigned int ch, uint32_t source, uint32_t signal);
#ifdef __cplusplus
}
#endif
