// The command line of the programs that run the node: velkor-sim (and
// velkor-sim-lqt), the host engine, and velkor-chip, the chip engine.
//
// Every option, message, warning and exit status a user sees is here, once:
// the scenario (file or built-in, --duration, --seed), the outputs and the
// waveforms' window, --check and --list-builtins, the scenario's warnings,
// the size warning, the clean-up of an earlier run's files, the progress
// bar, SIGINT/SIGTERM and the summary. An engine adds only what is its own
// (--exact for the host; --image, --gdb, --trace-mmio for the chip); the
// other engine's options are known to both, so that either refuses them with
// a message saying whose they are rather than "unknown option".
//
// A program's main():
//   FrontEnd front(info);
//   if (auto status = front.parse(argc, argv)) return *status;
//   if (auto status = front.prepare()) return *status;
//   ... the engine's own set-up (an image, a debugger) ...
//   if (auto status = front.open()) return *status;
//   front.start();
//   ... run the firmware: it never returns, the kernel ends the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "instruments.h"
#include "outputs.h"
#include "scenario.h"
#include "world.h"

namespace velkor::front {

enum class Engine : uint8_t { Host, Chip };

// What the engine's own options asked for (the other engine's are refused
// by parse()).
struct EngineOptions {
  bool exact = false;              // host: every step one by one
  std::string image;               // chip: the firmware image (ELF)
  std::string mmioTrace;           // chip: --trace-mmio FILE
  std::string traceBlocks;         // chip: --trace-blocks A,B
  std::string traceFrom;           // chip: --trace-from T
  std::string traceTo;             // chip: --trace-to T
  std::optional<uint16_t> gdbPort;  // chip: --gdb PORT
  std::string timing = "cortex-m3";  // chip: --timing
  std::string cyclesPerFunction;     // chip: --cycles-per-function FILE
  std::string codeProfile;           // chip: --code-profile FILE (tools/gen_code_time.py)
  std::string codeFunctions;         // chip: --code-functions FILE, its functions
};

struct ProgramInfo {
  Engine engine = Engine::Host;
  const char *name = "velkor-sim";  // names the program in every message
  std::string description;          // the first lines of --help
  std::string engineHelp;           // the engine's own part of --help
  std::string controller = "duty_cycling";  // named in the summary
  std::string defaultImage;         // chip: --image when not given
};

class FrontEnd {
 public:
  explicit FrontEnd(ProgramInfo info);
  FrontEnd(const FrontEnd &) = delete;
  FrontEnd &operator=(const FrontEnd &) = delete;

  // Reads the command line. An exit status when the program is done
  // (--help, --list-builtins, a mistake, with its message printed); nothing
  // to go on.
  std::optional<int> parse(int argc, char **argv);
  // The scenario read and checked (every problem and warning printed), the
  // size of the outputs estimated; with --check, the verdict. Nothing is
  // written yet. An exit status when the program is done; nothing to go on.
  std::optional<int> prepare();
  // Creates the output directory, clears it of an earlier run's files,
  // builds the world and the instruments and creates their files. An exit
  // status when a file cannot be created; nothing to go on.
  std::optional<int> open();
  // Connects the instruments to the world, starts the host clock of the
  // progress bar and the summary, and installs the stop signals' handlers:
  // from here the kernel ends the process.
  void start();

  // A network (the scenario has [[node]], velkor-chip): in place of open()
  // and start(), the output directory and one directory per node
  // (OUT/node-<ID>), cleared of an earlier run's files; then the options of
  // each node's world and instruments, and the stop signals' handlers.
  std::optional<int> openNetwork();
  [[nodiscard]] std::string nodeDirectory(int id) const;
  [[nodiscard]] world::WorldOptions nodeWorldOptions(int id) const;
  [[nodiscard]] world::InstrumentOptions nodeInstrumentOptions(int id) const;
  [[nodiscard]] bool writesFrames() const;
  // Which of the network's files (--outputs network, timeline) are asked for.
  [[nodiscard]] world::NetworkRecorder::Files networkFiles() const;
  void startNetwork();
  static double hostClock();

  [[nodiscard]] const char *program() const { return info_.name; }
  [[nodiscard]] const EngineOptions &engineOptions() const { return engine_; }
  [[nodiscard]] const std::string &outputDirectory() const { return outDir_; }
  [[nodiscard]] world::World &world();
  // The scenario of the run (after prepare()).
  [[nodiscard]] const world::Scenario &scenario() const { return *scenario_; }

 private:
  // An output folder created and cleared of an earlier run's files; the
  // options of a world and of its instruments writing into a folder.
  std::optional<int> prepareDirectory(const std::string &dir);
  [[nodiscard]] world::WorldOptions worldOptionsFor(const std::string &dir) const;
  [[nodiscard]] world::InstrumentOptions instrumentOptionsFor(const std::string &dir) const;
  // "PROGRAM: text" on stderr.
  void say(const std::string &text) const;
  std::string help() const;

  ProgramInfo info_;
  EngineOptions engine_;
  std::string scenarioFile_;
  std::string builtinName_;
  std::string outDir_;
  std::optional<std::string> duration_;
  std::optional<std::string> seed_;
  std::string outputsText_;
  std::string vcdFromText_;
  std::string vcdToText_;
  std::string liveCapture_;
  bool captureCalendar_ = false;
  world::Nanos captureEpoch_ = 0;
  bool check_ = false;
  world::OutputSet outputs_ = world::OutputSet::all();
  world::VcdWindow vcdWindow_;
  std::optional<world::Scenario> scenario_;
  world::World *world_ = nullptr;
  world::Instruments *instruments_ = nullptr;
};

}  // namespace velkor::front
