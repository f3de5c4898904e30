// Host speed of the whole node: simulated days of the default scenario per
// host second, with every output file on or with none.
//
//   bench_days [DAYS [all|none]]     runs of DAYS days (default 30), each in
//                                    a child process, timed from the fork to
//                                    its exit; both output settings unless
//                                    one is named
//   bench_days --in-process DAYS all|none
//                                    one run in this process (for a profiler
//                                    such as callgrind); ends the process
//
// A run ends by leaving its process (the firmware's state starts at its
// reset values only in a fresh one), hence the child per run. The files of
// "all" go to a temporary folder that is removed afterwards.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "builtin_scenarios.h"
#include "instruments.h"
#include "sim_kernel.h"
#include "world.h"
#include "../support/help_request.h"

namespace {

constexpr velkor::sim::Nanos kDay = 86'400 * velkor::sim::kNanosPerSecond;
constexpr int kCannotStart = 90;

[[noreturn]] void runHere(unsigned days, bool outputs, const std::string &dir) {
  auto scenario = velkor::world::builtinScenario("default");
  if (!scenario) std::_Exit(kCannotStart);
  scenario->duration = static_cast<velkor::sim::Nanos>(days) * kDay;
  velkor::world::WorldOptions options;
  if (outputs) options.outputDirectory = dir;
  static velkor::world::World world(*scenario, options);
  std::string error;
  if (!world.openRecorders(error)) std::_Exit(kCannotStart);
  velkor::world::InstrumentOptions instrumentOptions;
  instrumentOptions.outputDirectory = outputs ? dir : std::string();
  static velkor::world::Instruments instruments(instrumentOptions);
  if (!instruments.open(error)) std::_Exit(kCannotStart);
  instruments.attach(world);
  world.run();
}

struct Timing {
  double wall = 0.0;
  double cpu = 0.0;
  bool reachedEnd = false;
};

Timing runInChild(unsigned days, bool outputs, const std::string &dir) {
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // The summary words at the end are not measured.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(kCannotStart);
    runHere(days, outputs, dir);
  }
  Timing t;
  if (child < 0) return t;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  t.reachedEnd = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return t;
}

bool parseDays(const char *text, unsigned &days) {
  char *end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value == 0 || value > 3660) return false;
  days = static_cast<unsigned>(value);
  return true;
}

bool parseOutputs(const char *text, bool &outputs) {
  if (std::strcmp(text, "all") == 0) {
    outputs = true;
  } else if (std::strcmp(text, "none") == 0) {
    outputs = false;
  } else {
    return false;
  }
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_days [DAYS [all|none]]\n"
               "       bench_days --in-process DAYS all|none\n");
  return 64;
}

}  // namespace

int main(int argc, char **argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        "usage: bench_days [DAYS [all|none]]\n"
        "       bench_days --in-process DAYS all|none\n"
        "  simulated days per host second of the whole node (DAYS default 30)\n");
  }
  namespace fs = std::filesystem;
  const std::string dir =
      (fs::temp_directory_path() / ("velkor-bench-days-" + std::to_string(getpid()))).string();
  if (argc == 4 && std::strcmp(argv[1], "--in-process") == 0) {
    unsigned days = 0;
    bool outputs = false;
    if (!parseDays(argv[2], days) || !parseOutputs(argv[3], outputs)) return usage();
    fs::create_directories(dir);
    runHere(days, outputs, dir);  // the files stay for the caller to look at
  }
  unsigned days = 30;
  bool only = false;
  bool onlyOutputs = false;
  if (argc > 3 || (argc >= 2 && !parseDays(argv[1], days)) ||
      (argc == 3 && !parseOutputs(argv[2], onlyOutputs))) {
    return usage();
  }
  only = argc == 3;
  int failures = 0;
  for (const bool outputs : {true, false}) {
    if (only && outputs != onlyOutputs) continue;
    fs::create_directories(dir);
    const Timing t = runInChild(days, outputs, dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (!t.reachedEnd) {
      std::printf("%u days, %-16s did not reach its end\n", days,
                  outputs ? "every output:" : "no output:");
      ++failures;
      continue;
    }
    std::printf("%u days, %-16s %7.3f s host (%.3f s CPU): %6.1f simulated days per host second\n",
                days, outputs ? "every output:" : "no output:", t.wall, t.cpu,
                static_cast<double>(days) / t.wall);
  }
  return failures == 0 ? 0 : 1;
}
