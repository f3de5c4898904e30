// Scenario record: times with units, byte strings, the TOML reader and the
// value rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "builtin_scenarios.h"
#include "scenario.h"
#include "scenario_command_line.h"

using namespace velkor::world;

namespace {

struct DurationCase {
  const char *text;
  Nanos expected;  // -1: refused
};

class ParseDuration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(ParseDuration, ReadsOrRefuses) {
  const DurationCase &c = GetParam();
  std::string error;
  const auto t = parseDuration(c.text, error);
  if (c.expected < 0) {
    EXPECT_FALSE(t.has_value()) << c.text;
    EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
  } else {
    ASSERT_TRUE(t.has_value()) << c.text << ": " << error;
    EXPECT_EQ(*t, c.expected) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, ParseDuration,
    ::testing::Values(DurationCase{"250ms", 250 * kMilli}, DurationCase{"90s", 90 * kSecond},
                      DurationCase{"5m", 5 * kMinute}, DurationCase{"2h", 2 * kHour},
                      DurationCase{"3d", 3 * kDay}, DurationCase{"0s", 0},
                      DurationCase{"1.5s", 1500 * kMilli}, DurationCase{".5m", 30 * kSecond},
                      DurationCase{"0.000001ms", 1}, DurationCase{"36600d", 36600 * kDay},
                      DurationCase{"1h30m", 90 * kMinute}, DurationCase{"5m5s", 305 * kSecond},
                      DurationCase{"2h5m", 125 * kMinute}, DurationCase{"1s500ms", 1500 * kMilli},
                      DurationCase{"36599d24h", 36600 * kDay}, DurationCase{"36600d1ms", -1},
                      DurationCase{"5m5", -1}, DurationCase{"1h 30m", -1},
                      // refused
                      DurationCase{"90", -1}, DurationCase{"s", -1}, DurationCase{"", -1},
                      DurationCase{"-5s", -1}, DurationCase{"5 s", -1},
                      DurationCase{"5sec", -1}, DurationCase{"5us", -1},
                      DurationCase{"0.0000001ms", -1}, DurationCase{"36601d", -1},
                      DurationCase{"99999999999999999999d", -1}));

TEST(FormatDuration, PicksTheLargestExactUnit) {
  EXPECT_EQ(formatDuration(0), "0s");
  EXPECT_EQ(formatDuration(90 * kSecond), "90s");
  EXPECT_EQ(formatDuration(2 * kHour), "2h");
  EXPECT_EQ(formatDuration(1500 * kMilli), "1500ms");
  EXPECT_EQ(formatDuration(kDay), "1d");
}

TEST(ParseHexBytes, ReadsPairsWithOrWithoutSpaces) {
  std::string error;
  EXPECT_EQ(parseHexBytes("01 08 02 01", error), (std::vector<uint8_t>{1, 8, 2, 1}));
  EXPECT_EQ(parseHexBytes("0aFF", error), (std::vector<uint8_t>{0x0a, 0xff}));
  EXPECT_EQ(parseHexBytes("", error), std::vector<uint8_t>{});
  EXPECT_FALSE(parseHexBytes("0a f", error));
  EXPECT_FALSE(parseHexBytes("0x01", error));
  EXPECT_FALSE(parseHexBytes("0 1", error));
}

TEST(Climate, ConstantWithoutSwingAndADailyCurveWithIt) {
  SensorSettings s;
  s.humidity = 60.0;
  s.temperature = 18.0;
  EXPECT_EQ(climateAt(s, 5 * kHour).humidity, 60.0);
  EXPECT_EQ(climateAt(s, 5 * kHour).temperature, 18.0);

  s.humidity_swing = 20.0;
  s.temperature_swing = 6.0;
  s.peak = 15 * kHour;
  const Climate warmest = climateAt(s, 15 * kHour);
  EXPECT_DOUBLE_EQ(warmest.temperature, 24.0);
  EXPECT_DOUBLE_EQ(warmest.humidity, 40.0);
  const Climate coldest = climateAt(s, 3 * kHour + 5 * kDay);
  EXPECT_NEAR(coldest.temperature, 12.0, 1e-9);
  EXPECT_NEAR(coldest.humidity, 80.0, 1e-9);
  const Climate between = climateAt(s, 21 * kHour);
  EXPECT_NEAR(between.temperature, 18.0, 1e-9);
}

// ---------------------------------------------------------------- TOML ----

Scenario parseOk(const std::string &text) {
  std::string error;
  auto s = parseScenarioText(text, "t.toml", error);
  EXPECT_TRUE(s.has_value()) << error;
  return s.value_or(Scenario{});
}

std::string parseError(const std::string &text) {
  std::string error;
  auto s = parseScenarioText(text, "t.toml", error);
  EXPECT_FALSE(s.has_value()) << "accepted:\n" << text;
  return error;
}

TEST(ScenarioToml, ReadsEveryKey) {
  const Scenario s = parseOk(R"(
name = "everything"
duration = "2h"
seed = 42
[chip]
crystal_ppm = -12.5
[sensor]
present = true
humidity = 61.5
temperature = 17
humidity_swing = 10
temperature_swing = 4.5
peak = "14h"
[radio]
crc_error_rate = 0.01
loss_rate = 0.2
[[sync]]
at = "2m"
time = 1420074061
[[sync]]
at = "40m"
time = 2015-06-01T12:00:00Z
src = 9
[[neighbour]]
id = 3
dc = 20
[[neighbour]]
id = 7
dc = 45
start = "10m"
stop = "1h"
humidity = 33
temperature = -5.25
[[frame]]
at = "35m"
bytes = "01 08 00 01 00 00 00 00"
crc_ok = false
)");
  EXPECT_EQ(s.name, "everything");
  EXPECT_EQ(s.duration, 2 * kHour);
  EXPECT_EQ(s.seed, 42U);
  EXPECT_EQ(s.chip.crystal_ppm, -12.5);
  EXPECT_TRUE(s.sensor.present);
  EXPECT_EQ(s.sensor.humidity, 61.5);
  EXPECT_EQ(s.sensor.temperature, 17.0);
  EXPECT_EQ(s.sensor.humidity_swing, 10.0);
  EXPECT_EQ(s.sensor.temperature_swing, 4.5);
  EXPECT_EQ(s.sensor.peak, 14 * kHour);
  EXPECT_EQ(s.radio.crc_error_rate, 0.01);
  EXPECT_EQ(s.radio.loss_rate, 0.2);
  ASSERT_EQ(s.syncs.size(), 2U);
  EXPECT_EQ(s.syncs[0].at, 2 * kMinute);
  EXPECT_EQ(s.syncs[0].time, 1420074061);
  EXPECT_EQ(s.syncs[0].src, 2);
  EXPECT_EQ(s.syncs[1].time, 1433160000);  // 2015-06-01 12:00:00 UTC
  EXPECT_EQ(s.syncs[1].src, 9);
  ASSERT_EQ(s.neighbours.size(), 2U);
  EXPECT_EQ(s.neighbours[0].id, 3);
  EXPECT_EQ(s.neighbours[0].dc, 20);
  EXPECT_EQ(s.neighbours[0].start, 0);
  EXPECT_EQ(s.neighbours[0].stop, kForever);
  EXPECT_EQ(s.neighbours[1].start, 10 * kMinute);
  EXPECT_EQ(s.neighbours[1].stop, kHour);
  EXPECT_EQ(s.neighbours[1].humidity, 33.0);
  EXPECT_EQ(s.neighbours[1].temperature, -5.25);
  ASSERT_EQ(s.frames.size(), 1U);
  EXPECT_EQ(s.frames[0].at, 35 * kMinute);
  EXPECT_EQ(s.frames[0].bytes, (std::vector<uint8_t>{1, 8, 0, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(s.frames[0].crc_ok);
}

TEST(ScenarioToml, ReadsTheFaultsOfSensorAndTransceiver) {
  const Scenario s = parseOk(R"(
[sensor]
humidity = 40
[[sensor.fault]]
kind = "nack"
at = "1m"
until = "2m"
[[sensor.fault]]
kind = "bus_error"
[[sensor.fault]]
kind = "arbitration_lost"
at = "3m"
[[sensor.fault]]
kind = "hold"
at = "4m"
until = "4m30s"
[[radio.fault]]
kind = "no_cts"
at = "5m"
until = "5m1s"
[[radio.fault]]
kind = "config_refused"
at = "6m"
count = 3
[[radio.fault]]
kind = "config_refused"
at = "7m"
[[radio.fault]]
kind = "config_refused"
at = "8m"
until = "9m"
[[radio.fault]]
kind = "nirq_stuck_high"
at = "10m"
until = "11m"
[[radio.fault]]
kind = "nirq_stuck_low"
at = "12m"
)");
  EXPECT_EQ(s.sensor.humidity, 40.0);
  ASSERT_EQ(s.sensor.faults.size(), 4U);
  EXPECT_EQ(s.sensor.faults[0].kind, SensorFaultKind::Nack);
  EXPECT_EQ(s.sensor.faults[0].at, kMinute);
  EXPECT_EQ(s.sensor.faults[0].until, 2 * kMinute);
  EXPECT_EQ(s.sensor.faults[1].kind, SensorFaultKind::BusError);
  EXPECT_EQ(s.sensor.faults[1].at, 0);
  EXPECT_EQ(s.sensor.faults[1].until, kForever);
  EXPECT_EQ(s.sensor.faults[2].kind, SensorFaultKind::ArbitrationLost);
  EXPECT_EQ(s.sensor.faults[3].kind, SensorFaultKind::Hold);
  EXPECT_EQ(s.sensor.faults[3].until, 4 * kMinute + 30 * kSecond);
  ASSERT_EQ(s.radio.faults.size(), 6U);
  EXPECT_EQ(s.radio.faults[0].kind, RadioFaultKind::NoCts);
  EXPECT_EQ(s.radio.faults[0].until, 5 * kMinute + kSecond);
  EXPECT_EQ(s.radio.faults[0].count, 0U);
  EXPECT_EQ(s.radio.faults[1].kind, RadioFaultKind::ConfigRefused);
  EXPECT_EQ(s.radio.faults[1].count, 3U);
  EXPECT_EQ(s.radio.faults[2].count, 1U);  // one POWER_UP when nothing says more
  EXPECT_EQ(s.radio.faults[3].count, 0U);
  EXPECT_EQ(s.radio.faults[3].until, 9 * kMinute);
  EXPECT_EQ(s.radio.faults[4].kind, RadioFaultKind::NirqStuckHigh);
  EXPECT_EQ(s.radio.faults[5].kind, RadioFaultKind::NirqStuckLow);
  EXPECT_EQ(s.radio.faults[5].until, kForever);
  for (SensorFaultKind k : {SensorFaultKind::Nack, SensorFaultKind::BusError,
                            SensorFaultKind::ArbitrationLost, SensorFaultKind::Hold}) {
    EXPECT_EQ(sensorFaultKindNamed(sensorFaultName(k)), k);
  }
  for (RadioFaultKind k : {RadioFaultKind::NoCts, RadioFaultKind::ConfigRefused,
                           RadioFaultKind::NirqStuckHigh, RadioFaultKind::NirqStuckLow}) {
    EXPECT_EQ(radioFaultKindNamed(radioFaultName(k)), k);
  }
}

// Stations are the node, the sink, the neighbours, the SYNC senders and the
// raw frames' sender bytes; the links between them are read as given, each
// direction apart.
TEST(ScenarioToml, ReadsLinksBetweenTheStations) {
  const Scenario s = parseOk(
      "[[neighbour]]\nid = 3\ndc = 20\n"
      "[[sync]]\nat = \"1m\"\ntime = 5\nsrc = 40\n"
      "[[frame]]\nat = \"2m\"\nbytes = \"01 0d 41 00\"\n"
      "[[frame]]\nat = \"3m\"\nbytes = \"01 0d\"\n"
      "[[link]]\nfrom = 3\nto = 1\nloss_rate = 0.25\n"
      "[[link]]\nfrom = 1\nto = 3\ncrc_error_rate = 0.5\n"
      "[[link]]\nfrom = 40\nto = 2\nloss_rate = 1.0\n"
      "[[link]]\nfrom = 65\nto = 1\n");
  EXPECT_EQ(scenarioStations(s), (std::vector<uint8_t>{1, 2, 3, 40, 65}));
  ASSERT_EQ(s.links.size(), 4U);
  EXPECT_EQ(s.links[0].from, 3);
  EXPECT_EQ(s.links[0].to, 1);
  EXPECT_EQ(s.links[0].loss_rate, 0.25);
  EXPECT_EQ(s.links[0].crc_error_rate, 0.0);
  EXPECT_EQ(s.links[1].from, 1);
  EXPECT_EQ(s.links[1].to, 3);
  EXPECT_EQ(s.links[1].loss_rate, 0.0);
  EXPECT_EQ(s.links[1].crc_error_rate, 0.5);
  EXPECT_EQ(s.links[2].loss_rate, 1.0);
  EXPECT_EQ(s.links[3].from, 65);
}

TEST(ScenarioToml, DefaultsForAnEmptyFile) {
  const Scenario s = parseOk("");
  EXPECT_EQ(s.name, "t");
  EXPECT_EQ(s.duration, kDay);
  EXPECT_EQ(s.seed, 1U);
  EXPECT_TRUE(s.sensor.present);
  EXPECT_TRUE(s.syncs.empty());
  EXPECT_TRUE(s.neighbours.empty());
}

// [[node]]: each node's own keys; its sensor and radio start from the
// scenario's sections and take its own tables' keys (its fault lists
// replace the scenario's).
TEST(ScenarioToml, ReadsNodesOverTheScenariosSections) {
  const Scenario s = parseOk(R"(
[chip]
crystal_ppm = 5.0
[sensor]
humidity = 40.0
temperature = 21.0
[[sensor.fault]]
kind = "nack"
at = "1h"
[radio]
loss_rate = 0.25

[[node]]
id = 1

[[node]]
id = 2
image = "images/two.elf"
power_up = "12m"
crystal_ppm = -30.0
[node.sensor]
humidity = 70.0
[[node.radio.fault]]
kind = "no_cts"
at = "3m"
until = "4m"

[[node]]
id = 7
dest = 9
)");
  ASSERT_EQ(s.nodes.size(), 3U);
  const NodeSettings &one = s.nodes[0];
  EXPECT_EQ(one.id, 1);
  EXPECT_EQ(one.dest, 2);  // the sink's
  EXPECT_TRUE(one.image.empty());
  EXPECT_EQ(one.power_up, 0);
  EXPECT_EQ(one.crystal_ppm, 5.0);
  EXPECT_EQ(one.sensor.humidity, 40.0);
  EXPECT_EQ(one.sensor.faults.size(), 1U);
  EXPECT_EQ(one.radio.loss_rate, 0.25);
  const NodeSettings &two = s.nodes[1];
  EXPECT_EQ(two.id, 2);
  EXPECT_EQ(two.dest, 1);  // node 2's image sends to node 1
  EXPECT_EQ(two.image, "images/two.elf");
  EXPECT_EQ(two.power_up, 12 * kMinute);
  EXPECT_EQ(two.crystal_ppm, -30.0);
  EXPECT_EQ(two.sensor.humidity, 70.0);
  EXPECT_EQ(two.sensor.temperature, 21.0);
  EXPECT_EQ(two.sensor.faults.size(), 1U);
  ASSERT_EQ(two.radio.faults.size(), 1U);
  EXPECT_EQ(two.radio.faults[0].kind, RadioFaultKind::NoCts);
  EXPECT_EQ(two.radio.faults[0].until, 4 * kMinute);
  EXPECT_EQ(two.radio.loss_rate, 0.25);
  EXPECT_EQ(s.nodes[2].dest, 9);
  EXPECT_TRUE(parseOk("").nodes.empty());
}

struct BadFileCase {
  const char *what;
  const char *text;
  const char *expected;  // the start of the message: file, line and key
  const char *reason;    // a part of the reason
};

class ScenarioTomlRefuses : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(ScenarioTomlRefuses, NamingFileLineAndKey) {
  const BadFileCase &c = GetParam();
  const std::string error = parseError(c.text);
  EXPECT_EQ(error.rfind(c.expected, 0), 0U) << c.what << ": " << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioTomlRefuses,
    ::testing::Values(
        BadFileCase{"unknown top-level key", "seed = 1\nlength = \"1d\"\n",
                    "t.toml:2: key 'length'", "unknown key"},
        BadFileCase{"unknown key in a table", "[sensor]\nhumid = 3\n",
                    "t.toml:2: key 'sensor.humid'", "unknown key"},
        BadFileCase{"unknown key in an entry", "[[neighbour]]\nid = 3\ndc = 5\nwake = 1\n",
                    "t.toml:4: key 'neighbour[1].wake'", "unknown key"},
        BadFileCase{"time without unit", "duration = \"90\"\n", "t.toml:1: key 'duration'",
                    "no unit"},
        BadFileCase{"time as a number", "duration = 90\n", "t.toml:1: key 'duration'",
                    "string with a unit"},
        BadFileCase{"bad unit", "[[sync]]\nat = \"2min\"\ntime = 5\n",
                    "t.toml:2: key 'sync[1].at'", "unknown unit"},
        BadFileCase{"duty cycle out of range", "[[neighbour]]\nid = 3\n\ndc = 300\n",
                    "t.toml:4: key 'neighbour[1].dc'", "out of range"},
        BadFileCase{"identifier out of range", "[[neighbour]]\nid = 256\ndc = 3\n",
                    "t.toml:2: key 'neighbour[1].id'", "out of range"},
        BadFileCase{"crystal out of range", "[chip]\ncrystal_ppm = 1001\n",
                    "t.toml:2: key 'chip.crystal_ppm'", "out of range"},
        BadFileCase{"rate out of range", "[radio]\nloss_rate = 1.5\n",
                    "t.toml:2: key 'radio.loss_rate'", "out of range"},
        BadFileCase{"humidity out of range", "[sensor]\nhumidity = 101\n",
                    "t.toml:2: key 'sensor.humidity'", "out of range"},
        BadFileCase{"curve out of range", "[sensor]\nhumidity = 90\nhumidity_swing = 20\n",
                    "t.toml:3: key 'sensor.humidity_swing'", "daily curve"},
        BadFileCase{"wrong type", "[sensor]\npresent = \"no\"\n",
                    "t.toml:2: key 'sensor.present'", "true or false"},
        BadFileCase{"time beyond 32 bits", "[[sync]]\nat = \"1m\"\ntime = 4294967296\n",
                    "t.toml:3: key 'sync[1].time'", "32-bit"},
        BadFileCase{"date-time without offset", "[[sync]]\nat = \"1m\"\ntime = 2015-06-01T12:00:00\n",
                    "t.toml:3: key 'sync[1].time'", "offset"},
        BadFileCase{"missing time", "[[sync]]\nat = \"1m\"\n", "t.toml:1: key 'sync[1].time'",
                    "missing"},
        BadFileCase{"bad bytes", "[[frame]]\nat = \"1m\"\nbytes = \"01 0g\"\n",
                    "t.toml:3: key 'frame[1].bytes'", "hex"},
        BadFileCase{"empty frame", "[[frame]]\nat = \"1m\"\nbytes = \"\"\n",
                    "t.toml:3: key 'frame[1].bytes'", "1 to 64 bytes"},
        BadFileCase{"stop before start",
                    "[[neighbour]]\nid = 3\ndc = 9\nstart = \"5m\"\nstop = \"1m\"\n",
                    "t.toml:5: key 'neighbour[1].stop'", "after start"},
        BadFileCase{"zero duration", "duration = \"0s\"\n", "t.toml:1: key 'duration'",
                    "above 0"},
        BadFileCase{"link loss out of range", "[[link]]\nfrom = 1\nto = 2\nloss_rate = 1.01\n",
                    "t.toml:4: key 'link[1].loss_rate'", "out of range"},
        BadFileCase{"link bit errors below 0",
                    "[[link]]\nfrom = 2\nto = 1\ncrc_error_rate = -0.1\n",
                    "t.toml:4: key 'link[1].crc_error_rate'", "out of range"},
        BadFileCase{"link to an unknown station", "[[link]]\nfrom = 1\nto = 9\n",
                    "t.toml:3: key 'link[1].to'", "no station has the identifier 9"},
        BadFileCase{"link from an unknown station",
                    "[[neighbour]]\nid = 3\ndc = 9\n[[link]]\nfrom = 4\nto = 3\n",
                    "t.toml:5: key 'link[1].from'", "no station has the identifier 4"},
        BadFileCase{"link without a receiver", "[[link]]\nfrom = 1\n",
                    "t.toml:1: key 'link[1].to'", "missing"},
        BadFileCase{"link to itself", "[[link]]\nfrom = 2\nto = 2\n",
                    "t.toml:3: key 'link[1].to'", "not 2 to itself"},
        BadFileCase{"link given twice",
                    "[[link]]\nfrom = 1\nto = 2\n[[link]]\nfrom = 1\nto = 2\nloss_rate = 0.5\n",
                    "t.toml:6: key 'link[2].to'", "also link[1]"},
        BadFileCase{"link with an unknown key", "[[link]]\nfrom = 1\nto = 2\nber = 0.1\n",
                    "t.toml:4: key 'link[1].ber'", "unknown key"},
        BadFileCase{"sync as a plain table", "[sync]\nat = \"1m\"\n", "t.toml:1: key 'sync'",
                    "[[sync]]"},
        BadFileCase{"syntax error", "duration = \n", "t.toml:1: ", ""},
        BadFileCase{"unknown sensor fault", "[[sensor.fault]]\nkind = \"stuck\"\n",
                    "t.toml:2: key 'sensor.fault[1].kind'",
                    "one of nack, bus_error, arbitration_lost, hold"},
        BadFileCase{"fault kind not a string", "[[radio.fault]]\nkind = 3\n",
                    "t.toml:2: key 'radio.fault[1].kind'", "one of no_cts, config_refused"},
        BadFileCase{"fault without a kind", "[[radio.fault]]\nat = \"1m\"\n",
                    "t.toml:1: key 'radio.fault[1].kind'", "missing"},
        BadFileCase{"unknown key in a fault", "[[sensor.fault]]\nkind = \"nack\"\nfrom = \"1m\"\n",
                    "t.toml:3: key 'sensor.fault[1].from'", "unknown key"},
        BadFileCase{"fault ending before it begins",
                    "[[sensor.fault]]\nkind = \"hold\"\nat = \"5m\"\nuntil = \"1m\"\n",
                    "t.toml:4: key 'sensor.fault[1].until'", "after at"},
        BadFileCase{"second fault counted from 1",
                    "[[radio.fault]]\nkind = \"no_cts\"\n[[radio.fault]]\nkind = \"no_cts\"\n"
                    "at = \"2m\"\nuntil = \"1m\"\n",
                    "t.toml:6: key 'radio.fault[2].until'", "after at"},
        BadFileCase{"count for a fault without one",
                    "[[radio.fault]]\nkind = \"nirq_stuck_low\"\ncount = 2\n",
                    "t.toml:3: key 'radio.fault[1].count'", "only a config_refused"},
        BadFileCase{"count and until",
                    "[[radio.fault]]\nkind = \"config_refused\"\ncount = 2\nuntil = \"9m\"\n",
                    "t.toml:3: key 'radio.fault[1].count'", "not both"},
        BadFileCase{"count of zero", "[[radio.fault]]\nkind = \"config_refused\"\ncount = 0\n",
                    "t.toml:3: key 'radio.fault[1].count'", "out of range"},
        BadFileCase{"fault as a plain table", "[sensor.fault]\nkind = \"nack\"\n",
                    "t.toml:1: key 'sensor.fault'", "[[sensor.fault]]"},
        BadFileCase{"unknown key of a node", "[[node]]\nid = 1\nclock = 3\n",
                    "t.toml:3: key 'node[1].clock'", "unknown key"},
        BadFileCase{"node without an identifier", "[[node]]\ndest = 2\n",
                    "t.toml:1: key 'node[1].id'", "missing"},
        BadFileCase{"node identifier 0", "[[node]]\nid = 0\n", "t.toml:2: key 'node[1].id'",
                    "out of range"},
        BadFileCase{"two nodes with one identifier", "[[node]]\nid = 4\n[[node]]\nid = 4\n",
                    "t.toml:4: key 'node[2].id'", "also the identifier of node[1]"},
        BadFileCase{"node with a neighbour identifier",
                    "[[neighbour]]\nid = 3\ndc = 20\n[[node]]\nid = 3\n",
                    "t.toml:5: key 'node[1].id'", "scripted neighbour[1]"},
        BadFileCase{"node with a sync sender identifier",
                    "[[sync]]\nat = \"1m\"\ntime = 5\n[[node]]\nid = 2\n",
                    "t.toml:5: key 'node[1].id'", "scripted sync[1]"},
        BadFileCase{"node powered up after the end",
                    "duration = \"1h\"\n[[node]]\nid = 1\npower_up = \"2h\"\n",
                    "t.toml:4: key 'node[1].power_up'", "before the run's end"},
        BadFileCase{"unknown key of a node sensor", "[[node]]\nid = 1\n[node.sensor]\nwet = 1\n",
                    "t.toml:4: key 'node[1].sensor.wet'", "unknown key"},
        BadFileCase{"node humidity out of range",
                    "[[node]]\nid = 1\n[node.sensor]\nhumidity = 120.0\n",
                    "t.toml:4: key 'node[1].sensor.humidity'", "out of range"},
        BadFileCase{"node radio fault without a kind",
                    "[[node]]\nid = 1\n[[node.radio.fault]]\nat = \"1m\"\n",
                    "t.toml:3: key 'node[1].radio.fault[1].kind'", "missing"},
        BadFileCase{"node as a plain table", "[node]\nid = 1\n", "t.toml:1: key 'node'",
                    "[[node]]"}),
    [](const ::testing::TestParamInfo<BadFileCase> &param) {
      std::string name;
      for (const char *c = param.param.what; *c != '\0'; ++c) {
        name += (*c == ' ' || *c == '-') ? '_' : *c;
      }
      return name;
    });

// A mean out of range (infinite, not a number, beyond 100 %RH) is the one
// problem, against its own key and line: the daily curve it would give is
// not reported against the swing as well.
TEST(ScenarioToml, MeanOutOfRangeIsReportedAgainstItsOwnKeyOnly) {
  for (const char *value : {"inf", "-inf", "nan", "150.0"}) {
    const std::string error = parseError(std::string("[sensor]\nhumidity = ") + value +
                                         "\ntemperature = " + value + "\n");
    EXPECT_EQ(error.rfind("t.toml:2: key 'sensor.humidity': ", 0), 0U) << value << ": " << error;
    EXPECT_NE(error.find("\nt.toml:3: key 'sensor.temperature': "), std::string::npos)
        << value << ": " << error;
    EXPECT_EQ(error.find("swing"), std::string::npos) << value << ": " << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << value << ": " << error;
  }
}

TEST(ScenarioFile, AMissingFileIsNamed) {
  std::string error;
  EXPECT_FALSE(loadScenarioFile("/nonexistent/velkor.toml", error));
  EXPECT_NE(error.find("/nonexistent/velkor.toml"), std::string::npos);
}

TEST(ValidateScenario, CountsEntriesFromOne) {
  Scenario s;
  s.neighbours.resize(2);
  s.neighbours[1].dc = 101;
  const auto problems = validateScenario(s);
  ASSERT_EQ(problems.size(), 1U);
  EXPECT_EQ(problems[0].key, "neighbour[2].dc");
}

}  // namespace

namespace {

TEST(BuiltinScenarios, EveryOneIsValid) {
  ASSERT_FALSE(builtinScenarios().empty());
  EXPECT_STREQ(builtinScenarios().front().name, "default");
  for (const BuiltinScenario &b : builtinScenarios()) {
    const auto s = builtinScenario(b.name);
    ASSERT_TRUE(s.has_value()) << b.name;
    EXPECT_EQ(s->name, b.name);
    EXPECT_TRUE(validateScenario(*s).empty()) << b.name;
  }
  EXPECT_FALSE(builtinScenario("nonesuch").has_value());
}

TEST(BuiltinScenarios, TheDefaultDay) {
  const Scenario s = *builtinScenario("default");
  EXPECT_EQ(s.duration, kDay);
  ASSERT_EQ(s.syncs.size(), 1U);
  EXPECT_EQ(s.syncs[0].at, 2 * kMinute);
  ASSERT_EQ(s.neighbours.size(), 2U);
  EXPECT_EQ(s.neighbours[0].id, 3);
  EXPECT_EQ(s.neighbours[0].dc, 20);
  EXPECT_EQ(s.neighbours[1].id, 7);
  EXPECT_EQ(s.neighbours[1].dc, 45);
  EXPECT_EQ(s.radio.crc_error_rate, 0.01);
  EXPECT_GT(s.sensor.humidity_swing, 0.0);
  EXPECT_GT(s.sensor.temperature_swing, 0.0);
}

}  // namespace

// Seeds on every command line: decimal digits only, as a scenario file
// takes them; never octal or hexadecimal.
TEST(CommandLineSeed, DecimalOnly) {
  const std::pair<const char *, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"10", 10},
      {"9223372036854775807", 9223372036854775807ULL},
      {"010", std::nullopt},  // leading zero, not octal 8
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"+5", std::nullopt},
      {"-1", std::nullopt},
      {" 5", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto &[text, expected] : cases) {
    std::string error;
    const auto seed = parseSeed(text, error);
    EXPECT_EQ(seed, expected) << "'" << text << "': " << error;
    if (!expected) {
      EXPECT_NE(error.find("decimal number from 0 to 9223372036854775807"), std::string::npos)
          << error;
    }
  }
}
