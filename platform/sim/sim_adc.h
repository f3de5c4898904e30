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

inline constexpr unsigned kAdcCtrlWarmupShift = 0;
inline constexpr unsigned kAdcCtrlTailgateShift = 3;
inline constexpr unsigned kAdcCtrlLpfShift = 4;
inline constexpr unsigned kAdcCtrlTimebaseShift = 16;
inline constexpr unsigned kAdcCtrlPrescShift = 8;
inline constexpr unsigned kAdcCtrlOvsShift = 24;

inline constexpr unsigned kAdcSingleRepShift = 0;
inline constexpr unsigned kAdcSingleDiffShift = 1;
inline constexpr unsigned kAdcSingleAdjShift = 2;
inline constexpr unsigned kAdcSingleResShift = 4;
inline constexpr unsigned kAdcSingleInputShift = 8;
inline constexpr unsigned kAdcSingleRefShift = 16;
inline constexpr unsigned kAdcSingleAcqShift = 20;
inline constexpr unsigned kAdcSinglePrsEnShift = 24;
inline constexpr unsigned kAdcSinglePrsSelShift = 28;

inline constexpr uint32_t kAdcCalSingleMask = 0x7F7FU;  // gain 14:8, offset 6:0

// Factory calibration of the single-conversion gain and offset (CAL bits
// 14..0) for a reference, as the chip's device information page holds it.
uint32_t adcFactoryCalibration(ADC_Ref_TypeDef reference);

// A single conversion completes with sample: SINGLEDATA is set, the SINGLE
// flag is raised, and ADC0's interrupt becomes pending if it is enabled in
// IEN. Returns false (and does nothing) when the ADC clock is off.
bool adcCompleteSingleConversion(uint32_t sample);

}  // namespace velkor::sim
