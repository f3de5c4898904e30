// ADC0 of the EZR32LG330F256R60: set-up of the converter and of single
// conversions, and its interrupt flags.
//
// CTRL:       WARMUPMODE 1:0, TAILGATE 3, LPFMODE 5:4, PRESC 14:8,
//             TIMEBASE 22:16, OVSRSEL 27:24
// SINGLECTRL: REP 0, DIFF 1, ADJ 2, RES 5:4, INPUTSEL 11:8, REF 18:16,
//             AT 23:20, PRSEN 24, PRSSEL 31:28
// CAL:        SINGLEOFFSET 6:0, SINGLEGAIN 14:8 (the scan fields above)
// (the field constants of em_device.h).
//
// The factory calibration of each reference sits on the device information
// page in the same layout as CAL's single-conversion half (gain 14:8,
// offset 6:0); ADC_InitSingle loads the one of the chosen reference.
#include "em_adc.h"

#include "ezr32lg_registers.h"

#define VELKOR_ADC_CAL_SINGLE_MASK (_ADC_CAL_SINGLEOFFSET_MASK | _ADC_CAL_SINGLEGAIN_MASK)

// value placed into the field of the given mask and shift.
static uint32_t field(uint32_t value, uint32_t mask, uint32_t shift) {
  return (value << shift) & mask;
}

#define VELKOR_FIELD(value, name) field((uint32_t)(value), _ADC_##name##_MASK, _ADC_##name##_SHIFT)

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
  adc->CTRL = VELKOR_FIELD(init->warmUpMode, CTRL_WARMUPMODE) |
              VELKOR_FIELD(init->tailgate ? 1U : 0U, CTRL_TAILGATE) |
              VELKOR_FIELD(init->lpfMode, CTRL_LPFMODE) | VELKOR_FIELD(init->prescale, CTRL_PRESC) |
              VELKOR_FIELD(init->timebase, CTRL_TIMEBASE) |
              VELKOR_FIELD(init->ovsRateSel, CTRL_OVSRSEL);
}

void ADC_InitSingle(ADC_TypeDef *adc, const ADC_InitSingle_TypeDef *init) {
  if (adc != ADC0 || init == 0) return;
  bool known;
  const uint32_t calibration = factoryCalibration(init->reference, &known);
  if (!known) return;
  adc->SINGLECTRL = VELKOR_FIELD(init->rep ? 1U : 0U, SINGLECTRL_REP) |
                    VELKOR_FIELD(init->diff ? 1U : 0U, SINGLECTRL_DIFF) |
                    VELKOR_FIELD(init->leftAdjust ? 1U : 0U, SINGLECTRL_ADJ) |
                    VELKOR_FIELD(init->resolution, SINGLECTRL_RES) |
                    VELKOR_FIELD(init->input, SINGLECTRL_INPUTSEL) |
                    VELKOR_FIELD(init->reference, SINGLECTRL_REF) |
                    VELKOR_FIELD(init->acqTime, SINGLECTRL_AT) |
                    VELKOR_FIELD(init->prsEnable ? 1U : 0U, SINGLECTRL_PRSEN) |
                    VELKOR_FIELD(init->prsSel, SINGLECTRL_PRSSEL);
  adc->CAL = (adc->CAL & ~VELKOR_ADC_CAL_SINGLE_MASK) | (calibration & VELKOR_ADC_CAL_SINGLE_MASK);
}

void ADC_IntEnable(ADC_TypeDef *adc, uint32_t flags) { adc->IEN |= flags; }

uint32_t ADC_IntGet(ADC_TypeDef *adc) { return adc->IF; }

void ADC_IntClear(ADC_TypeDef *adc, uint32_t flags) { adc->IFC = flags; }
