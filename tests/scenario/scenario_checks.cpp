// Scenario tests: velkor-sim runs the whole node on a scenario file of this
// directory, and each test reads back console.log, frames.pcap and
// passes.csv.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_output.h"
#include "vcd_test_reader.h"

using namespace velkor::scenario_test;

namespace {

const std::string kSim = VELKOR_SIM_PROGRAM;
const std::string kScenarios = VELKOR_SCENARIO_DIR;
const std::string kOutputs = VELKOR_SCENARIO_OUTPUT_DIR;

constexpr int64_t kNewYear2015 = 1420070400;
// From the opening of a window to the start of the data slot's delay timer:
// the transceiver's power-up and configuration and the measurement. The
// SYNC slot, when one runs, adds its 1500 ms.
constexpr Nanos kSlotSetupLow = 30 * kMs;
constexpr Nanos kSlotSetupHigh = 90 * kMs;
constexpr Nanos kSyncSlot = 1500 * kMs;
// From the opening of a window to the start of a SYNC slot: the
// transceiver's power-up and configuration alone (measured: 45.0 ms, with
// the driver's own code on the Cortex-M3's cycles, as the virtual chip
// running the image has it within 1 us). The measurement comes after the
// slot, so it must not be in here.
constexpr Nanos kSyncSetupLow = 43 * kMs;
constexpr Nanos kSyncSetupHigh = 47 * kMs;
// The SYNC slot's transmit delay: 360 ms rounded up to whole RTC ticks
// (1475 ticks of 1/4096 s), plus the tick of the start.
constexpr Nanos kSyncDelay = 1476LL * kS / 4096;

std::string outputDir(const std::string &name) { return kOutputs + "/" + name; }

// Runs velkor-sim on NAME.toml into the output directory `as` (NAME when
// empty; tests that run at the same time use directories of their own).
RunOutput runSim(const std::string &name, const std::string &extraArguments = "",
                 const std::string &as = "") {
  const std::string dir = outputDir(as.empty() ? name : as);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const int status = runCommand("'" + kSim + "' --scenario '" + kScenarios + "/" + name +
                                    ".toml' --out '" + dir + "' " + extraArguments,
                                dir + "/stderr.txt");
  RunOutput out = readOutput(dir);
  out.exitStatus = status;
  return out;
}

// The target C library's rand, seeded with 1 at start-up like the node's.
class FirmwareRand {
 public:
  int next() {
    state_ = state_ * 6364136223846793005ULL + 1U;
    return static_cast<int>((state_ >> 32) & 0x7FFFFFFFU);
  }

