// velkor-report: compares duty-cycle policies on the node's energy store.
//
//   velkor-report (--scenario FILE | --builtin NAME) --days N [--skip-days K]
//                 [--harvest-scale X]
//
// Runs the store for N days of one-minute passes with the firmware's
// controller (duty_cycling), its alternative (lin_quad_tracking), fixed duty
// cycles of 10 % and 50 %, and the store's break-even fixed duty cycle (the
// largest that ends the first day with at least the starting content), and
// prints the figures side by side; --skip-days leaves the start-up
// transient out of every figure. Each controller keeps private state from reset and a program links
// only one of them, so the report runs each controller in a process of its
// own: itself for duty_cycling, velkor-report-lqt (built next to it) for
// lin_quad_tracking, both with --series.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "builtin_scenarios.h"
#include "controller_report.h"
#include "exit_status.h"
#include "scenario.h"
#include "stdout_check.h"
#include "store_model.h"

#ifdef VELKOR_REPORT_LIN_QUAD
#include "lin_quad_tracking.h"
#else
#include "duty_cycling.h"
#endif

extern char **environ;

namespace {

using velkor::world::PolicyRun;

#ifdef VELKOR_REPORT_LIN_QUAD
constexpr const char *kLinkedController = "lin_quad_tracking";
uint8_t linkedController(float level) { return LIN_QUAD_TRACKING_GetDC(level); }
#else
constexpr const char *kLinkedController = "duty_cycling";
uint8_t linkedController(float level) { return DUTY_CYCLING_GetDC(level); }
#endif

constexpr unsigned kLongestReport = 3660;  // days

struct Options {
  std::string scenario;
  bool scenarioIsFile = false;
  unsigned days = 0;
  unsigned skipDays = 0;
  double harvestScale = 1.0;
  bool series = false;
};

void usage(std::FILE *out) {
  std::fprintf(out,
               "usage: velkor-report (--scenario FILE | --builtin NAME) --days N "
               "[--skip-days K] [--harvest-scale X]\n"
               "  compares duty_cycling, lin_quad_tracking and fixed duty cycles on the\n"
               "  node's energy store over N days of one-minute passes\n"
               "  --skip-days K      leave the first K days (the start-up transient) out of\n"
               "                     every figure: they cover days K+1..N (0 <= K < N), default 0\n"
               "  --harvest-scale X  harvested power times X (0 < X <= 10), default 1\n");
  // The table of exit statuses with --help; a usage error stays short.
  if (out == stdout) std::fprintf(out, "\n%s", velkor::exitStatusHelp().c_str());
}

bool parseOptions(int argc, char **argv, Options &options) {
  bool haveDays = false;
  bool haveSkip = false;
  std::set<std::string> given;
  for (int i = 1; i < argc; ++i) {
    // "--name VALUE" or "--name=VALUE".
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      inlineValue = arg.substr(arg.find('=') + 1);
      arg.resize(arg.find('='));
    }
    auto value = [&](const char *name) -> const char * {
      if (inlineValue) return inlineValue->c_str();
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velkor-report: %s needs a value\n", name);
        return nullptr;
      }
      return argv[++i];
    };
    const bool takesValue = arg == "--scenario" || arg == "--builtin" || arg == "--days" ||
                            arg == "--skip-days" || arg == "--harvest-scale";
    if (inlineValue && !takesValue) {
      std::fprintf(stderr, "velkor-report: %s takes no value\n", arg.c_str());
      return false;
    }
    // An option given twice would leave one of its values unused unseen.
    if (takesValue && !given.insert(arg).second) {
      std::fprintf(stderr, "velkor-report: %s given twice\n", arg.c_str());
      return false;
    }
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "--scenario" || arg == "--builtin") {
      const char *v = value(arg.c_str());
      if (v == nullptr) return false;
      if (!options.scenario.empty()) {
        std::fprintf(stderr, "velkor-report: give one of --scenario FILE or --builtin NAME\n");
        return false;
      }
      options.scenario = v;
      options.scenarioIsFile = arg == "--scenario";
    } else if (arg == "--days") {
      const char *v = value("--days");
      if (v == nullptr) return false;
      char *end = nullptr;
      const unsigned long days = std::strtoul(v, &end, 10);
      if (*v == '\0' || *end != '\0' || days == 0 || days > kLongestReport) {
        std::fprintf(stderr, "velkor-report: --days wants a whole number 1..%u, not '%s'\n",
                     kLongestReport, v);
        return false;
      }
      options.days = static_cast<unsigned>(days);
      haveDays = true;
    } else if (arg == "--skip-days") {
      const char *v = value("--skip-days");
      if (v == nullptr) return false;
      char *end = nullptr;
      const unsigned long skip = std::strtoul(v, &end, 10);
      if (*v == '\0' || *v == '-' || *end != '\0' || skip >= kLongestReport) {
        std::fprintf(stderr, "velkor-report: --skip-days wants a whole number 0..%u, not '%s'\n",
                     kLongestReport - 1, v);
        return false;
      }
      options.skipDays = static_cast<unsigned>(skip);
      haveSkip = true;
    } else if (arg == "--harvest-scale") {
      const char *v = value("--harvest-scale");
      if (v == nullptr) return false;
      char *end = nullptr;
      const double scale = std::strtod(v, &end);
      if (*v == '\0' || *end != '\0' || !(scale > 0.0 && scale <= 10.0)) {
        std::fprintf(stderr, "velkor-report: --harvest-scale wants a number in (0, 10], not '%s'\n",
                     v);
        return false;
      }
      options.harvestScale = scale;
    } else if (arg == "--series") {
      options.series = true;
    } else {
      std::fprintf(stderr, "velkor-report: unknown argument '%s'\n", arg.c_str());
      return false;
    }
  }
  if (options.scenario.empty() && !options.series) {
    std::fprintf(stderr, "velkor-report: --scenario FILE or --builtin NAME is required\n");
    return false;
  }
  if (!haveDays) {
    std::fprintf(stderr, "velkor-report: --days N is required\n");
    return false;
  }
  if (haveSkip && options.skipDays >= options.days) {
    std::fprintf(stderr, "velkor-report: --skip-days %u leaves nothing of %u day%s\n",
                 options.skipDays, options.days, options.days == 1 ? "" : "s");
    return false;
  }
  return true;
}

