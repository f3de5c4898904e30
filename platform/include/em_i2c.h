// I2C peripheral and its interrupt-driven transfer engine.
#pragma once
#include "em_device.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  i2cClockHLRStandard = 0,   // low:high 4:4
  i2cClockHLRAsymetric = 1,  // 6:3
  i2cClockHLRFast = 2,       // 11:6
} I2C_ClockHLR_TypeDef;

typedef struct {
  bool enable;
  bool master;
  uint32_t refFreq;  // 0: the peripheral clock in force
  uint32_t freq;     // highest bus clock wanted, Hz
  I2C_ClockHLR_TypeDef clhr;
} I2C_Init_TypeDef;

typedef enum {
  i2cTransferInProgress = 1,
  i2cTransferDone = 0,
  i2cTransferNack = -1,
  i2cTransferBusErr = -2,
  i2cTransferArbLost = -3,
  i2cTransferUsageFault = -4,
  i2cTransferSwFault = -5,
} I2C_TransferReturn_TypeDef;

#define I2C_FLAG_WRITE 0x0001
#define I2C_FLAG_READ 0x0002
#define I2C_FLAG_WRITE_READ 0x0004
#define I2C_FLAG_WRITE_WRITE 0x0008
#define I2C_FLAG_10BIT_ADDR 0x0010

typedef struct {
  uint16_t addr;   // 7-bit address in bits 7..1
  uint16_t flags;
  struct {
    uint8_t *data;
    uint16_t len;
  } buf[2];
} I2C_TransferSeq_TypeDef;

void I2C_Init(I2C_TypeDef *i2c, const I2C_Init_TypeDef *init);
void I2C_BusFreqSet(I2C_TypeDef *i2c, uint32_t refFreq, uint32_t freq, I2C_ClockHLR_TypeDef type);
uint32_t I2C_BusFreqGet(I2C_TypeDef *i2c);
void I2C_Enable(I2C_TypeDef *i2c, bool enable);
I2C_TransferReturn_TypeDef I2C_TransferInit(I2C_TypeDef *i2c, I2C_TransferSeq_TypeDef *seq);
I2C_TransferReturn_TypeDef I2C_Transfer(I2C_TypeDef *i2c);

#ifdef __cplusplus
}
#endif