 private:
  uint64_t state_ = 1;
};

int64_t windowMaxDelayMs(int dutyCycle) {
  const int64_t w = dutyCycle * 60 / 100;
  return std::max<int64_t>(360, w * 1000 - 1860);
}

// The node's DATA frames of a pass: between its start and the next pass.
std::vector<AirFrame> dataFramesOfPass(const RunOutput &run, std::size_t index) {
  const Nanos from = run.passes[index].start;
  const Nanos to = index + 1 < run.passes.size() ? run.passes[index + 1].start : INT64_MAX;
  std::vector<AirFrame> out;
  for (const AirFrame &f : run.nodeFrames(true)) {
    if (f.start >= from && f.start < to) out.push_back(f);
  }
  return out;
}

bool passHasSyncSlot(const RunOutput &run, std::size_t index) {
  const Nanos from = run.passes[index].start;
  const Nanos to = index + 1 < run.passes.size() ? run.passes[index + 1].start : INT64_MAX;
  for (const AirFrame &f : run.nodeFrames(false)) {
    if (f.start >= from && f.start < to) return true;
  }
  return false;
}

// Every pass that sends hands exactly one DATA packet to the radio, carrying
// its duty cycle, and no pass sends more.
void expectOneDataFramePerSendingPass(const RunOutput &run) {
  ASSERT_FALSE(run.passes.empty());
  for (std::size_t i = 0; i < run.passes.size(); ++i) {
    const PassRow &p = run.passes[i];
    const auto frames = dataFramesOfPass(run, i);
    if (p.sent == 1) {
      ASSERT_EQ(frames.size(), 1U) << "pass " << p.pass;
      EXPECT_EQ(frames[0].dutyCycle(), p.dutyCycle) << "pass " << p.pass;
      EXPECT_EQ(frames[0].bytes[1], 13U);
    } else {
      EXPECT_TRUE(frames.empty()) << "pass " << p.pass;
    }
  }
}

// Without neighbours the delay of every DATA packet is the firmware's draw:
// rand() modulo (maximum + 1), raised to 360 ms, the maximum being the own
// window less 1860 ms. The packet leaves that long after the delay timer
// starts, a fixed set-up time after the window opened.
void expectDataDelaysAreTheFirmwareDraws(const RunOutput &run) {
  FirmwareRand rand;
  std::size_t checked = 0;
  for (std::size_t i = 0; i < run.passes.size(); ++i) {
    const PassRow &p = run.passes[i];
    if (p.dutyCycle <= 4) continue;  // no data slot, no draw
    const int64_t maxDelay = windowMaxDelayMs(p.dutyCycle);
    const int64_t delay = std::max<int64_t>(360, rand.next() % (maxDelay + 1));
    const auto frames = dataFramesOfPass(run, i);
    if (i + 1 == run.passes.size() && frames.empty()) break;  // the run ended first
    ASSERT_EQ(frames.size(), 1U) << "pass " << p.pass;
    Nanos setup = frames[0].start - p.start - delay * kMs;
    if (passHasSyncSlot(run, i)) setup -= kSyncSlot;
    EXPECT_GE(setup, kSlotSetupLow) << "pass " << p.pass << ", delay " << delay << " ms";
    EXPECT_LE(setup, kSlotSetupHigh) << "pass " << p.pass << ", delay " << delay << " ms";
    ++checked;
  }
  EXPECT_GT(checked, 5U);
}

// The delay (from the window's opening) of the DATA packet of pass i.
Nanos dataDelayOfPass(const RunOutput &run, std::size_t i) {
  const auto frames = dataFramesOfPass(run, i);
  if (frames.size() != 1) return -1;
  Nanos d = frames[0].start - run.passes[i].start;
  if (passHasSyncSlot(run, i)) d -= kSyncSlot;
  return d;
}

std::size_t firstPassFrom(const RunOutput &run, Nanos t) {
  for (std::size_t i = 0; i < run.passes.size(); ++i) {
    if (run.passes[i].start >= t) return i;
  }
  return run.passes.size();
}

// Every log line "HH:MM:SS - <what>" in the order of the frames it reports
// shows the node's clock: `first` at clockStart, one second per second.
void expectLinesShowTheClock(const std::vector<std::string> &lines,
                             const std::vector<AirFrame> &frames, Nanos clockStart,
                             int64_t first) {
  ASSERT_FALSE(lines.empty()) << "no log line to check";
  ASSERT_EQ(lines.size(), frames.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int64_t expected = (first + (frames[i].start - clockStart) / kS) % 86400;
    const int shown = lineSecondOfDay(lines[i]);
    // The line is printed when the transmission completes, a few ms after
    // it started: the same second or the next one.
    EXPECT_TRUE(shown == expected || shown == (expected + 1) % 86400)
        << lines[i] << " (expected second " << expected << ")";
  }
}

// ------------------------------------------------------------- tests ----

TEST(Scenario, NoSyncTheNodeRunsItsOwnClockAfterTheJoinWait) {
  const RunOutput run = runSim("no_sync");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  ASSERT_GE(run.lines.size(), 4U);
  EXPECT_EQ(run.console.rfind("\fWaiting for clk sync\r\nClock set\r\n", 0), 0U);

  // Nothing from the node during its 30-minute join wait.
  ASSERT_FALSE(run.passes.empty());
  const Nanos firstPass = run.passes.front().start;
  EXPECT_GE(firstPass, 1800 * kS);
  EXPECT_LT(firstPass, 1801 * kS);
  for (const AirFrame &f : run.frames) EXPECT_GE(f.start, 1800 * kS);

  // The clock starts from 2015-01-01 00:00:00 when the first pass starts.
  const auto txLines = run.linesContaining("DATA TX to: 02");
  ASSERT_FALSE(txLines.empty());
  EXPECT_EQ(txLines.front().rfind("00:00:", 0), 0U) << txLines.front();
  expectLinesShowTheClock(txLines, run.nodeFrames(true), firstPass, 0);

  // Its first SYNC slot comes 30 minutes of its clock later.
  const auto syncLines = run.linesContaining("SYNC TX to: 02");
  ASSERT_EQ(syncLines.size(), 1U);
  EXPECT_EQ(syncLines[0], "00:30:00 - SYNC TX to: 02");
  const auto syncs = run.nodeFrames(false);
  ASSERT_EQ(syncs.size(), 1U);
  EXPECT_EQ(syncs[0].syncTime(), kNewYear2015 + 1800);

  expectOneDataFramePerSendingPass(run);
  expectDataDelaysAreTheFirmwareDraws(run);
}

TEST(Scenario, ASyncSetsTheClockToTheTimeItCarries) {
  const RunOutput run = runSim("sync_at");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  ASSERT_GE(run.lines.size(), 4U);
  EXPECT_EQ(run.lines[0], "\fWaiting for clk sync");
  EXPECT_EQ(run.lines[1], "01:01:01 - init clk RX");
  EXPECT_EQ(run.lines[2], "Clock set");

  // setTime waits out the rest of the second (850 ms) before the clock runs.
  ASSERT_FALSE(run.frames.empty());
  const AirFrame &sync = run.frames.front();
  ASSERT_TRUE(sync.isSync());
  EXPECT_EQ(sync.start, 180 * kS);
  ASSERT_FALSE(run.passes.empty());
  const Nanos sinceSync = run.passes.front().start - sync.start;
  EXPECT_GE(sinceSync, 850 * kMs);
  EXPECT_LT(sinceSync, 900 * kMs);

  // The clock runs on from 01:01:02 (the received second plus one).
  expectLinesShowTheClock(run.linesContaining("DATA TX to: 02"), run.nodeFrames(true),
                          run.passes.front().start, 3600 + 60 + 2);
  expectOneDataFramePerSendingPass(run);
  expectDataDelaysAreTheFirmwareDraws(run);
}

// In a pass with a SYNC slot the measurement follows the slot: the pass's
// first I2C transfer starts once the slot has ended, that is when the
// transceiver has been put to sleep after the SYNC frame (radio_state 1 in
// signals.vcd), not before the frame.
void expectMeasurementAfterTheSyncSlot(const RunOutput &run, const std::vector<AirFrame> &syncs,
                                       const std::string &vcdPath) {
  const velkor::testing::VcdFile vcd = velkor::testing::readVcd(vcdPath);
  ASSERT_EQ(vcd.error, "");
  const auto changes = [&vcd](const char *name) {
    const auto it = vcd.changes.find(name);
    return it == vcd.changes.end() ? std::vector<velkor::testing::VcdChange>{} : it->second;
  };
  const auto i2c = changes("i2c_busy");
  const auto radio = changes("radio_state");
  constexpr Nanos kVcdTick = 1000;  // 1 us
  constexpr uint32_t kRadioSleep = 1;
  for (std::size_t i = 0; i < syncs.size(); ++i) {
    const PassRow *pass = run.passAt(syncs[i].start);
    ASSERT_NE(pass, nullptr);
    Nanos firstI2c = -1;
    for (const auto &c : i2c) {
      if (c.value == 1 && c.time * kVcdTick >= pass->start) {
        firstI2c = c.time * kVcdTick;
        break;
      }
    }
    Nanos slotEnd = -1;
    for (const auto &c : radio) {
      if (c.value == kRadioSleep && c.time * kVcdTick > syncs[i].start) {
        slotEnd = c.time * kVcdTick;
        break;
      }
    }
    ASSERT_GE(firstI2c, 0) << "SYNC " << i << ": no I2C transfer after the pass started";
    ASSERT_GE(slotEnd, 0) << "SYNC " << i << ": the transceiver never slept after the frame";
    EXPECT_GE(firstI2c, slotEnd) << "SYNC " << i;
    // The slot is 1500 ms (6145 ticks) from its start, 1476 ticks before the
    // frame.
    EXPECT_NEAR(static_cast<double>(slotEnd - syncs[i].start),
                static_cast<double>((6145LL - 1476LL) * kS / 4096), static_cast<double>(kMs))
        << "SYNC " << i;
  }
}

TEST(Scenario, SyncSlotEveryThirtyMinutes) {
  const RunOutput run = runSim("sync_slot");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  const auto syncs = run.nodeFrames(false);
  const auto lines = run.linesContaining("SYNC TX to: 02");
  // The clock starts at about 1 min; sync requests come at its 30th minute
  // boundary and every 30 minutes after: 4 of them in 2 h 5 min.
  ASSERT_EQ(syncs.size(), 4U);
  ASSERT_EQ(lines.size(), 4U);
  const Nanos clockStart = run.passes.front().start;
  for (std::size_t i = 0; i < syncs.size(); ++i) {
    // One SYNC frame, 360 ms into the slot that starts as the window opens.
    const PassRow *pass = run.passAt(syncs[i].start);
    ASSERT_NE(pass, nullptr);
    const Nanos intoPass = syncs[i].start - pass->start;
    EXPECT_GE(intoPass, kSyncDelay + kSyncSetupLow) << "SYNC " << i;
    EXPECT_LE(intoPass, kSyncDelay + kSyncSetupHigh) << "SYNC " << i;
    if (i > 0) {
      EXPECT_NEAR(static_cast<double>(syncs[i].start - syncs[i - 1].start),
                  static_cast<double>(1800 * kS), static_cast<double>(kMs));
    }
    // It carries the network time of the moment it is handed to the radio.
    const int64_t expected = 1420070460 + 1 + (syncs[i].start - clockStart) / kS;
    EXPECT_EQ(syncs[i].syncTime(), expected) << "SYNC " << i;
    EXPECT_EQ(syncs[i].bytes, (std::vector<uint8_t>{
                                  2, 8, 1, 1, static_cast<uint8_t>(expected),
                                  static_cast<uint8_t>(expected >> 8),
                                  static_cast<uint8_t>(expected >> 16),
                                  static_cast<uint8_t>(expected >> 24)}));
  }
  expectLinesShowTheClock(lines, syncs, clockStart, 60 + 1);
  expectMeasurementAfterTheSyncSlot(run, syncs, outputDir("sync_slot") + "/signals.vcd");
  // The first request: the clock's 30th minute boundary, 59 s + 29 min after
  // it was set.
  EXPECT_NEAR(static_cast<double>(run.passAt(syncs[0].start)->start - clockStart),
              static_cast<double>((59 + 29 * 60) * kS), static_cast<double>(kMs));
  expectOneDataFramePerSendingPass(run);
  expectDataDelaysAreTheFirmwareDraws(run);
}

TEST(Scenario, DataSlotDelayStaysInsideTheCommonWindow) {
  const RunOutput run = runSim("data_slot");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  expectOneDataFramePerSendingPass(run);

  // Alone, the node draws from its own window; some draws lie beyond the
  // window of the neighbour that joins later.
  const Nanos neighbourStarts = 20 * 60 * kS;
  const Nanos bound = 10140 * kMs + kSlotSetupHigh;  // neighbour's dc 20: 12 s window
  int beyond = 0;
  for (std::size_t i = 0; i < firstPassFrom(run, neighbourStarts); ++i) {
    const Nanos d = dataDelayOfPass(run, i);
    ASSERT_GE(d, 360 * kMs);
    ASSERT_LE(d, windowMaxDelayMs(run.passes[i].dutyCycle) * kMs + kSlotSetupHigh);
    beyond += d > bound ? 1 : 0;
  }
  EXPECT_GT(beyond, 0);

  // Once the node has heard the neighbour, its window bounds every delay.
  const auto rx = run.linesContaining("DATA RX from: 03 ");
  ASSERT_GT(rx.size(), 20U);
  for (const std::string &line : rx) {
    EXPECT_EQ(line.substr(8), " - DATA RX from: 03 -> (61250, -5500)") << line;
  }
  std::size_t bounded = 0;
  for (std::size_t i = firstPassFrom(run, neighbourStarts + 2 * 60 * kS); i < run.passes.size();
       ++i) {
    const Nanos d = dataDelayOfPass(run, i);
    if (d < 0) continue;  // the run ended in this pass
    EXPECT_GE(d, 360 * kMs) << "pass " << run.passes[i].pass;
    EXPECT_LE(d, bound) << "pass " << run.passes[i].pass;
    ++bounded;
  }
  EXPECT_GT(bounded, 20U);
}

TEST(Scenario, ACrystalOffNominalShortensTheNodesMinute) {
  const RunOutput run = runSim("fast_crystal");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  ASSERT_GT(run.passes.size(), 30U);
  // 60 s of the node's clock at 500 ppm fast: 60 / 1.0005 s.
  const double minute = 60e9 / 1.0005;
  for (std::size_t i = 2; i < run.passes.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(run.passes[i].start - run.passes[i - 1].start), minute, 1e6)
        << "pass " << run.passes[i].pass;
  }
}

