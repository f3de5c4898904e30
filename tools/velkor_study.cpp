// velkor-study: many runs of an engine (scenarios x seeds) as independent
// processes on every core, or as a Slurm job array, and one table and one
// plot of their summaries. The engine is velkor-sim (the host engine, the
// default) or velkor-chip (--engine chip): both take the same command line
// and write the same files.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "exit_status.h"
#include "stdout_check.h"
#include "study.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using velkor::code;
using velkor::ExitStatus;
using velkor::study::ScenarioSource;
using velkor::study::SimSettings;
using velkor::study::StudyRun;

const char *const kFooter = R"(
A study is every given scenario (built-ins and files, in the order given)
with every seed of --seeds, one run each, into STUDY_DIR. Each run is one
of velkor-sim (the host engine, the default) or, with --engine chip, of
velkor-chip (the flashable image on the virtual chip), the one beside
velkor-study; or of the program given with --sim, which takes velkor-sim's
command line. What follows says velkor-sim for whichever it is:
  runs.csv              the runs in the study's order (what --merge reads)
  <scenario>-seed<k>/   one folder per run: velkor-sim's output files
                        (summary.csv among them), velkor-sim.out and
                        velkor-sim.err (what it printed), exit_status
  study.csv             one row per run: run,scenario,seed,exit_status and
                        the columns of the runs' summary.csv; exit_status is
                        empty while a run has not ended. A run of a network
                        (a scenario with [[node]], on --engine chip) adds
                        its network.csv: one column node<ID>.<column> per
                        station and column of it (node3.delivered), the
                        stations by identifier, ascending; the stations and
                        columns of all the runs, a field left empty where a
                        run has no such station (a run of one node: all)
  study.png, study.gp   min / mean / max battery level and duty cycle and
                        the DATA frames sent, per run (gnuplot)
A run that fails (a halt, a refused scenario) is a row with its exit status;
the study goes on, and velkor-study exits 0 once the table is written.
SIGINT or SIGTERM start no further run: the running ones are told, the
table shows what ended, and velkor-study exits 5. An interrupted run is not
counted as failed: the same command with --resume runs it and the runs that
never started, and keeps every run that ended. Same runs, same bytes of
study.csv, whatever --jobs is and wherever the runs ran.
A --duration or a seed that velkor-sim refuses is refused before any run
starts, with velkor-sim's words; so is a scenario it refuses as a bad
command line whatever the seed (a network on the host engine, which runs
one node: give --engine chip).

Slurm: --slurm writes STUDY_DIR/study.sbatch (a job array, one task per run,
each running velkor-sim into its folder) and submits it with sbatch from
STUDY_DIR; STUDY_DIR must be on a file system the cluster's nodes share.
When the job has finished, velkor-study --merge STUDY_DIR writes the table
and the plot.

Examples:
  velkor-study --builtin default --seeds 1..100 --duration 3d --out study
  velkor-study --scenario a.toml --scenario b.toml --seeds 1..20 --out ab --jobs 8
  velkor-study --builtin default --seeds 1..500 --out big --slurm \
               --sbatch-arg=--partition=short --sbatch-arg=--time=10
  velkor-study --merge big
  velkor-study --engine chip --scenario pair.toml --builtin default --seeds 1..4 \
               --duration 6h --out pair     # a network beside one node
)";

// Set by SIGINT and SIGTERM: start no further run, let the running ones
// end (they are told too), and merge what has ended.
volatile std::sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int signalNumber) { stopRequested = signalNumber; }
// A run that ends wakes the wait for the runs (SIGCHLD is ignored by
// default, and an ignored signal ends no sigsuspend).
extern "C" void noteChildEnded(int) {}

// SIGINT, SIGTERM and SIGCHLD are held back while the study looks at its
// flag and its runs, and let through only inside sigsuspend: a signal that
// came just after the flag was read and before a blocking wait began would
// otherwise go unnoticed until a run ended by itself.
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&held_);
    for (int signalNumber : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&held_, signalNumber);
    sigprocmask(SIG_BLOCK, &held_, &before_);
    struct sigaction action {};
    action.sa_handler = noteChildEnded;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, &chldBefore_);
  }
  HeldSignals(const HeldSignals &) = delete;
  HeldSignals &operator=(const HeldSignals &) = delete;
  ~HeldSignals() {
    sigaction(SIGCHLD, &chldBefore_, nullptr);
    sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  // Waits until a signal handler has run.
  void wait() const {
    sigset_t open = before_;
    for (int signalNumber : {SIGINT, SIGTERM, SIGCHLD}) sigdelset(&open, signalNumber);
    sigsuspend(&open);
  }

 private:
  sigset_t held_{}, before_{};
  struct sigaction chldBefore_ {};
};

