// Si7013 relative humidity and temperature sensor on I2C.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "em_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

// addr: the 7-bit bus address in bits 7..1 (0x80 for the part at 0x40).
int32_t Si7013_MeasureRHAndTemp(I2C_TypeDef *i2c, uint8_t addr, uint32_t *rhData,
                                int32_t *tData);
bool Si7013_Detect(I2C_TypeDef *i2c, uint8_t addr, uint8_t *deviceId);
int32_t Si7013_GetFirmwareRevision(I2C_TypeDef *i2c, uint8_t addr, uint8_t *fwRev);

#ifdef __cplusplus
}
#endif