TEST(Scenario, CrcErrorsAreLoggedWhereTheNodeListens) {
  const RunOutput run = runSim("crc_errors");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  // Two in the join wait, two inside windows; the fifth came while the node
  // slept.
  EXPECT_EQ(run.linesContaining("Pkt rxd - CRC Error").size(), 4U);
  ASSERT_GE(run.lines.size(), 4U);
  EXPECT_EQ(run.lines[1], "Pkt rxd - CRC Error");
  EXPECT_EQ(run.lines[2], "Pkt rxd - CRC Error");
  EXPECT_EQ(run.lines[3], "00:01:00 - init clk RX");
  for (const std::string &l : run.lines) {
    EXPECT_EQ(l.find("RX from"), std::string::npos) << l;
  }
}

// Per-direction links: a lossless one, one that loses everything, one that
// damages everything (the node's packet handler reports the CRC error), and
// the way back from the sink open while the way there is closed.
TEST(Scenario, LinksDecideWhatEachReceiverHears) {
  const RunOutput run = runSim("links");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  EXPECT_EQ(run.linesContaining("init clk RX").size(), 1U) << "the sink's SYNC reaches the node";
  EXPECT_GE(run.linesContaining("DATA RX from: 03").size(), 8U);
  EXPECT_TRUE(run.linesContaining("DATA RX from: 04").empty()) << "out of range";
  EXPECT_TRUE(run.linesContaining("DATA RX from: 05").empty()) << "every frame damaged";
  // Each of 5's frames heard in a window: a CRC error (or, with the flip in
  // its first byte, a missed address match, which logs nothing).
  size_t fromFive = 0;
  for (const AirFrame &f : run.frames) fromFive += f.bytes.size() > 2 && f.bytes[2] == 5 ? 1 : 0;
  const size_t crcErrors = run.linesContaining("Pkt rxd - CRC Error").size();
  EXPECT_GE(crcErrors, run.linesContaining("DATA RX from: 03").size() / 2);
  EXPECT_LE(crcErrors, fromFive);
  EXPECT_GE(run.nodeFrames(true).size(), 9U) << "the node sends whether or not the sink hears";
}

