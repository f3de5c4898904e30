// The whole firmware in the simulated world, in a fresh world for every
// input: the input chooses a short run's scenario (crystal error, error
// rates, sensor and transceiver faults, SYNCs anywhere in the 32-bit
// range, neighbours of any id and duty cycle, raw frames of any bytes),
// the run writes its files, and the files must show what every run shows
// (run_invariants.h).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fresh_process.h"
#include "harness.h"
#include "fuzz_input.h"
#include "run_invariants.h"
#include "scenario.h"
#include "world.h"

using namespace velkor::world;
using velkor::fuzz::FuzzInput;

namespace {

Nanos timeWithin(FuzzInput &in, Nanos end) { return in.between(0, end); }

Scenario scenarioFrom(FuzzInput &in) {
  Scenario s;
  s.name = "fuzz";
  s.duration = in.between(1, 12) * kMinute + in.between(0, 59) * kSecond;
  s.seed = in.u64() & static_cast<uint64_t>(INT64_MAX);
  s.chip.crystal_ppm = in.unit() * 2 * kMostCrystalPpm - kMostCrystalPpm;
  s.sensor.present = in.byte() >= 8;
  s.sensor.humidity = in.unit() * 100.0;
  s.sensor.temperature = kLowestTemperature + in.unit() * (kHighestTemperature - kLowestTemperature);
  s.radio.crc_error_rate = in.unit();
  s.radio.loss_rate = in.unit();
  for (int n = static_cast<int>(in.between(0, 2)); n > 0; --n) {
    SensorFault f;
    f.kind = static_cast<SensorFaultKind>(in.between(0, 3));
    f.at = timeWithin(in, s.duration);
    f.until = in.flag() ? kForever : f.at + 1 + timeWithin(in, s.duration);
    s.sensor.faults.push_back(f);
  }
  for (int n = static_cast<int>(in.between(0, 2)); n > 0; --n) {
    RadioFault f;
    f.kind = static_cast<RadioFaultKind>(in.between(0, 3));
    f.at = timeWithin(in, s.duration);
    // A refused configuration needs its count or an end.
    const bool refused = f.kind == RadioFaultKind::ConfigRefused;
    if (refused && in.flag()) {
      f.count = static_cast<uint32_t>(in.between(1, 5));
    } else {
      f.until = in.flag() && !refused ? kForever : f.at + 1 + timeWithin(in, s.duration);
    }
    s.radio.faults.push_back(f);
  }
  for (int n = static_cast<int>(in.between(0, 3)); n > 0; --n) {
    SyncSender sync;
    sync.at = timeWithin(in, s.duration);
    sync.time = static_cast<int32_t>(in.u32());
    sync.src = in.byte();
    s.syncs.push_back(sync);
  }
  for (int n = static_cast<int>(in.between(0, 3)); n > 0; --n) {
    Neighbour nb;
    nb.id = in.byte();
    nb.dc = static_cast<uint8_t>(in.between(0, 100));
    nb.start = timeWithin(in, s.duration);
    nb.humidity = in.unit() * 100.0;
    s.neighbours.push_back(nb);
  }
  for (int n = static_cast<int>(in.between(0, 4)); n > 0; --n) {
    RawFrame frame;
    frame.at = timeWithin(in, s.duration);
    frame.crc_ok = in.byte() >= 64;
    frame.bytes = in.bytes(static_cast<size_t>(in.between(1, static_cast<int64_t>(kLongestFrame))));
    if (frame.bytes.empty()) frame.bytes.push_back(0);
    s.frames.push_back(frame);
  }
  return s;
}

struct Run {
  const Scenario *scenario;
  std::string directory;
};

void runWorld(void *context) {
  const Run &run = *static_cast<const Run *>(context);
  WorldOptions options;
  options.outputDirectory = run.directory;
  auto *world = new World(*run.scenario, options);  // lives until the process ends
  std::string error;
  if (!world->openRecorders(error)) velkor::fuzz::violation(error);
  velkor::fuzz::leaveChildWhenKernelEnds();
  world->run();
}

// One directory per process for the files of its runs. The path is never
// destroyed, so that the exit handler that removes the directory (run when
// the process ends normally; a child leaves with _exit) can still read it.
const std::string &outputDirectory() {
  static const std::string *const directory = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("velkor-fuzz-firmware-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto *path = new std::string(dir.string());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(outputDirectory(), ignored);
    });
    return path;
  }();
  return *directory;
}

const velkor::fuzz::FirmwareTexts &firmwareTexts() {
  static const velkor::fuzz::FirmwareTexts texts = velkor::fuzz::FirmwareTexts::fromSources(
      {VELKOR_SOURCE_DIR "/src", VELKOR_SOURCE_DIR "/Drivers"});
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  const Scenario scenario = scenarioFrom(in);
  for (const ScenarioProblem &problem : validateScenario(scenario)) {
    velkor::fuzz::violation("the harness built an invalid scenario: " +
                            describeProblem(scenario, problem));
  }
  if (firmwareTexts().pieces() == 0) velkor::fuzz::violation("no firmware texts found");
  Run run{&scenario, outputDirectory()};
  const std::string stderrPath = run.directory + "/stderr.txt";
  std::fflush(stderr);
  const velkor::fuzz::ChildEnd end = velkor::fuzz::runInFreshProcess(
      [](void *context) {
        const Run &r = *static_cast<const Run *>(context);
        if (std::freopen((r.directory + "/stderr.txt").c_str(), "w", stderr) == nullptr) {
          velkor::fuzz::violation("cannot redirect stderr");
        }
        runWorld(context);
      },
      &run);
  const std::string stderrText = velkor::scenario_test::readFile(stderrPath);
  if (!end.exited || end.status < velkor::fuzz::kChildKernelEnd) {
    std::fprintf(stderr, "%s", stderrText.c_str());
    velkor::fuzz::violation("the run " + end.describe());
  }
  velkor::fuzz::RunEndFacts facts;
  facts.exitStatus = end.status - velkor::fuzz::kChildKernelEnd;
  facts.stderrText = stderrText;
  const velkor::scenario_test::RunOutput output = velkor::scenario_test::readOutput(run.directory);
  const auto violations = velkor::fuzz::checkRun(scenario, output, facts, firmwareTexts());
  if (!violations.empty()) {
    std::fprintf(stderr, "%s", stderrText.c_str());
    std::string all;
    for (const auto &v : violations) all += "\n  " + v.kind + ": " + v.detail;
    velkor::fuzz::violation("the run broke" + all);
  }
  return 0;
}
