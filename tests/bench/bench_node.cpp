// The whole node in the simulated world: host time per simulated day of the
// default scenario. Each iteration runs the day in a child process (a run
// ends by leaving the process, and the firmware's state starts at its reset
// values only in a fresh one) and times it from the fork to the exit.
//
//   NodeDay/recorders     console.log, frames.pcap, passes.csv
//   NodeDay/instruments   the same plus waveforms, energy ledger, plot tables
//   NodeDay/bare          no files at all
//
// Counters: sim_days_per_host_s and host_s_per_sim_year (extrapolated).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "builtin_scenarios.h"
#include "instruments.h"
#include "world.h"

namespace {

enum class Output { Bare, Recorders, Instruments };

[[noreturn]] void runDayInThisProcess(Output output, const std::string &dir) {
  std::FILE *devNull = std::fopen("/dev/null", "w");
  if (devNull != nullptr) {
    // The kernel's and the summary's words at the end are not measured.
    (void)dup2(fileno(devNull), STDOUT_FILENO);
  }
  const auto scenario = velkor::world::builtinScenario("default");
  velkor::world::WorldOptions options;
  if (output != Output::Bare) options.outputDirectory = dir;
  auto *world = new velkor::world::World(*scenario, options);
  std::string error;
  if (!world->openRecorders(error)) std::_Exit(90);
  if (output == Output::Instruments) {
    velkor::world::InstrumentOptions instrumentOptions;
    instrumentOptions.outputDirectory = dir;
    auto *instruments = new velkor::world::Instruments(instrumentOptions);
    if (!instruments->open(error)) std::_Exit(91);
    instruments->attach(*world);
  }
  world->run();
}

void NodeDay(benchmark::State &state, Output output) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/velkor-bench-" +
                          std::to_string(static_cast<long>(getpid()));
  std::filesystem::create_directories(dir);
  double hostSeconds = 0.0;
  for (auto _ : state) {
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) runDayInThisProcess(output, dir);
    int status = 0;
    waitpid(child, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the simulated day did not reach its end");
      break;
    }
    state.SetIterationTime(seconds);
    hostSeconds += seconds;
  }
  std::filesystem::remove_all(dir);
  const double perDay = hostSeconds / static_cast<double>(state.iterations());
  state.counters["sim_days_per_host_s"] = 1.0 / perDay;
  state.counters["host_s_per_sim_year"] = 365.0 * perDay;
}

}  // namespace

BENCHMARK_CAPTURE(NodeDay, recorders, Output::Recorders)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NodeDay, instruments, Output::Instruments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NodeDay, bare, Output::Bare)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
