// velkor-chip: runs the flashable firmware image (velkor.elf), unchanged,
// instruction by instruction on a register-level virtual EZR32LG, in the
// same simulated world and with the same command line and outputs as
// velkor-sim (front_end.h): the chip engine. --image, --gdb and --trace-mmio
// are its own.
#include <stdlib.h>  // on_exit
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "code_profile.h"
#include "elf_image.h"
#include "exit_status.h"
#include "firmware_probes.h"
#include "front_end.h"
#include "gdb_server.h"
#include "recorders.h"
#include "sim_kernel.h"
#include "timeline.h"
#include "virtual_chip.h"
#include "network_world.h"
#include "sim_network.h"
#include "world.h"

#ifndef VELKOR_DEFAULT_IMAGE
#define VELKOR_DEFAULT_IMAGE "build/arm/bin/velkor.elf"
#endif

namespace {

// The core's own figures, printed after the run's summary.
void printCoreFiguresAtTheEnd(velkor::sim::Kernel &kernel, velkor::chip::VirtualChip *chip) {
  kernel.addEndHook(
      [](void *context, velkor::sim::RunEnd) {
        const auto *c = static_cast<const velkor::chip::VirtualChip *>(context);
        std::printf("  core cycles executed           %llu (poll loops skipped: %llu, "
                    "emulator runs: %llu)\n",
                    static_cast<unsigned long long>(c->executedCycles()),
                    static_cast<unsigned long long>(c->skippedPollLoops()),
                    static_cast<unsigned long long>(c->chunks()));
      },
      chip);
}

using velkor::ExitStatus;

static_assert(velkor::chip::kExitFault == velkor::code(ExitStatus::Fault));
static_assert(static_cast<int>(velkor::sim::RunEnd::Fault) == velkor::code(ExitStatus::Fault));
static_assert(static_cast<int>(velkor::sim::RunEnd::Hang) == velkor::code(ExitStatus::Hang));
static_assert(velkor::chip::kExitHang == velkor::code(ExitStatus::Hang));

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

velkor::chip::VirtualChip *theChip = nullptr;
velkor::chip::FirmwareProbes *theProbes = nullptr;
// --cycles-per-function FILE, written when the run ends.
std::FILE *cyclesFile = nullptr;

// The register trace (--trace-mmio): a stream of its own, checked at the
// end like every output file, so that a full disk is not a run that went
// well with a cut file.
std::FILE *mmioTrace = nullptr;
std::string mmioTracePath;

void closeMmioTrace(void *, velkor::sim::RunEnd) {
  if (mmioTrace == nullptr) return;
  const bool written = std::fflush(mmioTrace) == 0 && std::ferror(mmioTrace) == 0;
  const int reason = errno;
  const bool closed = std::fclose(mmioTrace) == 0;
  mmioTrace = nullptr;
  if (written && closed) return;
  const bool cut = velkor::world::cutToLastWholeLine(mmioTracePath);
  velkor::world::reportWriteFailure(
      "writing " + mmioTracePath + " failed: " + std::strerror(written ? errno : reason) +
      (cut ? " (the file ends at its last whole line)" : " (the file is incomplete)"));
}

const char *const kChipHelp = R"(The chip engine (velkor-chip):
--image FILE is the ELF file that `make arm` links for the chip; it is loaded
unchanged (its loadable segments at their load addresses) and runs from the
reset vector. Its symbol table names the functions in fault reports and
gives the places where the pass figures of passes.csv are read. A file that
cannot be opened (or a directory) exits 66; one that is not such an image
(not an ELF file, not 32-bit ARM, without the symbols named above) exits 65.
--gdb PORT serves one debugger (gdb-multiarch) on 127.0.0.1:PORT (0: a free
port, printed on stderr): the chip waits for it before the image's first
instruction; virtual time stands still while GDB holds the target stopped.
Quitting GDB detaches, and the run goes on to its end; kill ends the run as
interrupted. Under GDB the run keeps checkpoints of itself (processes), so
that GDB can run it backwards (reverse-stepi, reverse-continue; README).
--trace-mmio FILE writes the register trace as CSV, one row per register
access of the firmware and per exception entry and return:
  t_ns,pc,kind,address,register,value
  (kind R, W, EXC_ENTRY, EXC_RETURN; addresses, pc and values in hex)
--trace-blocks A,B keeps the rows of those blocks (blocks of the register
table, SCS for NVIC and SCB, DEBUG for ITM/DWT/TPIU, EXC for the exception
rows); --trace-from T, --trace-to T the rows of that window of virtual time.
The debugger's own reads and writes are never in it.
--timing cortex-m3 (the default) charges each instruction the cycles of the
core's cycle model; one-per-instruction one cycle each.
--cycles-per-function FILE writes the core's cycles per function of the
image (CSV) when the run ends.

A fault of the firmware stops the run with a report on stderr: the PC with
its function and offset, the address, and the last register accesses. Faults:
an access where the register table has no register, a write to a read-only
or a read of a write-only register, an access to a block whose clock is off,
a register access that is not an aligned word, an access to unmapped memory
or a write to flash, an undefined instruction or any other core exception.
)";