void say(const std::string &text) { std::fprintf(stderr, "velkor-study: %s\n", text.c_str()); }

std::string errnoText(int error) { return std::strerror(error); }

// The folder of this program: velkor-sim is built beside it.
fs::path ownFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

// The cores this process may run on (its affinity mask: a cpuset or
// taskset limits it); at least 1.
unsigned coreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1U;
}

std::vector<char *> argvOf(std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// A file written whole or not at all: a reader never sees half of it.
bool writeWhole(const fs::path &path, const std::string &text, std::string &error) {
  const fs::path part = path.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      error = "cannot write " + part.string() + ": " + errnoText(errno);
      // What was written of it is no use to anyone: nothing is left behind.
      std::error_code ignored;
      fs::remove(part, ignored);
      return false;
    }
  }
  std::error_code fsError;
  fs::rename(part, path, fsError);
  if (fsError) {
    error = "cannot write " + path.string() + ": " + fsError.message();
    std::error_code ignored;
    fs::remove(part, ignored);
    return false;
  }
  return true;
}

// A process started with its standard input from /dev/null and its output
// to the given files (empty: inherited); in `folder` when not empty.
struct Spawn {
  std::vector<std::string> args;
  std::string stdoutPath, stderrPath, folder;
  int stdoutFd = -1;  // or a descriptor to hand over as standard output
  bool stderrToStdout = false;  // standard error where standard output goes
};

pid_t spawn(Spawn &what, int &error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!what.stdoutPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, what.stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (what.stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, what.stdoutFd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, what.stdoutFd);
  }
  if (!what.stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, what.stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else if (what.stderrToStdout) {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  if (!what.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, what.folder.c_str());
  std::vector<char *> argv = argvOf(what.args);
  // The program starts with no signal held back and the stop signals at
  // their defaults, whatever this process holds while it waits.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signalNumber : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, signalNumber);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// The shell's convention, which the job-array script follows too: the exit
// code, or 128 + the signal that ended the process.
int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 128;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 128;
  }
  return statusOf(status);
}

// Runs a program and returns what it printed on standard output (and on
// standard error too, when asked).
std::optional<std::string> capture(std::vector<std::string> args, int &status, std::string &error,
                                   bool withStderr = false) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "cannot make a pipe: " + errnoText(errno);
    return std::nullopt;
  }
  Spawn what{std::move(args), "", "", "", fds[1], withStderr};
  int spawnError = 0;
  const pid_t pid = spawn(what, spawnError);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    error = "cannot start " + what.args[0] + ": " + errnoText(spawnError);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  status = waitFor(pid);
  return text;
}

// Clears what a previous study left in a run's folder that the merge would
// read, so that an old result never passes for the new run's.
bool prepareRunFolder(const fs::path &folder, std::string &error) {
  std::error_code fsError;
  fs::create_directories(folder, fsError);
  if (fsError) {
    error = "cannot create " + folder.string() + ": " + fsError.message();
    return false;
  }
  for (const char *name : {velkor::study::kExitStatusFile, velkor::study::kSummaryCsvFile,
                           velkor::study::kNetworkCsvFile}) {
    fs::remove(folder / name, fsError);
    if (fsError) {
      error = "cannot clear " + (folder / name).string() + ": " + fsError.message();
      return false;
    }
  }
  return true;
}

