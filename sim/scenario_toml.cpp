// Scenario files in TOML. The only place that uses the TOML library, so
// that a build of the world without it (built-in scenarios only) leaves out
// just this file.
//
//   duration = "1d"            seed = 7
//   [chip]     crystal_ppm awake_limit
//   [console]  baud
//   [sensor]   present, humidity, temperature, humidity_swing,
//              temperature_swing, peak
//   [[sensor.fault]] kind, at, until
//   [radio]    crc_error_rate, loss_rate
//   [[radio.fault]]  kind, at, until, count
//   [[sync]]   at, time, src
//   [[neighbour]] id, dc, start, stop, humidity, temperature
//   [[frame]]  at, bytes, crc_ok
//   [[link]]   from, to, loss_rate, crc_error_rate
//   [[node]]   id, dest, image, power_up, crystal_ppm, [node.sensor], [node.radio]
//
// Every time is a string with a unit ("250ms", "90s", "5m", "2h", "3d").
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "scenario.h"
#include "scenario_text_check.h"

#if __has_include(<toml++/toml.h>)
#include <toml++/toml.h>

namespace velkor::world {
namespace {

class Reader {
 public:
  explicit Reader(std::string sourceName) : source_(std::move(sourceName)) {}

  [[nodiscard]] bool failed() const { return !problems_.empty(); }
  // Every problem found, in the order found: "FILE:LINE: key 'KEY': reason".
  [[nodiscard]] const std::vector<std::string> &problems() const { return problems_; }
  [[nodiscard]] const std::map<std::string, int> &lines() const { return lines_; }
  [[nodiscard]] const std::string &source() const { return source_; }
  [[nodiscard]] bool keyFailed(const std::string &key) const { return failedKeys_.count(key) > 0; }

  void fail(const toml::source_region &where, const std::string &key,
            const std::string &message) {
    failedKeys_.insert(key);
    problems_.push_back(source_ + ":" + std::to_string(where.begin.line) + ": key '" + key +
                        "': " + message);
  }
  void failAt(const std::string &key, const std::string &message) {
    const auto it = lines_.find(key);
    std::string problem = source_;
    if (it != lines_.end()) problem.append(":").append(std::to_string(it->second));
    problems_.push_back(problem.append(": key '").append(key).append("': ").append(message));
  }
  void failSyntax(const toml::parse_error &e) {
    problems_.push_back(source_ + ":" + std::to_string(e.source().begin.line) + ": " +
                        std::string(e.description()));
  }

  // Refuses every key of table that is not in allowed.
  void onlyKeys(const toml::table &table, const std::string &prefix,
                std::initializer_list<std::string_view> allowed) {
    for (auto &&[k, v] : table) {
      bool known = false;
      for (std::string_view a : allowed) known = known || k.str() == a;
      if (!known) {
        std::string list;
        for (std::string_view a : allowed) list.append(list.empty() ? "" : ", ").append(a);
        fail(k.source(), prefix + std::string(k.str()),
             "unknown key (known here: " + list + ")");
      }
    }
  }

  // Each reader leaves `out` unchanged when the key is absent.
  void time(const toml::table &t, const std::string &prefix, std::string_view key, Nanos &out) {
    const toml::node *n = find(t, prefix, key);
    if (n == nullptr) return;
    const std::string path = prefix + std::string(key);
    if (!n->is_string()) {
      fail(n->source(), path, "a time is a string with a unit, e.g. \"90s\"");
      return;
    }
    std::string why;
    const auto value = parseDuration(n->as_string()->get(), why);
    if (!value) {
      fail(n->source(), path, why);
      return;
    }
    out = *value;
  }

  void real(const toml::table &t, const std::string &prefix, std::string_view key, double &out) {
    const toml::node *n = find(t, prefix, key);
    if (n == nullptr) return;
    if (n->is_floating_point()) {
      out = n->as_floating_point()->get();
    } else if (n->is_integer()) {
      out = static_cast<double>(n->as_integer()->get());
    } else {
      fail(n->source(), prefix + std::string(key), "expected a number");
    }
  }

  void integer(const toml::table &t, const std::string &prefix, std::string_view key,
               int64_t lo, int64_t hi, int64_t &out) {
    const toml::node *n = find(t, prefix, key);
    if (n == nullptr) return;
    const std::string path = prefix + std::string(key);
    if (!n->is_integer()) {
      fail(n->source(), path, "expected a whole number");
      return;
    }
    const int64_t v = n->as_integer()->get();
    if (v < lo || v > hi) {
      fail(n->source(), path,
           std::to_string(v) + " is out of range (" + std::to_string(lo) + " to " +
               std::to_string(hi) + ")");
      return;
    }
    out = v;
  }

