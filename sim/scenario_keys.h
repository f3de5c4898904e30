// Every key a scenario file may set, with an example value and what it
// does: the one list that velkor-sim --help prints and that a test holds
// against the loader and docs/scenarios.md.
#pragma once

#include <string>
#include <vector>

namespace velkor::world {

struct ScenarioKey {
  const char *section;  // "" for the top level, "sensor", "[[sync]]" ...
  const char *key;
  const char *example;  // the value as a file writes it
  const char *help;     // may hold '\n' for more lines
};

const std::vector<ScenarioKey> &scenarioKeys();

// The keys as --help lists them, one "  key = example   help" per line
// under each section's header, the help aligned in one column.
std::string scenarioKeysHelp();

}  // namespace velkor::world
