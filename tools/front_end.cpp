#include "front_end.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <utility>

#include "builtin_scenarios.h"
#include "exit_status.h"
#include "scenario_command_line.h"
#include "scenario_keys.h"
#include "sim_kernel.h"
#include "stdout_check.h"

namespace velkor::front {

namespace {

using world::Output;

constexpr int kExitUsage = code(ExitStatus::Usage);
constexpr int kExitBadScenario = code(ExitStatus::BadData);
constexpr int kExitCannotWrite = code(ExitStatus::CannotCreate);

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
  network   readings.csv  every DATA frame the sink (the station the nodes
                          address: 2) received, decoded:
                          t_ns,utc,sender,rh_data,humidity,temp_data,
                          temperature,dc,crc_ok (humidity in %RH and
                          temperature in degrees C: the data / 1000)
            network.txt   per station: passes, frames sent, heard, collided,
            network.csv   lost on the link, CRC errors, DATA to the sink,
                          delivered, delivery ratio, energy
            network-hourly.csv  per hour and station: passes, level, duty
                          cycle, DATA delivered (for network.png)
                          Not in the default set.
  timeline  timeline.html one self-contained page, a lane per station:
                          windows, frames, receptions, collisions, CRC
                          errors, console lines on hover; zoom from the whole
                          run to a millisecond. Not in the default set.
--outputs all writes every one of them but fst, network and timeline
(all,network,timeline: every one but fst), --outputs none none of them
(the summary on stdout only).
Plots: tools/plot.sh DIR renders energy.png and day.png (make run does).
Before a run every file of the list above (and energy.png, day.png) is
removed from DIR, so that no file of an earlier run stays beside the new
ones. A run that will write more than 1 GiB is warned about first; the size
is estimated from a default day. When a file cannot be written to its end (a
full disk), the run says which and why, ends its text files at their last
whole line, still prints the summary and exits 74.

SIGINT (Ctrl-C) or SIGTERM stops the run at the next event: every file is
closed whole, the summary says "interrupted", the exit status is 5. A
second one ends the program at once.

Scenario file (TOML, at most 1 MiB). Every time is a string with a unit:
"250ms", "90s", "5m", "2h", "3d", with decimals ("1.5s") or in parts
("1h30m"), counted from power-up. A seed is a decimal number from 0 to
9223372036854775807, without sign or leading zero, in a scenario file and on
the command line alike.
)";

const char *const kScenarioFooter = R"(The network's minute boundaries are those of the sender of the first SYNC
(its SYNC leaves 360 ms after a boundary); without SYNC they fall at
power-up + k x 60 s. An unknown key, a bad value or a time without a valid
unit refuses the scenario, naming file, line and key; nothing runs. So does
a file that is not UTF-8, holds anything but ASCII outside its strings and
comments, or has a table header without a key (naming file, line, column).
Allowed but most likely not meant (warned about on stderr): a neighbour
with id 0 or 1 or an id given twice, a frame or SYNC at or after the end of
the run, a negative network time, a file that sets nothing. --check reports all
of it without running.
)";

const char *engineName(Engine engine) {
  return engine == Engine::Host ? "the host engine (velkor-sim)"
                                : "the chip engine (velkor-chip)";
}

void onStopSignal(int) { sim::Kernel::requestStop(); }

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
  for (const char *name : world::knownOutputFiles()) {
    const std::string path = world::joinPath(dir, name);
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      error = "cannot remove " + path + " of an earlier run: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string builtinList(const char *indent) {
  std::size_t width = 0;
  for (const auto &b : world::builtinScenarios()) width = std::max(width, std::strlen(b.name));
  std::string text;
  for (const auto &b : world::builtinScenarios()) {
    std::string name = b.name;
    name.resize(width + 2, ' ');
    text += std::string(indent) + name + b.summary + "\n";
  }
  return text;
}

// The world and the instruments of the run, in one object so that their
// lifetimes are in the one order that works: the instruments are built
// first and destroyed last. The world's models report pin and state changes
// to the instruments' recorders up to their own destruction (the
// transceiver lets its nIRQ pin go when it is destroyed), so the recorders
// must outlive them. Built once, as a local static: its destructor runs
// when the process exits from inside the kernel, before any static the
// simulated chip keeps.
struct Run {
  Run(const world::Scenario &scenario, const world::WorldOptions &worldOptions,
      world::InstrumentOptions instrumentOptions)
      : instruments(std::move(instrumentOptions)), world(scenario, worldOptions) {}
  world::Instruments instruments;
  world::World world;
};

