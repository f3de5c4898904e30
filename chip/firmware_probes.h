// What the bench recorders learn from the firmware image, read as a
// debugger would: the image's trace hooks are empty, so the figures of each
// pass come from the pins (LED 7 lit while a pass works) and from the
// image's memory and registers at breakpoint-like code hooks on functions
// named in its symbol table.
//
//   pass begin      LED 7 (PF7) rises
//   battery         the value ENERGY_HARVESTING_getBatteryLevel returns (r0)
//   duty cycle      the value DUTY_CYCLING_GetDC returns (r0)
//   active period   the variable active_period when EZRADIO_Restart is
//                   entered (it is set just before)
//   sent            the module's count of DATA packets handed to the radio
//                   moved during the pass
//   aggregated      a pass with energy whose reading stayed saved
//   halt            haltWithMessage's loop reached (its first __NOP call)
//   I2C given up    VELKOR_TraceI2cTransferAbandoned called (the guard in r0)
#pragma once

#include <cstdint>
#include <string>

#include "virtual_chip.h"

namespace velkor::chip {

class FirmwareProbes {
 public:
  FirmwareProbes() = default;
  FirmwareProbes(const FirmwareProbes &) = delete;
  FirmwareProbes &operator=(const FirmwareProbes &) = delete;
  // Its pin listener goes with it.
  ~FirmwareProbes();
  // Installs the hooks; false with the missing symbol's name in error when
  // the image lacks one.
  bool attach(VirtualChip &chip, std::string &error);

 private:
  static void onPin(void *context, int port, unsigned pin, bool level);
  static void onBatteryCall(void *context, VirtualChip &chip, uint32_t address);
  static void onBatteryReturn(void *context, VirtualChip &chip, uint32_t address);
  static void onDutyCycleCall(void *context, VirtualChip &chip, uint32_t address);
  static void onDutyCycleReturn(void *context, VirtualChip &chip, uint32_t address);
  static void onRestart(void *context, VirtualChip &chip, uint32_t address);
  static void onHaltEntry(void *context, VirtualChip &chip, uint32_t address);
  static void onNop(void *context, VirtualChip &chip, uint32_t address);
  static void onI2cAbandoned(void *context, VirtualChip &chip, uint32_t address);
  void passBegin();
  void passEnd();
  uint32_t readByte(uint32_t address);

  VirtualChip *chip_ = nullptr;
  uint32_t batteryReturn_ = 0;
  uint32_t dutyReturn_ = 0;
  uint32_t activePeriod_ = 0;
  uint32_t packetsHanded_ = 0;
  uint32_t savedData_ = 0;
  uint32_t haltBegin_ = 0, haltEnd_ = 0, nopBegin_ = 0, nopEnd_ = 0;
  bool inPass_ = false;
  bool led_ = false;
  uint32_t handedAtBegin_ = 0;
  float battery_ = 0.0F;
  uint8_t dutyCycle_ = 0;
  bool halting_ = false;
  bool halted_ = false;
};

}  // namespace velkor::chip
