// Run summary: the figures gathered pass by pass, the console lines that
// count, the table, and a progress bar that stays silent when disabled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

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
  Nanos at = kLongestJoinWait;
  for (const Pass &p : passes) {
    c.onPassBegin(at);
    at += kMinute;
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
  EXPECT_EQ(c.stats().crcErrorLines, 2U);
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
                            "frames heard by the node", "damaged (bad CRC)",
                            "frames lost to collisions", "frames lost on the link",
                            "CRC-error lines printed", "battery", "duty cycle", "core EM0 / EM1 / EM2",
                            "radio RX / TX", "radio ready / sleep / off", "halts"}) {
    EXPECT_NE(without.find(label), std::string::npos) << label;
  }
  EXPECT_NE(without.find("1d 00:00:00 simulated"), std::string::npos) << without;
  EXPECT_NE(without.find("1439"), std::string::npos);
  EXPECT_NE(without.find("86000.000 s (99.537 %)"), std::string::npos) << without;
  EXPECT_EQ(without.find("host time"), std::string::npos);
  EXPECT_EQ(without.find("first halt"), std::string::npos);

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

struct PassGapCase {
  const char *name;
  std::vector<Nanos> passes;
  Nanos end;
  Nanos longest;
  Nanos from;
  uint64_t stretches;  // longer than two minutes
};

void PrintTo(const PassGapCase &c, std::ostream *os) { *os << c.name; }

class RunSummaryPassGaps : public ::testing::TestWithParam<PassGapCase> {};

TEST_P(RunSummaryPassGaps, FindsTheLongestStretchWithoutAPass) {
  const PassGapCase &c = GetParam();
  RunStatsCollector collector;
  for (Nanos at : c.passes) collector.onPassBegin(at);
  collector.onEnd(c.end);
  const RunStats &s = collector.stats();
  EXPECT_EQ(s.longestWithoutPass, c.longest);
  EXPECT_EQ(s.longestWithoutPassFrom, c.from);
  EXPECT_EQ(s.stretchesWithoutPass, c.stretches);

  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  printPassGapWarning(s, file);
  const std::string warning = readAll(file);
  std::fclose(file);
  EXPECT_EQ(warning.empty(), c.stretches == 0) << warning;
}

// The table and the pass-gap warning are headed by the program that ran
// (velkor-chip prints the same summary as velkor-sim).
TEST(RunSummary, TableAndWarningNameTheProgramThatRan) {
  RunStatsCollector collector;
  collector.onPassBegin(kMinute);
  collector.onEnd(kHour);
  RunStats s = collector.stats();
  s.scenario = "default";
  s.ending = "reached the end";
  s.simulated = kHour;
  for (const char *program : {"velkor-sim", "velkor-chip"}) {
    s.program = program;
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    printRunSummary(s, file);
    printPassGapWarning(s, file);
    const std::string text = readAll(file);
    std::fclose(file);
    EXPECT_EQ(text.rfind(std::string(program) + ": default, 0d 01:00:00 simulated, reached the end\n", 0), 0U)
        << text;
    EXPECT_NE(text.find(std::string("\n") + program + ": the node did not pass for 0d 00:59:00"),
              std::string::npos)
        << text;
  }
}