  void boolean(const toml::table &t, const std::string &prefix, std::string_view key,
               bool &out) {
    const toml::node *n = find(t, prefix, key);
    if (n == nullptr) return;
    if (!n->is_boolean()) {
      fail(n->source(), prefix + std::string(key), "expected true or false");
      return;
    }
    out = n->as_boolean()->get();
  }

  void text(const toml::table &t, const std::string &prefix, std::string_view key,
            std::string &out) {
    const toml::node *n = find(t, prefix, key);
    if (n == nullptr) return;
    if (!n->is_string()) {
      fail(n->source(), prefix + std::string(key), "expected a string");
      return;
    }
    out = n->as_string()->get();
  }

  void bytes(const toml::table &t, const std::string &prefix, std::string_view key,
             std::vector<uint8_t> &out) {
    const toml::node *n = find(t, prefix, key);
    if (n == nullptr) return;
    const std::string path = prefix + std::string(key);
    if (!n->is_string()) {
      fail(n->source(), path, "expected a string of hex bytes, e.g. \"01 08 02 01\"");
      return;
    }
    std::string why;
    const auto value = parseHexBytes(n->as_string()->get(), why);
    if (!value) {
      fail(n->source(), path, why);
      return;
    }
    out = *value;
  }

  // Network time: seconds since 1970 as an integer, or a TOML date-time
  // with its offset (2015-06-01T12:00:00Z).
  void networkTime(const toml::table &t, const std::string &prefix, std::string_view key,
                   int64_t &out) {
    const toml::node *n = find(t, prefix, key);
    if (n == nullptr) return;
    const std::string path = prefix + std::string(key);
    if (n->is_integer()) {
      out = n->as_integer()->get();
      return;
    }
    if (n->is_date_time()) {
      const toml::date_time &dt = n->as_date_time()->get();
      if (!dt.offset) {
        fail(n->source(), path, "a date-time needs its offset, e.g. 2015-06-01T12:00:00Z");
        return;
      }
      out = daysFromCivil(dt.date.year, dt.date.month, dt.date.day) * 86400 +
            dt.time.hour * 3600 + dt.time.minute * 60 + dt.time.second -
            static_cast<int64_t>(dt.offset->minutes) * 60;
      return;
    }
    fail(n->source(), path,
         "expected seconds since 1970 or a date-time such as 2015-06-01T12:00:00Z");
  }

  // The array of tables under key ([[key]] in the file, [[prefix.key]] in
  // a table); absent is empty.
  const toml::array *tables(const toml::table &root, std::string_view key,
                            const std::string &prefix = "") {
    const toml::node *n = find(root, prefix, key);
    if (n == nullptr) return nullptr;
    if (!n->is_array_of_tables()) {
      const std::string path = prefix + std::string(key);
      fail(n->source(), path, "write each entry as a table of its own: [[" + path + "]]");
      return nullptr;
    }
    return n->as_array();
  }

  // A fault's kind, one of the names `named` knows.
  template <typename Kind>
  void kind(const toml::table &t, const std::string &prefix,
            std::optional<Kind> (*named)(std::string_view), const char *known, Kind &out) {
    const toml::node *n = find(t, prefix, "kind");
    if (n == nullptr) {
      fail(t.source(), prefix + "kind", std::string("missing: one of ") + known);
      return;
    }
    const auto value = n->is_string() ? named(n->as_string()->get()) : std::nullopt;
    if (!value) {
      fail(n->source(), prefix + "kind", std::string("expected one of ") + known);
      return;
    }
    out = *value;
  }

  const toml::table *table(const toml::table &root, std::string_view key) {
    const toml::node *n = find(root, "", key);
    if (n == nullptr) return nullptr;
    if (!n->is_table()) {
      fail(n->source(), std::string(key), "expected a table: [" + std::string(key) + "]");
      return nullptr;
    }
    return n->as_table();
  }

 private:
  const toml::node *find(const toml::table &t, const std::string &prefix, std::string_view key) {
    const toml::node *n = t.get(key);
    if (n != nullptr) lines_[prefix + std::string(key)] = static_cast<int>(n->source().begin.line);
    return n;
  }

  // Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
  static int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
  }

