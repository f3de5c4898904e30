#include "scenario_command_line.h"

#include <cstdio>
#include <utility>

#include "builtin_scenarios.h"
#include "exit_status.h"

namespace velkor::world {

namespace {

// "0", "0s", "0.000m": a time of zero, with or without its unit.
bool isZeroTime(std::string_view text) {
  bool digit = false;
  for (const char c : text) {
    if (c == '0') {
      digit = true;
    } else if (c != '.') {
      return digit && (c >= 'a' && c <= 'z');
    }
  }
  return digit;
}

}  // namespace

std::optional<uint64_t> parseSeed(std::string_view text, std::string &error) {
  const std::string range = "a decimal number from 0 to " + std::to_string(INT64_MAX);
  if (text.empty()) {
    error = "an empty seed (give " + range + ")";
    return std::nullopt;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      error = "'" + std::string(text) + "' is not " + range;
      return std::nullopt;
    }
  }
  if (text.size() > 1 && text.front() == '0') {
    error = "'" + std::string(text) + "': a seed has no leading zero (" + range + ")";
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (static_cast<uint64_t>(INT64_MAX) - digit) / 10) {
      error = "'" + std::string(text) + "' is too large (" + range + ")";
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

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
  if (choice.duration) {
    std::string error;
    const std::string &text = *choice.duration;
    const auto duration = parseDuration(text, error);
    const char *reason = nullptr;
    if (text.empty()) {
      reason = "an empty time (give a length with its unit: \"90s\", \"5m\", \"2h\", \"3d\")";
    } else if ((duration && *duration <= 0) || (!duration && isZeroTime(text))) {
      // A zero is refused for being zero, whether or not it has a unit.
      reason = "must be above 0 (a length with its unit: \"90s\", \"5m\", \"2h\", \"3d\")";
    } else if (!duration) {
      reason = error.c_str();
    }
    if (reason != nullptr) {
      std::fprintf(stderr, "%s: --duration: %s\n", program, reason);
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
