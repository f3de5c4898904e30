// The first look at a scenario file, before the TOML parser sees any of
// it: the text must be valid UTF-8, hold nothing but ASCII outside its
// strings and comments, and open every table header with a key.
//
// The parser has internal consistency checks (assertions in a debug build,
// optimiser assumptions in a release build) that some malformed input
// reaches: a non-ASCII character right after a value, or a table header
// with no key ("[= ...", "[" at the end of a line). What it then does
// depends on how it was built. A scenario needs no more than ASCII for its
// keys and values, so anything else is refused here, in every build, with
// the place where it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::world {

struct ScenarioTextProblem {
  int line = 0;    // counted from 1
  int column = 0;  // in characters, counted from 1
  std::string message;
};

// The first problem of the text, or nothing when the parser may read it.
std::optional<ScenarioTextProblem> checkScenarioText(std::string_view text);

}  // namespace velkor::world
