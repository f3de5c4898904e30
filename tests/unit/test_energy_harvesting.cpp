// Energy model: the store, the profile position and the level, to the bit.
//
// Where a step's intermediate value cannot be seen through the module's
// functions, the test recomputes it from the model's formula with the
// stated precision (one IEEE operation per statement) and checks it against
// the reference bit patterns of the model's design values.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "energy_harvesting.h"
#include "energy_harvesting_internal.h"

namespace {

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }
float fromBits(uint32_t pattern) { return std::bit_cast<float>(pattern); }

constexpr float kCapacityFloat = 7948.7998046875f;

// Power consumed at duty cycle dc (fraction), as the model defines it:
// dc * 45.7 + (1 - dc) * 0.0076 in double, the difference in float.
float consumedPower(float dc) {
  const float sleeping = 1.0f - dc;
  const double active = static_cast<double>(dc) * 45.7;
  const double asleep = static_cast<double>(sleeping) * 0.0076;
  return static_cast<float>(active + asleep);
}

// Harvested power of a profile entry: entry * 0.66 in double, as float.
float harvestedPower(uint16_t entry) {
  const double wide = static_cast<double>(static_cast<float>(entry)) * 0.66;
  return static_cast<float>(wide);
}

// Energy change of one cycle: ((P_harv - P_cons) * 60) / 1000 in float.
float cycleEnergy(uint16_t entry, float dc) {
  const float difference = harvestedPower(entry) - consumedPower(dc);
  const float times_seconds = difference * 60.0f;
  return times_seconds / 1000.0f;
}

// The store after one cycle, with the cap (compared in double) and floor.
float storeAfter(float energy, uint16_t entry, float dc) {
  float next = energy + cycleEnergy(entry, dc);
  if (static_cast<double>(next) > 7948.8) {
    next = kCapacityFloat;
  } else if (next < 0.0f) {
    next = 0.0f;
  }
  return next;
}

void callRepeatedly(unsigned count, uint8_t duty_cycle) {
  for (unsigned i = 0; i < count; ++i) {
    ENERGY_HARVESTING_getBatteryLevel(duty_cycle);
  }
}

TEST(EnergyHarvesting, ResetState) {
  const energyHarvestingState state = energyHarvestingReadState();
  EXPECT_EQ(bits(state.batt_energy), 0x45E6A83AU);
  EXPECT_EQ(state.ph_index, 0U);
  EXPECT_EQ(state.ph_cnt, 0U);
}

TEST(EnergyHarvesting, FirstCallAtTenPercentToTheBit) {
  // The intermediate values of the first cycle (entry 0 = 1, dc 0.1f).
  const float dc = static_cast<float>(10) / 100.0f;
  EXPECT_EQ(bits(dc), 0x3DCCCCCDU);
  EXPECT_EQ(bits(harvestedPower(1)), 0x3F28F5C3U);
  EXPECT_EQ(bits(consumedPower(dc)), 0x40927579U);
  EXPECT_EQ(bits(cycleEnergy(1, dc)), 0xBE70A690U);

  const float level = ENERGY_HARVESTING_getBatteryLevel(10);

  const energyHarvestingState state = energyHarvestingReadState();
  EXPECT_EQ(bits(state.batt_energy), 0x45E6A659U);
  EXPECT_EQ(state.batt_energy, 7380.79345703125f);
  EXPECT_EQ(bits(level), 0x3F6DB4EBU);
  EXPECT_EQ(state.ph_index, 0U);
  EXPECT_EQ(state.ph_cnt, 1U);
}

TEST(EnergyHarvesting, ProfilePositionAfterCalls) {
  struct Case {
    unsigned calls;
    uint8_t index;
    uint8_t count;
  };
  const Case cases[] = {
      {1, 0, 1},     {9, 0, 9},    {10, 1, 0},   {11, 1, 1},
      {20, 2, 0},    {1430, 143, 0}, {1439, 143, 9}, {1440, 0, 0},
      {1441, 0, 1},  {2880, 0, 0},
  };
  unsigned done = 0;
  for (const Case &c : cases) {
    callRepeatedly(c.calls - done, 10);
    done = c.calls;
    const energyHarvestingState state = energyHarvestingReadState();
    EXPECT_EQ(state.ph_index, c.index) << "after call " << c.calls;
    EXPECT_EQ(state.ph_cnt, c.count) << "after call " << c.calls;
  }
}

