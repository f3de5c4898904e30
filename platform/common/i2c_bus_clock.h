// Bus clock of the I2C peripheral, shared by every backend.
//
// Each SCL period is Nlow + Nhigh cycles of the prescaled clock plus eight
// cycles of synchronisation (four per half):
//   f_SCL = f_ref / ((Nlow + Nhigh) * (DIV + 1) + 8).
#pragma once

#include <stdint.h>

#include "em_device.h"
#include "em_i2c.h"

namespace velkor::i2c_clock {

inline constexpr uint32_t kSynchronisationCycles = 8;

// Nlow + Nhigh for each low:high ratio (CTRL.CLHR); unknown values count as
// the standard 4:4.
constexpr uint32_t lowPlusHighCycles(uint32_t clhr) {
  switch (clhr) {
    case i2cClockHLRAsymetric: return 6 + 3;
    case i2cClockHLRFast: return 11 + 6;
    default: return 4 + 4;
  }
}

// Reference-clock cycles of one bus bit for a CLHR value and a CLKDIV.DIV.
constexpr uint32_t cyclesPerBit(uint32_t clhr, uint32_t div) {
  return lowPlusHighCycles(clhr) * ((div & _I2C_CLKDIV_DIV_MASK) + 1) + kSynchronisationCycles;
}

// The smallest CLKDIV.DIV whose bus period is at least refFreq / freq
// cycles, so that the bus never runs faster than freq (freq > 0).
constexpr uint32_t divider(uint32_t refFreq, uint32_t freq, uint32_t clhr) {
  const uint64_t cyclesNeeded = (uint64_t{refFreq} + freq - 1) / freq;
  const uint64_t lowHigh = lowPlusHighCycles(clhr);
  uint64_t prescale = 1;
  if (cyclesNeeded > kSynchronisationCycles) {
    prescale = (cyclesNeeded - kSynchronisationCycles + lowHigh - 1) / lowHigh;
  }
  if (prescale < 1) prescale = 1;
  if (prescale > _I2C_CLKDIV_DIV_MASK + 1) prescale = _I2C_CLKDIV_DIV_MASK + 1;
  return static_cast<uint32_t>(prescale - 1);
}

// 28 MHz and at most 92 kHz: DIV 37, 312 cycles a bit, 89,743 Hz.
static_assert(divider(28000000U, 92000U, i2cClockHLRStandard) == 37U);
static_assert(cyclesPerBit(i2cClockHLRStandard, 37U) == 312U);

}  // namespace velkor::i2c_clock
