#include "scenario_command_line.h"

#include <cstdio>
#include <utility>

#include "builtin_scenarios.h"
#include "exit_status.h"

namespace velkor::world {

std::optional<Scenario> scenarioFromCommandLine(const char *program, const ScenarioChoice &choice,
                                                const char *builtinHint, int &status) {
  std::optional<Scenario> scenario;
  if (!choice.file.empty()) {
    ScenarioFileResult read = readScenarioFile(choice.file);
    if (!read.scenario) {
      for (const std::string &problem : read.problems) {
        std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
      }
      status = velkor::code(read.cannotOpen ? ExitStatus::NoInput : ExitStatus::BadData);
      return std::nullopt;
    }
    scenario = std::move(read.scenario);
  } else {
    scenario = builtinScenario(choice.builtin);
    if (!scenario) {
      std::fprintf(stderr, "%s: no built-in scenario '%s'%s\n", program, choice.builtin.c_str(),
                   builtinHint);
      status = velkor::code(ExitStatus::Usage);
      return std::nullopt;
    }
  }
  if (!choice.duration.empty()) {
    std::string error;
    const auto duration = parseDuration(choice.duration, error);
    if (!duration || *duration <= 0) {
      std::fprintf(stderr, "%s: --duration: %s\n", program,
                   duration ? "must be above 0" : error.c_str());
      status = velkor::code(ExitStatus::Usage);
      return std::nullopt;
    }
    scenario->duration = *duration;
  }
  if (choice.seed) {
    // A seed the scenario file could not hold either: a usage error here,
    // not a refused scenario.
    if (*choice.seed > static_cast<uint64_t>(INT64_MAX)) {
      std::fprintf(stderr, "%s: --seed must be from 0 to %lld\n", program,
                   static_cast<long long>(INT64_MAX));
      status = velkor::code(ExitStatus::Usage);
      return std::nullopt;
    }
    scenario->seed = *choice.seed;
  }
  return scenario;
}

}  // namespace velkor::world
