// What every run of the node must show, whatever its scenario: the checks
// of the soak and of the whole-firmware fuzz harness, on the files a run
// wrote (console.log, frames.pcap, passes.csv) and how it ended.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "run_output.h"
#include "scenario.h"

namespace velkor::fuzz {

// The texts the firmware can print, collected from its sources: the
// format of every printf and the message of every fatal halt. A console
// line must be made of them alone (a time-of-day prefix and a message, or
// several pieces printed one after another on one line).
class FirmwareTexts {
 public:
  // Reads the .cpp files of each directory; the pieces found and the
  // directories read are counted (a tree without them is an error of the
  // caller, reported by pieces() == 0).
  static FirmwareTexts fromSources(const std::vector<std::string> &directories);
  // A format as a pattern: conversions (%d, %02d, %05d, %s, ...) match what
  // they print, everything else stands for itself.
  static std::string formatPattern(const std::string &format);

  [[nodiscard]] bool isFirmwareLine(const std::string &line) const;
  [[nodiscard]] size_t pieces() const { return pieces_.size(); }
  [[nodiscard]] const std::vector<std::string> &pieceFormats() const { return pieces_; }

 private:
  std::vector<std::string> pieces_;  // formats split at their line ends
  std::regex line_;
};

struct Violation {
  std::string kind;    // "exit-status", "console-text", "pass-gap", ...
  std::string detail;
};

// How a run may end: 0 (reached its end), or 2 (halted) when the sensor
// cannot be detected at start-up.
struct RunEndFacts {
  int exitStatus = -1;
  std::string stderrText;
};

std::vector<Violation> checkRun(const world::Scenario &scenario,
                                const scenario_test::RunOutput &output, const RunEndFacts &end,
                                const FirmwareTexts &texts);

}  // namespace velkor::fuzz
