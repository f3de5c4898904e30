// Run summary: the figures gathered pass by pass, the console lines that
// count, the table, and a progress bar that stays silent when disabled.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "run_summary.h"

namespace {

using namespace velkor::world;

std::string readAll(std::FILE *file) {
  std::rewind(file);
  std::string text;
  char buffer[512];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  return text;
}

TEST(RunSummary, CollectsThePassesFigures) {
  RunStatsCollector c;
  struct Pass {
    float battery;
    uint8_t dc;
    bool sent;
    bool aggregated;
  };
  const Pass passes[] = {{0.90f, 32, true, false}, {0.70f, 4, false, true},
                         {0.0f, 0, false, false},  {0.80f, 50, true, false}};
  for (const Pass &p : passes) {
    c.onPassBegin();
    c.onPassLevel(p.battery, p.dc);
    c.onPassOutcome(p.sent, p.aggregated);
  }
  const RunStats &s = c.stats();
  EXPECT_EQ(s.passes, 4U);
  EXPECT_EQ(s.passesSent, 2U);
  EXPECT_EQ(s.passesAggregated, 1U);
  EXPECT_EQ(s.passesWithoutEnergy, 1U);
  EXPECT_DOUBLE_EQ(s.batteryMin, 0.0);
  EXPECT_DOUBLE_EQ(s.batteryMax, static_cast<double>(0.90f));
  EXPECT_DOUBLE_EQ(s.batteryFinal, static_cast<double>(0.80f));
  EXPECT_NEAR(s.batteryMean, (0.90 + 0.70 + 0.0 + 0.80) / 4, 1e-7);
  // Duty cycles over the passes with energy only.
  EXPECT_EQ(s.dutyCycles, 3U);
  EXPECT_EQ(s.dutyMin, 4U);
  EXPECT_EQ(s.dutyMax, 50U);
  EXPECT_DOUBLE_EQ(s.dutyMean, (32.0 + 4.0 + 50.0) / 3);
}

TEST(RunSummary, CountsTheConsoleLinesOfReceptionsAndCrcErrors) {
  RunStatsCollector c;
  const char *lines[] = {"00:02:01 - init clk RX",
                         "00:05:13 - DATA RX from: 03 -> (62000, 16500)",
                         "00:05:14 - DATA TX to: 02",
                         "00:30:02 - SYNC TX to: 02",
                         "Pkt rxd - CRC Error",
                         "NO ENERGY FOR TX - DATA AGGREGATED",
                         "Pkt rxd - CRC Error"};
  for (const char *line : lines) c.onConsoleLine(line);
  c.onNodeFrame(0);
  c.onNodeFrame(1);
  c.onNodeFrame(0);
  c.onNodeFrame(9);  // not a kind of the node
  EXPECT_EQ(c.stats().framesLogged, 2U);
  EXPECT_EQ(c.stats().crcErrors, 2U);
  EXPECT_EQ(c.stats().dataFramesSent, 2U);
  EXPECT_EQ(c.stats().syncFramesSent, 1U);
}

TEST(RunSummary, TableShowsEveryFigureAndTheHostTimeOnlyWhenMeasured) {
  RunStats s;
  s.scenario = "default";
  s.ending = "reached the end";
  s.simulated = 86'400'000'000'000;
  s.passes = 1439;
  s.em2 = 86'000'000'000'000;
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  printRunSummary(s, file);
  const std::string without = readAll(file);
  std::fclose(file);
  for (const char *label : {"passes", "with data sent", "with data aggregated", "without energy",
                            "frames sent: SYNC / DATA", "frames received and logged",
                            "CRC errors", "battery", "duty cycle", "core EM0 / EM1 / EM2",
                            "radio RX / TX", "radio ready / sleep / off", "halts"}) {
    EXPECT_NE(without.find(label), std::string::npos) << label;
  }
  EXPECT_NE(without.find("1d 00:00:00 simulated"), std::string::npos) << without;
  EXPECT_NE(without.find("1439"), std::string::npos);
  EXPECT_NE(without.find("86000.000 s (99.537 %)"), std::string::npos) << without;
  EXPECT_EQ(without.find("host time"), std::string::npos);

  s.hostSeconds = 2.0;
  file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  printRunSummary(s, file);
  const std::string with = readAll(file);
  std::fclose(file);
  EXPECT_NE(with.find("host time                         2.00 s (43200x real time)"),
            std::string::npos)
      << with;
}

TEST(RunSummary, ProgressBarDrawsOnlyWhenEnabled) {
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressBar off(file, false, 1000);
  off.update(500);
  off.finish();
  EXPECT_EQ(readAll(file), "");
  std::fclose(file);

  file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressBar on(file, true, 100'000'000'000);
  on.update(50'000'000'000);
  on.update(50'000'000'001);  // same permille: not redrawn
  const std::string drawn = readAll(file);
  EXPECT_EQ(drawn.find('\r'), 0U);
  EXPECT_NE(drawn.find("[###############...............]  50%"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find('\r', 1), std::string::npos);
  std::fclose(file);
}

}  // namespace