Run &buildRun(const world::Scenario &scenario, const world::WorldOptions &worldOptions,
              world::InstrumentOptions instrumentOptions) {
  static Run run(scenario, worldOptions, std::move(instrumentOptions));
  return run;
}

double hostSeconds() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

FrontEnd::FrontEnd(ProgramInfo info) : info_(std::move(info)) {
  engine_.image = info_.defaultImage;
  // A program whose summary cannot reach its standard output says so and
  // does not exit 0.
  installStdoutCheck(info_.name);
  sim::Kernel::instance().setProgramName(info_.name);
}

void FrontEnd::say(const std::string &text) const {
  std::fprintf(stderr, "%s: %s\n", info_.name, text.c_str());
}

world::World &FrontEnd::world() { return *world_; }

std::optional<int> FrontEnd::parse(int argc, char **argv) {
  CLI::App app{info_.description};
  std::string footer = kOutputHelp + world::scenarioKeysHelp() + kScenarioFooter;
  if (!info_.engineHelp.empty()) footer += "\n" + info_.engineHelp;
  app.footer(footer + "\n" + exitStatusHelp());

  CLI::Option *scenarioOption =
      app.add_option("--scenario", scenarioFile_, "scenario file (TOML, keys below)");
  CLI::Option *builtinOption =
      app.add_option("--builtin", builtinName_, "built-in scenario:\n" + builtinList("  "));
  scenarioOption->excludes(builtinOption);
  app.add_option("--out", outDir_, "directory of the output files (below)");
  app.add_option("--duration", duration_,
                 "length of the run, overriding the scenario's (\"90s\", \"5m\", \"2h\", \"3d\")");
  app.add_option("--seed", seed_,
                 "seed of the world's randomness, overriding the scenario's (decimal)");
  app.add_option("--outputs", outputsText_,
                 "the outputs to write, separated by commas: console, pcap, passes, vcd, ledger, "
                 "events, energy, summary, plots, fst, network, timeline; all (the default: every "
                 "one but fst, network and timeline), or "
                 "none for no file");
  app.add_option("--live-capture", liveCapture_,
                 "also write the frames of frames.pcapng here as the run goes, each as soon as "
                 "its fate is known: a FIFO for Wireshark (mkfifo F; wireshark -k -i F)");
  app.add_flag("--capture-calendar", captureCalendar_,
               "frame times in frames.pcap, frames.pcapng and the live capture on the "
               "scenario's calendar (the network time of its first SYNC, less the moment it is "
               "sent) instead of since power-up");
  app.add_option("--vcd-from", vcdFromText_, "signals.vcd starts at this time (default 0s, the start)");
  app.add_option("--vcd-to", vcdToText_, "signals.vcd ends at this time (default the run's end)");
  app.add_flag("--check", check_,
               "check the scenario (every problem, every warning) and exit; runs nothing, "
               "needs no --out");
  bool listBuiltins = false;
  app.add_flag("--list-builtins", listBuiltins, "list the built-in scenarios and exit");

  // Each engine's own options. Those of the other engine are parsed too,
  // out of --help, so that they are refused by name below.
  const bool host = info_.engine == Engine::Host;
  const std::string hostGroup = host ? "Options of the host engine" : "";
  const std::string chipGroup = host ? "" : "Options of the chip engine";
  CLI::Option *exact =
      app.add_flag("--exact", engine_.exact,
                   "run every step of the simulated hardware one by one, without the shortcuts "
                   "taken where nothing can observe a step (same output, slower)")
          ->group(hostGroup);
  CLI::Option *image = app.add_option("--image", engine_.image, "the firmware image (ELF)")
                           ->group(chipGroup);
  if (!host) image->capture_default_str();
  CLI::Option *mmio = app.add_option("--trace-mmio", engine_.mmioTrace,
                                     "write the register trace (CSV) to FILE")
                          ->group(chipGroup);
  CLI::Option *traceBlocks =
      app.add_option("--trace-blocks", engine_.traceBlocks,
                     "trace only these blocks (comma-separated: RTC,USARTRF0,SCS,EXC,...)")
          ->group(chipGroup);
  CLI::Option *traceFrom =
      app.add_option("--trace-from", engine_.traceFrom,
                     "trace from this virtual time on (\"90s\", \"2h\")")
          ->group(chipGroup);
  CLI::Option *traceTo =
      app.add_option("--trace-to", engine_.traceTo, "trace up to this virtual time")
          ->group(chipGroup);
  CLI::Option *gdb =
      app.add_option("--gdb", engine_.gdbPort,
                     "wait for GDB on 127.0.0.1:PORT before the first instruction (0: any free "
                     "port)")
          ->check(CLI::Validator(
              [](const std::string &text) -> std::string {
                // Digits only and at most 65535: a TCP port. CLI11's own
                // conversion would say only "Could not convert".
                const bool digits = !text.empty() && text.size() <= 5 &&
                                    text.find_first_not_of("0123456789") == std::string::npos;
                if (digits && std::stoul(text) <= 65535) return {};
                return "'" + text + "' is not a TCP port (a number from 0 to 65535)";
              },
              "PORT"))
          ->group(chipGroup);
  CLI::Option *timing =
      app.add_option("--timing", engine_.timing,
                     "the core's time: cortex-m3 (the cycle model) or one-per-instruction (the "
                     "simulation's reference until it charges the model's cycles)")
          ->check(CLI::IsMember({"cortex-m3", "one-per-instruction"}))
          ->group(chipGroup);
  if (!host) timing->capture_default_str();
  CLI::Option *cycles =
      app.add_option("--cycles-per-function", engine_.cyclesPerFunction,
                     "write the core's cycles per function of the image to FILE (CSV)")
          ->group(chipGroup);
  CLI::Option *codeProfile =
      app.add_option("--code-profile", engine_.codeProfile,
                     "write the cycles of the firmware's own code per segment to FILE at the "
                     "end, for the host engine's table (with --code-functions)")
          ->group(chipGroup);
  CLI::Option *codeFunctions =
      app.add_option("--code-functions", engine_.codeFunctions,
                     "the image's functions for --code-profile: ADDRESS F|P NAME a line")
          ->group(chipGroup);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and the like: printed by the parser; a mistake: said as every
    // other message is.
    if (e.get_exit_code() == 0) return app.exit(e);
    say(std::string(e.what()) + " (--help for more)");
    return kExitUsage;
  }
  // The other engine's options: refused, saying whose they are.
  const auto refuse = [this](const char *option, Engine owner, const char *why) {
    say(std::string(option) + " is an option of " + engineName(owner) + " only: " + why);
    return kExitUsage;
  };
  if (host) {
    for (auto [option, name] :
         {std::pair{image, "--image"}, std::pair{mmio, "--trace-mmio"},
          std::pair{traceBlocks, "--trace-blocks"}, std::pair{traceFrom, "--trace-from"},
          std::pair{traceTo, "--trace-to"}, std::pair{gdb, "--gdb"},
          std::pair{timing, "--timing"}, std::pair{cycles, "--cycles-per-function"},
          std::pair{codeProfile, "--code-profile"}, std::pair{codeFunctions, "--code-functions"}}) {
      if (option->count() > 0) {
        return refuse(name, Engine::Chip,
                      "the host engine runs the firmware built for this computer, not an image");
      }
    }
  } else if (exact->count() > 0) {
    return refuse("--exact", Engine::Host,
                  "the chip engine takes no shortcuts, it runs every instruction");
  } else if (traceBlocks->count() > 0 && engine_.traceBlocks.empty()) {
    // Given empty, the filter would keep every block: the opposite of what
    // a filter asked for.
    say("--trace-blocks: no block named (give blocks such as RTC,USARTRF0)");
    return kExitUsage;
  }

  if (listBuiltins) {
    std::fputs(builtinList("").c_str(), stdout);
    return 0;
  }
  if (scenarioFile_.empty() == builtinName_.empty()) {
    say("give one of --scenario FILE or --builtin NAME (--help for more)");
    return kExitUsage;
  }
  if (outDir_.empty() && !check_) {
    say("--out DIR is required (--help for more)");
    return kExitUsage;
  }
  std::string error;
  if (!outputsText_.empty()) {
    const auto chosen = world::parseOutputList(outputsText_, error);
    if (!chosen) {
      say("--outputs: " + error);
      return kExitUsage;
    }
    outputs_ = *chosen;
  }
  for (auto [text, option, value] :
       {std::tuple{&vcdFromText_, "--vcd-from", &vcdWindow_.from},
        std::tuple{&vcdToText_, "--vcd-to", &vcdWindow_.to}}) {
    if (text->empty()) continue;
    const auto t = world::parseDuration(*text, error);
    if (!t) {
      say(std::string(option) + ": " + error);
      return kExitUsage;
    }
    *value = *t;
  }
  if (vcdWindow_.from >= vcdWindow_.to) {
    say("--vcd-from must come before --vcd-to");
    return kExitUsage;
  }
  return std::nullopt;
}

