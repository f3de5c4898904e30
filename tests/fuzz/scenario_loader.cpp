// The scenario loader on any bytes as a scenario file. Whatever the text,
// the loader either refuses it with problems that name the file, or gives
// a scenario that the same rules accept and that comes back the same when
// its times are written out and read again.
#include <cstdint>
#include <string>
#include <string_view>

#include "fresh_process.h"
#include "harness.h"
#include "scenario.h"

using namespace velkor::world;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  const ScenarioFileResult result = readScenarioText(text, "fuzz.toml");
  if (!result.scenario) {
    if (result.problems.empty()) velkor::fuzz::violation("refused without a problem");
    for (const std::string &problem : result.problems) {
      if (problem.rfind("fuzz.toml", 0) != 0) {
        velkor::fuzz::violation("a problem that does not name the file: " + problem);
      }
    }
    return 0;
  }
  const Scenario &scenario = *result.scenario;
  if (!result.problems.empty()) velkor::fuzz::violation("a scenario given with problems");
  for (const ScenarioProblem &problem : validateScenario(scenario)) {
    velkor::fuzz::violation("loaded but invalid: " + describeProblem(scenario, problem));
  }
  // Each time the scenario holds is written in its shortest exact form and
  // read back to the same value.
  std::string error;
  const auto roundTrip = [&](Nanos t, const char *what) {
    if (t < 0 || t > kLongestRun) return;  // a time the file may hold but not write back
    const std::string spelled = formatDuration(t);
    const std::optional<Nanos> back = parseDuration(spelled, error);
    if (!back || *back != t) {
      velkor::fuzz::violation(std::string(what) + " " + std::to_string(t) + " written as '" +
                              spelled + "' does not read back");
    }
  };
  roundTrip(scenario.duration, "duration");
  for (const SyncSender &sync : scenario.syncs) roundTrip(sync.at, "sync time");
  for (const RawFrame &frame : scenario.frames) roundTrip(frame.at, "frame time");
  (void)scenarioWarnings(scenario);
  return 0;
}
