// Simulated energy store.
//
// The node has no real harvester on this board: its store is a number that
// is charged once per one-minute cycle from a built-in 24-hour profile of
// harvested power and discharged by what the node consumed in that cycle at
// the duty cycle it ran with. The fill level it returns drives the
// duty-cycle controller.
//
// The chip has no FPU, and every node of the network must reach the same
// levels (and so the same duty cycles) as its peers and as the bench model.
// Each step below is therefore one IEEE operation in the precision written
// (float or double), as its own statement with explicit conversions, so
// that neither the compiler nor the soft-float library can regroup or fuse
// anything (the build also forbids contraction).
#include "energy_harvesting.h"

#include <bit>
#include <stdint.h>

#include "energy_harvesting_internal.h"

namespace {

// Harvested power, one entry per ten cycles (ten minutes), starting at the
// first call after reset: 144 entries span one day. Same unit as the two
// consumption constants below.
constexpr uint16_t power_harvested[kHarvestProfileEntries] = {
    // 00:00 - 01:59
    1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0,
    // 02:00 - 03:59
    0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0,
    // 04:00 - 05:59
    0, 3, 0, 0, 2, 0, 1, 1, 1, 2, 3, 3,
    // 06:00 - 07:59
    5, 9, 80, 80, 90, 90, 90, 95, 95, 130, 130, 135,
    // 08:00 - 09:59
    135, 140, 140, 90, 145, 145, 145, 150, 60, 150, 155, 155,
    // 10:00 - 11:59
    110, 160, 165, 140, 150, 130, 150, 145, 150, 120, 160, 155,
    // 12:00 - 13:59
    150, 155, 135, 145, 140, 100, 135, 135, 135, 135, 130, 130,
    // 14:00 - 15:59
    10, 15, 10, 15, 30, 35, 5, 8, 10, 10, 12, 14,
    // 16:00 - 17:59
    3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5,
    // 18:00 - 19:59
    5, 6, 6, 10, 10, 12, 12, 12, 12, 12, 5, 5,
    // 20:00 - 21:59
    5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10,
    // 22:00 - 23:59
    2, 1, 9, 2, 8, 2, 2, 0, 0, 1, 0, 0,
};

constexpr unsigned profileSum() {
  unsigned sum = 0U;
  for (const uint16_t entry : power_harvested) {
    sum += entry;
  }
  return sum;
}

constexpr unsigned profilePeakIndex() {
  unsigned peak = 0U;
  for (unsigned i = 1U; i < kHarvestProfileEntries; ++i) {
    if (power_harvested[i] > power_harvested[peak]) {
      peak = i;
    }
  }
  return peak;
}

// A mistyped entry shifts the whole day; these catch it at compile time.
static_assert(profileSum() == 6474U, "harvest profile must sum to 6474");
static_assert(profilePeakIndex() == 62U, "harvest profile peaks at entry 62");
static_assert(power_harvested[62] == 165U, "harvest profile peak is 165");

// Model constants (power units; one store unit is 1000 power-unit-seconds).
constexpr double kHarvestFactor = 0.66;  // share of the profile reaching the store
constexpr double kActivePower = 45.7;    // consumption while active
constexpr double kSleepPower = 0.0076;   // consumption while asleep
constexpr float kCycleSeconds = 60.0f;
constexpr float kEnergyScale = 1000.0f;
constexpr float kPercent = 100.0f;
// The capacity is compared and divided as a double but stored as the
// nearest float, which lies just below it.
constexpr double kCapacity = 7948.8;
constexpr float kCapacityStored = 7948.7998046875f;
constexpr float kEmpty = 0.0f;
constexpr uint8_t kLastCallOnEntry = 9U;
constexpr uint8_t kLastProfileIndex = static_cast<uint8_t>(kHarvestProfileEntries - 1U);

static_assert(std::bit_cast<uint32_t>(kCapacityStored) == 0x45F86666U);
static_assert(kCapacityStored == static_cast<float>(kCapacity));

// The store starts at about 92.857 % of the capacity.
constexpr float kInitialEnergy = 7381.0283203125f;
static_assert(std::bit_cast<uint32_t>(kInitialEnergy) == 0x45E6A83AU);

float batt_energy = kInitialEnergy;
uint8_t ph_index = 0U;  // profile entry in use
uint8_t ph_cnt = 0U;    // calls already made on that entry

}  // namespace

void getTestBattEnergy(float dc) {
  // The entry is read before the counters move, so entry k serves calls
  // 10k+1 .. 10k+10 after reset.
  float P_harv = static_cast<float>(power_harvested[ph_index]);

  ph_cnt = static_cast<uint8_t>(ph_cnt + 1U);
  if (ph_cnt > kLastCallOnEntry) {
    ph_cnt = 0U;
    ph_index = static_cast<uint8_t>(ph_index + 1U);
    if (ph_index > kLastProfileIndex) {
      ph_index = 0U;
    }
  }

  const double harvested_wide = static_cast<double>(P_harv) * kHarvestFactor;
  P_harv = static_cast<float>(harvested_wide);

  const float sleep_share = 1.0f - dc;
  const double active_consumption = static_cast<double>(dc) * kActivePower;
  const double sleep_consumption = static_cast<double>(sleep_share) * kSleepPower;
  const double consumption_wide = active_consumption + sleep_consumption;
  const float P_cons = static_cast<float>(consumption_wide);

  const float net_power = P_harv - P_cons;
  const float net_power_seconds = net_power * kCycleSeconds;
  const float E_tot = net_power_seconds / kEnergyScale;

  batt_energy = batt_energy + E_tot;

  if (static_cast<double>(batt_energy) > kCapacity) {
    batt_energy = kCapacityStored;
  } else if (batt_energy < kEmpty) {
    batt_energy = kEmpty;
  }
}

float ENERGY_HARVESTING_getBatteryLevel(uint8_t duty_cycle) {
  const float dc = static_cast<float>(duty_cycle) / kPercent;
  getTestBattEnergy(dc);
  const double level_wide = static_cast<double>(batt_energy) / kCapacity;
  const float level = static_cast<float>(level_wide);
  return level;
}

energyHarvestingState energyHarvestingReadState(void) {
  return energyHarvestingState{batt_energy, ph_index, ph_cnt};
}
