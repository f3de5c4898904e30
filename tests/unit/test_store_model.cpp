// The bench copy of the energy store against the firmware's own model, and
// the controller report's arithmetic.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "controller_report.h"
#include "duty_cycling.h"
#include "energy_harvesting.h"
#include "store_model.h"

namespace {

using namespace velkor::world;

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// A duty-cycle sequence that visits the model's corners: the first pass at
// 10, passes without energy (0), the floor (4), the top (99) and values in
// between, changing every few passes.
uint8_t dutyCycleOf(unsigned pass) {
  static constexpr uint8_t kCycle[] = {10, 0, 4, 99, 32, 57, 99, 99, 0, 6, 65, 40, 99, 13};
  return kCycle[(pass / 7U) % (sizeof kCycle)];
}

TEST(StoreModel, FollowsTheFirmwareBitForBitOverTwoDays) {
  StoreModel copy;
  for (unsigned pass = 0; pass < 2 * kPassesPerDay + 25; ++pass) {
    const uint8_t dc = dutyCycleOf(pass);
    const float firmware = ENERGY_HARVESTING_getBatteryLevel(dc);
    const StoreStep step = copy.step(dc);
    ASSERT_EQ(bits(firmware), bits(step.level)) << "pass " << pass + 1 << " at " << int(dc) << " %";
  }
}

TEST(StoreModel, FirstPassMatchesTheDesignValues) {
  StoreModel store;
  const StoreStep step = store.step(10);
  EXPECT_EQ(bits(step.harvested), 0x3F28F5C3U);
  EXPECT_EQ(bits(step.consumed), 0x40927579U);
  EXPECT_EQ(bits(step.energy), 0x45E6A659U);
  EXPECT_EQ(bits(step.level), 0x3F6DB4EBU);
  EXPECT_FALSE(step.full);
  EXPECT_FALSE(step.empty);
}

TEST(StoreModel, HarvestOfAPassFollowsTheProfileEntryInUse) {
  struct Case {
    uint64_t pass;
    uint16_t entry;
  };
  const Case cases[] = {{1, 1}, {10, 1}, {11, 0}, {21, 2}, {621, 165}, {1440, 0}, {1441, 1},
                        {1440 * 3 + 621, 165}};
  for (const Case &c : cases) {
    const float expected =
        static_cast<float>(static_cast<double>(static_cast<float>(c.entry)) * 0.66);
    EXPECT_EQ(bits(harvestForPass(c.pass)), bits(expected)) << "pass " << c.pass;
  }
  EXPECT_EQ(harvestForPass(0), 0.0f);
}

TEST(StoreModel, NextHarvestIsWhatTheNextStepAdds) {
  StoreModel store(1.5);
  for (unsigned pass = 0; pass < 700; ++pass) {
    const float announced = store.nextHarvest();
    ASSERT_EQ(bits(store.step(20).harvested), bits(announced)) << pass;
  }
}

TEST(StoreModel, HarvestScaleMultipliesTheHarvestedPower) {
  StoreModel half(0.5), full(1.0), more(1.5);
  for (unsigned pass = 0; pass < kPassesPerDay; ++pass) {
    const StoreStep a = half.step(0), b = full.step(0), c = more.step(0);
    ASSERT_EQ(bits(a.harvested), bits(static_cast<float>(static_cast<double>(b.harvested) * 0.5)));
    ASSERT_EQ(bits(c.harvested), bits(static_cast<float>(static_cast<double>(b.harvested) * 1.5)));
  }
}

TEST(StoreModel, CapAndFloorAreReportedWithTheClippedEnergy) {
  StoreModel store;
  bool sawFull = false;
  for (unsigned pass = 0; pass < kPassesPerDay; ++pass) {
    const float before = store.energy();
    const StoreStep step = store.step(0);
    if (step.full) {
      sawFull = true;
      EXPECT_EQ(step.energy, kStoreCapacityStored);
      EXPECT_EQ(bits(step.level), bits(1.0f));
      // What was cut off is what the pass would have added beyond the cap.
      const float wanted = before + ((step.harvested - step.consumed) * 60.0f) / 1000.0f;
      EXPECT_EQ(bits(step.clipped), bits(wanted - kStoreCapacityStored));
      EXPECT_GT(step.clipped, 0.0f);
    } else {
      EXPECT_EQ(step.clipped, 0.0f);
    }
  }
  EXPECT_TRUE(sawFull);

  StoreModel drained(0.0001);
  bool sawEmpty = false;
  for (unsigned pass = 0; pass < 4000 && !sawEmpty; ++pass) {
    const StoreStep step = drained.step(99);
    if (step.empty) {
      sawEmpty = true;
      EXPECT_EQ(step.energy, 0.0f);
      EXPECT_EQ(step.level, 0.0f);
    }
  }
  EXPECT_TRUE(sawEmpty);
}

// ----------------------------------------------------------- report ----

TEST(ControllerReport, FirmwareControllerRunReproducesTheNodesLevels) {
  // The report's run of duty_cycling, replayed through the firmware's own
  // energy model with the same duty cycles, gives the same levels.
  const PolicyRun run = runController("duty_cycling", DUTY_CYCLING_GetDC, 3 * kPassesPerDay, 1.0);
  ASSERT_EQ(run.passes.size(), 3 * kPassesPerDay);
  EXPECT_EQ(run.passes[0].dc, 32);  // the first pass of the node
  uint8_t previous = 10;
  for (size_t i = 0; i < run.passes.size(); ++i) {
    ASSERT_EQ(bits(ENERGY_HARVESTING_getBatteryLevel(previous)), bits(run.passes[i].level)) << i;
    ASSERT_GE(run.passes[i].dc, 4);
    ASSERT_LE(run.passes[i].dc, 99);
    previous = run.passes[i].dc;
  }
}

TEST(ControllerReport, PassWithoutEnergyRunsNothingAndChargesZeroNext) {
  // A tiny harvest at 99 % drains the store; the empty passes run at 0.
  const PolicyRun run = runFixed(99, 3 * kPassesPerDay, 0.01);
  StoreModel store(0.01);
  uint8_t previous = 10;
  unsigned empty = 0;
  for (const PolicyPass &p : run.passes) {
    const StoreStep step = store.step(previous);
    ASSERT_EQ(bits(p.level), bits(step.level));
    ASSERT_EQ(p.dc, step.level > 0.0f ? 99 : 0);
    empty += p.dc == 0 ? 1U : 0U;
    previous = p.dc;
  }
  EXPECT_GT(empty, 0U);
  EXPECT_EQ(measure(run).passesWithoutEnergy, empty);
}

TEST(ControllerReport, MetricsOfAKnownRun) {
  PolicyRun run{"hand", {}};
  // Levels 0.65, 0.70, 0.50, 1.0 (full, 2 units clipped); duty cycles 30, 4, 0, 50.
  run.passes = {{0.65f, 30, false, 0.0f, 1.0f},
                {0.70f, 4, false, 0.0f, 1.0f},
                {0.50f, 0, false, 0.0f, 1.0f},
                {1.00f, 50, true, 2.0f, 1.0f}};
  const PolicyMetrics m = measure(run);
  const double d[] = {0.65f - 0.65, 0.70f - 0.65, 0.50f - 0.65, 1.0 - 0.65};
  EXPECT_NEAR(m.rmsDeviation, std::sqrt((d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]) / 4),
              1e-12);
  EXPECT_NEAR(m.meanAbsDeviation, (std::fabs(d[0]) + d[1] + std::fabs(d[2]) + d[3]) / 4, 1e-12);
  EXPECT_DOUBLE_EQ(m.shareNearTarget, 0.5);  // 0.65 and 0.70 (|0.05| with float rounding)
  EXPECT_EQ(m.passesAtFloor, 1U);
  EXPECT_EQ(m.passesWithoutEnergy, 1U);
  EXPECT_EQ(m.minutesFull, 1U);
  EXPECT_DOUBLE_EQ(m.wastedUnits, 2.0);
  EXPECT_DOUBLE_EQ(m.meanDutyCycle, 21.0);
  EXPECT_NEAR(m.dutyCycleStdDev, std::sqrt((81.0 + 289.0 + 441.0 + 841.0) / 4), 1e-12);
  EXPECT_NEAR(m.minLevel, 0.5, 1e-7);
  EXPECT_DOUBLE_EQ(m.maxLevel, 1.0);
}

