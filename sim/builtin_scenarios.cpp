#include "builtin_scenarios.h"

namespace velkor::world {
namespace {

// 2015-01-01 00:00:00 UTC, the node's own clock at reset. The built-in
// network starts its day at the node's power-up, so the console's times of
// day match the harvest profile's.
constexpr int64_t kNewYear2015 = 1420070400;

// The network around the node in the built-in scenarios: the sink's SYNC
// two minutes after power-up, neighbours 3 and 7 at 20 % and 45 %, and a
// climate that swings with the day.
void addSyncAtTwoMinutes(Scenario &s) {
  s.syncs.push_back({.at = 2 * kMinute, .time = kNewYear2015 + 120, .src = 2});
}

void addTwoNeighbours(Scenario &s) {
  s.neighbours.push_back(
      {.id = 3, .dc = 20, .start = 0, .stop = kForever, .humidity = 62.0, .temperature = 16.5});
  s.neighbours.push_back(
      {.id = 7, .dc = 45, .start = 0, .stop = kForever, .humidity = 48.0, .temperature = 21.0});
}

void setDailyClimate(Scenario &s) {
  s.sensor.humidity = 55.0;
  s.sensor.humidity_swing = 15.0;
  s.sensor.temperature = 18.0;
  s.sensor.temperature_swing = 6.0;
}

// A day in the field: the sink, a SYNC two minutes after power-up, two
// neighbours, a few damaged frames, and a climate that follows the day.
Scenario defaultDay() {
  Scenario s;
  s.name = "default";
  s.duration = kDay;
  s.seed = 1;
  setDailyClimate(s);
  s.sensor.peak = 15 * kHour;
  s.radio.crc_error_rate = 0.01;
  addSyncAtTwoMinutes(s);
  addTwoNeighbours(s);
  return s;
}

// The node alone with the sink: no SYNC (it runs from its own start time
// after the 30-minute join wait), no neighbours, a steady climate.
Scenario alone() {
  Scenario s;
  s.name = "alone";
  s.duration = kDay;
  s.seed = 1;
  return s;
}

// Three hours that reach every line a healthy node prints, short enough for
// the run under QEMU that must print the same as velkor-sim: a damaged
// frame and then a SYNC during the join wait, SYNC slots every 30 minutes,
// DATA from two neighbours, CRC errors on the air.
Scenario qemuParity() {
  Scenario s;
  s.name = "qemu-parity";
  s.duration = 3 * kHour;
  s.seed = 11;
  setDailyClimate(s);
  s.radio.crc_error_rate = 0.05;
  // A SYNC to the node whose CRC fails: "Pkt rxd - CRC Error" in the join wait.
  s.frames.push_back({.at = 1 * kMinute,
                      .bytes = {0x01, 0x08, 0x02, 0x01, 0x78, 0xB4, 0xA4, 0x54},
                      .crc_ok = false});
  addSyncAtTwoMinutes(s);
  addTwoNeighbours(s);
  return s;
}

// No sensor on the bus: the node stops at start-up.
Scenario noSensor() {
  Scenario s;
  s.name = "no-sensor";
  s.duration = 10 * kMinute;
  s.sensor.present = false;
  return s;
}

}  // namespace

const std::vector<BuiltinScenario> &builtinScenarios() {
  static const std::vector<BuiltinScenario> list = {
      {"default",
       "one day: sink, SYNC at 2m, neighbours 3 (dc 20) and 7 (dc 45), 1% CRC errors, "
       "daily climate"},
      {"alone", "one day with the sink only: no SYNC, no neighbours, steady climate"},
      {"no-sensor", "10 minutes without a sensor on the bus: the node halts at start-up"},
      {"qemu-parity",
       "three hours for the QEMU parity run: a damaged frame and a SYNC in the join wait, "
       "neighbours 3 and 7, 5% CRC errors"},
  };
  return list;
}

std::optional<Scenario> builtinScenario(std::string_view name) {
  if (name == "default") return defaultDay();
  if (name == "alone") return alone();
  if (name == "no-sensor") return noSensor();
  if (name == "qemu-parity") return qemuParity();
  return std::nullopt;
}

}  // namespace velkor::world