  std::string source_;
  std::map<std::string, int> lines_;
  std::vector<std::string> problems_;
  std::set<std::string> failedKeys_;
};

std::string entryPrefix(const char *table, std::size_t i) {
  return std::string(table) + "[" + std::to_string(i + 1) + "].";
}

// [sensor] (or a node's sensor table, under `name`): the climate and the
// sensor's faults.
void readSensor(Reader &r, const toml::table &sensor, const std::string &name,
                SensorSettings &out) {
  const std::string p = name + ".";
  r.onlyKeys(sensor, p, {"present", "humidity", "temperature", "humidity_swing",
                         "temperature_swing", "peak", "fault"});
  r.boolean(sensor, p, "present", out.present);
  r.real(sensor, p, "humidity", out.humidity);
  r.real(sensor, p, "temperature", out.temperature);
  r.real(sensor, p, "humidity_swing", out.humidity_swing);
  r.real(sensor, p, "temperature_swing", out.temperature_swing);
  r.time(sensor, p, "peak", out.peak);
  if (const toml::array *faults = r.tables(sensor, "fault", p)) {
    // A node's own faults replace the scenario's.
    out.faults.clear();
    for (std::size_t i = 0; i < faults->size(); ++i) {
      const toml::table &t = *faults->get(i)->as_table();
      const std::string fp = entryPrefix((name + ".fault").c_str(), i);
      r.onlyKeys(t, fp, {"kind", "at", "until"});
      SensorFault f;
      r.kind(t, fp, sensorFaultKindNamed, "nack, bus_error, arbitration_lost, hold", f.kind);
      r.time(t, fp, "at", f.at);
      r.time(t, fp, "until", f.until);
      out.faults.push_back(f);
    }
  }
}

// [radio] (or a node's radio table): the link to the node and the
// transceiver's faults.
void readRadio(Reader &r, const toml::table &radio, const std::string &name, RadioSettings &out) {
  const std::string p = name + ".";
  r.onlyKeys(radio, p, {"crc_error_rate", "loss_rate", "fault"});
  r.real(radio, p, "crc_error_rate", out.crc_error_rate);
  r.real(radio, p, "loss_rate", out.loss_rate);
  if (const toml::array *faults = r.tables(radio, "fault", p)) {
    out.faults.clear();
    for (std::size_t i = 0; i < faults->size(); ++i) {
      const toml::table &t = *faults->get(i)->as_table();
      const std::string fp = entryPrefix((name + ".fault").c_str(), i);
      r.onlyKeys(t, fp, {"kind", "at", "until", "count"});
      RadioFault f;
      r.kind(t, fp, radioFaultKindNamed,
             "no_cts, config_refused, nirq_stuck_high, nirq_stuck_low", f.kind);
      r.time(t, fp, "at", f.at);
      r.time(t, fp, "until", f.until);
      int64_t count = 0;
      r.integer(t, fp, "count", 1, 1000000, count);
      f.count = static_cast<uint32_t>(count);
      // A refusal without a count or an end refuses one POWER_UP.
      if (f.kind == RadioFaultKind::ConfigRefused && !t.contains("count") &&
          !t.contains("until")) {
        f.count = 1;
      }
      out.faults.push_back(f);
    }
  }
}

// [[node]]: the real nodes, after every other section (a node's sensor and
// radio start from the scenario's).
void readNodes(Reader &r, const toml::table &root, Scenario &s) {
  const toml::array *nodes = r.tables(root, "node");
  if (nodes == nullptr) return;
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    const toml::table &t = *nodes->get(i)->as_table();
    const std::string p = entryPrefix("node", i);
    r.onlyKeys(t, p, {"id", "dest", "image", "power_up", "crystal_ppm", "sensor", "radio"});
    NodeSettings n;
    n.crystal_ppm = s.chip.crystal_ppm;
    n.sensor = s.sensor;
    n.radio = s.radio;
    if (!t.contains("id")) r.fail(t.source(), p + "id", "missing: the node's identifier");
    int64_t id = n.id;
    r.integer(t, p, "id", 1, 255, id);
    n.id = static_cast<uint8_t>(id);
    // The destination its image was built for: 2 for node 1 (the sink),
    // else 1, as `make nodes` builds them.
    int64_t dest = n.id == 2 ? 1 : 2;
    r.integer(t, p, "dest", 0, 255, dest);
    n.dest = static_cast<uint8_t>(dest);
    r.text(t, p, "image", n.image);
    r.time(t, p, "power_up", n.power_up);
    r.real(t, p, "crystal_ppm", n.crystal_ppm);
    const std::string node = "node[" + std::to_string(i + 1) + "]";
    if (const toml::node *sensor = t.get("sensor")) {
      if (sensor->is_table()) {
        readSensor(r, *sensor->as_table(), node + ".sensor", n.sensor);
      } else {
        r.fail(sensor->source(), p + "sensor", "expected a table: [node.sensor]");
      }
    }
    if (const toml::node *radio = t.get("radio")) {
      if (radio->is_table()) {
        readRadio(r, *radio->as_table(), node + ".radio", n.radio);
      } else {
        r.fail(radio->source(), p + "radio", "expected a table: [node.radio]");
      }
    }
    s.nodes.push_back(std::move(n));
  }
}

