// velkor-sim: runs the node's firmware in a simulated world, in virtual
// time, and writes what a bench would have captured.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "builtin_scenarios.h"
#include "exit_status.h"
#include "instruments.h"
#include "outputs.h"
#include "scenario.h"
#include "scenario_command_line.h"
#include "scenario_keys.h"
#include "sim_kernel.h"
#include "world.h"

#ifndef VELKOR_SIM_CONTROLLER
#define VELKOR_SIM_CONTROLLER "duty_cycling"
#endif

namespace {

using velkor::ExitStatus;
using velkor::world::Output;
using velkor::world::Scenario;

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

const char *const kOutputHelp = R"(
Output (in DIR, created when missing; --outputs chooses, default all):
  console   console.log   the bytes the node's console sent, exactly (form
                          feed, CR LF)
  pcap      frames.pcap   every frame on the air, by anyone: classic pcap,
                          nanosecond timestamps (magic 0xA1B23C4D), link type
                          147 (USER0); the time of a record is the start of
                          the transmission since power-up, its data the packet
                          bytes as written to the transmit FIFO
            frames.pcapng the same frames in pcapng, each with its sender,
                          channel and fate (received, damaged, collided)
  passes    passes.csv    one row per pass of the main cycle:
                          pass,t_ns,battery_bits,battery,duty_cycle,
                          active_period,sent,aggregated
                          The last row is the pass the run ended in: the
                          fields it had not reached yet are left empty.
  vcd       signals.vcd   pins and states as waveforms (VCD, 1 us), for
                          GTKWave or PulseView; --vcd-from/--vcd-to keep a
                          part of the run
            signals.gtkw  a GTKWave save file for it: the signals grouped,
                          the radio state and the energy mode by name
                          (signals-radio_state.txt, signals-energy_mode.txt)
  ledger    ledger.csv    time and charge per state of core, transceiver,
                          sensor and console, per pass, beside what the
                          firmware's model charged
  events    events.csv    windows, frames and logged receptions (for day.png)
  energy    energy.csv    level, duty cycle and harvested power per pass
                          (for energy.png)
  summary   summary.txt   the summary table and the energy totals
            summary.csv   the same figures as a CSV header and one row (for
                          tables of many runs: velkor-study)
  plots     hourly.csv    per hour: level, duty cycle, harvest, windows,
                          frames sent, heard and damaged (the plots of long
                          runs)
  fst       signals.fst   the waveforms of vcd in GTKWave's compact FST format
                          (about 1 % of the VCD's size), made by GTKWave's
                          vcd2fst; not in the default set. Without vcd no VCD
                          is written; signals.gtkw then opens signals.fst
Plots: tools/plot.sh DIR renders energy.png and day.png (make run does).
Before a run every file of the list above (and energy.png, day.png) is
removed from DIR, so that no file of an earlier run stays beside the new
ones. A run that will write more than 1 GiB is warned about first; the size
is estimated from a default day.

SIGINT (Ctrl-C) or SIGTERM stops the run at the next event: every file is
closed whole, the summary says "interrupted", the exit status is 5. A
second one ends the program at once.

Scenario file (TOML). Every time is a string with a unit: "250ms", "90s",
"5m", "2h", "3d", with decimals ("1.5s") or in parts ("1h30m"), counted from
power-up.
)";

const char *const kScenarioFooter = R"(The network's minute boundaries are those of the sender of the first SYNC
(its SYNC leaves 360 ms after a boundary); without SYNC they fall at
power-up + k x 60 s. An unknown key, a bad value or a time without a valid
unit refuses the scenario, naming file, line and key; nothing runs. So does
a file that is not UTF-8, holds anything but ASCII outside its strings and
comments, or has a table header without a key (naming file, line, column).
Allowed but most likely not meant (warned about on stderr): a neighbour
with id 0 or 1 or an id given twice, a frame or SYNC after the end of the
run, a negative network time, a file that sets nothing. --check reports all
of it without running.
)";

void onStopSignal(int) { velkor::sim::Kernel::requestStop(); }