std::optional<int> FrontEnd::prepare() {
  world::ScenarioChoice choice{scenarioFile_, builtinName_, duration_, std::nullopt};
  if (seed_) {
    std::string error;
    choice.seed = world::parseSeed(*seed_, error);
    if (!choice.seed) {
      say("--seed: " + error);
      return kExitUsage;
    }
  }
  int status = 0;
  scenario_ = world::scenarioFromCommandLine(info_.name, choice, " (--list-builtins)", status);
  if (!scenario_) return status;
  const auto problems = world::validateScenario(*scenario_);
  for (const auto &problem : problems) say(world::describeProblem(*scenario_, problem));
  if (!problems.empty()) return kExitBadScenario;
  if (!scenario_->nodes.empty() && info_.engine == Engine::Host) {
    // The host engine links the firmware into the program itself: one node
    // per process, the node of velkor.elf. A network of images runs on the
    // chip engine.
    say("the scenario has " + std::to_string(scenario_->nodes.size()) +
        " [[node]] entries: a network of real nodes runs on velkor-chip, one virtual chip per "
        "node; " + info_.name + " runs the one node of a scenario without [[node]]");
    return kExitUsage;
  }
  const auto warnings = world::scenarioWarnings(*scenario_);
  for (const auto &warning : warnings) {
    say("warning: " + world::describeProblem(*scenario_, warning));
  }

  const world::OutputEstimate estimate =
      world::estimateOutputs(outputs_, scenario_->duration, vcdWindow_);
  if (estimate.totalBytes > world::kLargeOutputBytes) {
    say("warning: this run will write about " + world::formatBytes(estimate.totalBytes) +
        " to " + (outDir_.empty() ? std::string("its --out") : outDir_) +
        " (the largest, output " + world::outputInfo(estimate.largest).name + ": about " +
        world::formatBytes(estimate.largestBytes) +
        "); --outputs chooses the files, --vcd-from and --vcd-to keep a part of the waveforms");
  } else if (!check_ && isatty(STDERR_FILENO) != 0) {
    say("writing about " + world::formatBytes(estimate.totalBytes) + " to " + outDir_);
  }
  if (captureCalendar_) {
    const auto epoch = world::scenarioCalendarEpoch(*scenario_);
    if (!epoch) {
      say("--capture-calendar: the scenario sends no SYNC, so it has no calendar to put the "
          "frames on");
      return kExitUsage;
    }
    captureEpoch_ = *epoch;
  }
  if (check_) {
    std::printf("%s: %s: the scenario can run (%zu warning%s); its outputs: about %s\n",
                info_.name,
                scenario_->source.empty() ? scenario_->name.c_str() : scenario_->source.c_str(),
                warnings.size(), warnings.size() == 1 ? "" : "s",
                world::formatBytes(estimate.totalBytes).c_str());
    return 0;
  }

  return std::nullopt;
}

