// Interrupt-driven I2C master: one transfer at a time, the core asleep in
// EM1 while the port's interrupt advances it.
#pragma once

#include <stdint.h>

#include "em_gpio.h"
#include "em_i2c.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  I2C_TypeDef *port;
  GPIO_Port_TypeDef sclPort;
  uint8_t sclPin;
  GPIO_Port_TypeDef sdaPort;
  uint8_t sdaPin;
  uint8_t portLocation;
  uint32_t i2cRefFreq;  // Hz; 0: the peripheral clock in force
  uint32_t i2cMaxFreq;  // Hz
  I2C_ClockHLR_TypeDef i2cClhr;
} I2CSPM_Init_TypeDef;

// Wake-ups a transfer may take before the master gives up on it.
#define I2CIDM_TRANSFER_WAKEUP_LIMIT 300000UL
// RTC time (ms) a transfer may take before the master gives up on it.
#define I2CIDM_TRANSFER_TIME_LIMIT_MS 1000UL

void I2CIDM_Init(I2CSPM_Init_TypeDef *init);
I2C_TransferReturn_TypeDef I2CIDM_Transfer(I2C_TypeDef *i2c, I2C_TransferSeq_TypeDef *seq);
void I2C0_IRQHandler(void);
void I2C1_IRQHandler(void);

#ifdef __cplusplus
}
#endif
