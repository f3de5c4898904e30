// The ADC of the simulated chip as tests see it. The firmware sets the ADC
// up but never starts a conversion; a test can make one complete.
//
// Register layout of this model (bit fields written by ADC_Init and
// ADC_InitSingle):
//   CTRL:       WARMUPMODE 1:0, TAILGATE 3, LPFMODE 5:4, PRESC 14:8,
//               TIMEBASE 22:16, OVSRSEL 27:24 (the chip's layout)
//   SINGLECTRL: REP 0, DIFF 1, ADJ 2, RES 5:4, INPUTSEL 11:8, REF 18:16,
//               AT 23:20, PRSEN 24, PRSSEL 31:28
//   CAL:        SINGLEOFFSET 6:0, SINGLEGAIN 14:8, SCANOFFSET 22:16,
//               SCANGAIN 30:24
#pragma once

#include <cstdint>

#include "em_adc.h"

namespace velkor::sim {

// Field positions of the chip's ADC (em_device.h).
inline constexpr unsigned kAdcCtrlWarmupShift = _ADC_CTRL_WARMUPMODE_SHIFT;
inline constexpr unsigned kAdcCtrlTailgateShift = _ADC_CTRL_TAILGATE_SHIFT;
inline constexpr unsigned kAdcCtrlLpfShift = _ADC_CTRL_LPFMODE_SHIFT;
inline constexpr unsigned kAdcCtrlTimebaseShift = _ADC_CTRL_TIMEBASE_SHIFT;
inline constexpr unsigned kAdcCtrlPrescShift = _ADC_CTRL_PRESC_SHIFT;
inline constexpr unsigned kAdcCtrlOvsShift = _ADC_CTRL_OVSRSEL_SHIFT;

inline constexpr unsigned kAdcSingleRepShift = _ADC_SINGLECTRL_REP_SHIFT;
inline constexpr unsigned kAdcSingleDiffShift = _ADC_SINGLECTRL_DIFF_SHIFT;
inline constexpr unsigned kAdcSingleAdjShift = _ADC_SINGLECTRL_ADJ_SHIFT;
inline constexpr unsigned kAdcSingleResShift = _ADC_SINGLECTRL_RES_SHIFT;
inline constexpr unsigned kAdcSingleInputShift = _ADC_SINGLECTRL_INPUTSEL_SHIFT;
inline constexpr unsigned kAdcSingleRefShift = _ADC_SINGLECTRL_REF_SHIFT;
inline constexpr unsigned kAdcSingleAcqShift = _ADC_SINGLECTRL_AT_SHIFT;
inline constexpr unsigned kAdcSinglePrsEnShift = _ADC_SINGLECTRL_PRSEN_SHIFT;
inline constexpr unsigned kAdcSinglePrsSelShift = _ADC_SINGLECTRL_PRSSEL_SHIFT;

// Gain 14:8, offset 6:0.
inline constexpr uint32_t kAdcCalSingleMask = _ADC_CAL_SINGLEOFFSET_MASK | _ADC_CAL_SINGLEGAIN_MASK;

// Factory calibration of the single-conversion gain and offset (CAL bits
// 14..0) for a reference, as the chip's device information page holds it.
uint32_t adcFactoryCalibration(ADC_Ref_TypeDef reference);

// A single conversion completes with sample: SINGLEDATA is set, the SINGLE
// flag is raised, and ADC0's interrupt becomes pending if it is enabled in
// IEN. Returns false (and does nothing) when the ADC clock is off.
bool adcCompleteSingleConversion(uint32_t sample);

}  // namespace velkor::sim