// Every run, at most `jobs` at a time. Returns false only when the study
// itself cannot go on (a folder cannot be written).
// Runs marked in `kept` (a resumed study's runs that ended) are left as
// they are.
bool runLocally(const std::vector<StudyRun> &runs, const std::vector<bool> &kept,
                const fs::path &studyDir, const std::string &sim, const SimSettings &settings,
                unsigned jobs, std::string &error) {
  const bool terminal = isatty(STDERR_FILENO) != 0;
  // Every folder first: a run that never starts (an interrupted study)
  // shows as not ended, never with an earlier study's result.
  size_t toRun = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (kept[i]) continue;
    ++toRun;
    if (!prepareRunFolder(studyDir / runs[i].name, error)) return false;
  }
  const HeldSignals held;
  std::map<pid_t, size_t> running;
  bool told = false;
  size_t next = 0, done = 0, failed = 0;
  const auto finish = [&](size_t index, int status) {
    const fs::path folder = studyDir / runs[index].name;
    if (!writeWhole(folder / velkor::study::kExitStatusFile, std::to_string(status) + "\n",
                    error)) {
      return false;
    }
    ++done;
    if (status != 0 && !velkor::study::interruptedStatus(static_cast<uint64_t>(status))) ++failed;
    if (terminal) {
      std::fprintf(stderr, "\rvelkor-study: %zu of %zu runs done, %zu failed", done, toRun,
                   failed);
      std::fflush(stderr);
    }
    return true;
  };
  bool ok = true;
  while (ok && (next < runs.size() || !running.empty())) {
    if (stopRequested != 0 && !told) {
      // A signal from the terminal reached the runs already; one sent to
      // velkor-study alone is passed on.
      for (const auto &[pid, index] : running) kill(pid, stopRequested);
      told = true;
    }
    if (stopRequested != 0 && running.empty()) break;
    while (ok && stopRequested == 0 && running.size() < jobs) {
      while (next < runs.size() && kept[next]) ++next;
      if (next >= runs.size()) break;
      const size_t index = next++;
      const fs::path folder = studyDir / runs[index].name;
      Spawn what;
      what.args.push_back(sim);
      for (const std::string &arg : velkor::study::simArguments(runs[index], settings)) {
        what.args.push_back(arg);
      }
      what.args.emplace_back("--out");
      what.args.push_back(folder.string());
      what.stdoutPath = (folder / velkor::study::kSimStdoutFile).string();
      what.stderrPath = (folder / velkor::study::kSimStderrFile).string();
      int spawnError = 0;
      const pid_t pid = spawn(what, spawnError);
      if (pid < 0) {
        // Recorded as the shell would: the run could not be started.
        say(runs[index].name + ": cannot start " + sim + ": " + errnoText(spawnError));
        ok = finish(index, 127);
        continue;
      }
      running.emplace(pid, index);
    }
    if (running.empty()) continue;
    int waitStatus = 0;
    const pid_t pid = waitpid(-1, &waitStatus, WNOHANG);
    if (pid < 0) {
      if (errno == EINTR) continue;
      error = "waiting for the runs: " + errnoText(errno);
      return false;
    }
    if (pid == 0) {
      held.wait();
      continue;
    }
    const auto found = running.find(pid);
    if (found == running.end()) continue;
    const size_t index = found->second;
    running.erase(found);
    ok = finish(index, statusOf(waitStatus)) && ok;
  }
  // Leave no run behind when the study stops early.
  for (const auto &[pid, index] : running) waitFor(pid);
  if (terminal && done > 0) std::fprintf(stderr, "\n");
  return ok;
}

// A PNG file whole: the signature first and the IEND chunk last (gnuplot
// exits 0 when a full disk has cut its output short).
bool wholePng(const fs::path &path) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  std::ifstream in(path, std::ios::binary);
  char head[8], tail[12];
  if (!in.read(head, sizeof head) || std::memcmp(head, kSignature, sizeof head) != 0) return false;
  if (!in.seekg(-static_cast<std::streamoff>(sizeof tail), std::ios::end)) return false;
  return in.read(tail, sizeof tail) && std::memcmp(tail, kEnd, sizeof tail) == 0;
}

