// velkor-chip: runs the flashable firmware image (velkor.elf), unchanged,
// instruction by instruction on a register-level virtual EZR32LG, in the
// same simulated world and with the same outputs as velkor-sim.
#include <CLI/CLI.hpp>
#include <stdlib.h>  // on_exit
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "builtin_scenarios.h"
#include "elf_image.h"
#include "exit_status.h"
#include "firmware_probes.h"
#include "gdb_server.h"
#include "instruments.h"
#include "scenario.h"
#include "scenario_command_line.h"
#include "sim_kernel.h"
#include "virtual_chip.h"
#include "world.h"

#ifndef VELKOR_DEFAULT_IMAGE
#define VELKOR_DEFAULT_IMAGE "build/arm/bin/velkor.elf"
#endif

namespace {

using velkor::ExitStatus;

// The debugger's server (--gdb). The run ends as it always does, from inside
// the kernel, which exits the process: on the way out the debugger is told
// the exit status (glibc's on_exit hands its handlers the status).
velkor::chip::GdbServer gdbServer;

void reportExitToDebugger(int status, void *) { gdbServer.reportExit(status); }

// Serves the debugger until it lets the target go: detached, or the
// connection lost, the run goes on to its end; killed, it ends at once as an
// interrupted run (its files closed whole).
void runUnderDebugger(velkor::chip::VirtualChip &chip) {
  std::fprintf(stderr, "velkor-chip: waiting for GDB, listening on 127.0.0.1:%u\n",
               static_cast<unsigned>(gdbServer.port()));
  on_exit(reportExitToDebugger, nullptr);
  if (gdbServer.serve(chip) == velkor::chip::GdbSessionEnd::Killed) {
    velkor::sim::Kernel::instance().finish(velkor::sim::RunEnd::Interrupted, "killed from GDB");
  }
}
using velkor::world::Scenario;

static_assert(velkor::chip::kExitFault == velkor::code(ExitStatus::Fault));
constexpr int kExitUsage = velkor::code(ExitStatus::Usage);
constexpr int kExitBadScenario = velkor::code(ExitStatus::BadData);
constexpr int kExitNoInput = velkor::code(ExitStatus::NoInput);
constexpr int kExitCannotWrite = velkor::code(ExitStatus::CannotCreate);

const char *const kFooter = R"(
The image is the ELF file that `make arm` links for the chip; it is loaded
unchanged (its loadable segments at their load addresses) and runs from the
reset vector. Its symbol table names the functions in fault reports and
gives the places where the pass figures of passes.csv are read.

Output (in DIR): the same files as velkor-sim (console.log, frames.pcap,
frames.pcapng, passes.csv, signals.vcd, signals.gtkw, ledger.csv, events.csv,
energy.csv, summary.txt, summary.csv, hourly.csv).
--gdb PORT serves one debugger (gdb-multiarch) on 127.0.0.1:PORT (0: a free
port, printed on stderr): the chip waits for it before the image's first
instruction; virtual time stands still while GDB holds the target stopped.
Quitting GDB detaches, and the run goes on to its end; kill ends the run as
interrupted.

--trace-mmio FILE writes one line per register access:
  t_ns pc R|W address register value

--cycles-per-function FILE writes, at the end of the run, the core's cycles
by function of the image (CSV: function,address,calls,cycles; a block's
cycles go to the function holding its first instruction, calls counts the
blocks that started at a function's first instruction; exception entries
and returns on a line of their own).

A fault of the firmware stops the run with a report on stderr: the PC with
its function and offset, the address, and the last register accesses. Faults:
an access where the register table has no register, a write to a read-only
or a read of a write-only register, an access to a block whose clock is off,
a register access that is not an aligned word, an access to unmapped memory
or a write to flash, an undefined instruction or any other core exception.

Scenarios: as velkor-sim (velkor-sim --help lists every key).

)";

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"velkor-chip: runs the flashable firmware image on a register-level virtual "
               "EZR32LG330F256R60 (a Cortex-M3 emulated instruction by instruction) in the "
               "simulated world of velkor-sim, deterministically."};
  app.footer(std::string(kFooter) + velkor::exitStatusHelp());

  std::string scenarioFile;
  std::string builtinName;
  std::string outDir;
  std::string durationText;
  std::string imagePath = VELKOR_DEFAULT_IMAGE;
  std::string mmioTracePath;
  std::string cyclesPath;
  std::string timing = "cortex-m3";
  std::optional<uint64_t> seed;

  CLI::Option *scenarioOption =
      app.add_option("--scenario", scenarioFile, "scenario file (TOML, keys as velkor-sim)");
  std::string builtinHelp = "built-in scenario:";
  for (const auto &b : velkor::world::builtinScenarios()) {
    builtinHelp += std::string("\n  ") + b.name + ": " + b.summary;
  }
  CLI::Option *builtinOption = app.add_option("--builtin", builtinName, builtinHelp);
  scenarioOption->excludes(builtinOption);
  app.add_option("--out", outDir, "directory for the output files");
  app.add_option("--duration", durationText,
                 "length of the run, overriding the scenario's (\"90s\", \"5m\", \"2h\", \"3d\")");
  app.add_option("--seed", seed, "seed of the world's randomness, overriding the scenario's");
  app.add_option("--image", imagePath, "the firmware image (ELF)")->capture_default_str();
  app.add_option("--trace-mmio", mmioTracePath, "write every register access to FILE");
  app.add_option("--timing", timing,
                 "the core's time: cortex-m3 (the cycle model) or one-per-instruction (the "
                 "simulation's reference until it charges the model's cycles)")
      ->check(CLI::IsMember({"cortex-m3", "one-per-instruction"}))
      ->capture_default_str();
  app.add_option("--cycles-per-function", cyclesPath,
                 "write the core's cycles per function of the image to FILE (CSV)");
  std::optional<uint16_t> gdbPort;
  app.add_option("--gdb", gdbPort,
                 "wait for GDB on 127.0.0.1:PORT before the first instruction (0: any free port)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : kExitUsage;
  }
  if (scenarioFile.empty() == builtinName.empty()) {
    std::fprintf(stderr, "velkor-chip: give one of --scenario FILE or --builtin NAME "
                         "(--help for more)\n");
    return kExitUsage;
  }
  if (outDir.empty()) {
    std::fprintf(stderr, "velkor-chip: --out DIR is required (--help for more)\n");
    return kExitUsage;
  }

  int scenarioStatus = 0;
  std::optional<Scenario> scenario = velkor::world::scenarioFromCommandLine(
      "velkor-chip", {scenarioFile, builtinName, durationText, seed}, "", scenarioStatus);
  if (!scenario) return scenarioStatus;
  std::string error;
  const auto problems = velkor::world::validateScenario(*scenario);
  if (!problems.empty()) {
    std::fprintf(stderr, "velkor-chip: %s: key '%s': %s\n", scenario->name.c_str(),
                 problems.front().key.c_str(), problems.front().message.c_str());
    return kExitBadScenario;
  }

  // Before any output exists: a port that cannot be had ends the program
  // with nothing written.
  if (gdbPort && !gdbServer.listen(*gdbPort, error)) {
    std::fprintf(stderr, "velkor-chip: --gdb: %s\n", error.c_str());
    return velkor::code(ExitStatus::OsError);
  }

  velkor::chip::LoadError loadError = velkor::chip::LoadError::None;
  static std::optional<velkor::chip::ElfImage> image =
      velkor::chip::ElfImage::load(imagePath, error, &loadError);
  if (!image) {
    std::fprintf(stderr, "velkor-chip: %s\n", error.c_str());
    return loadError == velkor::chip::LoadError::CannotOpen ? kExitNoInput : kExitBadScenario;
  }

  std::error_code fsError;
  std::filesystem::create_directories(outDir, fsError);
  if (fsError) {
    std::fprintf(stderr, "velkor-chip: cannot create %s: %s\n", outDir.c_str(),
                 fsError.message().c_str());
    return kExitCannotWrite;
  }
  static std::FILE *cyclesFile = nullptr;
  if (!cyclesPath.empty()) {
    cyclesFile = std::fopen(cyclesPath.c_str(), "w");
    if (cyclesFile == nullptr) {
      std::fprintf(stderr, "velkor-chip: cannot create %s\n", cyclesPath.c_str());
      return kExitCannotWrite;
    }
  }
  std::FILE *mmioTrace = nullptr;
  if (!mmioTracePath.empty()) {
    mmioTrace = std::fopen(mmioTracePath.c_str(), "w");
    if (mmioTrace == nullptr) {
      std::fprintf(stderr, "velkor-chip: cannot create %s\n", mmioTracePath.c_str());
      return kExitCannotWrite;
    }
  }

  velkor::sim::Kernel::instance().setProgramName("velkor-chip");
  velkor::world::WorldOptions options;
  options.outputDirectory = outDir;
  static velkor::world::World world(*scenario, options);
  if (!world.openRecorders(error)) {
    std::fprintf(stderr, "velkor-chip: %s\n", error.c_str());
    return kExitCannotWrite;
  }
  velkor::world::InstrumentOptions instrumentOptions;
  instrumentOptions.program = "velkor-chip";
  instrumentOptions.outputDirectory = outDir;
  instrumentOptions.summary = stdout;
  instrumentOptions.progress = isatty(STDERR_FILENO) != 0 ? stderr : nullptr;
  static velkor::world::Instruments instruments(instrumentOptions);
  if (!instruments.open(error)) {
    std::fprintf(stderr, "velkor-chip: %s\n", error.c_str());
    return kExitCannotWrite;
  }
  instruments.attach(world);
  static const auto hostStart = std::chrono::steady_clock::now();
  instruments.setHostClock([] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
  });

  velkor::chip::ChipOptions chipOptions;
  chipOptions.mmioTrace = mmioTrace;
  chipOptions.powerOnSeed = scenario->seed;
  if (timing == "one-per-instruction") chipOptions.timing = velkor::chip::Timing::OnePerInstruction;
  // Never destroyed: the world's models still report pin changes to the
  // chip's listeners while the process exits.
  auto &chip = *new velkor::chip::VirtualChip(*image, chipOptions);
  auto &probes = *new velkor::chip::FirmwareProbes;
  if (!probes.attach(chip, error)) {
    std::fprintf(stderr, "velkor-chip: %s: %s\n", imagePath.c_str(), error.c_str());
    return kExitBadScenario;
  }
  // The core's own figures after the summary.
  velkor::sim::Kernel::instance().addEndHook(
      [](void *context, velkor::sim::RunEnd) {
        const auto *c = static_cast<const velkor::chip::VirtualChip *>(context);
        std::printf("  core cycles executed           %llu (poll loops skipped: %llu, "
                    "emulator runs: %llu)\n",
                    static_cast<unsigned long long>(c->executedCycles()),
                    static_cast<unsigned long long>(c->skippedPollLoops()),
                    static_cast<unsigned long long>(c->chunks()));
      },
      &chip);
  if (cyclesFile != nullptr) {
    chip.countCyclesPerFunction();
    velkor::sim::Kernel::instance().addEndHook(
        [](void *context, velkor::sim::RunEnd) {
          static_cast<const velkor::chip::VirtualChip *>(context)->writeCyclesPerFunction(cyclesFile);
          std::fclose(cyclesFile);
        },
        &chip);
  }
  world.startPeers();
  if (gdbPort) runUnderDebugger(chip);
  chip.run();  // ends the process when virtual time reaches the end
}