std::vector<std::vector<std::string>> csvRows(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::size_t f = start;
    while (true) {
      const std::size_t comma = text.find(',', f);
      if (comma == std::string::npos || comma > end) {
        fields.push_back(text.substr(f, end - f));
        break;
      }
      fields.push_back(text.substr(f, comma - f));
      f = comma + 1;
    }
    rows.push_back(fields);
    start = end + 1;
  }
  return rows;
}

std::string thousandthsText(int64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%lld.%03lld", v < 0 ? "-" : "",
                static_cast<long long>((v < 0 ? -v : v) / 1000),
                static_cast<long long>((v < 0 ? -v : v) % 1000));
  return text;
}

// The network's outputs of a small known run: each reading at the sink is
// a DATA frame of the node on the air, decoded; the summary's counts agree
// with the frames, the passes and the console.
TEST(Scenario, TheSinksReadingsAndTheNetworkSummaryAgreeWithTheAir) {
  const RunOutput run = runSim("network", "--outputs console,pcap,passes,network");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  const std::string dir = outputDir("network");
  const auto readings = csvRows(readFile(dir + "/readings.csv"));
  ASSERT_GE(readings.size(), 2U);
  EXPECT_EQ(readings[0], (std::vector<std::string>{"t_ns", "utc", "sender", "rh_data", "humidity",
                                                   "temp_data", "temperature", "dc", "crc_ok"}));
  const std::vector<AirFrame> data = run.nodeFrames(true);
  size_t matched = 0;
  for (size_t i = 1; i < readings.size(); ++i) {
    const auto &r = readings[i];
    ASSERT_EQ(r.size(), 9U);
    ASSERT_EQ(r[8], "1") << "no link damages the node's frames";
    // The frame that ended then: 25 bytes on the air at 100 kbit/s.
    const Nanos end = std::stoll(r[0]);
    const auto frame = std::find_if(data.begin(), data.end(),
                                    [end](const AirFrame &f) { return f.start + 2 * kMs == end; });
    ASSERT_NE(frame, data.end()) << "no DATA frame of the node ends at " << r[0];
    ++matched;
    EXPECT_EQ(r[2], "1");
    EXPECT_EQ(r[3], std::to_string(frame->rhData()));
    EXPECT_EQ(r[4], thousandthsText(frame->rhData()));
    EXPECT_EQ(r[5], std::to_string(frame->tempData()));
    EXPECT_EQ(r[6], thousandthsText(frame->tempData()));
    EXPECT_EQ(r[7], std::to_string(frame->dutyCycle()));
    EXPECT_EQ(r[1].substr(0, 11), "2015-01-01T") << "the calendar of the SYNC";
  }
  EXPECT_LT(matched, data.size()) << "the link to the sink loses some";

  const auto net = csvRows(readFile(dir + "/network.csv"));
  ASSERT_EQ(net.size(), 5U);
  ASSERT_EQ(net[0][0], "station");
  const auto count = [](const std::vector<AirFrame> &frames, uint8_t src) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [src](const AirFrame &f) {
      return f.bytes.size() > 2 && f.bytes[2] == src;
    }));
  };
  // station,kind,passes,sent,heard,collided,lost,crc_errors,not_listening,
  // data_to_sink,delivered,delivery_ratio,energy_uj
  const auto &node = net[1];
  EXPECT_EQ(node[0], "1");
  EXPECT_EQ(node[1], "node");
  EXPECT_EQ(node[2], std::to_string(run.passes.size()));
  EXPECT_EQ(node[3], std::to_string(count(run.frames, 1)));
  EXPECT_EQ(node[9], std::to_string(data.size()));
  EXPECT_EQ(node[10], std::to_string(matched));
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.4f", static_cast<double>(matched) / static_cast<double>(data.size()));
  EXPECT_EQ(node[11], ratio);
  EXPECT_GT(std::stod(node[12]), 0.0);
  // CRC errors at the node: each logged, but for a flip in the address byte.
  const size_t crcLines = run.linesContaining("Pkt rxd - CRC Error").size();
  EXPECT_GE(std::stoul(node[7]), crcLines);
  EXPECT_GT(crcLines, 0U);
  EXPECT_TRUE(run.linesContaining("DATA RX from: 04").empty());
  const auto &sink = net[2];
  EXPECT_EQ(sink[1], "sink");
  EXPECT_EQ(sink[3], "1") << "its SYNC";
  EXPECT_EQ(std::stoul(sink[4]) + std::stoul(sink[5]) + std::stoul(sink[6]) + std::stoul(sink[7]),
            run.frames.size() - 1)
      << "the sink listens to every frame but its own: heard, collided, lost or damaged";
  EXPECT_EQ(sink[8], "0");
  EXPECT_EQ(net[3][0], "3");
  EXPECT_EQ(net[3][3], std::to_string(count(run.frames, 3)));
  EXPECT_EQ(net[3][4], "") << "a scripted neighbour does not listen";
  EXPECT_EQ(net[4][3], std::to_string(count(run.frames, 4)));
  EXPECT_NE(readFile(dir + "/network.txt").find("readings at the sink: " +
                                                std::to_string(readings.size() - 1) + " DATA frames"),
            std::string::npos);
}

