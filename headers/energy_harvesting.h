// Simulated energy store, charged from a built-in 24-hour harvest profile.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Advances the store by one 60 s cycle run at duty_cycle percent (0..100)
// and returns the fill level, a fraction 0..1.
float ENERGY_HARVESTING_getBatteryLevel(uint8_t duty_cycle);
// One cycle of the model; dc is the duty cycle as a fraction 0..1.
void getTestBattEnergy(float dc);

#ifdef __cplusplus
}
#endif
