// Chip start-up corrections.
#pragma once
#include "em_device.h"
#ifdef __cplusplus
extern "C" {
#endif
// Applies the corrections for the detected chip revision. Called first in main.
void CHIP_Init(void);
#ifdef __cplusplus
}
#endif
