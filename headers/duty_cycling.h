// Adaptive duty-cycle controller: steers the store towards a 65 % fill.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Duty cycle in percent (4..99) for a cycle that starts at bat_level (0..1).
uint8_t DUTY_CYCLING_GetDC(float bat_level);
// Dot product of the first n elements, accumulated in float in index order.
float vector_mult(const float *a, const float *b, int n);

#ifdef __cplusplus
}
#endif