// ------------------------------------------------------------ networks ----
//
// A scenario with [[node]]: every node's image in a virtual chip of its
// own, each in its thread with its own models (sim_network.h), on the one
// air of the network world (the main thread's).

// The image of a node: given (relative to the scenario file's directory),
// or the one built for its identifier beside the default image. Only a
// regular file is read.
std::string nodeImagePath(const velkor::world::Scenario &scenario,
                          const velkor::world::NodeSettings &node, const std::string &defaultImage) {
  namespace fs = std::filesystem;
  if (node.image.empty()) {
    return (fs::path(defaultImage).parent_path() /
            ("velkor-node" + std::to_string(node.id) + ".elf"))
        .string();
  }
  const fs::path given(node.image);
  if (given.is_absolute() || scenario.source.empty()) return given.string();
  return (fs::path(scenario.source).parent_path() / given).string();
}

struct NetworkNode {
  velkor::world::NodeSettings settings;
  std::string imagePath;
  std::optional<velkor::chip::ElfImage> image;
  velkor::world::Scenario scenario;  // the node's own: its chip, sensor and radio
  std::string programName;
  int endpoint = -1;
};

// Runs in the node's thread: its world, instruments, chip and probes (never
// destroyed: the process exits from inside the run), then its core.
[[noreturn]] void runNode(velkor::front::FrontEnd &front, velkor::world::NetworkWorld &air,
                          NetworkNode &node, const velkor::chip::ChipOptions &baseOptions) {
  using velkor::sim::Kernel;
  Kernel &kernel = Kernel::instance();
  kernel.setProgramName(node.programName.c_str());
  kernel.setEndTime(node.scenario.duration);
  // Its supply comes up at power_up: nothing of it exists before.
  kernel.powerUpAt(node.settings.power_up);
  const int id = node.settings.id;
  kernel.addEndHook(
      [](void *context, velkor::sim::RunEnd) {
        std::printf("node %d:\n", static_cast<const NetworkNode *>(context)->settings.id);
      },
      &node);
  velkor::world::WorldOptions worldOptions = front.nodeWorldOptions(id);
  worldOptions.sharedMedium = &air.medium();
  velkor::world::InstrumentOptions instrumentOptions = front.nodeInstrumentOptions(id);
  instrumentOptions.sharedNetwork = air.network();
  instrumentOptions.nodeId = static_cast<uint8_t>(id);
  auto *instruments = new velkor::world::Instruments(std::move(instrumentOptions));
  auto *world = new velkor::world::World(node.scenario, worldOptions);
  node.endpoint = world->transceiver().mediumEndpoint();
  std::string error;
  if (!world->openRecorders(error) || !instruments->open(error)) {
    std::fprintf(stderr, "%s: %s\n", node.programName.c_str(), error.c_str());
    std::fflush(stderr);
    std::_Exit(velkor::world::kExitCannotWrite);
  }
  instruments->setHostClock(velkor::front::FrontEnd::hostClock);
  instruments->attach(*world);
  velkor::chip::ChipOptions options = baseOptions;
  options.powerOnSeed = node.scenario.seed * 1000003U + static_cast<uint64_t>(id);
  auto *chip = new velkor::chip::VirtualChip(*node.image, options);
  auto *probes = new velkor::chip::FirmwareProbes;
  if (!probes->attach(*chip, error)) {
    std::fprintf(stderr, "%s: %s: %s\n", node.programName.c_str(), node.imagePath.c_str(),
                 error.c_str());
    std::fflush(stderr);
    std::_Exit(velkor::code(ExitStatus::BadData));
  }
  printCoreFiguresAtTheEnd(kernel, chip);
  chip->run();
}

