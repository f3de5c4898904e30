// Observation hooks. The firmware reports a few facts of its own state here
// (the figures of a pass, a halt). A bench build records them; the chip
// build has empty bodies, so the image carries nothing of them.
#pragma once
#include <stdbool.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// A pass of the main cycle has started (LED 7 on).
void VELKOR_TracePassBegin(void);
// The energy model returned battery for the pass, the controller dc (0 when
// there was no energy), and the window is active_period seconds.
void VELKOR_TracePassLevel(float battery, uint8_t duty_cycle, uint8_t active_period);
// The pass handed its reading to the data slot (sent) or kept it (aggregated).
void VELKOR_TracePassOutcome(bool sent, bool aggregated);
// The guards of the I2C master's wait for the end of a transfer.
typedef enum {
  velkorI2cGuardWakeUps = 0,  // the number of wake-ups the wait may take
  velkorI2cGuardTime = 1,     // the RTC time the wait may take
} VELKOR_I2cGuard_t;
// A guard gave up on an I2C transfer that had not ended: the master stopped
// it (abort, interrupt sources off) and returns it as still in progress.
void VELKOR_TraceI2cTransferAbandoned(VELKOR_I2cGuard_t guard);
// The node has stopped in a fatal halt; the console already holds the reason.
// In a simulation this call lets time run to the end and does not return.
void VELKOR_TraceHalt(void);
#ifdef __cplusplus
}
#endif