// The network's files are the same bytes on every run of a scenario and
// seed, and asking for them changes none of the other files.
TEST(Scenario, TheNetworksFilesAreTheSameBytesAndChangeNothingElse) {
  const RunOutput plain = runSim("network", "", "network_plain");
  const RunOutput first = runSim("network", "--outputs all,network,timeline", "network_1");
  const RunOutput second = runSim("network", "--outputs all,network,timeline", "network_2");
  ASSERT_EQ(plain.exitStatus, 0) << plain.stderrText;
  ASSERT_EQ(first.exitStatus, 0) << first.stderrText;
  ASSERT_EQ(second.exitStatus, 0) << second.stderrText;
  for (const char *file : {"readings.csv", "network.txt", "network.csv", "network-hourly.csv",
                           "timeline.html"}) {
    const std::string a = readFile(outputDir("network_1") + "/" + file);
    EXPECT_FALSE(a.empty()) << file;
    EXPECT_TRUE(a == readFile(outputDir("network_2") + "/" + file)) << file;
    EXPECT_FALSE(std::filesystem::exists(outputDir("network_plain") + "/" + file))
        << file << " is not a default output";
  }
  for (const char *file : {"console.log", "frames.pcap", "frames.pcapng", "passes.csv",
                           "events.csv", "energy.csv", "ledger.csv", "hourly.csv", "summary.csv",
                           "signals.vcd"}) {
    EXPECT_TRUE(readFile(outputDir("network_plain") + "/" + file) ==
                readFile(outputDir("network_1") + "/" + file))
        << file;
  }
}

TEST(Scenario, IdentifierZeroIsAcceptedButNeverBoundsTheDelay) {
  const RunOutput run = runSim("id_zero");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  // A SYNC is accepted on its type alone, whoever sent it.
  EXPECT_EQ(run.linesContaining("init clk RX"), std::vector<std::string>{"02:00:00 - init clk RX"});
  // DATA from id 0 is logged...
  const auto rx = run.linesContaining("DATA RX from: 00 ");
  ASSERT_GT(rx.size(), 20U);
  for (const std::string &line : rx) {
    EXPECT_EQ(line.substr(8), " - DATA RX from: 00 -> (40000, 20000)") << line;
  }
  // ...but its duty cycle of 5 (maximum delay 1140 ms) never bounds the
  // delay: the node keeps drawing from its own window.
  expectDataDelaysAreTheFirmwareDraws(run);
  int beyond = 0;
  for (std::size_t i = 3; i < run.passes.size(); ++i) {
    beyond += dataDelayOfPass(run, i) > 1140 * kMs + kSlotSetupHigh ? 1 : 0;
  }
  EXPECT_GT(beyond, 10);
}

TEST(Scenario, ANeighbourBelowFourKeepsTheShortestDelay) {
  const RunOutput run = runSim("low_dc_neighbour");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  const auto rx = run.linesContaining("DATA RX from: 09 ");
  ASSERT_GT(rx.size(), 10U);
  // From the pass after the first reception on, the common window is that
  // of duty cycle 1: every DATA packet leaves at the shortest delay, 360 ms,
  // inside every window, not 63676 ms later.
  std::size_t checked = 0;
  for (std::size_t i = firstPassFrom(run, 4 * 60 * kS); i < run.passes.size(); ++i) {
    const Nanos d = dataDelayOfPass(run, i);
    if (d < 0) continue;
    EXPECT_GE(d, 360 * kMs + kSlotSetupLow) << "pass " << run.passes[i].pass;
    EXPECT_LE(d, 360 * kMs + kSlotSetupHigh) << "pass " << run.passes[i].pass;
    ++checked;
  }
  EXPECT_GT(checked, 15U);
  expectOneDataFramePerSendingPass(run);
}