// Each call charges the entry it was made on: calls 1-10 entry 0 (1),
// call 11 entry 1 (0), call 1440 entry 143 (0), call 1441 entry 0 again.
// Duty cycle 0 makes entry 1 and entry 0 give different stores wherever
// the store is (floor, cap or in between).
TEST(EnergyHarvesting, EachCallUsesTheEntryOfItsPosition) {
  struct Step {
    unsigned call;
    uint16_t harvest;  // value of the entry the call must use
    uint8_t duty_cycle;
  };
  const Step steps[] = {{1, 1, 10}, {10, 1, 10}, {11, 0, 0}, {12, 0, 30},
                        {21, 2, 0}, {1440, 0, 0}, {1441, 1, 0}};
  unsigned done = 0;
  for (const Step &step : steps) {
    callRepeatedly(step.call - 1 - done, 10);
    const float before = energyHarvestingReadState().batt_energy;
    const float dc = static_cast<float>(step.duty_cycle) / 100.0f;
    const uint16_t other_entry = step.harvest == 0 ? 1 : 0;
    ASSERT_NE(bits(storeAfter(before, step.harvest, dc)), bits(storeAfter(before, other_entry, dc)))
        << "call " << step.call << " cannot tell its entry";
    ENERGY_HARVESTING_getBatteryLevel(step.duty_cycle);
    done = step.call;
    EXPECT_EQ(bits(energyHarvestingReadState().batt_energy), bits(storeAfter(before, step.harvest, dc)))
        << "call " << step.call;
  }
}

TEST(EnergyHarvesting, ZeroDutyCycleChargesOnlySleepPower) {
  EXPECT_EQ(bits(consumedPower(0.0f)), 0x3BF9096CU);
  const float loss = cycleEnergy(0, 0.0f);
  EXPECT_EQ(bits(loss), 0xB9EF1349U);

  callRepeatedly(10, 0);  // entry 0
  // Entry 1 is 0: only the sleep power is charged, on every call.
  for (int call = 11; call <= 20; ++call) {
    const float before = energyHarvestingReadState().batt_energy;
    ENERGY_HARVESTING_getBatteryLevel(0);
    EXPECT_EQ(bits(energyHarvestingReadState().batt_energy), bits(before + fromBits(0xB9EF1349U)))
        << "call " << call;
  }
}

TEST(EnergyHarvesting, FullDutyCycleOnAZeroEntry) {
  const float loss = cycleEnergy(0, static_cast<float>(99) / 100.0f);
  EXPECT_EQ(bits(loss), 0xC02DBBC1U);

  callRepeatedly(10, 10);
  const float before = energyHarvestingReadState().batt_energy;
  ENERGY_HARVESTING_getBatteryLevel(99);  // call 11, entry 1 = 0
  EXPECT_EQ(bits(energyHarvestingReadState().batt_energy), bits(before + fromBits(0xC02DBBC1U)));
}

TEST(EnergyHarvesting, AFullStoreLastsExactly2929CyclesAtFullDutyWithoutHarvest) {
  float store = kCapacityFloat;
  unsigned cycles = 0;
  while (store > 0.0f) {
    store = storeAfter(store, 0, static_cast<float>(99) / 100.0f);
    ++cycles;
    ASSERT_LT(cycles, 3000U);
  }
  EXPECT_EQ(cycles, 2929U);
  EXPECT_EQ(bits(store), 0U);
}