// SIGINT and SIGTERM ask the kernel to stop at its next event; the handler
// resets itself, so that a second signal ends the program the usual way.
void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Removes what an earlier run left in dir. False, with the reason, when a
// file is there and cannot be removed.
bool clearOutputs(const std::string &dir, std::string &error) {
  for (const char *name : velkor::world::knownOutputFiles()) {
    const std::string path = velkor::world::joinPath(dir, name);
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      error = "cannot remove " + path + " of an earlier run: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string builtinList(const char *indent) {
  std::size_t width = 0;
  for (const auto &b : velkor::world::builtinScenarios()) {
    width = std::max(width, std::strlen(b.name));
  }
  std::string text;
  for (const auto &b : velkor::world::builtinScenarios()) {
    std::string name = b.name;
    name.resize(width + 2, ' ');
    text += std::string(indent) + name + b.summary + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"velkor-sim: runs the velkor sensor node's firmware in a simulated world, "
               "in virtual time, deterministically: the same scenario and seed give the "
               "same bytes in every output file."};
  app.footer(std::string(kOutputHelp) + velkor::world::scenarioKeysHelp() + kScenarioFooter +
             "\n" + velkor::exitStatusHelp());

  std::string scenarioFile;
  std::string builtinName;
  std::string outDir;
  std::string durationText;
  std::string outputsText;
  std::string vcdFromText;
  std::string vcdToText;
  std::optional<uint64_t> seed;
  bool listBuiltins = false;
  bool checkOnly = false;

  CLI::Option *scenarioOption =
      app.add_option("--scenario", scenarioFile, "scenario file (TOML, keys below)");
  CLI::Option *builtinOption = app.add_option(
      "--builtin", builtinName, "built-in scenario:\n" + builtinList("  "));
  scenarioOption->excludes(builtinOption);
  app.add_option("--out", outDir, "directory of the output files (below)");
  app.add_option("--duration", durationText,
                 "length of the run, overriding the scenario's (\"90s\", \"5m\", \"2h\", \"3d\")");
  app.add_option("--seed", seed, "seed of the world's randomness, overriding the scenario's");
  app.add_option("--outputs", outputsText,
                 "the outputs to write, separated by commas: console, pcap, passes, vcd, ledger, "
                 "events, energy, summary, plots, fst; all (the default: every one but fst), or "
                 "none for no file");
  std::string liveCapture;
  app.add_option("--live-capture", liveCapture,
                 "also write the frames of frames.pcapng here as the run goes, each as soon as "
                 "its fate is known: a FIFO for Wireshark (mkfifo F; wireshark -k -i F)");
  bool captureCalendar = false;
  app.add_flag("--capture-calendar", captureCalendar,
               "frame times in frames.pcap, frames.pcapng and the live capture on the "
               "scenario's calendar (the network time of its first SYNC, less the moment it is "
               "sent) instead of since power-up");
  app.add_option("--vcd-from", vcdFromText, "signals.vcd starts at this time (default 0)");
  app.add_option("--vcd-to", vcdToText, "signals.vcd ends at this time (default the run's end)");
  app.add_flag("--check", checkOnly,
               "check the scenario (every problem, every warning) and exit; runs nothing, "
               "needs no --out");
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
    std::fputs(builtinList("").c_str(), stdout);
    return 0;
  }
  if (scenarioFile.empty() == builtinName.empty()) {
    std::fprintf(stderr, "velkor-sim: give one of --scenario FILE or --builtin NAME "
                         "(--help for more)\n");
    return kExitUsage;
  }
  if (outDir.empty() && !checkOnly) {
    std::fprintf(stderr, "velkor-sim: --out DIR is required (--help for more)\n");
    return kExitUsage;
  }

  std::string error;
  velkor::world::OutputSet outputs = velkor::world::OutputSet::all();
  if (!outputsText.empty()) {
    const auto chosen = velkor::world::parseOutputList(outputsText, error);
    if (!chosen) {
      std::fprintf(stderr, "velkor-sim: --outputs: %s\n", error.c_str());
      return kExitUsage;
    }
    outputs = *chosen;
  }
  velkor::world::VcdWindow vcdWindow;
  for (auto [text, option, value] :
       {std::tuple{&vcdFromText, "--vcd-from", &vcdWindow.from},
        std::tuple{&vcdToText, "--vcd-to", &vcdWindow.to}}) {
    if (text->empty()) continue;
    const auto t = velkor::world::parseDuration(*text, error);
    if (!t) {
      std::fprintf(stderr, "velkor-sim: %s: %s\n", option, error.c_str());
      return kExitUsage;
    }
    *value = *t;
  }
  if (vcdWindow.from >= vcdWindow.to) {
    std::fprintf(stderr, "velkor-sim: --vcd-from must come before --vcd-to\n");
    return kExitUsage;
  }

  int scenarioStatus = 0;
  std::optional<Scenario> scenario = velkor::world::scenarioFromCommandLine(
      "velkor-sim", {scenarioFile, builtinName, durationText, seed}, " (--list-builtins)", scenarioStatus);
  if (!scenario) return scenarioStatus;
  const auto problems = velkor::world::validateScenario(*scenario);
  for (const auto &problem : problems) {
    std::fprintf(stderr, "velkor-sim: %s\n",
                 velkor::world::describeProblem(*scenario, problem).c_str());
  }
  if (!problems.empty()) return kExitBadScenario;
  const auto warnings = velkor::world::scenarioWarnings(*scenario);
  for (const auto &warning : warnings) {
    std::fprintf(stderr, "velkor-sim: warning: %s\n",
                 velkor::world::describeProblem(*scenario, warning).c_str());
  }

  const velkor::world::OutputEstimate estimate =
      velkor::world::estimateOutputs(outputs, scenario->duration, vcdWindow);
  if (estimate.totalBytes > velkor::world::kLargeOutputBytes) {
    std::fprintf(stderr,
                 "velkor-sim: warning: this run will write about %s to %s (the largest, "
                 "output %s: about %s); "
                 "--outputs chooses the files, --vcd-from and --vcd-to keep a part of the "
                 "waveforms\n",
                 velkor::world::formatBytes(estimate.totalBytes).c_str(),
                 outDir.empty() ? "its --out" : outDir.c_str(),
                 velkor::world::outputInfo(estimate.largest).name,
                 velkor::world::formatBytes(estimate.largestBytes).c_str());
  } else if (!checkOnly && isatty(STDERR_FILENO) != 0) {
    std::fprintf(stderr, "velkor-sim: writing about %s to %s\n",
                 velkor::world::formatBytes(estimate.totalBytes).c_str(), outDir.c_str());
  }

  if (checkOnly) {
    std::printf("velkor-sim: %s: the scenario can run (%zu warning%s); its outputs: about %s\n",
                scenario->source.empty() ? scenario->name.c_str() : scenario->source.c_str(),
                warnings.size(), warnings.size() == 1 ? "" : "s",
                velkor::world::formatBytes(estimate.totalBytes).c_str());
    return 0;
  }
  std::error_code fsError;
  std::filesystem::create_directories(outDir, fsError);
  if (fsError) {
    std::fprintf(stderr, "velkor-sim: cannot create %s: %s\n", outDir.c_str(),
                 fsError.message().c_str());
    return kExitCannotWrite;
  }
  if (!clearOutputs(outDir, error)) {
    std::fprintf(stderr, "velkor-sim: %s\n", error.c_str());
    return kExitCannotWrite;
  }

  velkor::sim::Kernel::instance().setShortcuts(!exact);
  velkor::world::WorldOptions options;
  options.outputDirectory = outDir;
  options.liveCapture = liveCapture;
  if (!liveCapture.empty()) {
    // A reader that closes the capture must not end the run by a signal:
    // the write fails instead, and the capture ends.
    std::signal(SIGPIPE, SIG_IGN);
  }
  if (captureCalendar) {
    const auto epoch = velkor::world::scenarioCalendarEpoch(*scenario);
    if (!epoch) {
      std::fprintf(stderr, "velkor-sim: --capture-calendar: the scenario sends no SYNC, so it "
                           "has no calendar to put the frames on\n");
      return kExitUsage;
    }
    options.captureEpoch = *epoch;
  }
  options.console = outputs.has(Output::Console);
  options.pcap = outputs.has(Output::Pcap);
  options.passes = outputs.has(Output::Passes);
  static velkor::world::World world(*scenario, options);
  if (!world.openRecorders(error)) {
    std::fprintf(stderr, "velkor-sim: %s\n", error.c_str());
    return kExitCannotWrite;
  }
  // Waveforms, energy ledger, plot tables and the summary table at the end;
  // a progress bar while the run goes on, on a terminal only.
  velkor::world::InstrumentOptions instrumentOptions;
  instrumentOptions.outputDirectory = outDir;
  instrumentOptions.waveforms = outputs.has(Output::Vcd);
  instrumentOptions.waveformsFst = outputs.has(Output::Fst);
  instrumentOptions.ledger = outputs.has(Output::Ledger);
  instrumentOptions.events = outputs.has(Output::Events);
  instrumentOptions.energy = outputs.has(Output::Energy);
  instrumentOptions.summaryFile = outputs.has(Output::Summary);
  instrumentOptions.hourly = outputs.has(Output::Plots);
  instrumentOptions.vcdWindow = vcdWindow;
  instrumentOptions.controller = VELKOR_SIM_CONTROLLER;
  instrumentOptions.summary = stdout;
  instrumentOptions.progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr;
  static velkor::world::Instruments instruments(instrumentOptions);
  if (!instruments.open(error)) {
    std::fprintf(stderr, "velkor-sim: %s\n", error.c_str());
    return kExitCannotWrite;
  }
  static const auto hostStart = std::chrono::steady_clock::now();
  instruments.setHostClock([] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
  });
  instruments.attach(world);
  installStopHandlers();
  world.run();  // ends the process when virtual time reaches the end
}
