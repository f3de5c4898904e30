// Exit statuses of every velkor program (velkor-sim, velkor-sim-lqt,
// velkor-report, velkor-chip, velkor-study, ...): one table, so that a
// script reads the same number the same way whichever tool it ran.
//
// The small numbers say how a simulated run ended (the simulated chip's
// kernel exits with them); 64 and up follow the BSD sysexits convention for
// what went wrong before or around a run.
#pragma once

#include <cstddef>
#include <string>

namespace velkor {

enum class ExitStatus : int {
  Ok = 0,               // the run reached its end / the tool did its job
  Halted = 2,           // the node stopped in a fatal halt
  ChipMisuse = 3,       // the firmware misused the simulated chip
  Stuck = 4,            // the node slept with nothing left to wake it
  Interrupted = 5,      // SIGINT or SIGTERM stopped the run; files closed whole
  Fault = 6,            // the firmware faulted on the register-level chip (velkor-chip)
  Hang = 7,             // the firmware hung on the register-level chip (velkor-chip)
  Usage = 64,           // bad command line
  BadData = 65,         // a scenario or other input was refused
  NoInput = 66,         // an input file cannot be opened
  Software = 70,        // a run the tool started failed
  OsError = 71,         // the system refused a resource (process, pipe)
  CannotCreate = 73,    // an output file or directory cannot be created
  IoError = 74,         // writing an output failed (a full disk, ...)
};

[[nodiscard]] constexpr int code(ExitStatus status) { return static_cast<int>(status); }

struct ExitStatusRow {
  ExitStatus status;
  const char *meaning;
};

inline constexpr ExitStatusRow kExitStatusTable[] = {
    {ExitStatus::Ok, "the run reached its end (or the tool did its job)"},
    {ExitStatus::Halted, "the node halted (the reason is printed on stderr)"},
    {ExitStatus::ChipMisuse, "the firmware misused the simulated chip"},
    {ExitStatus::Stuck, "the node went to sleep with nothing left to wake it"},
    {ExitStatus::Interrupted, "interrupted (SIGINT/SIGTERM); files closed whole"},
    {ExitStatus::Fault, "velkor-chip: the firmware faulted (the report is printed)"},
    {ExitStatus::Hang, "velkor-chip: the firmware hung: an interrupt storm, or the core awake "
                       "past chip.awake_limit (the report is printed)"},
    {ExitStatus::Usage, "bad command line"},
    {ExitStatus::BadData, "bad data: the scenario (or other input) was refused"},
    {ExitStatus::NoInput, "an input file cannot be opened"},
    {ExitStatus::Software, "a run the tool started failed"},
    {ExitStatus::OsError, "the system refused a process or a pipe"},
    {ExitStatus::CannotCreate, "an output file or directory cannot be created"},
    {ExitStatus::IoError, "writing an output failed (a full disk, ...)"},
};

// The table as --help shows it: "Exit status:" and one "  NN  meaning" line
// per row.
inline std::string exitStatusHelp() {
  std::string text = "Exit status:\n";
  for (const ExitStatusRow &row : kExitStatusTable) {
    const std::string number = std::to_string(code(row.status));
    text += "  " + number + std::string(4 - number.size(), ' ') + row.meaning + "\n";
  }
  return text;
}

}  // namespace velkor