TEST(ControllerReport, MetricsFromAPassOnLeaveTheEarlierPassesOut) {
  // The hand run above: the first two passes (levels 0.65, 0.70; duty cycles
  // 30, 4) left out leave 0.50 at 0 % and the full 1.0 at 50 %.
  PolicyRun run{"hand", {}};
  run.passes = {{0.65f, 30, false, 0.0f, 1.0f},
                {0.70f, 4, false, 0.0f, 1.0f},
                {0.50f, 0, false, 0.0f, 1.0f},
                {1.00f, 50, true, 2.0f, 1.0f}};
  const PolicyMetrics m = measure(run, 2);
  EXPECT_EQ(m.passes, 2U);
  EXPECT_EQ(m.passesAtFloor, 0U);
  EXPECT_EQ(m.passesWithoutEnergy, 1U);
  EXPECT_EQ(m.minutesFull, 1U);
  EXPECT_DOUBLE_EQ(m.meanDutyCycle, 25.0);
  EXPECT_DOUBLE_EQ(m.dutyCycleStdDev, 25.0);
  EXPECT_DOUBLE_EQ(m.shareNearTarget, 0.0);
  EXPECT_NEAR(m.minLevel, 0.5, 1e-7);
  EXPECT_DOUBLE_EQ(m.maxLevel, 1.0);
  const double d[] = {0.50f - 0.65, 1.0 - 0.65};
  EXPECT_NEAR(m.rmsDeviation, std::sqrt((d[0] * d[0] + d[1] * d[1]) / 2), 1e-12);

  // Leaving out every pass, or more, leaves no figures.
  for (const std::size_t first : {std::size_t{4}, std::size_t{5}}) {
    const PolicyMetrics none = measure(run, first);
    EXPECT_EQ(none.passes, 0U) << first;
    EXPECT_EQ(none.minutesFull, 0U) << first;
  }
}

