// A study: many velkor-sim runs (scenarios x seeds), each an independent
// process writing into a folder of its own, and one table of their summaries.
//
// The parts here know nothing of how the runs are started (local processes
// or a Slurm job array): the plan of the runs, the list of the runs kept in
// the study folder (runs.csv), the job-array script, the merge of every
// run's summary.csv and exit status into study.csv, and the gnuplot script
// of the spread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "csv_field.h"

namespace velkor::study {

// A scenario of the study: a built-in (by name) or a scenario file (path).
struct ScenarioSource {
  enum class Kind { Builtin, File };
  Kind kind = Kind::Builtin;
  std::string value;
};

struct StudyRun {
  std::string name;      // "<scenario>-seed<k>": the run's folder and its row
  std::string scenario;  // the scenario's name as the table shows it
  uint64_t seed = 0;
  ScenarioSource source;
};

// Beyond this many runs a seed list is refused (a typing slip such as
// 1..10000000000 would otherwise fill memory before anything runs).
constexpr size_t kMaxRuns = 100'000;

// Files of the study folder and of each run's folder.
inline constexpr const char *kRunListFile = "runs.csv";
inline constexpr const char *kTableFile = "study.csv";
inline constexpr const char *kPlotFile = "study.png";
inline constexpr const char *kPlotScriptFile = "study.gp";
inline constexpr const char *kJobScriptFile = "study.sbatch";
inline constexpr const char *kExitStatusFile = "exit_status";
inline constexpr const char *kSummaryCsvFile = "summary.csv";
// A run of a network writes one row per station (real nodes and scripted
// stations alike) into network.csv: station,kind,passes,sent,...
inline constexpr const char *kNetworkCsvFile = "network.csv";
inline constexpr const char *kSimStdoutFile = "velkor-sim.out";
inline constexpr const char *kSimStderrFile = "velkor-sim.err";

// "7", "1..100", "1,5,9", "1..3,10..12": seeds in the order given. Refuses
// an empty list, a range running backwards, a seed given twice, more than
// kMaxRuns seeds, and anything but decimal numbers without a leading zero
// that fit 64 bits (how far velkor-sim's seeds go is velkor-sim's to say:
// the study asks it before any run).
std::optional<std::vector<uint64_t>> parseSeedList(const std::string &text, std::string &error);

// The scenario's name in folder names and in the table: a built-in's name,
// or a file's name without its directory and its last extension (as
// velkor-sim names it). Characters other than letters, digits, '.', '_',
// '+' and '-' become '_', and so does a leading '.', so that the name is
// one plain folder inside the study folder and one plain CSV field.
std::string scenarioName(const ScenarioSource &source);

// Every scenario with every seed, scenario by scenario in the order given.
// Refuses two runs that would share a folder (the same scenario given
// twice, or two files of the same name in different directories).
std::optional<std::vector<StudyRun>> planStudy(const std::vector<ScenarioSource> &scenarios,
                                               const std::vector<uint64_t> &seeds,
                                               std::string &error);

// What every run of the study passes to velkor-sim besides its scenario,
// its seed and its folder.
struct SimSettings {
  std::string duration;              // empty: the scenario's own
  std::vector<std::string> extra;    // further velkor-sim options, as given
};

// velkor-sim's arguments for one run, without the program and without
// "--out FOLDER" (which the caller adds last).
std::vector<std::string> simArguments(const StudyRun &run, const SimSettings &settings);

// CSV fields as csvField writes them (quoted only when they must be):
// parseCsv reads records of such fields; nullopt when a quote is left open.
using world::csvField;
std::optional<std::vector<std::vector<std::string>>> parseCsv(const std::string &text);

// runs.csv: the list of runs in the study's order, read back by the merge.
std::string runListCsv(const std::vector<StudyRun> &runs);
std::optional<std::vector<StudyRun>> parseRunList(const std::string &text, std::string &error);

// One word for the POSIX shell: in single quotes, a quote inside as '\''.
std::string shellQuote(const std::string &word);

// The job-array script for sbatch: one array task per run, task i running
// velkor-sim for runs[i] into studyDir/<name>, its output beside it, and its
// exit status written to the run's exit_status file when it ends. Every
// name, path and argument is a single-quoted word of the script: none is
// ever read as shell code. studyDir and simPath should be absolute (the
// tasks run wherever the cluster starts them).
std::string jobArrayScript(const std::vector<StudyRun> &runs, const std::string &studyDir,
                           const std::string &simPath, const SimSettings &settings);

// The merge: one row per run, in the study's order: run, scenario, seed,
// exit_status (empty while the run has not ended), then the columns of the
// runs' summary.csv (those of the first run that has one, then any column
// a later run adds; a run without a figure leaves its field empty), then,
// for the runs that wrote a network.csv, one column per station and figure
// of it: "node<ID>.<column>" (node3.delivered), the stations by identifier
// in ascending order, each station's figures in network.csv's order. The
// stations and figures are the union over the runs: a run without a station
// (or without network.csv, a run of one node) leaves those fields empty. A
// study of runs without network.csv has the table it always had.
struct MergeReport {
  size_t runs = 0;
  size_t failed = 0;      // ended with an exit status other than 0, not interrupted
  size_t interrupted = 0; // stopped from outside before their end (interruptedStatus)
  size_t unfinished = 0;  // no exit status yet
  size_t withoutSummary = 0;   // neither summary.csv nor network.csv to read
  size_t networks = 0;         // runs whose network.csv was merged
  std::vector<std::string> problems;  // unreadable or malformed files, by path
};
std::string mergeStudy(const std::string &studyDir, const std::vector<StudyRun> &runs,
                       MergeReport &report);

// An exit status that says a run was stopped from outside, not that it
// failed: velkor-sim's own interrupted status (5), or its end by SIGINT or
// SIGTERM as the shell reports it (130, 143). Such a run has not ended; a
// resumed study runs it again.
bool interruptedStatus(uint64_t status);

// Whether the run in `folder` has ended: it has an exit status, and not an
// interrupted one. A resumed study keeps such a run as it is.
bool runEnded(const std::string &folder);

// The gnuplot script for study.png, read from study.csv in the folder it
// runs in (the script names no path). header: study.csv's first record;
// scenarios: the scenarios of its rows, each once, in their order (beyond
// 40 runs each is drawn as a series of its own, its runs at their seeds).
std::string plotScript(const std::vector<std::string> &header, size_t runs,
                       const std::string &terminal,
                       const std::vector<std::string> &scenarios = {});

}  // namespace velkor::study