// With duty cycle 0 the day's harvest fills the store to the cap during the
// morning and keeps it there until the first zero entry (139, call 1391):
// every call on the cap adds a positive harvest and must be cut back to the
// capacity exactly.
TEST(EnergyHarvesting, CapHoldsTheStoreAtCapacityAndGivesLevelOne) {
  unsigned first_capped_call = 0;
  for (unsigned call = 1; call <= 1390; ++call) {
    const float level = ENERGY_HARVESTING_getBatteryLevel(0);
    const float store = energyHarvestingReadState().batt_energy;
    ASSERT_LE(static_cast<double>(store), 7948.8) << "call " << call;
    if (first_capped_call == 0 && bits(store) == 0x45F86666U) {
      first_capped_call = call;
    }
    if (first_capped_call != 0) {
      ASSERT_EQ(bits(store), 0x45F86666U) << "call " << call;
      ASSERT_EQ(bits(level), bits(1.0f)) << "call " << call;
    }
  }
  ASSERT_NE(first_capped_call, 0U);
  EXPECT_LT(first_capped_call, 840U);  // before the afternoon (entry 84)
  EXPECT_EQ(energyHarvestingReadState().batt_energy, 7948.7998046875f);

  // Entry 139 is 0: the full store loses exactly one cycle at 99 %.
  const float level = ENERGY_HARVESTING_getBatteryLevel(99);
  EXPECT_EQ(bits(energyHarvestingReadState().batt_energy),
            bits(kCapacityFloat + fromBits(0xC02DBBC1U)));
  EXPECT_LT(level, 1.0f);
}

bool isZeroEntry(uint8_t index) {
  // Entries of the night whose harvest is 0.
  const uint8_t zero_entries[] = {1,  3,  4,  5,  7,  8,  9,  10, 11, 12, 13,  15,  16,  17,
                                  19, 20, 21, 22, 23, 24, 26, 27, 29, 139, 140, 142, 143};
  for (const uint8_t zero : zero_entries) {
    if (zero == index) {
      return true;
    }
  }
  return false;
}

// At 99 % the node spends more than a day's harvest, so within a few days
// the store runs dry; from then on a call on a zero entry meets the floor.
TEST(EnergyHarvesting, FloorHoldsTheStoreAtExactlyZero) {
  unsigned call = 0;
  float level = 1.0f;
  while (bits(energyHarvestingReadState().batt_energy) != 0U) {
    level = ENERGY_HARVESTING_getBatteryLevel(99);
    ++call;
    ASSERT_GE(energyHarvestingReadState().batt_energy, 0.0f) << "call " << call;
    ASSERT_LT(call, 14400U) << "the store should be empty within ten days";
  }
  EXPECT_EQ(bits(level), 0U);  // +0.0f, not a negative zero
  EXPECT_EQ(level, 0.0f);

  // Wait for an empty store before a zero entry; the call on it goes below
  // zero by the full loss and must be raised to exactly 0.
  for (unsigned more = 0; more < 1440U; ++more) {
    const energyHarvestingState state = energyHarvestingReadState();
    if (bits(state.batt_energy) == 0U && isZeroEntry(state.ph_index)) {
      break;
    }
    ENERGY_HARVESTING_getBatteryLevel(99);
  }
  ASSERT_TRUE(isZeroEntry(energyHarvestingReadState().ph_index));
  ASSERT_EQ(bits(energyHarvestingReadState().batt_energy), 0U);
  const float floored = ENERGY_HARVESTING_getBatteryLevel(99);
  EXPECT_EQ(bits(floored), 0U);
  EXPECT_EQ(bits(energyHarvestingReadState().batt_energy), 0U);
}

TEST(EnergyHarvesting, LevelIsTheStoreOverCapacityInDouble) {
  for (int call = 0; call < 1440; ++call) {
    const float level = ENERGY_HARVESTING_getBatteryLevel(static_cast<uint8_t>(call % 100));
    const double quotient =
        static_cast<double>(energyHarvestingReadState().batt_energy) / 7948.8;
    ASSERT_EQ(bits(level), bits(static_cast<float>(quotient))) << "call " << call + 1;
    ASSERT_GE(level, 0.0f);
    ASSERT_LE(level, 1.0f);
  }
}

}  // namespace