std::string siblingProgram(const char *name) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  self[length] = '\0';
  std::string path(self);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

// SIGINT and SIGTERM end the report with the interrupted status: the child
// running a controller is ended too, and nothing half-computed is printed.
volatile pid_t runningChild = 0;

extern "C" void onStopSignal(int) {
  const pid_t child = runningChild;
  if (child > 0) kill(child, SIGTERM);
  static const char kText[] = "velkor-report: interrupted\n";
  const ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  _exit(velkor::code(velkor::ExitStatus::Interrupted));
}

void handleStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Runs PROGRAM --series with the report's days and scale and reads its run.
// The exit status of the attempt: Ok, OsError when the child cannot be
// started, Software when it failed or its series cannot be read.
velkor::ExitStatus runInChild(const std::string &program, const Options &options, PolicyRun &run) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    std::fprintf(stderr, "velkor-report: pipe: %s\n", std::strerror(errno));
    return velkor::ExitStatus::OsError;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  const std::string days = std::to_string(options.days);
  char scale[64];
  std::snprintf(scale, sizeof scale, "%.17g", options.harvestScale);
  std::vector<std::string> args = {program, "--series", "--days", days, "--harvest-scale", scale};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // The stop signals are held while the child starts and is noted, so that
  // one arriving then still finds it to end.
  sigset_t stops, before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigprocmask(SIG_BLOCK, &stops, &before);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setsigmask(&attributes, &before);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned == 0) runningChild = child;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    std::fprintf(stderr, "velkor-report: cannot start %s: %s\n", program.c_str(),
                 std::strerror(spawned));
    return velkor::ExitStatus::OsError;
  }
  std::FILE *in = fdopen(pipeFds[0], "r");
  std::string error;
  const bool read = in != nullptr && velkor::world::readSeries(in, run, error);
  if (in != nullptr) std::fclose(in);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  runningChild = 0;
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "velkor-report: %s --series failed%s%s\n", program.c_str(),
                 error.empty() ? "" : ": ", error.c_str());
    return velkor::ExitStatus::Software;
  }
  return velkor::ExitStatus::Ok;
}

}  // namespace

int main(int argc, char **argv) {
  // The report goes to standard output: a failure to write it is not a
  // success.
  velkor::installStdoutCheck("velkor-report");
  handleStopSignals();
  Options options;
  if (!parseOptions(argc, argv, options)) {
    usage(stderr);
    return velkor::code(velkor::ExitStatus::Usage);
  }
  const unsigned passes = options.days * velkor::world::kPassesPerDay;
  if (options.series) {
    const PolicyRun run = velkor::world::runController(kLinkedController, linkedController,
                                                       passes, options.harvestScale);
    velkor::world::writeSeries(run, stdout);
    const bool written = velkor::flushStdout() && std::ferror(stdout) == 0;
    return velkor::code(written ? velkor::ExitStatus::Ok : velkor::ExitStatus::IoError);
  }

  // The scenario names the run. The store sees nothing of the world but the
  // passes, one a minute from the first, so its model needs only the days
  // and the harvest scale.
  std::string scenarioName = options.scenario;
  if (options.scenarioIsFile) {
    const velkor::world::ScenarioFileResult read = velkor::world::readScenarioFile(options.scenario);
    if (!read.scenario) {
      for (const std::string &problem : read.problems) {
        std::fprintf(stderr, "velkor-report: %s\n", problem.c_str());
      }
      return velkor::code(read.cannotOpen ? velkor::ExitStatus::NoInput
                                          : velkor::ExitStatus::BadData);
    }
    scenarioName = read.scenario->name;
  } else if (!velkor::world::builtinScenario(options.scenario)) {
    std::fprintf(stderr, "velkor-report: no built-in scenario '%s'\n", options.scenario.c_str());
    return velkor::code(velkor::ExitStatus::Usage);
  }

  std::vector<PolicyRun> runs(2);
  for (const auto &[program, run] : {std::pair{"velkor-report", &runs[0]},
                                     std::pair{"velkor-report-lqt", &runs[1]}}) {
    const velkor::ExitStatus status = runInChild(siblingProgram(program), options, *run);
    if (status != velkor::ExitStatus::Ok) return velkor::code(status);
  }
  const uint8_t breakEven = velkor::world::breakEvenFixedDutyCycle(options.harvestScale);
  runs.push_back(velkor::world::runFixed(10, passes, options.harvestScale));
  runs.push_back(velkor::world::runFixed(50, passes, options.harvestScale));
  if (breakEven > 0) {
    PolicyRun baseline = velkor::world::runFixed(breakEven, passes, options.harvestScale);
    baseline.name = "break-even fixed " + std::to_string(breakEven) + " %";
    runs.push_back(std::move(baseline));
  }
  velkor::world::printReport(
      {scenarioName, options.days, options.harvestScale, options.skipDays}, runs, stdout);
  if (breakEven == 0) {
    std::printf("no fixed duty cycle of 4 %% or more keeps the store over a day\n");
  }
  return 0;
}