// study.png from study.csv, by gnuplot in the study folder. A missing or
// failing gnuplot costs the plot, not the table: false only when the plot
// could not be written (cut short, or not put in place).
bool plot(const fs::path &studyDir, const std::string &table, size_t runs) {
  const auto records = velkor::study::parseCsv(table);
  if (!records || records->empty()) return true;
  // The scenarios of the rows, each once, in the order of the table.
  std::vector<std::string> scenarios;
  const auto &header = records->front();
  const auto scenarioColumn = std::find(header.begin(), header.end(), "scenario");
  if (scenarioColumn != header.end()) {
    const auto at = static_cast<size_t>(scenarioColumn - header.begin());
    for (size_t row = 1; row < records->size(); ++row) {
      const auto &record = (*records)[row];
      if (at < record.size() &&
          std::find(scenarios.begin(), scenarios.end(), record[at]) == scenarios.end()) {
        scenarios.push_back(record[at]);
      }
    }
  }
  std::string error;
  const std::string plotFile = velkor::study::kPlotFile;
  const std::string partFile = plotFile + ".part";
  const std::string runScript = std::string(velkor::study::kPlotScriptFile) + ".part";
  std::error_code ignored;
  for (const char *terminal : {"pngcairo noenhanced font 'sans,10'", "png noenhanced"}) {
    const std::string script = velkor::study::plotScript(records->front(), runs, terminal, scenarios);
    if (!writeWhole(studyDir / velkor::study::kPlotScriptFile, script, error)) {
      say(error);
      return false;
    }
    // gnuplot draws into study.png.part, which becomes study.png only once
    // it is whole; study.gp itself names study.png, to be run by hand.
    std::string drawing = script;
    const std::string output = "set output '" + plotFile + "'";
    const size_t at = drawing.find(output);
    if (at != std::string::npos) drawing.replace(at, output.size(), "set output '" + partFile + "'");
    if (!writeWhole(studyDir / runScript, drawing, error)) {
      say(error);
      return false;
    }
    Spawn what;
    what.args = {"gnuplot", runScript};
    what.folder = studyDir.string();
    what.stdoutPath = "/dev/null";
    what.stderrPath = (studyDir / "study.gp.log").string();
    int spawnError = 0;
    const pid_t pid = spawn(what, spawnError);
    if (pid < 0) {
      fs::remove(studyDir / runScript, ignored);
      say("no plot: cannot start gnuplot (tools/install-deps.sh installs it): " +
          errnoText(spawnError));
      return true;
    }
    const int status = waitFor(pid);
    fs::remove(studyDir / runScript, ignored);
    if (status == 0) {
      fs::remove(studyDir / "study.gp.log", ignored);
      if (!wholePng(studyDir / partFile)) {
        // An earlier study.png no longer shows what study.csv holds.
        fs::remove(studyDir / partFile, ignored);
        fs::remove(studyDir / plotFile, ignored);
        say("cannot write " + (studyDir / plotFile).string() +
            ": gnuplot's output was cut short (is the disk full?)");
        return false;
      }
      std::error_code renameError;
      fs::rename(studyDir / partFile, studyDir / plotFile, renameError);
      if (renameError) {
        fs::remove(studyDir / partFile, ignored);
        say("cannot write " + (studyDir / plotFile).string() + ": " + renameError.message());
        return false;
      }
      return true;
    }
    fs::remove(studyDir / partFile, ignored);
  }
  say("no plot: gnuplot failed (see " + (studyDir / "study.gp.log").string() + ")");
  return true;
}

// Reads every run's folder into study.csv (and study.png).
int merge(const fs::path &studyDir, const std::vector<StudyRun> &runs, bool withPlot) {
  velkor::study::MergeReport report;
  const std::string table = velkor::study::mergeStudy(studyDir.string(), runs, report);
  for (const std::string &problem : report.problems) say(problem);
  std::string error;
  if (!writeWhole(studyDir / velkor::study::kTableFile, table, error)) {
    say(error);
    return code(ExitStatus::IoError);
  }
  bool plotted = true;
  if (withPlot && report.withoutSummary < report.runs) {
    plotted = plot(studyDir, table, runs.size());
  } else if (withPlot) {
    say("no plot: no run has figures yet");
  }
  std::string line = std::to_string(report.runs) + " runs, " + std::to_string(report.failed) +
                     " failed";
  if (report.interrupted > 0) {
    line += ", " + std::to_string(report.interrupted) + " interrupted (not ended; --resume runs them)";
  }
  if (report.unfinished > 0) {
    line += ", " + std::to_string(report.unfinished) + " not ended (no exit status yet)";
  }
  say(line + ": " + (studyDir / velkor::study::kTableFile).string());
  return code(plotted ? ExitStatus::Ok : ExitStatus::IoError);
}