TEST(Scenario, ASyncDuringADataSlotEndsInACrcErrorAndSetsNothing) {
  const RunOutput run = runSim("sync_in_data_slot");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  bool injected = false;
  for (const AirFrame &f : run.frames) injected = injected || (f.isSync() && f.bytes[2] == 7);
  EXPECT_TRUE(injected);
  // The join wait's SYNC (1 min) sets the clock; the one injected at 4 min
  // 5 s, inside the data slot of the fourth pass, sets nothing. The
  // receiver is armed there for a DATA packet's 13 bytes: after the SYNC's
  // 8 bytes and its CRC it clocks in noise up to 13 bytes and a CRC field,
  // and the CRC fails. Every other line after "Clock set" is a DATA TX of
  // one of the nine passes.
  ASSERT_EQ(run.lines.size(), 3U + 9U + 1U);
  EXPECT_EQ(run.lines[1], "00:01:00 - init clk RX");
  EXPECT_EQ(run.lines[2], "Clock set");
  EXPECT_EQ(run.linesContaining("init clk RX").size(), 1U);
  for (std::size_t i = 3; i < run.lines.size(); ++i) {
    if (i == 3 + 3) {
      EXPECT_EQ(run.lines[i], "Pkt rxd - CRC Error");
    } else {
      EXPECT_NE(run.lines[i].find(" - DATA TX to: 02"), std::string::npos) << run.lines[i];
    }
  }
  // No table change: the delays stay the draws of a node alone.
  expectDataDelaysAreTheFirmwareDraws(run);
}

TEST(Scenario, AMissingSensorHaltsTheNode) {
  const RunOutput run = runSim("no_sensor");
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_NE(run.stderrText.find("Failed to detect sensor!!"), std::string::npos)
      << run.stderrText;
  EXPECT_EQ(run.console, "\fFailed to detect sensor!!");
  EXPECT_TRUE(run.passes.empty());
  EXPECT_EQ(run.passesCsv,
            "pass,t_ns,battery_bits,battery,duty_cycle,active_period,sent,aggregated\n");
  EXPECT_TRUE(run.frames.empty());
}

TEST(Scenario, ASensorHoldingTheBusFromPowerUpEndsTheSensorCheckAfterOneSecond) {
  const RunOutput run = runSim("sensor_hold_at_power_up");
  EXPECT_EQ(run.exitStatus, 2);
  EXPECT_EQ(run.console, "\fFailed to detect sensor!!");
  EXPECT_TRUE(run.passes.empty());
  const std::string summary = readFile(outputDir("sensor_hold_at_power_up") + "/summary.txt");
  EXPECT_NE(summary.find("0 by the wake-up guard / 1 by the time guard"), std::string::npos)
      << summary;
  // The halt one second (and the RTC's start-up) after power-up, not when
  // the hold ends.
  EXPECT_NE(summary.find("first halt at             0d 00:00:01.0"), std::string::npos)
      << summary;
}

TEST(Scenario, AStuckSensorCostsEachPassOneSecondAndNothingMore) {
  const RunOutput run = runSim("stuck_sensor");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  EXPECT_EQ(run.stderrText.find("did not pass"), std::string::npos) << run.stderrText;

  // A pass every minute (from the second on: the first window opened when
  // the clock was set), held bus or not.
  ASSERT_EQ(run.passes.size(), 15U);
  for (std::size_t i = 2; i < run.passes.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(run.passes[i].start - run.passes[i - 1].start),
                static_cast<double>(60 * kS), static_cast<double>(kMs))
        << "pass " << run.passes[i].pass;
  }
  // Every pass sends its DATA; from 5 minutes on with the failure outputs
  // of the humidity step: humidity 0, the temperature of the last good
  // reading.
  expectOneDataFramePerSendingPass(run);
  const auto data = run.nodeFrames(true);
  ASSERT_EQ(data.size(), 15U);
  std::size_t good = 0;
  int32_t lastGoodTemperature = 0;
  for (const AirFrame &f : data) {
    if (run.passAt(f.start)->start < 5 * 60 * kS) {
      EXPECT_NEAR(f.rhData(), 40000U, 32U);
      EXPECT_NEAR(f.tempData(), 21500, 12);
      lastGoodTemperature = f.tempData();
      ++good;
    } else {
      EXPECT_EQ(f.rhData(), 0U);
      EXPECT_EQ(f.tempData(), lastGoodTemperature);
    }
  }
  EXPECT_EQ(good, 5U);
  // Only "DATA TX" lines follow the join: the failures print nothing.
  ASSERT_EQ(run.lines.size(), 3U + 15U);
  for (std::size_t i = 3; i < run.lines.size(); ++i) {
    EXPECT_EQ(run.lines[i].substr(8), " - DATA TX to: 02") << run.lines[i];
  }
  // Each held measurement ended by the time guard: ten passes, one each.
  const std::string summary = readFile(outputDir("stuck_sensor") + "/summary.txt");
  EXPECT_NE(summary.find("I2C transfers given up               0 by the wake-up guard / 10 by "
                         "the time guard"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("longest time without a pass 0d 00:01:00"), std::string::npos)
      << summary;
}

// The lines after the join ("Clock set"), CR LF removed.
std::vector<std::string> linesAfterTheJoin(const RunOutput &run) {
  const auto set = std::find(run.lines.begin(), run.lines.end(), "Clock set");
  if (set == run.lines.end()) return {};
  return {set + 1, run.lines.end()};
}

TEST(Scenario, EachSensorFaultFailsTheMeasurementOfItsPass) {
  const RunOutput run = runSim("sensor_faults");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  expectOneDataFramePerSendingPass(run);
  const auto data = run.nodeFrames(true);
  ASSERT_EQ(data.size(), 7U);
  // Passes 1, 2 sound; 3 no acknowledge, 4 bus error, 5 lost arbitration:
  // each sends humidity 0 and the temperature of the last good reading;
  // 6 and 7 sound again.
  for (std::size_t i : {0U, 1U, 5U, 6U}) {
    EXPECT_NEAR(data[i].rhData(), 40000U, 32U) << "pass " << i + 1;
    EXPECT_NEAR(data[i].tempData(), 21500, 12) << "pass " << i + 1;
  }
  for (std::size_t i : {2U, 3U, 4U}) {
    EXPECT_EQ(data[i].rhData(), 0U) << "pass " << i + 1;
    EXPECT_EQ(data[i].tempData(), data[1].tempData()) << "pass " << i + 1;
  }
  // A failed transfer ends at once, by the bus's own result: no guard gave
  // up, nothing is printed, and the DATA timing is that of a sound pass.
  expectDataDelaysAreTheFirmwareDraws(run);
  for (const std::string &line : linesAfterTheJoin(run)) {
    EXPECT_EQ(line.substr(8), " - DATA TX to: 02") << line;
  }
  const std::string summary = readFile(outputDir("sensor_faults") + "/summary.txt");
  EXPECT_NE(summary.find("0 by the wake-up guard / 0 by the time guard"), std::string::npos)
      << summary;
}

