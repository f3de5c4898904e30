#include "store_model.h"

namespace velkor::world {

namespace {

// Same day as the firmware's profile (energy_harvesting.cpp); the unit test
// compares the levels of both over more than a day.
constexpr std::array<uint16_t, kProfileEntries> kProfile = {
    1,   0,   2,   0,   0,   0,   3,   0,   0,   0,   0,   0,    // 00:00
    0,   0,   1,   0,   0,   0,   3,   0,   0,   0,   0,   0,    // 02:00
    0,   3,   0,   0,   2,   0,   1,   1,   1,   2,   3,   3,    // 04:00
    5,   9,   80,  80,  90,  90,  90,  95,  95,  130, 130, 135,  // 06:00
    135, 140, 140, 90,  145, 145, 145, 150, 60,  150, 155, 155,  // 08:00
    110, 160, 165, 140, 150, 130, 150, 145, 150, 120, 160, 155,  // 10:00
    150, 155, 135, 145, 140, 100, 135, 135, 135, 135, 130, 130,  // 12:00
    10,  15,  10,  15,  30,  35,  5,   8,   10,  10,  12,  14,   // 14:00
    3,   3,   3,   4,   4,   4,   5,   5,   5,   5,   5,   5,    // 16:00
    5,   6,   6,   10,  10,  12,  12,  12,  12,  12,  5,   5,    // 18:00
    5,   5,   6,   6,   7,   7,   8,   8,   9,   9,   10,  10,   // 20:00
    2,   1,   9,   2,   8,   2,   2,   0,   0,   1,   0,   0,    // 22:00
};

constexpr unsigned sum(const std::array<uint16_t, kProfileEntries> &values) {
  unsigned total = 0;
  for (const uint16_t v : values) total += v;
  return total;
}
static_assert(sum(kProfile) == 6474U, "the day's profile sums to 6474");
static_assert(kProfile[62] == 165U);

float harvestOf(uint16_t entry, double scale) {
  const float raw = static_cast<float>(entry);
  const float harvested = static_cast<float>(static_cast<double>(raw) * kStoreHarvestFactor);
  // At scale 1 the product is exact, so the level sequence is the firmware's.
  return static_cast<float>(static_cast<double>(harvested) * scale);
}

}  // namespace

const std::array<uint16_t, kProfileEntries> &harvestProfile() { return kProfile; }

float consumedPower(float dc) {
  const float sleeping = 1.0f - dc;
  const double active = static_cast<double>(dc) * kStoreActivePower;
  const double asleep = static_cast<double>(sleeping) * kStoreSleepPower;
  return static_cast<float>(active + asleep);
}

StoreModel::StoreModel(double harvestScale) : scale_(harvestScale) {}

float StoreModel::nextHarvest() const { return harvestOf(kProfile[index_], scale_); }

StoreStep StoreModel::step(uint8_t dutyCycle) {
  StoreStep out{};
  const float dc = static_cast<float>(dutyCycle) / 100.0f;
  out.harvested = harvestOf(kProfile[index_], scale_);
  count_ = static_cast<uint8_t>(count_ + 1U);
  if (count_ > kPassesPerProfileEntry - 1U) {
    count_ = 0;
    index_ = static_cast<uint8_t>(index_ + 1U);
    if (index_ > kProfileEntries - 1U) index_ = 0;
  }
  out.consumed = consumedPower(dc);
  const float net = out.harvested - out.consumed;
  const float netSeconds = net * 60.0f;
  const float change = netSeconds / 1000.0f;
  float next = energy_ + change;
  if (static_cast<double>(next) > kStoreCapacity) {
    out.clipped = next - kStoreCapacityStored;
    out.full = true;
    next = kStoreCapacityStored;
  } else if (next < 0.0f) {
    out.empty = true;
    next = 0.0f;
  }
  energy_ = next;
  out.energy = next;
  out.level = static_cast<float>(static_cast<double>(next) / kStoreCapacity);
  ++passes_;
  return out;
}

float harvestForPass(uint64_t pass) {
  if (pass == 0) return 0.0f;
  const uint64_t entry = ((pass - 1) / kPassesPerProfileEntry) % kProfileEntries;
  return harvestOf(kProfile[entry], 1.0);
}

}  // namespace velkor::world
