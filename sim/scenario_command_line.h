// The scenario a program's command line names: a scenario file or a
// built-in one, with --duration and --seed laid over it. velkor-sim and
// velkor-chip take the same options and refuse the same mistakes with
// the same exit statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scenario.h"

namespace velkor::world {

struct ScenarioChoice {
  std::string file;          // --scenario FILE (empty: the built-in below)
  std::string builtin;       // --builtin NAME
  std::optional<std::string> duration;  // --duration TEXT (none: the scenario's own)
  std::optional<uint64_t> seed;  // --seed N
};

// The scenario, or nothing with the reasons printed on standard error as
// "PROGRAM: ..." and `status` set: no input (the file cannot be opened),
// bad data (the file is refused) or usage (an unknown built-in, a bad
// duration or seed). `builtinHint` follows the unknown built-in's message
// (e.g. " (--list-builtins)"; empty for none).
std::optional<Scenario> scenarioFromCommandLine(const char *program, const ScenarioChoice &choice,
                                                const char *builtinHint, int &status);

// A seed as every program takes it: decimal digits only, from 0 to
// 2^63 - 1 (what a scenario file can hold), without sign, spaces or a
// leading zero (a scenario file refuses "010" too; nothing reads it as
// octal, nor "0x10" as hexadecimal). Nothing, with the reason in `error`,
// otherwise.
std::optional<uint64_t> parseSeed(std::string_view text, std::string &error);

}  // namespace velkor::world