int runNetwork(velkor::front::FrontEnd &front, const velkor::chip::ChipOptions &chipOptions) {
  const velkor::world::Scenario &scenario = front.scenario();
  const velkor::front::EngineOptions &engine = front.engineOptions();
  if (engine.gdbPort || !engine.mmioTrace.empty() || !engine.cyclesPerFunction.empty() ||
      !engine.codeProfile.empty()) {
    std::fprintf(stderr, "velkor-chip: --gdb, --trace-mmio, --cycles-per-function and "
                         "--code-profile serve one node: a scenario with [[node]] takes none\n");
    return velkor::code(ExitStatus::Usage);
  }
  // The nodes by identifier, whatever the file's order.
  static std::vector<NetworkNode> nodes;
  for (const velkor::world::NodeSettings &n : scenario.nodes) {
    NetworkNode node;
    node.settings = n;
    node.imagePath = nodeImagePath(scenario, n, engine.image);
    node.scenario = scenario;
    node.scenario.nodes.clear();
    node.scenario.chip.crystal_ppm = n.crystal_ppm;
    node.scenario.sensor = n.sensor;
    node.scenario.radio = n.radio;
    node.programName = "velkor-chip (node " + std::to_string(n.id) + ")";
    nodes.push_back(std::move(node));
  }
  std::sort(nodes.begin(), nodes.end(), [](const NetworkNode &a, const NetworkNode &b) {
    return a.settings.id < b.settings.id;
  });
  for (NetworkNode &node : nodes) {
    struct stat info {};
    if (stat(node.imagePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      std::fprintf(stderr,
                   "velkor-chip: node %d: no image %s (a regular file; `make nodes "
                   "NODES=\"%d:%d\"` builds it)\n",
                   node.settings.id, node.imagePath.c_str(), node.settings.id,
                   node.settings.dest);
      return velkor::code(ExitStatus::NoInput);
    }
    std::string error;
    velkor::chip::LoadError loadError = velkor::chip::LoadError::None;
    node.image = velkor::chip::ElfImage::load(node.imagePath, error, &loadError);
    if (!node.image) {
      std::fprintf(stderr, "velkor-chip: node %d: %s\n", node.settings.id, error.c_str());
      return velkor::code(loadError == velkor::chip::LoadError::CannotOpen ? ExitStatus::NoInput
                                                                           : ExitStatus::BadData);
    }
  }
  if (auto status = front.openNetwork()) return *status;
  velkor::sim::Network &network = velkor::sim::Network::instance();
  network.begin();
  static auto *air = new velkor::world::NetworkWorld(scenario);
  // readings.csv, network.*, timeline.html: one recorder for the network,
  // fed by every node's instruments.
  air->recordNetwork(front.networkFiles());
  front.startNetwork();
  for (NetworkNode &node : nodes) {
    network.addNode(node.settings.id, [&front, &node, chipOptions] {
      runNode(front, *air, node, chipOptions);
    });
  }
  for (NetworkNode &node : nodes) air->addNode(node.settings.id, node.endpoint, node.settings.radio);
  std::string error;
  if (!air->open(front.outputDirectory(), front.writesFrames(), error)) {
    std::fprintf(stderr, "velkor-chip: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(velkor::code(ExitStatus::CannotCreate));
  }
  air->startPeers();
  network.run();
}

}  // namespace

int main(int argc, char **argv) {
  velkor::front::ProgramInfo info;
  info.engine = velkor::front::Engine::Chip;
  info.name = "velkor-chip";
  info.description =
      "velkor-chip: runs the flashable firmware image on a register-level virtual "
      "EZR32LG330F256R60 (a Cortex-M3 emulated instruction by instruction) in the simulated "
      "world of velkor-sim, deterministically. The chip engine: the same command line, "
      "outputs and exit statuses as velkor-sim, the host engine.";
  info.engineHelp = kChipHelp;
  info.defaultImage = VELKOR_DEFAULT_IMAGE;
  velkor::front::FrontEnd front(info);
  if (auto status = front.parse(argc, argv)) return *status;
  if (auto status = front.prepare()) return *status;
  const velkor::front::EngineOptions &engine = front.engineOptions();
  // The register trace's filter, before anything is written.
  if ((!engine.traceBlocks.empty() || !engine.traceFrom.empty() || !engine.traceTo.empty()) &&
      engine.mmioTrace.empty()) {
    std::fprintf(stderr, "velkor-chip: --trace-blocks, --trace-from and --trace-to need "
                         "--trace-mmio FILE\n");
    return velkor::code(ExitStatus::Usage);
  }
  velkor::sim::Nanos traceFrom = 0;
  velkor::sim::Nanos traceTo = velkor::sim::kNever;
  for (auto [text, value, name] : {std::tuple{&engine.traceFrom, &traceFrom, "--trace-from"},
                                   std::tuple{&engine.traceTo, &traceTo, "--trace-to"}}) {
    if (text->empty()) continue;
    std::string timeError;
    const std::optional<velkor::sim::Nanos> parsed =
        velkor::world::parseDuration(*text, timeError);
    if (!parsed) {
      std::fprintf(stderr, "velkor-chip: %s: %s\n", name, timeError.c_str());
      return velkor::code(ExitStatus::Usage);
    }
    *value = *parsed;
  }
  if (traceTo < traceFrom) {
    std::fprintf(stderr, "velkor-chip: --trace-to is before --trace-from\n");
    return velkor::code(ExitStatus::Usage);
  }
  // A window that opens at or after the run's end is allowed (the same
  // command line may serve a longer scenario), but the trace it gives holds
  // only its header: say so instead of leaving the user to wonder.
  if (const velkor::sim::Nanos end = front.scenario().duration;
      !engine.mmioTrace.empty() && traceFrom >= end) {
    std::fprintf(stderr,
                 "velkor-chip: warning: --trace-from %s is at or after the run's end (%s): "
                 "the register trace will hold no accesses\n",
                 velkor::world::formatDuration(traceFrom).c_str(),
                 velkor::world::formatDuration(end).c_str());
  }
  if (std::string traceError;
      !velkor::chip::RegisterTrace().setBlocks(engine.traceBlocks, traceError)) {
    std::fprintf(stderr, "velkor-chip: --trace-blocks: %s\n", traceError.c_str());
    return velkor::code(ExitStatus::Usage);
  }

  // Before any output exists: a port that cannot be had ends the program
  // with nothing written.
  std::string error;
  if (engine.gdbPort && !gdbServer.listen(*engine.gdbPort, error)) {
    std::fprintf(stderr, "velkor-chip: --gdb: %s\n", error.c_str());
    return velkor::code(ExitStatus::OsError);
  }
  // The image outlives the chip that runs it (which is never destroyed).
  velkor::chip::LoadError loadError = velkor::chip::LoadError::None;
  static std::optional<velkor::chip::ElfImage> image =
      velkor::chip::ElfImage::load(engine.image, error, &loadError);
  if (!image) {
    std::fprintf(stderr, "velkor-chip: %s\n", error.c_str());
    return velkor::code(loadError == velkor::chip::LoadError::CannotOpen ? ExitStatus::NoInput
                                                                         : ExitStatus::BadData);
  }
  velkor::chip::ChipOptions chipOptions;
  if (!front.scenario().nodes.empty()) {
    chipOptions.terminalBaud = static_cast<uint32_t>(front.scenario().console.baud);
    chipOptions.awakeLimit = front.scenario().chip.awake_limit;
    if (engine.timing == "one-per-instruction") {
      chipOptions.timing = velkor::chip::Timing::OnePerInstruction;
    }
    return runNetwork(front, chipOptions);
  }
  if (auto status = front.open()) return *status;
  front.start();
  // The RAM's contents at power-on follow the scenario's seed.
  chipOptions.powerOnSeed = front.scenario().seed;
  chipOptions.terminalBaud = static_cast<uint32_t>(front.scenario().console.baud);
  chipOptions.awakeLimit = front.scenario().chip.awake_limit;
  if (engine.timing == "one-per-instruction") {
    chipOptions.timing = velkor::chip::Timing::OnePerInstruction;
  }
  if (!engine.cyclesPerFunction.empty()) {
    cyclesFile = std::fopen(engine.cyclesPerFunction.c_str(), "w");
    if (cyclesFile == nullptr) {
      std::fprintf(stderr, "velkor-chip: %s\n",
                   velkor::world::cannotCreate(engine.cyclesPerFunction).c_str());
      return velkor::code(ExitStatus::CannotCreate);
    }
  }
  if (!engine.mmioTrace.empty()) {
    mmioTracePath = engine.mmioTrace;
    mmioTrace = std::fopen(mmioTracePath.c_str(), "w");
    if (mmioTrace == nullptr) {
      std::fprintf(stderr, "velkor-chip: %s\n", velkor::world::cannotCreate(mmioTracePath).c_str());
      return velkor::code(ExitStatus::CannotCreate);
    }
    chipOptions.mmioTrace = mmioTrace;
  }
  // The chip and its probes live as long as the process: never destroyed,
  // since the world's models still report pin changes to the chip's
  // listeners while the process exits (the world is destroyed then), and
  // held by the statics above, so that they are never taken for a leak.
  theChip = new velkor::chip::VirtualChip(*image, chipOptions);
  theProbes = new velkor::chip::FirmwareProbes;
  velkor::chip::VirtualChip &chip = *theChip;
  std::string traceError;
  chip.trace().setBlocks(engine.traceBlocks, traceError);
  chip.trace().setWindow(traceFrom, traceTo);
  // Under GDB the run keeps checkpoints of itself, to run backwards.
  if (engine.gdbPort) chip.setTimeline(new velkor::chip::Timeline);
  velkor::chip::FirmwareProbes &probes = *theProbes;
  if (engine.codeProfile.empty() != engine.codeFunctions.empty()) {
    std::fprintf(stderr, "velkor-chip: --code-profile and --code-functions go together\n");
    return velkor::code(ExitStatus::Usage);
  }
  static velkor::chip::CodeProfile codeProfile;
  static std::FILE *codeProfileOut = nullptr;
  if (!engine.codeProfile.empty()) {
    if (!codeProfile.load(engine.codeFunctions, error)) {
      std::fprintf(stderr, "velkor-chip: %s\n", error.c_str());
      return velkor::code(ExitStatus::NoInput);
    }
    for (const auto &s : image->symbols())
      if (s.function) codeProfile.addLibraryStart(s.address);
    codeProfileOut = std::fopen(engine.codeProfile.c_str(), "w");
    if (codeProfileOut == nullptr) {
      std::fprintf(stderr, "velkor-chip: %s\n",
                   velkor::world::cannotCreate(engine.codeProfile).c_str());
      return velkor::code(ExitStatus::CannotCreate);
    }
    velkor::sim::Kernel::instance().addEndHook(
        [](void *, velkor::sim::RunEnd) {
          codeProfile.write(codeProfileOut);
          std::fclose(codeProfileOut);
        },
        nullptr);
    chip.setCodeProfile(&codeProfile);
  }
  if (!probes.attach(chip, error)) {
    std::fprintf(stderr, "velkor-chip: %s: %s\n", engine.image.c_str(), error.c_str());
    return velkor::code(ExitStatus::BadData);
  }
  velkor::sim::Kernel &kernel = velkor::sim::Kernel::instance();
  // The core's own figures after the summary.
  printCoreFiguresAtTheEnd(kernel, &chip);
  if (cyclesFile != nullptr) {
    chip.countCyclesPerFunction();
    kernel.addEndHook(
        [](void *context, velkor::sim::RunEnd) {
          static_cast<const velkor::chip::VirtualChip *>(context)->writeCyclesPerFunction(
              cyclesFile);
          std::fclose(cyclesFile);
        },
        &chip);
  }
  kernel.addEndHook(closeMmioTrace, nullptr);
  front.world().startPeers();
  if (engine.gdbPort) runUnderDebugger(chip);
  chip.run();  // ends the process when virtual time reaches the end
}
