// ADC0 of the EZR32LG330F256R60: set-up of the converter and of single
// conversions, and its interrupt flags.
//
// CTRL:       WARMUPMODE 1:0, TAILGATE 3, LPFMODE 5:4, PRESC 14:8,
//             TIMEBASE 22:16, OVSRSEL 27:24
// SINGLECTRL: REP 0, DIFF 1, ADJ 2, RES 5:4, INPUTSEL 11:8, REF 18:16,
//             AT 23:20, PRSEN 24, PRSSEL 31:28
// CAL:        SINGLEOFFSET 6:0, SINGLEGAIN 14:8 (the scan fields above)
//
// The factory calibration of each reference sits on the device information
// page in the same layout as CAL's single-conversion half (gain 14:8,
// offset 6:0); ADC_InitSingle loads the one of the chosen reference.
#include "em_adc.h"

#include "ezr32lg_registers.h"

#define VELKOR_ADC_CAL_SINGLE_MASK 0x7F7FUL

static uint32_t field(uint32_t value, uint32_t width, uint32_t shift) {
  return (value & ((1UL << width) - 1U)) << shift;
}

static uint32_t factoryCalibration(ADC_Ref_TypeDef reference, bool *known) {
  *known = true;
  switch (reference) {
    case adcRef1V25: return DEVINFO->ADC0CAL_1V25;
    case adcRef2V5: return DEVINFO->ADC0CAL_2V5;
    case adcRefVDD: return DEVINFO->ADC0CAL_VDD;
  }
  *known = false;
  return 0U;
}

void ADC_Init(ADC_TypeDef *adc, const ADC_Init_TypeDef *init) {
  if (adc != ADC0 || init == 0) return;
  adc->CTRL = field((uint32_t)init->warmUpMode, 2U, 0U) |
              field(init->tailgate ? 1U : 0U, 1U, 3U) |
              field((uint32_t)init->lpfMode, 2U, 4U) | field(init->prescale, 7U, 8U) |
              field(init->timebase, 7U, 16U) | field((uint32_t)init->ovsRateSel, 4U, 24U);
}

void ADC_InitSingle(ADC_TypeDef *adc, const ADC_InitSingle_TypeDef *init) {
  if (adc != ADC0 || init == 0) return;
  bool known;
  const uint32_t calibration = factoryCalibration(init->reference, &known);
  if (!known) return;
  adc->SINGLECTRL = field(init->rep ? 1U : 0U, 1U, 0U) | field(init->diff ? 1U : 0U, 1U, 1U) |
                    field(init->leftAdjust ? 1U : 0U, 1U, 2U) |
                    field((uint32_t)init->resolution, 2U, 4U) |
                    field((uint32_t)init->input, 4U, 8U) |
                    field((uint32_t)init->reference, 3U, 16U) |
                    field((uint32_t)init->acqTime, 4U, 20U) |
                    field(init->prsEnable ? 1U : 0U, 1U, 24U) |
                    field((uint32_t)init->prsSel, 4U, 28U);
  adc->CAL = (adc->CAL & ~VELKOR_ADC_CAL_SINGLE_MASK) | (calibration & VELKOR_ADC_CAL_SINGLE_MASK);
}

void ADC_IntEnable(ADC_TypeDef *adc, uint32_t flags) { adc->IEN |= flags; }

uint32_t ADC_IntGet(ADC_TypeDef *adc) { return adc->IF; }

void ADC_IntClear(ADC_TypeDef *adc, uint32_t flags) { adc->IFC = flags; }