constexpr Nanos kFirst = 31 * kMinute;

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSummaryPassGaps,
    ::testing::Values(
        PassGapCase{"EveryMinute", {kFirst, kFirst + kMinute, kFirst + 2 * kMinute},
                    kFirst + 2 * kMinute + 30 * kSecond, kMinute, kFirst, 0},
        // Two minutes exactly is still a pass missed at most: not reported.
        PassGapCase{"TwoMinutesApart", {kFirst, kFirst + 2 * kMinute}, kFirst + 2 * kMinute,
                    2 * kMinute, kFirst, 0},
        PassGapCase{"StuckFor300000Seconds",
                    {kFirst, kFirst + kMinute, kFirst + kMinute + 300000 * kSecond},
                    kFirst + kMinute + 300000 * kSecond + kMinute, 300000 * kSecond,
                    kFirst + kMinute, 1},
        PassGapCase{"NoPassAfterTheLast", {kFirst, kFirst + kMinute}, kFirst + 10 * kMinute,
                    9 * kMinute, kFirst + kMinute, 1},
        // Before the first pass only what lies beyond the longest join wait
        // counts.
        PassGapCase{"FirstPassAfterTheJoinWait", {kLongestJoinWait + 30 * kSecond},
                    kLongestJoinWait + 60 * kSecond, 30 * kSecond, kLongestJoinWait, 0},
        PassGapCase{"NoPassAtAll", {}, kDay, kDay - kLongestJoinWait, kLongestJoinWait, 1},
        PassGapCase{"NoPassInAShortRun", {}, 10 * kMinute, 0, 0, 0}),
    [](const ::testing::TestParamInfo<PassGapCase> &p) { return std::string(p.param.name); });

TEST(RunSummary, TheWarningNamesTheStretchAndTheTableTheGuards) {
  RunStatsCollector collector;
  collector.onPassBegin(kFirst);
  collector.onPassBegin(kFirst + 3 * kMinute);
  collector.onPassBegin(kFirst + 3 * kMinute + 83 * kHour);
  collector.onEnd(kFirst + 3 * kMinute + 83 * kHour + kMinute);
  collector.onI2cGivenUp(0);
  collector.onI2cGivenUp(1);
  collector.onI2cGivenUp(1);
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  printPassGapWarning(collector.stats(), file);
  printRunSummary(collector.stats(), file);
  const std::string text = readAll(file);
  std::fclose(file);
  EXPECT_EQ(text.rfind("velkor-sim: the node did not pass for 3d 11:00:00 from 0d 00:34:00 "
                       "(2 stretches without a pass longer than 2 minutes)\n",
                       0),
            0U)
      << text;
  EXPECT_NE(text.find("I2C transfers given up               1 by the wake-up guard / 2 by the "
                      "time guard\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("longest time without a pass 3d 11:00:00\n"), std::string::npos) << text;
}

TEST(RunSummary, CsvHasOneHeaderAndOneRowThatReadBackExactly) {
  RunStats s;
  s.scenario = "my, \"odd\" day";
  s.ending = "reached the end";
  s.simulated = 3'600'000'000'000;
  s.hostSeconds = 1.25;  // never in the file
  s.passes = 60;
  s.dataFramesSent = 57;
  s.levels = 60;
  s.batteryMin = static_cast<double>(0.1f);
  s.batteryMean = 2.0 / 3.0;
  s.batteryMax = 0.5;
  s.batteryFinal = 0.25;
  s.dutyCycles = 59;
  s.dutyMin = 4;
  s.dutyMean = 47.5;
  s.dutyMax = 99;
  s.em2 = 3'500'000'000'000;
  s.chargeMicroCoulombs = 1e6 / 3.0;
  s.i2cGivenUpByWakeUps = 1;
  s.i2cGivenUpByTime = 10;
  s.longestWithoutPass = 61'000'000'000;
  s.stretchesWithoutPass = 2;
  s.controller = "duty_cycling";
  s.framesHeard = 7;
  s.collisions = 3;
  s.halts = 1;
  s.haltAt = 5'000'000'000;
  s.haltMessage = "Failed, \"badly\"";
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  writeRunSummaryCsv(s, file);
  const std::string text = readAll(file);
  std::fclose(file);

  const size_t eol = text.find('\n');
  ASSERT_NE(eol, std::string::npos);
  const std::string header = text.substr(0, eol);
  const std::string row = text.substr(eol + 1);
  EXPECT_EQ(header,
            "scenario,ending,simulated_ns,passes,passes_sent,passes_aggregated,"
            "passes_without_energy,sync_sent,data_sent,frames_logged,crc_error_lines,halts,"
            "battery_passes,battery_min,battery_mean,battery_max,battery_final,duty_passes,"
            "duty_min,duty_mean,duty_max,em0_ns,em1_ns,em2_ns,radio_rx_ns,radio_tx_ns,"
            "radio_ready_ns,radio_sleep_ns,radio_off_ns,charge_uc,energy_uj,model_uj,"
            "i2c_given_up_wake_ups,i2c_given_up_time,longest_without_pass_ns,"
            "controller,frames_heard,frames_damaged,collisions,frames_lost,halt_ns,"
            "stretches_without_pass,halt_message");
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row.back(), '\n');
  EXPECT_EQ(std::count(row.begin(), row.end(), '\n'), 1);
  // The name and the halt's message with commas and quotes are quoted; the
  // rest splits on commas.
  const std::string quoted = "\"my, \"\"odd\"\" day\",";
  ASSERT_EQ(row.rfind(quoted, 0), 0U) << row;
  const std::string message = ",\"Failed, \"\"badly\"\"\"\n";
  ASSERT_GT(row.size(), quoted.size() + message.size());
  ASSERT_EQ(row.substr(row.size() - message.size()), message) << row;
  std::vector<std::string> cells{"scenario"};
  std::string cell;
  for (const char c : row.substr(quoted.size(), row.size() - quoted.size() - message.size() + 1)) {
    if (c == ',' || c == '\n') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += c;
    }
  }
  cells.emplace_back("halt_message");  // the quoted field checked above
  const auto commas = std::count(header.begin(), header.end(), ',');
  ASSERT_EQ(static_cast<long>(cells.size()), commas + 1) << row;
  EXPECT_EQ(cells[1], "reached the end");
  EXPECT_EQ(cells[2], "3600000000000");
  EXPECT_EQ(cells[3], "60");
  EXPECT_EQ(cells[8], "57");
  // Levels read back to the very doubles.
  EXPECT_EQ(std::stod(cells[13]), static_cast<double>(0.1f));
  EXPECT_EQ(std::stod(cells[14]), 2.0 / 3.0);
  EXPECT_EQ(cells[15], "0.5");
  EXPECT_EQ(cells[18], "4");
  EXPECT_EQ(cells[19], "47.5");
  EXPECT_EQ(cells[20], "99");
  EXPECT_EQ(cells[23], "3500000000000");
  EXPECT_EQ(std::stod(cells[29]), 1e6 / 3.0);
  EXPECT_EQ(cells[32], "1");
  EXPECT_EQ(cells[33], "10");
  EXPECT_EQ(cells[34], "61000000000");
  EXPECT_EQ(cells[35], "duty_cycling");
  EXPECT_EQ(cells[36], "7");
  EXPECT_EQ(cells[38], "3");
  EXPECT_EQ(cells[40], "5000000000");
  EXPECT_EQ(cells[41], "2");
  EXPECT_EQ(row.find("1.25"), std::string::npos) << "host time in the file";
}

