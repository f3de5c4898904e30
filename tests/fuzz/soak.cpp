// velkor-soak: runs the simulator on random valid scenarios and checks
// every run against what every run must show (run_invariants.h). Prints the
// runs, the simulated days and the violations by kind; keeps the scenario
// file of every run that broke an invariant, with its violations beside it,
// for replay (velkor-sim --scenario FILE). The same seed gives the same
// scenarios and the same report.
//
//   velkor-soak --sim PATH [--runs N] [--days D] [--jobs J] [--seed S]
//               [--keep DIR] [--work DIR]
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_invariants.h"
#include "run_output.h"
#include "scenario.h"
#include "world_random.h"
#include "../support/help_request.h"

using namespace velkor::world;
namespace fs = std::filesystem;

namespace {

struct Options {
  std::string sim;
  int runs = 100;
  double days = 7.0;
  int jobs = 1;
  uint64_t seed = 1;
  std::string keep = "soak-violations";
  std::string work;
};

std::string hex(const std::vector<uint8_t> &bytes) {
  std::string out;
  char buffer[4];
  for (uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    if (!out.empty()) out += ' ';
    out += buffer;
  }
  return out;
}

std::string number(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  std::string text = buffer;
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string quoted(Nanos t) { return std::string("\"").append(formatDuration(t)).append("\""); }

// A time in [lo, hi], in whole milliseconds (the file's times are exact).
Nanos timeIn(WorldRandom &r, Nanos lo, Nanos hi) {
  return r.between(lo / kMilli, hi / kMilli) * kMilli;
}

// A random valid scenario of `duration`, as a scenario file.
std::string randomScenario(WorldRandom &r, Nanos duration, int run) {
  std::string t;
  t += "name = \"soak-" + std::to_string(run) + "\"\n";
  t += "duration = " + quoted(duration) + "\n";
  t += "seed = " + std::to_string(r.next() & static_cast<uint64_t>(INT64_MAX)) + "\n\n";
  t += "[chip]\ncrystal_ppm = " + number(static_cast<double>(r.between(-1000000, 1000000)) / 1000.0) +
       "\n\n";
  const double humidity = static_cast<double>(r.between(0, 1000)) / 10.0;
  const double temperature = static_cast<double>(r.between(-400, 1250)) / 10.0;
  const double humiditySwing = std::min(humidity, 100.0 - humidity) * r.uniform();
  const double temperatureSwing =
      std::min(temperature - kLowestTemperature, kHighestTemperature - temperature) * r.uniform();
  t += "[sensor]\n";
  t += std::string("present = ") + (r.chance(0.03) ? "false" : "true") + "\n";
  t += "humidity = " + number(humidity) + "\ntemperature = " + number(temperature) + "\n";
  t += "humidity_swing = " + number(humiditySwing) + "\n";
  t += "temperature_swing = " + number(temperatureSwing) + "\n";
  t += "peak = " + quoted(timeIn(r, 0, kDay - kMilli)) + "\n\n";
  static const char *const kSensorFaults[] = {"nack", "bus_error", "arbitration_lost", "hold"};
  if (r.chance(0.3)) {
    for (int64_t n = r.between(1, 3); n > 0; --n) {
      const Nanos at = timeIn(r, kMinute, duration);
      t += "[[sensor.fault]]\nkind = \"" + std::string(kSensorFaults[r.between(0, 3)]) + "\"\n";
      t += "at = " + quoted(at) + "\n";
      if (!r.chance(0.1)) t += "until = " + quoted(at + timeIn(r, kSecond, kHour)) + "\n";
      t += "\n";
    }
  }
  t += "[radio]\ncrc_error_rate = " + number(0.5 * r.uniform()) + "\n";
  t += "loss_rate = " + number(0.5 * r.uniform()) + "\n\n";
  static const char *const kRadioFaults[] = {"no_cts", "config_refused", "nirq_stuck_high",
                                             "nirq_stuck_low"};
  if (r.chance(0.3)) {
    for (int64_t n = r.between(1, 3); n > 0; --n) {
      const int64_t kind = r.between(0, 3);
      const Nanos at = timeIn(r, kMinute, duration);
      t += "[[radio.fault]]\nkind = \"" + std::string(kRadioFaults[kind]) + "\"\n";
      t += "at = " + quoted(at) + "\n";
      if (kind == 1 && r.chance(0.5)) {
        t += "count = " + std::to_string(r.between(1, 5)) + "\n";
      } else if (!r.chance(0.1)) {
        t += "until = " + quoted(at + timeIn(r, kSecond, kHour)) + "\n";
      }
      t += "\n";
    }
  }
  // SYNCs: most runs have one in the join wait; any network time a 32-bit
  // signed count holds; now and then another sender id.
  for (int64_t n = r.between(0, 3); n > 0; --n) {
    const Nanos at = r.chance(0.7) ? timeIn(r, 0, std::min(duration, 30 * kMinute))
                                   : timeIn(r, 0, duration);
    t += "[[sync]]\nat = " + quoted(at) + "\n";
    t += "time = " + std::to_string(r.between(INT32_MIN, INT32_MAX)) + "\n";
    if (r.chance(0.2)) t += "src = " + std::to_string(r.between(0, 255)) + "\n";
    t += "\n";
  }
  for (int64_t n = r.between(0, 4); n > 0; --n) {
    const Nanos start = r.chance(0.5) ? 0 : timeIn(r, 0, duration);
    t += "[[neighbour]]\nid = " + std::to_string(r.between(0, 255)) + "\n";
    t += "dc = " + std::to_string(r.between(0, 100)) + "\n";
    t += "start = " + quoted(start) + "\n";
    if (r.chance(0.3)) t += "stop = " + quoted(start + timeIn(r, kSecond, duration)) + "\n";
    t += "humidity = " + number(static_cast<double>(r.between(0, 1000)) / 10.0) + "\n";
    t += "temperature = " + number(static_cast<double>(r.between(-400, 1250)) / 10.0) + "\n\n";
  }
  for (int64_t n = r.between(0, 6); n > 0; --n) {
    std::vector<uint8_t> bytes(static_cast<size_t>(r.between(1, static_cast<int64_t>(kLongestFrame))));
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(r.next());
    // Now and then a frame that looks like the network's, to the node.
    if (bytes.size() >= 4 && r.chance(0.5)) {
      bytes[0] = 1;
      bytes[1] = static_cast<uint8_t>(bytes.size());
      bytes[3] = static_cast<uint8_t>(r.between(0, 1));
    }
    t += "[[frame]]\nat = " + quoted(timeIn(r, 0, duration)) + "\n";
    t += "bytes = \"" + hex(bytes) + "\"\n";
    t += std::string("crc_ok = ") + (r.chance(0.8) ? "true" : "false") + "\n\n";
  }
  return t;
}

struct RunResult {
  std::vector<velkor::fuzz::Violation> violations;
};

// A whole decimal number in [low, high], nothing else around it.
bool wholeNumber(const std::string &text, unsigned long long low, unsigned long long high,
                 unsigned long long &value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 && value >= low && value <= high;
}

bool parseArguments(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    unsigned long long n = 0;
    if (a == "--sim") {
      o.sim = v;
    } else if (a == "--runs" || a == "--jobs") {
      if (!wholeNumber(v, 1, 100'000, n)) return false;
      (a == "--runs" ? o.runs : o.jobs) = static_cast<int>(n);
    } else if (a == "--days") {
      char *end = nullptr;
      o.days = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !(o.days > 0.0 && o.days <= 3660.0)) return false;
    } else if (a == "--seed") {
      if (!wholeNumber(v, 0, static_cast<unsigned long long>(INT64_MAX), n)) return false;
      o.seed = n;
    } else if (a == "--keep") {
      o.keep = v;
    } else if (a == "--work") {
      o.work = v;
    } else {
      return false;
    }
  }
  return !o.sim.empty();
}

constexpr const char *kUsage =
    "usage: velkor-soak --sim PATH [--runs N] [--days D] [--jobs J] [--seed S] [--keep DIR] "
    "[--work DIR]\n";

}  // namespace

int main(int argc, char **argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        (std::string(kUsage) +
         "  runs N random scenarios (default 100) of D days (default 7) with the velkor-sim\n"
         "  at PATH, J at a time (default 1), drawn from seed S (default 1), and checks\n"
         "  every run's invariants; the scenario of a run that breaks one is kept, with its\n"
         "  violations, in the --keep DIR (default soak-violations); the runs write into\n"
         "  the --work DIR (default a folder under the temporary directory)\n")
            .c_str());
  }
  Options o;
  if (!parseArguments(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 64;
  }
  const velkor::fuzz::FirmwareTexts texts = velkor::fuzz::FirmwareTexts::fromSources(
      {VELKOR_SOURCE_DIR "/src", VELKOR_SOURCE_DIR "/Drivers"});
  if (texts.pieces() == 0) {
    std::fprintf(stderr, "velkor-soak: no firmware texts under %s\n", VELKOR_SOURCE_DIR);
    return 70;
  }
  const fs::path work = o.work.empty() ? fs::temp_directory_path() /
                                             ("velkor-soak-" + std::to_string(o.seed) + "-" +
                                              std::to_string(::getpid()))
                                       : fs::path(o.work);
  fs::create_directories(work);
  const auto duration = static_cast<Nanos>(o.days * static_cast<double>(kDay)) / kSecond * kSecond;

  // Every run's scenario is drawn up front, in order, from the one seed.
  WorldRandom random(o.seed);
  std::vector<std::string> scenarios;
  for (int i = 0; i < o.runs; ++i) scenarios.push_back(randomScenario(random, duration, i + 1));

  std::vector<RunResult> results(static_cast<size_t>(o.runs));
  std::atomic<int> next{0};
  const auto worker = [&] {
    for (int i = next++; i < o.runs; i = next++) {
      const fs::path dir = work / ("run-" + std::to_string(i + 1));
      fs::create_directories(dir);
      const fs::path file = dir / "scenario.toml";
      std::ofstream(file) << scenarios[static_cast<size_t>(i)];
      RunResult &result = results[static_cast<size_t>(i)];
      const ScenarioFileResult loaded = readScenarioFile(file.string());
      if (!loaded.scenario) {
        std::string all;
        for (const std::string &p : loaded.problems) all += p + "; ";
        result.violations.push_back({"invalid-scenario", all});
        continue;
      }
      const std::string stderrPath = (dir / "stderr.txt").string();
      const int status = velkor::scenario_test::runCommand(
          "'" + o.sim + "' --scenario '" + file.string() + "' --out '" + dir.string() +
              "' --outputs console,pcap,passes",
          stderrPath);
      velkor::fuzz::RunEndFacts end;
      end.exitStatus = status;
      end.stderrText = velkor::scenario_test::readFile(stderrPath);
      const velkor::scenario_test::RunOutput output = velkor::scenario_test::readOutput(dir.string());
      result.violations = velkor::fuzz::checkRun(*loaded.scenario, output, end, texts);
      if (result.violations.empty()) fs::remove_all(dir);
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < o.jobs; ++j) threads.emplace_back(worker);
  for (std::thread &t : threads) t.join();

  std::map<std::string, int> byKind;
  int violatingRuns = 0;
  for (int i = 0; i < o.runs; ++i) {
    const RunResult &result = results[static_cast<size_t>(i)];
    if (result.violations.empty()) continue;
    ++violatingRuns;
    fs::create_directories(o.keep);
    const std::string base = (fs::path(o.keep) / ("soak-" + std::to_string(o.seed) + "-run-" +
                                                  std::to_string(i + 1)))
                                 .string();
    std::ofstream(base + ".toml") << scenarios[static_cast<size_t>(i)];
    std::ofstream report(base + ".txt");
    for (const auto &v : result.violations) {
      ++byKind[v.kind];
      report << v.kind << ": " << v.detail << "\n";
      std::printf("run %d: %s: %s\n", i + 1, v.kind.c_str(), v.detail.c_str());
    }
  }
  std::printf("velkor-soak: seed %llu, %d runs of %s, %.1f simulated days, %d runs with violations\n",
              static_cast<unsigned long long>(o.seed), o.runs, formatDuration(duration).c_str(),
              static_cast<double>(duration) * o.runs / static_cast<double>(kDay), violatingRuns);
  if (byKind.empty()) std::printf("  violations: none\n");
  for (const auto &[kind, count] : byKind) std::printf("  %-20s %d\n", kind.c_str(), count);
  if (violatingRuns != 0) {
    std::printf("  scenarios kept in %s\n", o.keep.c_str());
  } else {
    fs::remove_all(work);
  }
  return violatingRuns == 0 ? 0 : 1;
}
