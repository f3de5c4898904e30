// The scenario a program's command line names: a scenario file or a
// built-in one, with --duration and --seed laid over it. velkor-sim and
// velkor-chip take the same options and refuse the same mistakes with
// the same exit statuses; each then checks the scenario its own way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "scenario.h"

namespace velkor::world {

struct ScenarioChoice {
  std::string file;          // --scenario FILE (empty: the built-in below)
  std::string builtin;       // --builtin NAME
  std::string duration;      // --duration TEXT (empty: the scenario's own)
  std::optional<uint64_t> seed;  // --seed N
};

// The scenario, or nothing with the reasons printed on standard error as
// "PROGRAM: ..." and `status` set: no input (the file cannot be opened),
// bad data (the file is refused) or usage (an unknown built-in, a bad
// duration or seed). `builtinHint` follows the unknown built-in's message
// (e.g. " (--list-builtins)"; empty for none).
std::optional<Scenario> scenarioFromCommandLine(const char *program, const ScenarioChoice &choice,
                                                const char *builtinHint, int &status);

}  // namespace velkor::world