TEST(RunSummary, CsvLeavesLevelsAndDutyCyclesEmptyWithoutPasses) {
  RunStats s;
  s.scenario = "no-sensor";
  s.ending = "halted";
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  writeRunSummaryCsv(s, file);
  const std::string text = readAll(file);
  std::fclose(file);
  // battery_passes 0, four empty levels, duty_passes 0, three empty duty cycles.
  EXPECT_NE(text.find("\nno-sensor,halted,0,0,0,0,0,0,0,0,0,0,0,,,,,0,,,,0,0,0,"),
            std::string::npos)
      << text;
}

TEST(RunSummary, ProgressBarDrawsOnlyWhenEnabled) {
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressBar off(file, false, 1000);
  off.update(500);
  off.finish(500);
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

namespace {

std::string summaryOf(const RunStats &s) {
  std::FILE *file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  printRunSummary(s, file);
  std::string text = readAll(file);
  std::fclose(file);
  return text;
}

// Each counter on its own line, under its own name: a damaged frame, a
// CRC-error line of the firmware and a collision are different things.
TEST(RunSummary, CountersEachOnTheirOwnLine) {
  RunStats s;
  s.scenario = "t";
  s.ending = "reached the end";
  s.simulated = 600'000'000'000;
  s.framesHeard = 41;
  s.framesDamaged = 3;
  s.collisions = 5;
  s.framesLost = 7;
  s.crcErrorLines = 11;
  s.framesLogged = 13;
  const std::string text = summaryOf(s);
  const std::pair<const char *, const char *> rows[] = {
      {"  frames heard by the node    ", "41"},   {"    damaged (bad CRC)         ", "3"},
      {"  frames lost to collisions   ", "5"},    {"  frames lost on the link     ", "7"},
      {"  CRC-error lines printed     ", "11"},   {"  frames received and logged  ", "13"}};
  for (const auto &[label, value] : rows) {
    const std::size_t at = text.find(label);
    ASSERT_NE(at, std::string::npos) << label << "\n" << text;
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    EXPECT_EQ(line.substr(line.find_last_of(' ') + 1), value) << line;
  }
}

TEST(RunSummary, NamesTheControllerAndTheHaltsTimeAndMessage) {
  RunStats s;
  s.scenario = "no-sensor";
  s.controller = "lin_quad_tracking";
  s.ending = "the node halted";
  s.simulated = 600'000'000'000;
  s.halts = 1;
  s.haltAt = 1'234'567'890;
  s.haltMessage = "Failed to detect sensor!!";
  const std::string text = summaryOf(s);
  EXPECT_NE(text.find("  controller                  lin_quad_tracking\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("first halt at             0d 00:00:01.234: Failed to detect sensor!!"),
            std::string::npos)
      << text;
}

TEST(RunSummary, EnergyInMillijoulesOrJoules) {
  const std::pair<double, const char *> cases[] = {
      {0.0, "0.000 mJ"},          {512'300.0, "512.300 mJ"}, {9'999'000.0, "9999.000 mJ"},
      {10'000'000.0, "10.000 J"}, {33'898'400.0, "33.898 J"}, {1.2345e12, "1234500.000 J"}};
  for (const auto &[microJoules, expected] : cases) {
    EXPECT_EQ(formatEnergy(microJoules), expected) << microJoules;
  }
}

// The longest runs: now x 1000 no longer fits 64 bits from day 106 on.
TEST(RunSummary, ProgressIsRightForTheLongestRuns) {
  constexpr int64_t kDayNs = 86'400'000'000'000;
  const struct {
    int64_t now, total;
    int permille;
  } cases[] = {
      {0, 365 * kDayNs, 0},
      {106 * kDayNs, 365 * kDayNs, 290},
      {182 * kDayNs + kDayNs / 2, 365 * kDayNs, 500},
      {365 * kDayNs - 1, 365 * kDayNs, 999},
      {365 * kDayNs, 365 * kDayNs, 1000},
      {366 * kDayNs, 365 * kDayNs, 1000},
      {50 * 366 * kDayNs, 100 * 366 * kDayNs, 500},
      {INT64_MAX - 1, INT64_MAX, 999},
      {-5, 100, 0},
      {5, 0, 1000},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ProgressBar::permille(c.now, c.total), c.permille) << c.now << " of " << c.total;
  }
}

double twoSecondsIn() { return 2.0; }

TEST(RunSummary, ProgressShowsRateAndTimeLeftAndEndsAtHundredPercent) {
  constexpr int64_t kDayNs = 86'400'000'000'000;
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ProgressBar bar(file, true, 10 * kDayNs);
  bar.setHostClock(twoSecondsIn);
  bar.update(4 * kDayNs);  // 4 days in 2 s: 2 d/s, 6 days left: 3 s
  const std::string midway = readAll(file);
  EXPECT_NE(midway.find(" 40%"), std::string::npos) << midway;
  EXPECT_NE(midway.find("2.0 d/s  ETA 3s"), std::string::npos) << midway;
  bar.finish(10 * kDayNs);
  const std::string done = readAll(file);
  const std::string last = done.substr(done.rfind('\r'));
  EXPECT_NE(last.find("[##############################] 100%"), std::string::npos) << last;
  EXPECT_EQ(last.find("ETA"), std::string::npos) << last;
  EXPECT_EQ(done.back(), '\n');
  std::fclose(file);
}

}  // namespace