TEST(Scenario, ARefusedConfigurationIsRetriedFromAResetUntilTheTransceiverTakesIt) {
  const RunOutput run = runSim("radio_config_refused");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  // Three POWER_UPs refused in the pass at 5m30s: three retries, then the
  // pass goes on and sends.
  const std::vector<std::string> expected = {
      "00:00:43 - DATA TX to: 02", "00:01:39 - DATA TX to: 02", "00:02:46 - DATA TX to: 02",
      "00:03:36 - DATA TX to: 02", "00:04:44 - DATA TX to: 02",
      "ERROR: Radio configuration failed!", "ERROR: Radio configuration failed!",
      "ERROR: Radio configuration failed!", "00:05:39 - DATA TX to: 02",
      "00:06:39 - DATA TX to: 02", "00:07:34 - DATA TX to: 02"};
  EXPECT_EQ(linesAfterTheJoin(run), expected);
  expectOneDataFramePerSendingPass(run);
  ASSERT_EQ(run.nodeFrames(true).size(), 8U);
  // Each retry costs the 9 ms wait and the 18 ms reset wait and the
  // configuration walk up to the refusal: the DATA of that pass leaves
  // later than its draw alone says, by about 3 x 32 ms.
  FirmwareRand rand;
  for (std::size_t i = 0; i + 1 < run.passes.size(); ++i) {
    const int64_t delay = std::max<int64_t>(
        360, rand.next() % (windowMaxDelayMs(run.passes[i].dutyCycle) + 1));
    const Nanos setup = dataDelayOfPass(run, i) - delay * kMs;
    if (i == 5) {
      EXPECT_GT(setup, kSlotSetupHigh) << "pass " << i + 1;
      EXPECT_LT(setup, kSlotSetupHigh + 3 * 40 * kMs) << "pass " << i + 1;
    } else {
      EXPECT_GE(setup, kSlotSetupLow) << "pass " << i + 1;
      EXPECT_LE(setup, kSlotSetupHigh) << "pass " << i + 1;
    }
  }
}

TEST(Scenario, WithoutClearToSendTheConfigurationTimesOutAndIsRetried) {
  const RunOutput run = runSim("radio_no_cts");
  ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
  const auto lines = linesAfterTheJoin(run);
  // Five sound passes, then the retries of the pass at 5m29.85s while the
  // part gives no CTS (until 5m30.5s; each attempt waits out its CTS
  // time-out of 10,000 polls, about 0.2 s with the retry waits), then
  // that pass's DATA and two more sound passes.
  ASSERT_GE(lines.size(), 5U + 2U + 3U);
  const std::size_t retries = lines.size() - 8U;
  EXPECT_GE(retries, 2U);
  EXPECT_LE(retries, 4U);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool retry = i >= 5 && i < 5 + retries;
    if (retry) {
      EXPECT_EQ(lines[i], "ERROR: Radio configuration failed!") << i;
    } else {
      EXPECT_EQ(lines[i].substr(8), " - DATA TX to: 02") << lines[i];
    }
  }
  EXPECT_EQ(lines[5 + retries].substr(0, 5), "00:05");
  expectOneDataFramePerSendingPass(run);
  ASSERT_EQ(run.nodeFrames(true).size(), 8U);
  const AirFrame late = run.nodeFrames(true)[5];
  EXPECT_GT(late.start, 330 * kS + 500 * kMs);  // after the part answers again
  EXPECT_EQ(late.bytes[1], 13U);
}

TEST(Scenario, ATransceiverThatNeverAnswersAgainStopsThePassesAndTheRunSaysSo) {
  const RunOutput run = runSim("radio_no_cts_forever");
  EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
  EXPECT_NE(run.stderrText.find("velkor-sim: the node did not pass for 0d 00:04:30 from 0d "
                                "00:05:29 (1 stretch without a pass longer than 2 minutes)"),
            std::string::npos)
      << run.stderrText;
  ASSERT_EQ(run.passes.size(), 6U);
  for (const AirFrame &f : run.nodeFrames(true)) EXPECT_LT(f.start, 329 * kS);
  const auto lines = linesAfterTheJoin(run);
  ASSERT_GT(lines.size(), 5U + 1000U);  // retried about five times a second
  for (std::size_t i = 5; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], "ERROR: Radio configuration failed!") << i;
  }
}

// The link's shortcut for CTS polls takes the spans without CTS into
// account exactly: the same bytes as the exact path, poll by poll.
TEST(Scenario, SpansWithoutClearToSendGiveTheSameBytesOnTheExactPath) {
  for (const char *name : {"radio_no_cts", "radio_no_cts_forever"}) {
    const RunOutput fast = runSim(name, "", std::string(name) + "_fast");
    const RunOutput exact = runSim(name, "--exact", std::string(name) + "_exact");
    ASSERT_EQ(fast.exitStatus, 0) << name;
    ASSERT_EQ(exact.exitStatus, 0) << name;
    ASSERT_FALSE(fast.linesContaining("ERROR: Radio configuration failed!").empty()) << name;
    EXPECT_TRUE(fast.console == exact.console) << name;
    EXPECT_TRUE(fast.pcapBytes == exact.pcapBytes) << name;
    EXPECT_TRUE(fast.passesCsv == exact.passesCsv) << name;
    EXPECT_EQ(readFile(outputDir(std::string(name) + "_fast") + "/ledger.csv"),
              readFile(outputDir(std::string(name) + "_exact") + "/ledger.csv"))
        << name;
  }
}

