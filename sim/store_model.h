// A bench copy of the node's energy store model, step for step in the same
// float and double operations as the firmware's energy_harvesting module,
// with one addition the node does not have: a harvest scale.
//
// The firmware's store is private state that moves only by one call per
// pass. Tools that need to look ahead (the controller report: many runs of
// many days with other controllers, fixed duty cycles, a weaker or stronger
// harvest) or to show the harvested power of a pass (the energy plot) use
// this copy instead. At a scale of 1 it reaches the same levels as the
// firmware, bit for bit (tests/unit/test_store_model.cpp holds it to that).
#pragma once

#include <array>
#include <cstdint>

namespace velkor::world {

inline constexpr unsigned kProfileEntries = 144;
inline constexpr unsigned kPassesPerProfileEntry = 10;
inline constexpr unsigned kPassesPerDay = kProfileEntries * kPassesPerProfileEntry;

// Harvested power of the built-in day, one entry per ten passes, in the
// model's power units (one store unit is 1000 power-unit-seconds).
const std::array<uint16_t, kProfileEntries> &harvestProfile();

// The store's constants as the model uses them.
inline constexpr double kStoreHarvestFactor = 0.66;
inline constexpr double kStoreActivePower = 45.7;
inline constexpr double kStoreSleepPower = 0.0076;
inline constexpr double kStoreCapacity = 7948.8;
inline constexpr float kStoreCapacityStored = 7948.7998046875f;
inline constexpr float kStoreInitialEnergy = 7381.0283203125f;
inline constexpr float kTargetLevel = 0.65f;

// Power the model charges for a pass run at duty cycle dc (fraction 0..1),
// exactly as the firmware computes it.
float consumedPower(float dc);

// What one pass did to the store.
struct StoreStep {
  float harvested;   // P_harv after the harvest factor and the scale
  float consumed;    // P_cons
  float energy;      // the store after the pass
  float level;       // the level returned for the pass
  float clipped;     // store units cut off by the cap (0 when not full)
  bool full;         // the cap applied
  bool empty;        // the floor applied
};

class StoreModel {
 public:
  // scale multiplies the harvested power after the harvest factor; at 1.0
  // the model is the firmware's own.
  explicit StoreModel(double harvestScale = 1.0);

  // One pass at duty_cycle percent, as ENERGY_HARVESTING_getBatteryLevel.
  StoreStep step(uint8_t dutyCycle);
  // Harvested power that the next step will add (after factor and scale).
  [[nodiscard]] float nextHarvest() const;

  [[nodiscard]] float energy() const { return energy_; }
  [[nodiscard]] unsigned passes() const { return passes_; }
  [[nodiscard]] double harvestScale() const { return scale_; }

 private:
  double scale_;
  float energy_ = kStoreInitialEnergy;
  uint8_t index_ = 0;
  uint8_t count_ = 0;
  unsigned passes_ = 0;
};

// Harvested power (after the factor, at scale 1) of the profile entry that
// serves pass number `pass` (1 = the first pass after reset).
float harvestForPass(uint64_t pass);

}  // namespace velkor::world
