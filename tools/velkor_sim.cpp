// velkor-sim: runs the node's firmware in a simulated world, in virtual
// time, and writes what a bench would have captured.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "builtin_scenarios.h"
#include "exit_status.h"
#include "instruments.h"
#include "scenario.h"
#include "sim_kernel.h"
#include "world.h"

namespace {

using velkor::world::Scenario;

using velkor::ExitStatus;

// A run that starts ends with the kernel's RunEnd status: the same numbers
// as the table of exit statuses.
static_assert(static_cast<int>(velkor::sim::RunEnd::ReachedEnd) == velkor::code(ExitStatus::Ok));
static_assert(static_cast<int>(velkor::sim::RunEnd::Halted) == velkor::code(ExitStatus::Halted));
static_assert(static_cast<int>(velkor::sim::RunEnd::SimulationError) ==
              velkor::code(ExitStatus::ChipMisuse));
static_assert(static_cast<int>(velkor::sim::RunEnd::Stuck) == velkor::code(ExitStatus::Stuck));
static_assert(static_cast<int>(velkor::sim::RunEnd::Interrupted) ==
              velkor::code(ExitStatus::Interrupted));
constexpr int kExitUsage = velkor::code(ExitStatus::Usage);
constexpr int kExitBadScenario = velkor::code(ExitStatus::BadData);
constexpr int kExitCannotWrite = velkor::code(ExitStatus::CannotCreate);

const char *const kFooter = R"(
Output (in DIR, created when missing):
  console.log   the bytes the node's console sent, exactly (form feed, CR LF)
  frames.pcap   every frame on the air, by anyone: classic pcap, nanosecond
                timestamps (magic 0xA1B23C4D), link type 147 (USER0); the time
                of a record is the start of the transmission since power-up,
                its data the packet bytes as written to the transmit FIFO
  passes.csv    one row per pass of the main cycle:
                pass,t_ns,battery_bits,battery,duty_cycle,active_period,sent,aggregated
  signals.vcd   pins and states as waveforms (VCD, 1 us), for GTKWave or PulseView
  ledger.csv    time and charge per state of core, transceiver, sensor and
                console, per pass, beside what the firmware's model charged
  events.csv    windows, frames and logged receptions (for day.png)
  energy.csv    level, duty cycle and harvested power per pass (for energy.png)
  summary.txt   the summary table and the energy totals
  summary.csv   the same figures as a CSV header and one row (for tables
                of many runs: velkor-study)
Plots: tools/plot.sh DIR renders energy.png and day.png (make run does).

Scenario file (TOML). Every time is a string with a unit: "250ms", "90s",
"5m", "2h", "3d", with decimals ("1.5s") or in parts ("1h30m"), counted from
power-up.
  duration = "1d"              length of the run (default 1d)
  seed = 1                     seed of the world's randomness (default 1)
  [chip]
  crystal_ppm = 0.0            deviation of the 32.768 kHz crystal in ppm
                               (-1000 to 1000; positive runs fast)
  [sensor]
  present = true               false: no sensor answers on the bus
  humidity = 50.0              %RH (daily mean with a swing)
  temperature = 20.0           degrees C (daily mean with a swing)
  humidity_swing = 0.0         %RH amplitude of the daily curve
  temperature_swing = 0.0      degrees C amplitude of the daily curve
  peak = "15h"                 time of day (from power-up) of the warmest
                               moment; humidity is lowest then
  [[sensor.fault]]             a fault of the sensor for a while (any number)
  kind = "hold"                nack: its address is not acknowledged;
                               bus_error: a bus error while a command byte is
                               written; arbitration_lost: another master wins
                               the bus while it is addressed; hold: it holds
                               SCL low before every byte it sends
  at = "5m"                    from when (default 0s)
  until = "10m"                until when (default: for ever); a hold holds
                               the bus until then
  [radio]                      frames reaching the node:
  crc_error_rate = 0.0         share received with a bad CRC
  loss_rate = 0.0              share lost on the way
  [[radio.fault]]              a fault of the node's transceiver (any number)
  kind = "no_cts"              no_cts: it never reports clear-to-send;
                               config_refused: its POWER_UPs come with a
                               command error (the configuration fails and is
                               retried); nirq_stuck_high, nirq_stuck_low:
                               while powered, its nIRQ line stays at that level
  at = "5m"                    from when (default 0s)
  until = "5m1s"               until when (default: for ever)
  count = 3                    config_refused only, instead of until: the
                               number of POWER_UPs refused (default 1)
  [[sync]]                     a SYNC packet to the node (id 1)
  at = "2m"                    when it is sent
  time = 1420070520            network time it carries: seconds since 1970
                               UTC, or a date-time such as 2015-01-01T00:02:00Z
  src = 2                      sender's identifier (default 2)
  [[neighbour]]                a node sending one DATA packet per minute to
                               the node, at a random moment of its window
                               (dc x 60 / 100 s from the network's minute
                               boundary, less 1860 ms; at least 360 ms)
  id = 3                       its identifier (0 to 255)
  dc = 20                      its duty cycle in percent (0 to 100)
  start = "0s"                 optional: when it starts sending
  stop = "6h"                  optional: when it stops
  humidity = 50.0              optional: the %RH it reports
  temperature = 20.0           optional: the degrees C it reports
  [[frame]]                    any bytes on the air (bad input)
  at = "35m"                   when they are sent
  bytes = "01 08 02 01 ..."    hex, spaces allowed, 1 to 64 bytes
  crc_ok = true                false: the frame arrives with a bad CRC
The network's minute boundaries are those of the sender of the first SYNC
(its SYNC leaves 360 ms after a boundary); without SYNC they fall at
power-up + k x 60 s. An unknown key, a bad value or a time without a valid
unit refuses the scenario, naming file, line and key; nothing runs. So does
a file that is not UTF-8, holds anything but ASCII outside its strings and
comments, or has a table header without a key (naming file, line, column).
)";

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"velkor-sim: runs the velkor sensor node's firmware in a simulated world, "
               "in virtual time, deterministically: the same scenario and seed give the "
               "same bytes in every output file."};
  app.footer(std::string(kFooter) + "\n" + velkor::exitStatusHelp());

  std::string scenarioFile;
  std::string builtinName;
  std::string outDir;
  std::string durationText;
  std::optional<uint64_t> seed;
  bool listBuiltins = false;

  CLI::Option *scenarioOption =
      app.add_option("--scenario", scenarioFile, "scenario file (TOML, keys below)");
  std::string builtinHelp = "built-in scenario:";
  for (const auto &b : velkor::world::builtinScenarios()) {
    builtinHelp += std::string("\n  ") + b.name + ": " + b.summary;
  }
  CLI::Option *builtinOption = app.add_option("--builtin", builtinName, builtinHelp);
  scenarioOption->excludes(builtinOption);
  app.add_option("--out", outDir, "directory for console.log, frames.pcap, passes.csv");
  app.add_option("--duration", durationText,
                 "length of the run, overriding the scenario's (\"90s\", \"5m\", \"2h\", \"3d\")");
  app.add_option("--seed", seed, "seed of the world's randomness, overriding the scenario's");
  app.add_flag("--list-builtins", listBuiltins, "list the built-in scenarios and exit");
  bool exact = false;
  app.add_flag("--exact", exact,
               "run every step of the simulated hardware one by one, without the shortcuts "
               "taken where nothing can observe a step (same output, slower)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : kExitUsage;
  }

  if (listBuiltins) {
    for (const auto &b : velkor::world::builtinScenarios()) {
      std::printf("%-10s %s\n", b.name, b.summary);
    }
    return 0;
  }
  if (scenarioFile.empty() == builtinName.empty()) {
    std::fprintf(stderr, "velkor-sim: give one of --scenario FILE or --builtin NAME "
                         "(--help for more)\n");
    return kExitUsage;
  }
  if (outDir.empty()) {
    std::fprintf(stderr, "velkor-sim: --out DIR is required (--help for more)\n");
    return kExitUsage;
  }

  std::optional<Scenario> scenario;
  std::string error;
  if (!scenarioFile.empty()) {
    scenario = velkor::world::loadScenarioFile(scenarioFile, error);
    if (!scenario) {
      std::fprintf(stderr, "velkor-sim: %s\n", error.c_str());
      return kExitBadScenario;
    }
  } else {
    scenario = velkor::world::builtinScenario(builtinName);
    if (!scenario) {
      std::fprintf(stderr, "velkor-sim: no built-in scenario '%s' (--list-builtins)\n",
                   builtinName.c_str());
      return kExitUsage;
    }
  }
  if (!durationText.empty()) {
    const auto duration = velkor::world::parseDuration(durationText, error);
    if (!duration || *duration <= 0) {
      std::fprintf(stderr, "velkor-sim: --duration: %s\n",
                   duration ? "must be above 0" : error.c_str());
      return kExitUsage;
    }
    scenario->duration = *duration;
  }
  if (seed) {
    // A seed the scenario file could not hold either: a usage error here,
    // not a refused scenario.
    if (*seed > static_cast<uint64_t>(INT64_MAX)) {
      std::fprintf(stderr, "velkor-sim: --seed must be from 0 to %lld\n",
                   static_cast<long long>(INT64_MAX));
      return kExitUsage;
    }
    scenario->seed = *seed;
  }
  const auto problems = velkor::world::validateScenario(*scenario);
  if (!problems.empty()) {
    std::fprintf(stderr, "velkor-sim: %s: key '%s': %s\n", scenario->name.c_str(),
                 problems.front().key.c_str(), problems.front().message.c_str());
    return kExitBadScenario;
  }

  std::error_code fsError;
  std::filesystem::create_directories(outDir, fsError);
  if (fsError) {
    std::fprintf(stderr, "velkor-sim: cannot create %s: %s\n", outDir.c_str(),
                 fsError.message().c_str());
    return kExitCannotWrite;
  }

  velkor::sim::Kernel::instance().setShortcuts(!exact);
  velkor::world::WorldOptions options;
  options.outputDirectory = outDir;
  static velkor::world::World world(*scenario, options);
  if (!world.openRecorders(error)) {
    std::fprintf(stderr, "velkor-sim: %s\n", error.c_str());
    return kExitCannotWrite;
  }
  // Waveforms, energy ledger, plot tables and the summary table at the end;
  // a progress bar while the run goes on, on a terminal only.
  velkor::world::InstrumentOptions instrumentOptions;
  instrumentOptions.outputDirectory = outDir;
  instrumentOptions.summary = stdout;
  instrumentOptions.progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr;
  static velkor::world::Instruments instruments(instrumentOptions);
  if (!instruments.open(error)) {
    std::fprintf(stderr, "velkor-sim: %s\n", error.c_str());
    return kExitCannotWrite;
  }
  instruments.attach(world);
  static const auto hostStart = std::chrono::steady_clock::now();
  instruments.setHostClock([] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
  });
  world.run();  // ends the process when virtual time reaches the end
}