std::optional<Scenario> build(const toml::table &root, Reader &r, const std::string &name) {
  Scenario s;
  s.name = name;
  r.onlyKeys(root, "", {"name", "duration", "seed", "chip", "console", "sensor", "radio", "sync",
                        "neighbour", "frame", "link", "node"});
  r.text(root, "", "name", s.name);
  r.time(root, "", "duration", s.duration);
  int64_t seed = static_cast<int64_t>(s.seed);
  r.integer(root, "", "seed", 0, INT64_MAX, seed);
  s.seed = static_cast<uint64_t>(seed);

  if (const toml::table *chip = r.table(root, "chip")) {
    const std::string p = "chip.";
    r.onlyKeys(*chip, p, {"crystal_ppm", "awake_limit"});
    r.real(*chip, p, "crystal_ppm", s.chip.crystal_ppm);
    r.time(*chip, p, "awake_limit", s.chip.awake_limit);
  }
  if (const toml::table *console = r.table(root, "console")) {
    const std::string p = "console.";
    r.onlyKeys(*console, p, {"baud"});
    r.integer(*console, p, "baud", kSlowestBaud, kFastestBaud, s.console.baud);
  }
  if (const toml::table *sensor = r.table(root, "sensor")) readSensor(r, *sensor, "sensor", s.sensor);
  if (const toml::table *radio = r.table(root, "radio")) readRadio(r, *radio, "radio", s.radio);
  if (const toml::array *syncs = r.tables(root, "sync")) {
    for (std::size_t i = 0; i < syncs->size(); ++i) {
      const toml::table &t = *syncs->get(i)->as_table();
      const std::string p = entryPrefix("sync", i);
      r.onlyKeys(t, p, {"at", "time", "src"});
      SyncSender sync;
      if (!t.contains("at")) r.fail(t.source(), p + "at", "missing: when the SYNC is sent");
      if (!t.contains("time")) r.fail(t.source(), p + "time", "missing: the time it carries");
      r.time(t, p, "at", sync.at);
      r.networkTime(t, p, "time", sync.time);
      int64_t src = sync.src;
      r.integer(t, p, "src", 0, 255, src);
      sync.src = static_cast<uint8_t>(src);
      s.syncs.push_back(sync);
    }
  }
  if (const toml::array *neighbours = r.tables(root, "neighbour")) {
    for (std::size_t i = 0; i < neighbours->size(); ++i) {
      const toml::table &t = *neighbours->get(i)->as_table();
      const std::string p = entryPrefix("neighbour", i);
      r.onlyKeys(t, p, {"id", "dc", "start", "stop", "humidity", "temperature"});
      Neighbour n;
      if (!t.contains("id")) r.fail(t.source(), p + "id", "missing: the neighbour's identifier");
      if (!t.contains("dc")) r.fail(t.source(), p + "dc", "missing: its duty cycle in percent");
      int64_t id = n.id;
      int64_t dc = n.dc;
      r.integer(t, p, "id", 0, 255, id);
      r.integer(t, p, "dc", 0, 100, dc);
      n.id = static_cast<uint8_t>(id);
      n.dc = static_cast<uint8_t>(dc);
      r.time(t, p, "start", n.start);
      r.time(t, p, "stop", n.stop);
      r.real(t, p, "humidity", n.humidity);
      r.real(t, p, "temperature", n.temperature);
      s.neighbours.push_back(n);
    }
  }
  if (const toml::array *frames = r.tables(root, "frame")) {
    for (std::size_t i = 0; i < frames->size(); ++i) {
      const toml::table &t = *frames->get(i)->as_table();
      const std::string p = entryPrefix("frame", i);
      r.onlyKeys(t, p, {"at", "bytes", "crc_ok"});
      RawFrame f;
      if (!t.contains("at")) r.fail(t.source(), p + "at", "missing: when the frame is sent");
      if (!t.contains("bytes")) r.fail(t.source(), p + "bytes", "missing: the frame's bytes");
      r.time(t, p, "at", f.at);
      r.bytes(t, p, "bytes", f.bytes);
      r.boolean(t, p, "crc_ok", f.crc_ok);
      s.frames.push_back(std::move(f));
    }
  }
  if (const toml::array *links = r.tables(root, "link")) {
    for (std::size_t i = 0; i < links->size(); ++i) {
      const toml::table &t = *links->get(i)->as_table();
      const std::string p = entryPrefix("link", i);
      r.onlyKeys(t, p, {"from", "to", "loss_rate", "crc_error_rate"});
      Link l;
      if (!t.contains("from")) r.fail(t.source(), p + "from", "missing: the sending station");
      if (!t.contains("to")) r.fail(t.source(), p + "to", "missing: the receiving station");
      int64_t from = l.from;
      int64_t to = l.to;
      r.integer(t, p, "from", 0, 255, from);
      r.integer(t, p, "to", 0, 255, to);
      l.from = static_cast<uint8_t>(from);
      l.to = static_cast<uint8_t>(to);
      r.real(t, p, "loss_rate", l.loss_rate);
      r.real(t, p, "crc_error_rate", l.crc_error_rate);
      s.links.push_back(l);
    }
  }
  readNodes(r, root, s);
  // The value rules shared with the built-in scenarios, reported at the
  // line of the key that breaks them (a value the reader refused kept its
  // default, which breaks none of them).
  for (const ScenarioProblem &problem : validateScenario(s)) {
    if (!r.keyFailed(problem.key)) r.failAt(problem.key, problem.message);
  }
  if (r.failed()) return std::nullopt;
  s.source = r.source();
  s.keyLines = r.lines();
  return s;
}

