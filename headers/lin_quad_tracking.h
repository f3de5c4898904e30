// Alternative duty-cycle controller with the same interface as
// duty_cycling; a program links one of the two, never both.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t LIN_QUAD_TRACKING_GetDC(float battery_level);
float vector_mult(const float *a, const float *b, int n);

extern const float step_size;
extern const float min_dc;
extern const float max_dc;
extern const float smoothing;
extern const float variance;

#ifdef __cplusplus
}
#endif