std::optional<std::vector<StudyRun>> readRunList(const fs::path &studyDir, int &status) {
  const fs::path path = studyDir / velkor::study::kRunListFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    say("cannot open " + path.string() + ": " + errnoText(errno) +
        " (is it the folder of a study?)");
    status = code(ExitStatus::NoInput);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string error;
  auto runs = velkor::study::parseRunList(text.str(), error);
  if (!runs) {
    say(path.string() + ": " + error);
    status = code(ExitStatus::BadData);
  }
  return runs;
}

// The built-ins this velkor-sim knows (the first word of each line of
// --list-builtins).
// `why` says what went wrong: the system refused the process, or the
// program is not a velkor-sim (a bad --sim).
std::optional<std::vector<std::string>> builtinsOf(const std::string &sim, std::string &error,
                                                   ExitStatus &why) {
  int status = 0;
  why = ExitStatus::OsError;
  const auto listed = capture({sim, "--list-builtins"}, status, error);
  if (!listed) return std::nullopt;
  why = ExitStatus::Usage;
  if (status != 0) {
    error = "cannot use " + sim + " as velkor-sim: its --list-builtins exited " +
            std::to_string(status) + " (give --sim PATH)";
    return std::nullopt;
  }
  std::vector<std::string> names;
  std::istringstream lines(*listed);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (!name.empty()) names.push_back(name);
  }
  if (names.empty()) {
    error = "cannot use " + sim + " as velkor-sim: its --list-builtins listed nothing (give --sim PATH)";
    return std::nullopt;
  }
  return names;
}

// What velkor-sim says of the options every run of the study would get,
// asked once before anything runs: the duration and the largest seed, with
// a built-in scenario it knows (--check runs nothing). A value it refuses
// would fail every run; the study is refused instead, in velkor-sim's own
// words. A refused scenario is not looked at here: that is one row's
// failure, not the study's.
int checkRunOptions(const std::string &sim, const std::string &builtin,
                    const std::optional<std::string> &duration, uint64_t largestSeed) {
  std::vector<std::string> args = {sim, "--builtin", builtin, "--seed",
                                   std::to_string(largestSeed), "--check"};
  if (duration) {
    args.emplace_back("--duration");
    args.push_back(*duration);
  }
  int status = 0;
  std::string error;
  const auto said = capture(args, status, error, true);
  if (!said) {
    say(error);
    return code(ExitStatus::OsError);
  }
  if (status == 0) return code(ExitStatus::Ok);
  const std::string simPrefix = fs::path(sim).filename().string() + ": ";
  std::istringstream lines(*said);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(simPrefix, 0) == 0) line = line.substr(simPrefix.size());
    if (!line.empty()) say(line);
  }
  if (status == code(ExitStatus::Usage)) return code(ExitStatus::Usage);
  say(sim + " --check exited " + std::to_string(status) + " on the study's options");
  return code(ExitStatus::Software);
}

// Each scenario of the study as velkor-sim sees it (--check runs nothing).
// One it refuses as a bad command line, whatever the seed (a network of
// real nodes on the host engine, which runs one node), would fail every run
// of it: the study is refused before anything runs, in velkor-sim's words.
// A scenario refused for what it holds stays one row's failure per run.
int checkScenarios(const std::string &sim, const std::vector<ScenarioSource> &scenarios,
                   const std::optional<std::string> &duration) {
  for (const ScenarioSource &source : scenarios) {
    std::vector<std::string> args = {
        sim, source.kind == ScenarioSource::Kind::Builtin ? "--builtin" : "--scenario",
        source.value, "--check"};
    if (duration) args.push_back("--duration=" + *duration);
    int status = 0;
    std::string error;
    const auto said = capture(args, status, error, true);
    if (!said) {
      say(error);
      return code(ExitStatus::OsError);
    }
    if (status != code(ExitStatus::Usage)) continue;
    const std::string simPrefix = fs::path(sim).filename().string() + ": ";
    std::istringstream lines(*said);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(simPrefix, 0) == 0) line = line.substr(simPrefix.size());
      if (!line.empty()) say(source.value + ": " + line);
    }
    say(source.value + ": " + fs::path(sim).filename().string() +
        " refuses every run of it (exit status 64); nothing ran");
    return code(ExitStatus::Usage);
  }
  return code(ExitStatus::Ok);
}

// The velkor-sim options of a study, as kept in its folder, so that a
// resumed study runs its remaining runs as the first ones ran.
constexpr const char *kSettingsFile = "study-settings";