struct NirqCase {
  const char *scenario;
  std::vector<std::string> lines;  // after the join
};

TEST(Scenario, AStuckInterruptLineHidesTheRadioEventsButNotTheFrames) {
  const std::vector<std::string> before = {
      "00:00:31 - DATA RX from: 03 -> (61250, -5500)", "00:00:43 - DATA TX to: 02",
      "00:01:35 - DATA RX from: 03 -> (61250, -5500)", "00:01:36 - DATA TX to: 02",
      "00:02:31 - DATA RX from: 03 -> (61250, -5500)", "00:02:35 - DATA TX to: 02"};
  const std::vector<std::string> after = {
      "00:05:30 - DATA TX to: 02", "00:05:34 - DATA RX from: 03 -> (61250, -5500)",
      "00:06:35 - DATA RX from: 03 -> (61250, -5500)", "00:06:37 - DATA TX to: 02",
      "00:07:37 - DATA RX from: 03 -> (61250, -5500)", "00:07:38 - DATA TX to: 02"};
  auto joined = [&](const std::vector<std::string> &during) {
    std::vector<std::string> all = before;
    all.insert(all.end(), during.begin(), during.end());
    all.insert(all.end(), after.begin(), after.end());
    return all;
  };
  for (const NirqCase &c : {
           // Held high the line never falls: the passes at 3m30s and 4m30s
           // learn of nothing, neither their own DATA nor the neighbour's.
           NirqCase{"radio_nirq_stuck_high", joined({})},
           // Held low it falls once per window, when the powered part
           // drives it: the one interrupt shows the neighbour's DATA heard
           // first in the window; the node's own transmission, later,
           // goes unseen.
           NirqCase{"radio_nirq_stuck_low",
                    joined({"00:03:31 - DATA RX from: 03 -> (61250, -5500)",
                            "00:04:30 - DATA RX from: 03 -> (61250, -5500)"})}}) {
    const RunOutput run = runSim(c.scenario);
    ASSERT_EQ(run.exitStatus, 0) << run.stderrText;
    EXPECT_EQ(linesAfterTheJoin(run), c.lines) << c.scenario;
    // The node's DATA goes on the air in every pass, in its layout.
    expectOneDataFramePerSendingPass(run);
    EXPECT_EQ(run.nodeFrames(true).size(), 8U) << c.scenario;
  }
}

TEST(Scenario, ABadScenarioIsRefusedAndNothingRuns) {
  struct Case {
    const char *name;
    const char *where;
  };
  for (const Case &c : {Case{"bad_unit", "bad_unit.toml:5: key 'sync[1].at': "},
                        Case{"bad_key", "bad_key.toml:7: key 'neighbour[1].duty': "}}) {
    const RunOutput run = runSim(c.name);
    EXPECT_EQ(run.exitStatus, 65) << c.name;
    EXPECT_NE(run.stderrText.find(c.where), std::string::npos) << run.stderrText;
    EXPECT_FALSE(std::filesystem::exists(outputDir(c.name) + "/console.log")) << c.name;
  }
}

TEST(Scenario, TheSameScenarioAndSeedGiveTheSameBytes) {
  const RunOutput first = runSim("data_slot", "", "same_seed_1");
  const RunOutput second = runSim("data_slot", "", "same_seed_2");
  ASSERT_EQ(first.exitStatus, 0);
  ASSERT_EQ(second.exitStatus, 0);
  ASSERT_FALSE(first.console.empty());
  ASSERT_GT(first.frames.size(), 50U);
  EXPECT_TRUE(first.console == second.console);
  EXPECT_TRUE(first.pcapBytes == second.pcapBytes);
  EXPECT_TRUE(first.passesCsv == second.passesCsv);

  // Another seed moves the world's random events (the neighbour's timing),
  // never the node's own draws.
  const RunOutput other = runSim("data_slot", "--seed 99", "other_seed");
  ASSERT_EQ(other.exitStatus, 0);
  EXPECT_FALSE(first.pcapBytes == other.pcapBytes);
}

TEST(Scenario, HelpDocumentsTheCommandLineTheFilesAndTheScenarioKeys) {
  const std::string dir = outputDir("help");
  std::filesystem::create_directories(dir);
  EXPECT_EQ(runCommand("'" + kSim + "' --help", dir + "/stderr.txt", dir + "/stdout.txt"), 0);
  const std::string help = readFile(dir + "/stdout.txt");
  for (const char *word :
       {"--scenario", "--builtin", "--out", "--duration", "--seed", "console.log", "frames.pcap",
        "passes.csv", "duration", "seed", "[sensor]", "present", "humidity", "temperature",
        "humidity_swing", "temperature_swing", "[radio]", "crc_error_rate", "loss_rate", "[[sync]]",
        "at", "time", "src", "[[neighbour]]", "id", "dc", "start", "stop", "[[frame]]", "bytes",
        "crc_ok", "default", "Exit status", "[[sensor.fault]]", "[[radio.fault]]", "kind",
        "until", "count", "nack", "bus_error", "arbitration_lost", "hold", "no_cts",
        "config_refused", "nirq_stuck_high", "nirq_stuck_low", "UTF-8"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // A command line it does not understand is refused apart from a halt.
  EXPECT_EQ(runCommand("'" + kSim + "' --no-such-option", dir + "/stderr.txt"), 64);
  EXPECT_EQ(runCommand("'" + kSim + "' --builtin default", dir + "/stderr.txt"), 64);
}

}  // namespace
