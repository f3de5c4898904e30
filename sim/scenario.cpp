#include "scenario.h"

#include <algorithm>

#include <cinttypes>
#include <cstdio>

namespace velkor::world {
namespace {

constexpr double kPi = 3.14159265358979323846;

// cos(x) from basic IEEE operations only, so that the climate curve gives
// the same bits with every C library (host glibc, newlib under QEMU).
// Reduced to [-pi, pi], then to [0, pi/2] with the symmetries of cosine,
// then a Taylor series whose terms fall below 1e-17.
double portableCos(double x) {
  const double twoPi = 2.0 * kPi;
  const double turns = x / twoPi;
  const double whole = static_cast<double>(static_cast<int64_t>(turns < 0.0 ? turns - 0.5
                                                                            : turns + 0.5));
  double r = x - whole * twoPi;  // now within [-pi, pi]
  if (r < 0.0) r = -r;            // cos is even
  double sign = 1.0;
  if (r > kPi / 2.0) {  // cos(pi - r) = -cos(r)
    r = kPi - r;
    sign = -1.0;
  }
  const double r2 = r * r;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 12; ++n) {
    term = -term * r2 / static_cast<double>((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sign * sum;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

struct Checker {
  std::vector<ScenarioProblem> problems;

  void fail(std::string key, std::string message) {
    problems.push_back({std::move(key), std::move(message)});
  }
  void range(const std::string &key, double v, double lo, double hi) {
    // Written so that a NaN fails too.
    if (!(v >= lo && v <= hi)) {
      fail(key, number(v) + " is out of range (" + number(lo) + " to " + number(hi) + ")");
    }
  }
  void time(const std::string &key, Nanos t) {
    if (t < 0 || t > kLongestRun) {
      fail(key, "time " + std::to_string(t) + " ns is out of range (0 to " +
                    formatDuration(kLongestRun) + ")");
    }
  }
};

std::string indexed(const char *table, std::size_t i, const char *key) {
  return std::string(table) + "[" + std::to_string(i + 1) + "]." + key;
}

std::string nested(const char *table, std::size_t i, const char *key) {
  return std::string(table) + ".fault[" + std::to_string(i + 1) + "]." + key;
}

void checkSensor(Checker &check, const std::string &name, const SensorSettings &sensor) {
  check.range(name + ".humidity", sensor.humidity, 0.0, 100.0);
  check.range(name + ".temperature", sensor.temperature, kLowestTemperature, kHighestTemperature);
  check.range(name + ".humidity_swing", sensor.humidity_swing, 0.0, 100.0);
  check.range(name + ".temperature_swing", sensor.temperature_swing, 0.0,
              kHighestTemperature - kLowestTemperature);
  // The daily curves, when their mean and swing are each in range (a mean
  // out of range, inf among them, is reported against its own key alone).
  const auto within = [](double v, double low, double high) { return v >= low && v <= high; };
  const bool humidityKnown =
      within(sensor.humidity, 0.0, 100.0) && within(sensor.humidity_swing, 0.0, 100.0);
  const bool temperatureKnown =
      within(sensor.temperature, kLowestTemperature, kHighestTemperature) &&
      within(sensor.temperature_swing, 0.0, kHighestTemperature - kLowestTemperature);
  if (humidityKnown && (sensor.humidity - sensor.humidity_swing < 0.0 ||
                        sensor.humidity + sensor.humidity_swing > 100.0)) {
    check.fail(name + ".humidity_swing",
               "the daily curve leaves 0 to 100 %RH (" + number(sensor.humidity) + " +- " +
                   number(sensor.humidity_swing) + ")");
  }
  if (temperatureKnown &&
      (sensor.temperature - sensor.temperature_swing < kLowestTemperature ||
       sensor.temperature + sensor.temperature_swing > kHighestTemperature)) {
    check.fail(name + ".temperature_swing",
               "the daily curve leaves the sensor's range (" + number(sensor.temperature) +
                   " +- " + number(sensor.temperature_swing) + " degrees C)");
  }
  if (sensor.peak < 0 || sensor.peak >= kDay) {
    check.fail(name + ".peak", "must be a time of day, from 0 to below 24h");
  }

  for (std::size_t i = 0; i < sensor.faults.size(); ++i) {
    const SensorFault &f = sensor.faults[i];
    check.time(nested(name.c_str(), i, "at"), f.at);
    if (f.until != kForever) check.time(nested(name.c_str(), i, "until"), f.until);
    if (f.until <= f.at) check.fail(nested(name.c_str(), i, "until"), "must come after at");
  }

}

void checkRadio(Checker &check, const std::string &name, const RadioSettings &radio) {
  check.range(name + ".crc_error_rate", radio.crc_error_rate, 0.0, 1.0);
  check.range(name + ".loss_rate", radio.loss_rate, 0.0, 1.0);
  for (std::size_t i = 0; i < radio.faults.size(); ++i) {
    const RadioFault &f = radio.faults[i];
    check.time(nested(name.c_str(), i, "at"), f.at);
    if (f.until != kForever) check.time(nested(name.c_str(), i, "until"), f.until);
    if (f.until <= f.at) check.fail(nested(name.c_str(), i, "until"), "must come after at");
    if (f.kind == RadioFaultKind::ConfigRefused) {
      if (f.count > 0 && f.until != kForever) {
        check.fail(nested(name.c_str(), i, "count"), "give a count or an until, not both");
      } else if (f.count == 0 && f.until == kForever) {
        check.fail(nested(name.c_str(), i, "count"),
                   "give the number of POWER_UPs refused (or an until)");
      }
    } else if (f.count != 0) {
      check.fail(nested(name.c_str(), i, "count"),
                 std::string("only a config_refused fault takes a count, not ") +
                     radioFaultName(f.kind));
    }
  }

}

struct FaultName {
  const char *name;
  int kind;
};
constexpr FaultName kSensorFaultNames[] = {
    {"nack", static_cast<int>(SensorFaultKind::Nack)},
    {"bus_error", static_cast<int>(SensorFaultKind::BusError)},
    {"arbitration_lost", static_cast<int>(SensorFaultKind::ArbitrationLost)},
    {"hold", static_cast<int>(SensorFaultKind::Hold)},
};
constexpr FaultName kRadioFaultNames[] = {
    {"no_cts", static_cast<int>(RadioFaultKind::NoCts)},
    {"config_refused", static_cast<int>(RadioFaultKind::ConfigRefused)},
    {"nirq_stuck_high", static_cast<int>(RadioFaultKind::NirqStuckHigh)},
    {"nirq_stuck_low", static_cast<int>(RadioFaultKind::NirqStuckLow)},
};

template <std::size_t N>
const char *nameOf(const FaultName (&names)[N], int kind) {
  for (const FaultName &n : names) {
    if (n.kind == kind) return n.name;
  }
  return "?";
}

template <std::size_t N>
std::optional<int> kindNamed(const FaultName (&names)[N], std::string_view name) {
  for (const FaultName &n : names) {
    if (name == n.name) return n.kind;
  }
  return std::nullopt;
}

}  // namespace

const char *sensorFaultName(SensorFaultKind kind) {
  return nameOf(kSensorFaultNames, static_cast<int>(kind));
}

const char *radioFaultName(RadioFaultKind kind) {
  return nameOf(kRadioFaultNames, static_cast<int>(kind));
}

std::optional<SensorFaultKind> sensorFaultKindNamed(std::string_view name) {
  const auto kind = kindNamed(kSensorFaultNames, name);
  if (!kind) return std::nullopt;
  return static_cast<SensorFaultKind>(*kind);
}

std::optional<RadioFaultKind> radioFaultKindNamed(std::string_view name) {
  const auto kind = kindNamed(kRadioFaultNames, name);
  if (!kind) return std::nullopt;
  return static_cast<RadioFaultKind>(*kind);
}

Climate climateAt(const SensorSettings &sensor, Nanos t) {
  if (sensor.humidity_swing == 0.0 && sensor.temperature_swing == 0.0) {
    return {sensor.humidity, sensor.temperature};
  }
  // Phase within the day, from an exact integer remainder so that a long
  // run does not lose precision.
  Nanos sinceWarmest = (t - sensor.peak) % kDay;
  if (sinceWarmest < 0) sinceWarmest += kDay;
  const double phase = 2.0 * kPi * static_cast<double>(sinceWarmest) / static_cast<double>(kDay);
  const double c = portableCos(phase);
  return {sensor.humidity - sensor.humidity_swing * c,
          sensor.temperature + sensor.temperature_swing * c};
}

std::vector<uint8_t> scenarioStations(const Scenario &s) {
  // The sink (2) is on the air in every run; the node (1) in every run
  // without [[node]], which lists every real node instead.
  bool present[256] = {};
  present[1] = s.nodes.empty();
  present[2] = true;
  for (const Neighbour &n : s.neighbours) present[n.id] = true;
  for (const SyncSender &sync : s.syncs) present[sync.src] = true;
  for (const NodeSettings &n : s.nodes) present[n.id] = true;
  for (const RawFrame &f : s.frames) {
    if (f.bytes.size() > 2) present[f.bytes[2]] = true;  // offset 2: the sender
  }
  std::vector<uint8_t> stations;
  for (unsigned id = 0; id < 256; ++id) {
    if (present[id]) stations.push_back(static_cast<uint8_t>(id));
  }
  return stations;
}

std::vector<ScenarioProblem> validateScenario(const Scenario &s) {
  Checker check;
  if (s.duration <= 0 || s.duration > kLongestRun) {
    check.fail("duration", "must be above 0 and at most " + formatDuration(kLongestRun));
  }
  if (s.seed > static_cast<uint64_t>(INT64_MAX)) {
    check.fail("seed", "must be from 0 to " + std::to_string(INT64_MAX));
  }

  check.range("chip.crystal_ppm", s.chip.crystal_ppm, -kMostCrystalPpm, kMostCrystalPpm);
  if (s.chip.awake_limit < 0 || s.chip.awake_limit > kLongestAwakeLimit) {
    check.fail("chip.awake_limit", "must be from 0s to " + formatDuration(kLongestAwakeLimit));
  }

  checkSensor(check, "sensor", s.sensor);
  checkRadio(check, "radio", s.radio);

  for (std::size_t i = 0; i < s.syncs.size(); ++i) {
    const SyncSender &sync = s.syncs[i];
    check.time(indexed("sync", i, "at"), sync.at);
    if (sync.time < INT32_MIN || sync.time > INT32_MAX) {
      check.fail(indexed("sync", i, "time"),
                 std::to_string(sync.time) + " does not fit the 32-bit network time");
    }
  }
  for (std::size_t i = 0; i < s.neighbours.size(); ++i) {
    const Neighbour &n = s.neighbours[i];
    check.range(indexed("neighbour", i, "dc"), n.dc, 0.0, 100.0);
    check.time(indexed("neighbour", i, "start"), n.start);
    if (n.stop != kForever) check.time(indexed("neighbour", i, "stop"), n.stop);
    if (n.stop <= n.start) {
      check.fail(indexed("neighbour", i, "stop"), "must come after start");
    }
    check.range(indexed("neighbour", i, "humidity"), n.humidity, 0.0, 100.0);
    check.range(indexed("neighbour", i, "temperature"), n.temperature, kLowestTemperature,
                kHighestTemperature);
  }
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    const RawFrame &f = s.frames[i];
    check.time(indexed("frame", i, "at"), f.at);
    if (f.bytes.empty() || f.bytes.size() > kLongestFrame) {
      check.fail(indexed("frame", i, "bytes"),
                 "a frame holds 1 to " + std::to_string(kLongestFrame) + " bytes, not " +
                     std::to_string(f.bytes.size()));
    }
  }
  const std::vector<uint8_t> stations = scenarioStations(s);
  const auto isStation = [&stations](uint8_t id) {
    return std::find(stations.begin(), stations.end(), id) != stations.end();
  };
  for (std::size_t i = 0; i < s.links.size(); ++i) {
    const Link &l = s.links[i];
    check.range(indexed("link", i, "loss_rate"), l.loss_rate, 0.0, 1.0);
    check.range(indexed("link", i, "crc_error_rate"), l.crc_error_rate, 0.0, 1.0);
    for (const auto &[key, id] : {std::pair{"from", l.from}, std::pair{"to", l.to}}) {
      if (!isStation(id)) {
        check.fail(indexed("link", i, key),
                   "no station has the identifier " + std::to_string(id) +
                       " (the node 1, the sink 2, the neighbours, the SYNC senders and the "
                       "raw frames' senders are stations)");
      }
    }
    if (l.from == l.to) {
      check.fail(indexed("link", i, "to"), "a link joins two stations, not " +
                                               std::to_string(l.from) + " to itself");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (s.links[j].from == l.from && s.links[j].to == l.to) {
        check.fail(indexed("link", i, "to"), "the link from " + std::to_string(l.from) + " to " +
                                                 std::to_string(l.to) + " is also link[" +
                                                 std::to_string(j + 1) + "]");
        break;
      }
    }
  }
  if (s.nodes.size() > kMostNodes) {
    check.fail("node", "at most " + std::to_string(kMostNodes) + " nodes, not " +
                           std::to_string(s.nodes.size()));
  }
  for (std::size_t i = 0; i < s.nodes.size(); ++i) {
    const NodeSettings &n = s.nodes[i];
    const std::string node = "node[" + std::to_string(i + 1) + "]";
    if (n.id == 0) check.fail(indexed("node", i, "id"), "0 marks no node: identifiers are 1 to 255");
    for (std::size_t j = 0; j < i; ++j) {
      if (s.nodes[j].id == n.id) {
        check.fail(indexed("node", i, "id"), std::to_string(n.id) + " is also the identifier of node[" +
                                                 std::to_string(j + 1) + "]");
        break;
      }
    }
    for (std::size_t j = 0; j < s.neighbours.size(); ++j) {
      if (s.neighbours[j].id == n.id) {
        check.fail(indexed("node", i, "id"), std::to_string(n.id) +
                                                 " is also the identifier of the scripted neighbour[" +
                                                 std::to_string(j + 1) + "]");
        break;
      }
    }
    for (std::size_t j = 0; j < s.syncs.size(); ++j) {
      if (s.syncs[j].src == n.id) {
        check.fail(indexed("node", i, "id"), std::to_string(n.id) +
                                                 " is also the sender of the scripted sync[" +
                                                 std::to_string(j + 1) + "] (its src)");
        break;
      }
    }
    check.time(indexed("node", i, "power_up"), n.power_up);
    if (n.power_up >= s.duration) {
      check.fail(indexed("node", i, "power_up"), "must come before the run's end (" +
                                                     formatDuration(s.duration) + ")");
    }
    check.range(indexed("node", i, "crystal_ppm"), n.crystal_ppm, -kMostCrystalPpm, kMostCrystalPpm);
    checkSensor(check, node + ".sensor", n.sensor);
    checkRadio(check, node + ".radio", n.radio);
  }
  return check.problems;
}

namespace {

// Where a time at or past the run's end lies: the run ends before anything
// at its very end happens, so both are never sent.
std::string atOrAfterTheEnd(Nanos at, Nanos duration) {
  return std::string(at == duration ? "at" : "after") + " the run's end (" +
         formatDuration(duration) + ")";
}

}  // namespace

std::vector<ScenarioProblem> scenarioWarnings(const Scenario &s) {
  Checker warn;
  if (!s.source.empty() && s.keyLines.empty()) {
    warn.fail("", "the file sets nothing: the defaults run (a day, the sink alone)");
  }
  for (std::size_t i = 0; i < s.syncs.size(); ++i) {
    const SyncSender &sync = s.syncs[i];
    if (sync.at >= s.duration) {
      warn.fail(indexed("sync", i, "at"), "sent at " + formatDuration(sync.at) + ", " +
                                              atOrAfterTheEnd(sync.at, s.duration) +
                                              ": it never reaches the node");
    }
    if (sync.time < 0) {
      warn.fail(indexed("sync", i, "time"),
                std::to_string(sync.time) + " is before 1970: a negative network time");
    }
  }
  for (std::size_t i = 0; i < s.neighbours.size(); ++i) {
    const Neighbour &n = s.neighbours[i];
    if (n.id == 0) {
      warn.fail(indexed("neighbour", i, "id"),
                "0 marks an empty entry of the node's neighbour table: this neighbour is "
                "never stored");
    } else if (n.id == 1) {
      warn.fail(indexed("neighbour", i, "id"), "1 is the node's own identifier");
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (s.neighbours[j].id == n.id) {
        warn.fail(indexed("neighbour", i, "id"),
                  std::to_string(n.id) + " is also the identifier of " +
                      indexed("neighbour", j, "id").substr(0, indexed("neighbour", j, "id").size() - 3));
        break;
      }
    }
  }
  // The stations that listen: the real nodes and the sink. The others
  // only send, so a link to one of them changes nothing.
  for (std::size_t i = 0; i < s.links.size(); ++i) {
    const uint8_t to = s.links[i].to;
    bool listens = to == 2 || (to == 1 && s.nodes.empty());
    for (const NodeSettings &n : s.nodes) listens = listens || n.id == to;
    if (!listens) {
      warn.fail(indexed("link", i, "to"),
                "station " + std::to_string(to) +
                    " only sends (only the nodes and the sink listen): this link changes nothing");
    }
  }
  for (std::size_t i = 0; i < s.frames.size(); ++i) {
    if (s.frames[i].at >= s.duration) {
      warn.fail(indexed("frame", i, "at"), "sent at " + formatDuration(s.frames[i].at) + ", " +
                                               atOrAfterTheEnd(s.frames[i].at, s.duration) +
                                               ": it is never sent");
    }
  }
  return warn.problems;
}

std::string describeProblem(const Scenario &s, const ScenarioProblem &problem) {
  std::string where = s.source.empty() ? s.name : s.source;
  const auto line = s.keyLines.find(problem.key);
  if (line != s.keyLines.end()) where.append(":").append(std::to_string(line->second));
  if (problem.key.empty()) return where + ": " + problem.message;
  return where + ": key '" + problem.key + "': " + problem.message;
}

namespace {

struct Unit {
  const char *name;
  Nanos nanos;
};
// Longest names first, so that "ms" is not read as "m" followed by junk.
constexpr Unit kUnits[] = {{"ms", kMilli}, {"s", kSecond}, {"m", kMinute}, {"h", kHour},
                           {"d", kDay}};

}  // namespace

namespace {

// One "<number><unit>" part of a time, added to total.
bool addDurationPart(std::string_view text, std::size_t &i, const std::string &quoted,
                     Nanos &total, std::string &error) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const std::size_t from = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  const std::string_view wholeDigits = text.substr(from, i - from);
  std::string_view fractionDigits;
  if (i < text.size() && text[i] == '.') {
    const std::size_t fractionFrom = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    fractionDigits = text.substr(fractionFrom, i - fractionFrom);
  }
  if (wholeDigits.empty() && fractionDigits.empty()) {
    error = quoted + " is not a time: expected a number and a unit, e.g. \"90s\" or \"1h30m\"";
    return false;
  }
  const std::size_t unitFrom = i;
  while (i < text.size() && isLetter(text[i])) ++i;
  const std::string_view unitText = text.substr(unitFrom, i - unitFrom);
  if (unitText.empty()) {
    error = quoted + " has no unit: write ms, s, m, h or d after the number, e.g. \"90s\"";
    return false;
  }
  const Unit *unit = nullptr;
  for (const Unit &u : kUnits) {
    if (unitText == u.name) unit = &u;
  }
  if (unit == nullptr) {
    error = quoted + " has an unknown unit \"" + std::string(unitText) +
            "\": use ms, s, m, h or d";
    return false;
  }
  const std::string beyond = quoted + " is beyond the longest run (" +
                             formatDuration(kLongestRun) + ")";
  // Whole units, with the limit checked before every step so that nothing
  // overflows.
  const Nanos mostUnits = kLongestRun / unit->nanos;
  Nanos units = 0;
  for (char c : wholeDigits) {
    const Nanos digit = c - '0';
    if (units > (mostUnits - digit) / 10) {
      error = beyond;
      return false;
    }
    units = units * 10 + digit;
  }
  Nanos part = units * unit->nanos;
  // The decimals, each worth a tenth of the one before; they must come out
  // in whole nanoseconds.
  Nanos step = unit->nanos;
  for (char c : fractionDigits) {
    const Nanos digit = c - '0';
    if (step % 10 != 0) {
      if (digit != 0) {
        error = quoted + " is finer than a nanosecond";
        return false;
      }
      continue;
    }
    step /= 10;
    part += digit * step;
  }
  if (part > kLongestRun - total) {
    error = beyond;
    return false;
  }
  total += part;
  return true;
}

}  // namespace

std::optional<Nanos> parseDuration(std::string_view text, std::string &error) {
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  if (text.empty()) {
    error = quoted + " is not a time: expected a number and a unit, e.g. \"90s\"";
    return std::nullopt;
  }
  Nanos total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!addDurationPart(text, i, quoted, total, error)) return std::nullopt;
  }
  return total;
}

std::string formatDuration(Nanos t) {
  for (auto it = std::rbegin(kUnits); it != std::rend(kUnits); ++it) {
    if (t != 0 && t % it->nanos == 0) return std::to_string(t / it->nanos) + it->name;
  }
  if (t == 0) return "0s";
  char text[48];
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64 "ms", t / kMilli, t % kMilli);
  return text;
}

std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text, std::string &error) {
  std::vector<uint8_t> bytes;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || nibble(text[i]) < 0 || nibble(text[i + 1]) < 0) {
      std::string message = "\"";
      message.append(text)
          .append("\" is not a byte string: expected pairs of hex digits (\"0d 0b 01 00\") at position ")
          .append(std::to_string(i + 1));
      error = std::move(message);
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    i += 2;
  }
  return bytes;
}

std::optional<Nanos> scenarioCalendarEpoch(const Scenario &scenario) {
  const SyncSender *first = nullptr;
  for (const SyncSender &sync : scenario.syncs) {
    if (first == nullptr || sync.at < first->at) first = &sync;
  }
  if (first == nullptr) return std::nullopt;
  return first->time * kSecond - first->at;
}

}  // namespace velkor::world
