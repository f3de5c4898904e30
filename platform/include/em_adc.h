// Analogue-to-digital converter.
#pragma once
#include "em_device.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef enum { adcOvsRateSel2 = 0 } ADC_OvsRateSel_TypeDef;
typedef enum { adcLPFilterBypass = 0 } ADC_LPFilter_TypeDef;
typedef enum { adcWarmupNormal = 0 } ADC_Warmup_TypeDef;
typedef enum { adcPRSSELCh0 = 0 } ADC_PRSSEL_TypeDef;
typedef enum {
  adcAcqTime1 = 0,
  adcAcqTime2 = 1,
  adcAcqTime4 = 2,
  adcAcqTime8 = 3,
  adcAcqTime16 = 4,
  adcAcqTime32 = 5,
  adcAcqTime64 = 6,
  adcAcqTime128 = 7,
  adcAcqTime256 = 8,
} ADC_AcqTime_TypeDef;
typedef enum { adcRef1V25 = 0, adcRef2V5 = 1, adcRefVDD = 2 } ADC_Ref_TypeDef;
typedef enum { adcRes12Bit = 0, adcRes8Bit = 1, adcRes6Bit = 2, adcResOVS = 3 } ADC_Res_TypeDef;
// SINGLECTRL.INPUTSEL values. The register table gives the field (bits
// 11:8) but no value names; the internal channels' numbers (temperature 8,
// VDD / 3 9, VDD 10) are the family reference manual's, unconfirmed here.
typedef enum {
  adcSingleInpCh0 = 0,
  adcSingleInpTemp = 8,
  adcSingleInpVDDDiv3 = 9,
  adcSingleInpVDD = 10,
} ADC_SingleInput_TypeDef;

typedef struct {
  ADC_OvsRateSel_TypeDef ovsRateSel;
  ADC_LPFilter_TypeDef lpfMode;
  ADC_Warmup_TypeDef warmUpMode;
  uint8_t timebase;
  uint8_t prescale;
  bool tailgate;
} ADC_Init_TypeDef;

typedef struct {
  ADC_PRSSEL_TypeDef prsSel;
  ADC_AcqTime_TypeDef acqTime;
  ADC_Ref_TypeDef reference;
  ADC_Res_TypeDef resolution;
  ADC_SingleInput_TypeDef input;
  bool diff;
  bool prsEnable;
  bool leftAdjust;
  bool rep;
} ADC_InitSingle_TypeDef;

void ADC_Init(ADC_TypeDef *adc, const ADC_Init_TypeDef *init);
// Also loads the factory calibration of the chosen reference into CAL.
void ADC_InitSingle(ADC_TypeDef *adc, const ADC_InitSingle_TypeDef *init);
void ADC_IntEnable(ADC_TypeDef *adc, uint32_t flags);   // IEN |= flags
uint32_t ADC_IntGet(ADC_TypeDef *adc);                  // returns IF
void ADC_IntClear(ADC_TypeDef *adc, uint32_t flags);    // IFC = flags

#ifdef __cplusplus
}
#endif
