// Scenarios compiled into the program, for runs without a scenario file
// (velkor-sim --builtin NAME, and builds of the world that read no files).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace velkor::world {

struct BuiltinScenario {
  const char *name;
  const char *summary;
};

// Every built-in scenario, "default" first.
const std::vector<BuiltinScenario> &builtinScenarios();
// The scenario of that name, or nothing.
std::optional<Scenario> builtinScenario(std::string_view name);

}  // namespace velkor::world
