// The main module's services to the other modules: the network clock with
// its activity window, and the LEDs.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "app_config.h"
#include "rtcdriver.h"

#ifdef __cplusplus
extern "C" {
#endif

// LED numbers are pin numbers on port F.
#define LED_TX 6U    // lit from a transmit request until it has completed
#define LED_PASS 7U  // lit while a pass of the main cycle does its work

// Handle of the periodic 1000 ms clock timer (allocated at start-up).
extern RTCDRV_TimerID_t clockUpdateTimerId;
// A SYNC slot is due (set by the clock every 30th minute boundary).
extern volatile bool syncUpdate;
// Length of the activity window in seconds from the minute boundary; written
// by the main cycle, read by the clock tick on every tick.
extern volatile uint8_t active_period;

// Network time, read with one aligned 32-bit load.
time_t getTime(void);
// Sets the clock to new_time + 1 with the second count at 1 and returns
// about 1000 - offset_ms ms later (busy wait). The clock timer must be
// started by the caller.
void setTime(time_t new_time, uint32_t offset_ms);
void startClock(void);
void stopClock(void);

typedef void fnptr(void *);
int RtcIntCallbackRegister(fnptr *pFunction, void *argument, unsigned int frequency);

void setLED(uint8_t led);
void clearLED(uint8_t led);

// Fatal halt: prints message and stops the node for good (core awake).
[[noreturn]] void haltWithMessage(const char *message);

// ADC set-up: single conversions of VDD/3, completion interrupt enabled.
void adcInit(void);
void ADC0_IRQHandler(void);

#ifdef __cplusplus
}
#endif