TEST(ControllerReport, BreakEvenFixedDutyCycleIsTheLargestThatKeepsTheDay) {
  auto keepsDay = [](uint8_t dc, double scale) {
    StoreModel store(scale);
    const float start = store.energy();
    uint8_t previous = 10;
    for (unsigned i = 0; i < kPassesPerDay; ++i) {
      if (store.step(previous).level <= 0.0f) return false;
      previous = dc;
    }
    return store.energy() >= start;
  };
  uint8_t last = 0;
  for (const double scale : {0.5, 1.0, 1.5}) {
    const uint8_t best = breakEvenFixedDutyCycle(scale);
    ASSERT_GE(best, 4);
    EXPECT_TRUE(keepsDay(best, scale)) << scale;
    if (best < 99) {
      EXPECT_FALSE(keepsDay(static_cast<uint8_t>(best + 1), scale)) << scale;
    }
    EXPECT_LT(best, neutralDutyCycleBound(scale)) << "the cap wastes some of the harvest";
    EXPECT_GT(best, last) << "more harvest allows more";
    last = best;
  }
  EXPECT_EQ(breakEvenFixedDutyCycle(0.001), 0);
}

TEST(ControllerReport, NeutralBoundBalancesTheMeanHarvest) {
  for (const double scale : {0.5, 1.0, 1.5}) {
    const double dc = neutralDutyCycleBound(scale) / 100.0;
    const double consumed = dc * 45.7 + (1.0 - dc) * 0.0076;
    const double harvested = 6474.0 * 0.66 * scale / 144.0;
    EXPECT_NEAR(consumed, harvested, 1e-9) << scale;
  }
}

TEST(ControllerReport, SeriesSurvivesTheTripThroughAPipe) {
  const PolicyRun run = runFixed(37, 500, 1.25);
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  writeSeries(run, file);
  std::rewind(file);
  PolicyRun back;
  std::string error;
  ASSERT_TRUE(readSeries(file, back, error)) << error;
  std::fclose(file);
  EXPECT_EQ(back.name, run.name);
  ASSERT_EQ(back.passes.size(), run.passes.size());
  for (size_t i = 0; i < run.passes.size(); ++i) {
    EXPECT_EQ(bits(back.passes[i].level), bits(run.passes[i].level));
    EXPECT_EQ(back.passes[i].dc, run.passes[i].dc);
    EXPECT_EQ(back.passes[i].full, run.passes[i].full);
    EXPECT_EQ(bits(back.passes[i].clipped), bits(run.passes[i].clipped));
    EXPECT_EQ(bits(back.passes[i].harvested), bits(run.passes[i].harvested));
  }
}

TEST(ControllerReport, MalformedSeriesIsRefused) {
  const char *cases[] = {
      "",                                        // nothing
      "3f6db4eb 46 0 00000000 3f28f5c3\n",       // no header
      "run x\n3f6db4eb 46 0 00000000 3f28f5c3\n",  // no end
      "run x\n3f6db4eb 46 0 00000000 3f28f5c3\nend 2\n",  // count differs
      "run x\n3f6db4eb 146 0 00000000 3f28f5c3\nend 1\n",  // duty cycle out of range
      "run x\n3f6db4eb 46 garbage\nend 1\n",
  };
  for (const char *text : cases) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    std::rewind(file);
    PolicyRun run;
    std::string error;
    EXPECT_FALSE(readSeries(file, run, error)) << text;
    EXPECT_FALSE(error.empty());
    std::fclose(file);
  }
}

}  // namespace