std::string baseName(const std::string &path) {
  std::string name = path;
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

}  // namespace

ScenarioFileResult readScenarioText(std::string_view text, const std::string &sourceName) {
  ScenarioFileResult result;
  // The parser sees only text that is UTF-8, ASCII outside its strings and
  // comments, and whose table headers have keys.
  if (const auto problem = checkScenarioText(text)) {
    result.problems.push_back(sourceName + ":" + std::to_string(problem->line) + ":" +
                              std::to_string(problem->column) + ": " + problem->message);
    return result;
  }
  Reader reader(sourceName);
  try {
    const toml::table root = toml::parse(text, sourceName);
    result.scenario = build(root, reader, baseName(sourceName));
  } catch (const toml::parse_error &e) {
    reader.failSyntax(e);
  }
  result.problems = reader.problems();
  return result;
}

ScenarioFileResult readScenarioFile(const std::string &path) {
  ScenarioFileResult result;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    result.cannotOpen = true;
    result.problems.push_back(path + ": cannot open the scenario file: " + std::strerror(errno));
    return result;
  }
  // Read up to one byte past the limit: a longer input (or an endless one,
  // /dev/zero, a pipe that never ends) is refused without being kept.
  std::string text;
  char buffer[4096];
  std::size_t got;
  while (text.size() <= kScenarioFileLimit &&
         (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  const bool readError = std::ferror(file) != 0;
  const int readErrno = errno;
  std::fclose(file);
  if (readError) {
    result.cannotOpen = true;
    result.problems.push_back(path + ": cannot read the scenario file: " +
                              std::strerror(readErrno));
    return result;
  }
  if (text.size() > kScenarioFileLimit) {
    result.problems.push_back(path + ": the scenario file is larger than 1 MiB (a scenario is a "
                                     "few kilobytes of TOML)");
    return result;
  }
  return readScenarioText(text, path);
}

}  // namespace velkor::world

#else  // no TOML library: built-in scenarios only

namespace velkor::world {

ScenarioFileResult readScenarioText(std::string_view, const std::string &sourceName) {
  ScenarioFileResult result;
  result.problems.push_back(sourceName +
                            ": this build reads no scenario files (built without the TOML library)");
  return result;
}

ScenarioFileResult readScenarioFile(const std::string &path) { return readScenarioText({}, path); }

}  // namespace velkor::world

#endif

namespace velkor::world {

namespace {
std::string joinLines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}
}  // namespace

std::optional<Scenario> parseScenarioText(std::string_view text, const std::string &sourceName,
                                          std::string &error) {
  ScenarioFileResult result = readScenarioText(text, sourceName);
  if (!result.scenario) error = joinLines(result.problems);
  return std::move(result.scenario);
}

std::optional<Scenario> loadScenarioFile(const std::string &path, std::string &error) {
  ScenarioFileResult result = readScenarioFile(path);
  if (!result.scenario) error = joinLines(result.problems);
  return std::move(result.scenario);
}

}  // namespace velkor::world