std::string settingsText(const SimSettings &settings) {
  std::string text = "duration\t" + settings.duration + "\n";
  for (const std::string &arg : settings.extra) text += "sim-arg\t" + arg + "\n";
  return text;
}

int submit(const std::vector<StudyRun> &runs, const fs::path &studyDir, const std::string &sim,
           const SimSettings &settings, const std::vector<std::string> &sbatchArgs) {
  std::string error;
  for (const StudyRun &run : runs) {
    if (!prepareRunFolder(studyDir / run.name, error)) {
      say(error);
      return code(ExitStatus::CannotCreate);
    }
  }
  const fs::path script = studyDir / velkor::study::kJobScriptFile;
  if (!writeWhole(script, velkor::study::jobArrayScript(runs, studyDir.string(), sim, settings),
                  error)) {
    say(error);
    return code(ExitStatus::IoError);
  }
  std::error_code fsError;
  fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec,
                  fsError);
  std::vector<std::string> args = {"sbatch", "--parsable", "--chdir=" + studyDir.string()};
  args.insert(args.end(), sbatchArgs.begin(), sbatchArgs.end());
  args.push_back(script.string());
  int status = 0;
  const auto printed = capture(args, status, error);
  if (!printed) {
    say(error + " (is Slurm installed here?)");
    return code(ExitStatus::OsError);
  }
  if (status != 0) {
    say("sbatch refused the job array (exit status " + std::to_string(status) + ")");
    return code(ExitStatus::Software);
  }
  // --parsable: "JOBID" or "JOBID;CLUSTER".
  const std::string job = printed->substr(0, printed->find_first_of(";\n"));
  if (!writeWhole(studyDir / "slurm-job", job + "\n", error)) say(error);
  std::printf("%s\n", job.c_str());
  say("submitted job " + job + ": " + std::to_string(runs.size()) +
      " array tasks; when it has finished: velkor-study --merge " + studyDir.string());
  return code(ExitStatus::Ok);
}

}  // namespace