// Creates an output folder and removes an earlier run's files from it.
std::optional<int> FrontEnd::prepareDirectory(const std::string &dir) {
  std::error_code fsError;
  std::filesystem::create_directories(dir, fsError);
  if (fsError) {
    say("cannot create " + dir + ": " + fsError.message());
    return kExitCannotWrite;
  }
  std::string error;
  if (!clearOutputs(dir, error)) {
    say(error);
    return kExitCannotWrite;
  }
  return std::nullopt;
}

// The world's files a run writes into dir, as --outputs asks.
world::WorldOptions FrontEnd::worldOptionsFor(const std::string &dir) const {
  world::WorldOptions options;
  options.outputDirectory = dir;
  options.console = outputs_.has(Output::Console);
  options.pcap = outputs_.has(Output::Pcap);
  options.passes = outputs_.has(Output::Passes);
  options.captureEpoch = captureEpoch_;
  return options;
}

// Waveforms, energy ledger, plot tables and the summary table at the end
// of a run into dir, as --outputs asks; no progress bar.
world::InstrumentOptions FrontEnd::instrumentOptionsFor(const std::string &dir) const {
  world::InstrumentOptions options;
  options.outputDirectory = dir;
  options.waveforms = outputs_.has(Output::Vcd);
  options.waveformsFst = outputs_.has(Output::Fst);
  options.ledger = outputs_.has(Output::Ledger);
  options.events = outputs_.has(Output::Events);
  options.energy = outputs_.has(Output::Energy);
  options.summaryFile = outputs_.has(Output::Summary);
  options.hourly = outputs_.has(Output::Plots);
  options.vcdWindow = vcdWindow_;
  options.controller = info_.controller;
  options.program = info_.name;
  options.summary = stdout;
  options.progress = nullptr;
  return options;
}

