// One field of the CSV files that tables of many runs are built from
// (summary.csv, study.csv, runs.csv).
#pragma once

#include <string>

namespace velkor::world {

// The field as written: quoted only when it has to be (a comma, a quote or
// a line break in it), quotes inside doubled.
inline std::string csvField(const std::string &text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace velkor::world
