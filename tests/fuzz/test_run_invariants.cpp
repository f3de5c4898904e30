// The checks every soak and whole-firmware fuzz run goes through: a run
// that shows what it must passes them, and each kind of fault in a run's
// files is caught as its own kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "run_invariants.h"

namespace {

using velkor::fuzz::checkRun;
using velkor::fuzz::FirmwareTexts;
using velkor::fuzz::RunEndFacts;
using velkor::fuzz::Violation;
using velkor::scenario_test::AirFrame;
using velkor::scenario_test::PassRow;
using velkor::scenario_test::RunOutput;
using namespace velkor::world;

const FirmwareTexts &texts() {
  static const FirmwareTexts t =
      FirmwareTexts::fromSources({VELKOR_SOURCE_DIR "/src", VELKOR_SOURCE_DIR "/Drivers"});
  return t;
}

AirFrame dataFrame(Nanos start, uint8_t dc) {
  return {start, {2, 13, 1, 0, 0xC8, 0xAF, 0, 0, 0xFC, 0x53, 0, 0, dc}};
}

// Ten minutes: a SYNC at 30 s, then a pass a minute with its DATA 12 s in.
struct SoundRun {
  Scenario scenario;
  RunOutput output;
  RunEndFacts end{0, ""};
  SoundRun() {
    scenario.duration = 10 * kMinute;
    output.lines = {"\fWaiting for clk sync", "00:00:30 - init clk RX", "Clock set"};
    for (uint64_t p = 1; p <= 10; ++p) {
      const Nanos start = 30 * kSecond + static_cast<Nanos>(p - 1) * kMinute;
      PassRow row;
      row.pass = p;
      row.start = start;
      row.dutyCycle = 32;
      row.activePeriod = 19;
      row.sent = p == 10 ? -1 : 1;
      output.passes.push_back(row);
      if (p < 10) {
        output.frames.push_back(dataFrame(start + 12 * kSecond, 32));
        output.lines.push_back("00:01:39 - DATA TX to: 02");
      }
    }
  }
  [[nodiscard]] std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (const Violation &v : checkRun(scenario, output, end, texts())) k.push_back(v.kind);
    return k;
  }
};

TEST(RunInvariants, FirmwareTextsAreCollectedFromTheSources) {
  EXPECT_GE(texts().pieces(), 10u);
  for (const char *line : {"Waiting for clk sync", "00:00:30 - init clk RX", "Clock set",
                           "12:34:56 - DATA RX from: 17 -> (45000, 21500)",
                           "ERROR: Radio configuration failed!", "Failed to detect sensor!!",
                           "NO ENERGY FOR TX - DATA AGGREGATED", "\f", ""}) {
    EXPECT_TRUE(texts().isFirmwareLine(line)) << line;
  }
  for (const char *line : {"DATA RX from 17", "12:34:56 - hello", "Clock set!", "velkor-sim: x",
                           "00:00:30 - init clk RX\x01"}) {
    EXPECT_FALSE(texts().isFirmwareLine(line)) << line;
  }
}

TEST(RunInvariants, ASoundRunBreaksNothing) { EXPECT_TRUE(SoundRun().kinds().empty()); }

struct BrokenRun {
  const char *name;
  std::function<void(SoundRun &)> breakIt;
  const char *kind;
};

class EachFault : public ::testing::TestWithParam<BrokenRun> {};

