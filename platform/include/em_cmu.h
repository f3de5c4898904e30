// Clock management unit: oscillators, clock branches and peripheral clock gates.
#pragma once
#include "em_device.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  cmuHFRCOBand_1MHz = 0,
  cmuHFRCOBand_7MHz = 1,
  cmuHFRCOBand_11MHz = 2,
  cmuHFRCOBand_14MHz = 3,
  cmuHFRCOBand_21MHz = 4,
  cmuHFRCOBand_28MHz = 5,
} CMU_HFRCOBand_TypeDef;

// Clock points. The low byte tells the simulation which gate a value names.
typedef enum {
  cmuClock_HF = 0x01,
  cmuClock_CORE = 0x02,
  cmuClock_HFPER = 0x03,
  cmuClock_CORELE = 0x04,
  cmuClock_LFA = 0x05,
  cmuClock_LFB = 0x06,
  cmuClock_RTC = 0x07,
  cmuClock_GPIO = 0x10,
  cmuClock_PRS = 0x11,
  cmuClock_ADC0 = 0x12,
  cmuClock_I2C0 = 0x13,
  cmuClock_I2C1 = 0x14,
  cmuClock_TIMER0 = 0x15,
  cmuClock_USART2 = 0x16,
  cmuClock_USARTRF0 = 0x17,
  cmuClock_DMA = 0x18,
} CMU_Clock_TypeDef;

typedef enum {
  cmuOsc_LFXO = 0,
  cmuOsc_LFRCO = 1,
  cmuOsc_HFXO = 2,
  cmuOsc_HFRCO = 3,
  cmuOsc_AUXHFRCO = 4,
  cmuOsc_ULFRCO = 5,
} CMU_Osc_TypeDef;

typedef enum {
  cmuSelect_Disabled = 0,
  cmuSelect_LFXO = 1,
  cmuSelect_LFRCO = 2,
  cmuSelect_HFXO = 3,
  cmuSelect_HFRCO = 4,
  cmuSelect_CORELEDIV2 = 5,
  cmuSelect_AUXHFRCO = 6,
  cmuSelect_HFCLK = 7,
  cmuSelect_ULFRCO = 8,
} CMU_Select_TypeDef;

typedef uint32_t CMU_ClkDiv_TypeDef;
#define cmuClkDiv_1 1
#define cmuClkDiv_8 8

void CMU_HFRCOBandSet(CMU_HFRCOBand_TypeDef band);
CMU_HFRCOBand_TypeDef CMU_HFRCOBandGet(void);
void CMU_ClockEnable(CMU_Clock_TypeDef clock, bool enable);
uint32_t CMU_ClockFreqGet(CMU_Clock_TypeDef clock);
void CMU_ClockSelectSet(CMU_Clock_TypeDef clock, CMU_Select_TypeDef ref);
void CMU_ClockDivSet(CMU_Clock_TypeDef clock, CMU_ClkDiv_TypeDef div);
void CMU_OscillatorEnable(CMU_Osc_TypeDef osc, bool enable, bool wait);

#ifdef __cplusplus
}
#endif
