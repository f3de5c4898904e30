// Read access to the energy model's private state, for the start-up
// diagnostics and the unit tests. The model itself changes it only through
// ENERGY_HARVESTING_getBatteryLevel / getTestBattEnergy.
#pragma once

#include <stdint.h>

struct energyHarvestingState {
  float batt_energy;  // energy in the store, 1000 power-unit-seconds
  uint8_t ph_index;   // profile entry in use, 0..143
  uint8_t ph_cnt;     // calls already made on that entry, 0..9
};

energyHarvestingState energyHarvestingReadState(void);

// Number of entries of the daily harvest profile and calls served by each.
inline constexpr unsigned kHarvestProfileEntries = 144U;
inline constexpr unsigned kCallsPerProfileEntry = 10U;