TEST_P(EachFault, IsCaughtAsItsKind) {
  SoundRun run;
  GetParam().breakIt(run);
  const std::vector<std::string> kinds = run.kinds();
  ASSERT_FALSE(kinds.empty());
  for (const std::string &kind : kinds) EXPECT_EQ(kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EachFault,
    ::testing::Values(
        BrokenRun{"StrangeConsoleLine",
                  [](SoundRun &r) { r.output.lines.push_back("00:02:00 - DATA RX from: ??"); },
                  "console-text"},
        BrokenRun{"HaltWithTheSensorThere", [](SoundRun &r) { r.end.exitStatus = 2; },
                  "exit-status"},
        BrokenRun{"NoHaltWithoutTheSensor", [](SoundRun &r) { r.scenario.sensor.present = false; },
                  "exit-status"},
        BrokenRun{"SanitizerReport",
                  [](SoundRun &r) { r.end.stderrText = "x.cpp:3:5: runtime error: overflow"; },
                  "sanitizer"},
        BrokenRun{"MissingPass",
                  [](SoundRun &r) {
                    r.output.passes.erase(r.output.passes.begin() + 4);
                    r.output.frames.erase(r.output.frames.begin() + 4);
                    for (size_t i = 0; i < r.output.passes.size(); ++i) r.output.passes[i].pass = i + 1;
                  },
                  "pass-gap"},
        BrokenRun{"PassesEndEarly",
                  [](SoundRun &r) { r.scenario.duration = 20 * kMinute; }, "pass-gap"},
        BrokenRun{"DataOutsideItsWindow",
                  [](SoundRun &r) { r.output.frames[3].start += 8 * kSecond; }, "data-window"},
        BrokenRun{"DataWithAnotherDutyCycle",
                  [](SoundRun &r) { r.output.frames[2].bytes[12] = 33; }, "data-duty-cycle"},
        BrokenRun{"ShortDataFrame",
                  [](SoundRun &r) { r.output.frames[2].bytes.resize(12); }, "data-layout"},
        BrokenRun{"DataNotSent", [](SoundRun &r) { r.output.frames.erase(r.output.frames.begin()); },
                  "data-count"},
        BrokenRun{"SentTwice",
                  [](SoundRun &r) {
                    r.output.frames.insert(r.output.frames.begin() + 1,
                                           dataFrame(r.output.frames[0].start + kSecond, 32));
                  },
                  "data-count"}),
    [](const ::testing::TestParamInfo<BrokenRun> &each) { return std::string(each.param.name); });

// What others put on the air with the node's id is not the node's DATA,
// and a transceiver that does not answer holds the node in its
// configuration retry: no pass meanwhile.
TEST(RunInvariants, OthersFramesAndADeadTransceiverAreNoViolation) {
  SoundRun run;
  run.scenario.frames.push_back({200 * kSecond, {2, 13, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 99}, true});
  run.output.frames.push_back({200 * kSecond, run.scenario.frames[0].bytes});
  run.output.frames.push_back({210 * kSecond, {1, 13, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 99}});
  std::sort(run.output.frames.begin(), run.output.frames.end(),
            [](const AirFrame &a, const AirFrame &b) { return a.start < b.start; });
  EXPECT_TRUE(run.kinds().empty());

  SoundRun dead;
  dead.output.passes.erase(dead.output.passes.begin() + 4);
  dead.output.frames.erase(dead.output.frames.begin() + 4);
  for (size_t i = 0; i < dead.output.passes.size(); ++i) dead.output.passes[i].pass = i + 1;
  EXPECT_EQ(dead.kinds(), std::vector<std::string>{"pass-gap"});
  RadioFault noCts;
  noCts.kind = RadioFaultKind::NoCts;
  noCts.at = 4 * kMinute;
  noCts.until = 5 * kMinute;
  dead.scenario.radio.faults.push_back(noCts);
  EXPECT_TRUE(dead.kinds().empty());

  // The sensor is looked for once the transceiver is configured: without
  // a transceiver from the start, no halt for a missing sensor.
  SoundRun neverConfigured;
  neverConfigured.scenario.sensor.present = false;
  neverConfigured.output.passes.clear();
  neverConfigured.output.frames.clear();
  neverConfigured.output.lines = {"ERROR: Radio configuration failed!"};
  EXPECT_EQ(neverConfigured.kinds(), std::vector<std::string>{"exit-status"});
  noCts.at = 0;
  noCts.until = kForever;
  neverConfigured.scenario.radio.faults.push_back(noCts);
  EXPECT_TRUE(neverConfigured.kinds().empty());
}

}  // namespace

namespace {

// The run may end while the console sends a line: only that last line,
// without its line end, may be a part of a text.
TEST(RunInvariants, OnlyTheLineCutByTheRunsEndMayBeAPartOfAText) {
  SoundRun cut;
  cut.output.lines.push_back("ERROR: Radio configuration");
  cut.output.console = "Clock set\r\nERROR: Radio configuration";
  EXPECT_TRUE(cut.kinds().empty());
  cut.output.console += "\r\n";
  EXPECT_EQ(cut.kinds(), std::vector<std::string>{"console-text"});
}

}  // namespace
