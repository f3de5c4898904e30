// Shared set-up of the I2C tests: the node's sensor bus at 28 MHz and a
// helper that steps the transfer engine by hand.
#pragma once

#include <cstdint>

#include "em_cmu.h"
#include "em_device.h"
#include "em_i2c.h"
#include "i2cidm.h"
#include "sim_i2c.h"
#include "sim_kernel.h"

namespace velkor::test {

// The I2C bus record the node initialises its master with.
inline I2CSPM_Init_TypeDef nodeSensorBus() {
  I2CSPM_Init_TypeDef init;
  init.port = I2C0;
  init.sclPort = gpioPortD;
  init.sclPin = 7;
  init.sdaPort = gpioPortD;
  init.sdaPin = 6;
  init.portLocation = 1;
  init.i2cRefFreq = 0;
  init.i2cMaxFreq = 92000;
  init.i2cClhr = i2cClockHLRStandard;
  return init;
}

// The clock set-up of the node's start-up that the bus depends on.
inline void runCoreAt28MHz() {
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  CMU_ClockEnable(cmuClock_GPIO, true);
}

// One SCL period at 28 MHz with the 92 kHz ceiling: divider 37,
// 8 * 38 + 8 = 312 HFPER cycles.
inline constexpr double kBitNanos = 312.0 * 1e9 / 28e6;

// Bus time of n SCL periods. Each bus element rounds to the nanosecond,
// so a sum over elements may be off by one per element.
inline double bits(double n) { return n * kBitNanos; }

}  // namespace velkor::test