std::optional<int> FrontEnd::open() {
  if (auto status = prepareDirectory(outDir_)) return status;
  world::WorldOptions options = worldOptionsFor(outDir_);
  options.liveCapture = liveCapture_;
  if (!liveCapture_.empty()) {
    // A reader that closes the capture must not end the run by a signal:
    // the write fails instead, and the capture ends.
    std::signal(SIGPIPE, SIG_IGN);
  }
  // The network's files of a one-node run, and a progress bar while the
  // run goes on, on a terminal only.
  world::InstrumentOptions instrumentOptions = instrumentOptionsFor(outDir_);
  instrumentOptions.network = outputs_.has(Output::Network);
  instrumentOptions.timeline = outputs_.has(Output::Timeline);
  instrumentOptions.progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr;
  Run &run = buildRun(*scenario_, options, std::move(instrumentOptions));
  world_ = &run.world;
  instruments_ = &run.instruments;
  std::string error;
  if (!world_->openRecorders(error) || !instruments_->open(error)) {
    say(error);
    return kExitCannotWrite;
  }
  return std::nullopt;
}

std::string FrontEnd::nodeDirectory(int id) const {
  return world::joinPath(outDir_, ("node-" + std::to_string(id)).c_str());
}

std::optional<int> FrontEnd::openNetwork() {
  if (auto status = prepareDirectory(outDir_)) return status;
  for (const world::NodeSettings &n : scenario_->nodes) {
    if (auto status = prepareDirectory(nodeDirectory(n.id))) return status;
  }
  return std::nullopt;
}

world::WorldOptions FrontEnd::nodeWorldOptions(int id) const {
  world::WorldOptions options = worldOptionsFor(nodeDirectory(id));
  options.pcap = false;  // the air is the network's: OUT/frames.pcapng
  options.nodeName = "node " + std::to_string(id);
  options.nodeId = static_cast<uint8_t>(id);
  return options;
}

world::InstrumentOptions FrontEnd::nodeInstrumentOptions(int id) const {
  return instrumentOptionsFor(nodeDirectory(id));
}

bool FrontEnd::writesFrames() const { return outputs_.has(Output::Pcap); }

world::NetworkRecorder::Files FrontEnd::networkFiles() const {
  return {outputs_.has(Output::Network), outputs_.has(Output::Timeline)};
}

void FrontEnd::startNetwork() {
  (void)hostSeconds();
  installStopHandlers();
}

double FrontEnd::hostClock() { return hostSeconds(); }

void FrontEnd::start() {
  (void)hostSeconds();  // the host clock starts with the run
  instruments_->setHostClock(hostSeconds);
  instruments_->attach(*world_);
  installStopHandlers();
}

}  // namespace velkor::front