int main(int argc, char **argv) {
  // What the study prints (its help, the job's id) must reach its reader.
  velkor::installStdoutCheck("velkor-study");
  CLI::App app{"velkor-study: runs velkor-sim for every scenario and seed of a study, as "
               "independent processes on every core or as a Slurm job array, and merges "
               "their summaries into one table (study.csv) and one plot (study.png)."};
  app.footer(std::string(kFooter) + "\n" + velkor::exitStatusHelp());

  std::vector<std::string> scenarioFiles, builtinNames, simExtra, sbatchArgs;
  std::string seedsText, outDir, mergeDir, simPath, duration, engine;
  unsigned jobs = 0;
  bool slurm = false, noPlot = false, resume = false;

  CLI::Option *scenarioOption =
      app.add_option("--scenario", scenarioFiles, "scenario file (TOML); may be repeated")->type_name("FILE");
  CLI::Option *builtinOption =
      app.add_option("--builtin", builtinNames, "built-in scenario; may be repeated")->type_name("NAME");
  CLI::Option *seedsOption =
      app.add_option("--seeds", seedsText, "seeds of every scenario: 7, 1..100, 1,5,9, 1..3,10..12")->type_name("LIST");
  CLI::Option *outOption = app.add_option("--out", outDir, "the study folder (created when missing)")->type_name("STUDY_DIR");
  CLI::Option *durationOption =
      app.add_option("--duration", duration, "length of every run, overriding the scenarios' (\"3d\")")->type_name("TIME");
  CLI::Option *jobsOption = app.add_option(
      "--jobs", jobs, "runs at a time (default: the cores this process may use)")->type_name("N")->check(
      CLI::Range(1U, 4096U));
  CLI::Option *simOption = app.add_option("--sim", simPath,
                                          "the velkor-sim to run (default: the one beside "
                                          "velkor-study)")->type_name("PATH");
  CLI::Option *engineOption =
      app.add_option("--engine", engine,
                     "host: velkor-sim, the firmware built for this computer (the default); chip: "
                     "velkor-chip, the flashable image on the virtual chip; each the one beside "
                     "velkor-study")
          ->type_name("ENGINE")
          ->check(CLI::IsMember({"host", "chip"}));
  engineOption->excludes(simOption);
  CLI::Option *simArgOption = app.add_option(
      "--sim-arg", simExtra,
      "a further velkor-sim option for every run, as one word: --sim-arg=--outputs=summary")->type_name("OPTION");
  CLI::Option *slurmOption =
      app.add_flag("--slurm", slurm, "write STUDY_DIR/study.sbatch and submit it with sbatch");
  CLI::Option *sbatchOption = app.add_option(
      "--sbatch-arg", sbatchArgs, "a further sbatch option, as one word: --sbatch-arg=--time=10")->type_name("OPTION");
  CLI::Option *mergeOption = app.add_option(
      "--merge", mergeDir, "merge the runs of the study in this folder into study.csv and study.png")->type_name("STUDY_DIR");
  app.add_flag("--no-plot", noPlot, "write study.csv only");
  CLI::Option *resumeOption = app.add_flag(
      "--resume", resume,
      "go on with the study in STUDY_DIR, given with the options it was started with: the runs "
      "that ended stay as they are, the others (interrupted, or never started) run");
  for (CLI::Option *other : {scenarioOption, builtinOption, seedsOption, outOption, durationOption,
                             jobsOption, simOption, engineOption, simArgOption, slurmOption,
                             sbatchOption, resumeOption}) {
    mergeOption->excludes(other);
  }
  sbatchOption->needs(slurmOption);
  jobsOption->excludes(slurmOption);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : code(ExitStatus::Usage);
  }

  if (!mergeDir.empty()) {
    int status = 0;
    const auto runs = readRunList(mergeDir, status);
    if (!runs) return status;
    return merge(mergeDir, *runs, !noPlot);
  }

  if (outDir.empty() || seedsText.empty() || (scenarioFiles.empty() && builtinNames.empty())) {
    say("give --out STUDY_DIR, --seeds LIST and at least one --builtin NAME or --scenario FILE "
        "(or --merge STUDY_DIR; --help for more)");
    return code(ExitStatus::Usage);
  }
  std::string error;
  const auto seeds = velkor::study::parseSeedList(seedsText, error);
  if (!seeds) {
    say("--seeds: " + error);
    return code(ExitStatus::Usage);
  }
  // The study sets these itself for every run.
  for (const std::string &arg : simExtra) {
    for (const char *own : {"--out", "--seed", "--scenario", "--builtin", "--duration"}) {
      const std::string option = own;
      if (arg == option || arg.rfind(option + "=", 0) == 0) {
        say("--sim-arg " + arg + ": velkor-study sets " + option + " for every run itself");
        return code(ExitStatus::Usage);
      }
    }
  }

  if (simPath.empty()) {
    simPath = (ownFolder() / (engine == "chip" ? "velkor-chip" : "velkor-sim")).string();
  }
  std::error_code fsError;
  const fs::path simAbsolute = fs::absolute(simPath, fsError);
  if (fsError || access(simAbsolute.c_str(), X_OK) != 0) {
    say("cannot run " + simPath + ": " + errnoText(errno) + " (give --sim PATH)");
    return code(ExitStatus::NoInput);
  }
  simPath = simAbsolute.lexically_normal().string();
  ExitStatus whyNot = ExitStatus::Ok;
  const auto known = builtinsOf(simPath, error, whyNot);
  if (!known) {
    say(error);
    return code(whyNot);
  }
  const std::optional<std::string> givenDuration =
      durationOption->count() > 0 ? std::optional<std::string>(duration) : std::nullopt;
  const int optionsChecked = checkRunOptions(
      simPath, known->front(), givenDuration, *std::max_element(seeds->begin(), seeds->end()));
  if (optionsChecked != code(ExitStatus::Ok)) return optionsChecked;

  // Scenarios in the order they were given, built-ins and files mixed.
  std::vector<ScenarioSource> scenarios;
  size_t nextFile = 0, nextBuiltin = 0;
  for (const CLI::Option *option : app.parse_order()) {
    if (option == builtinOption) {
      const std::string &name = builtinNames[nextBuiltin++];
      if (std::find(known->begin(), known->end(), name) == known->end()) {
        say("no built-in scenario '" + name + "' (" + fs::path(simPath).filename().string() +
            " --list-builtins)");
        return code(ExitStatus::Usage);
      }
      scenarios.push_back({ScenarioSource::Kind::Builtin, name});
    } else if (option == scenarioOption) {
      const std::string &file = scenarioFiles[nextFile++];
      if (access(file.c_str(), R_OK) != 0) {
        say("cannot read the scenario file " + file + ": " + errnoText(errno));
        return code(ExitStatus::NoInput);
      }
      // Absolute: the runs may start in another folder (a cluster's node).
      scenarios.push_back(
          {ScenarioSource::Kind::File, fs::absolute(file).lexically_normal().string()});
    }
  }
  const auto runs = velkor::study::planStudy(scenarios, *seeds, error);
  if (!runs) {
    say(error);
    return code(ExitStatus::Usage);
  }
  const int scenariosChecked = checkScenarios(simPath, scenarios, givenDuration);
  if (scenariosChecked != code(ExitStatus::Ok)) return scenariosChecked;

  const fs::path studyDir = fs::absolute(outDir).lexically_normal();
  const SimSettings settings{duration, simExtra};
  const std::string runList = velkor::study::runListCsv(*runs);
  std::vector<bool> kept(runs->size(), false);
  if (resume) {
    // The same study or none: the same runs, and the same velkor-sim options
    // when the folder says which they were.
    const fs::path listPath = studyDir / velkor::study::kRunListFile;
    std::ifstream in(listPath, std::ios::binary);
    if (!in) {
      say("--resume: cannot open " + listPath.string() + ": " + errnoText(errno) +
          " (no study to resume there)");
      return code(ExitStatus::NoInput);
    }
    std::ostringstream before;
    before << in.rdbuf();
    if (before.str() != runList) {
      say("--resume: " + studyDir.string() +
          " holds another study: its runs.csv lists other runs than these options give");
      return code(ExitStatus::Usage);
    }
    std::ifstream settingsIn(studyDir / kSettingsFile, std::ios::binary);
    if (settingsIn) {
      std::ostringstream was;
      was << settingsIn.rdbuf();
      if (was.str() != settingsText(settings)) {
        say("--resume: the study in " + studyDir.string() +
            " was started with other --duration or --sim-arg options");
        return code(ExitStatus::Usage);
      }
    }
    size_t keeping = 0;
    for (size_t i = 0; i < runs->size(); ++i) {
      kept[i] = velkor::study::runEnded((studyDir / (*runs)[i].name).string());
      if (kept[i]) ++keeping;
    }
    say("resuming: " + std::to_string(keeping) + " of " + std::to_string(runs->size()) +
        " runs ended and are kept, " + std::to_string(runs->size() - keeping) + " to run");
  }
  fs::create_directories(studyDir, fsError);
  if (fsError) {
    say("cannot create " + studyDir.string() + ": " + fsError.message());
    return code(ExitStatus::CannotCreate);
  }
  if (!writeWhole(studyDir / velkor::study::kRunListFile, runList, error) ||
      !writeWhole(studyDir / kSettingsFile, settingsText(settings), error)) {
    say(error);
    return code(ExitStatus::IoError);
  }
  if (slurm) {
    std::vector<StudyRun> remaining;
    for (size_t i = 0; i < runs->size(); ++i) {
      if (!kept[i]) remaining.push_back((*runs)[i]);
    }
    if (remaining.empty()) return merge(studyDir, *runs, !noPlot);
    return submit(remaining, studyDir, simPath, settings, sbatchArgs);
  }

  if (jobs == 0) jobs = coreCount();
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const auto start = std::chrono::steady_clock::now();
  if (!runLocally(*runs, kept, studyDir, simPath, settings, jobs, error)) {
    say(error);
    return code(ExitStatus::IoError);
  }
  if (stopRequested != 0) {
    say("interrupted: the runs that ended are in the table, the others have no exit status");
    const int merged = merge(studyDir, *runs, !noPlot);
    return merged != code(ExitStatus::Ok) ? merged : code(ExitStatus::Interrupted);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char took[96];
  const auto ran = static_cast<size_t>(std::count(kept.begin(), kept.end(), false));
  std::snprintf(took, sizeof took, "%zu runs in %.2f s host time, %u at a time", ran, seconds,
                std::min<unsigned>(jobs, static_cast<unsigned>(std::max<size_t>(ran, 1))));
  say(took);
  return merge(studyDir, *runs, !noPlot);
}
