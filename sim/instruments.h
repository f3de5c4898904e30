// The bench instruments around a run of the node, beyond the world's own
// recorders: the waveforms (signals.vcd), the energy ledger (ledger.csv),
// the tables the plots are drawn from (events.csv, energy.csv) and the run
// summary (summary.txt, and the table printed when the run ends).
//
// A program creates the world, then the instruments, opens both and
// attaches the instruments to the world before World::run(). The
// instruments close their files and print the summary from the kernel's end
// hook, so they work with a run that never returns.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "energy_ledger.h"
#include "event_recorder.h"
#include "hourly_recorder.h"
#include "network_recorder.h"
#include "outputs.h"
#include "recorders.h"
#include "run_summary.h"
#include "vcd_recorder.h"
#include "world.h"

namespace velkor::world {

// A file that is off costs nothing: its recorder is not built and not
// connected to the simulated chip.
struct InstrumentOptions {
  // Directory of the files; empty: no files, the summary only.
  std::string outputDirectory;
  bool waveforms = true;    // signals.vcd, signals.gtkw and its filter files
  // signals.fst (and signals.gtkw for it): the waveforms in GTKWave's FST
  // format, made by GTKWave's vcd2fst from the VCD stream. Without
  // `waveforms` the VCD never reaches the disk; with it, signals.vcd is
  // converted when the run ends.
  bool waveformsFst = false;
  bool ledger = true;       // ledger.csv
  bool events = true;       // events.csv
  bool energy = true;       // energy.csv
  bool summaryFile = true;  // summary.txt
  bool hourly = true;       // hourly.csv
  // readings.csv, network.txt, network.csv, network-hourly.csv
  bool network = false;
  bool timeline = false;    // timeline.html
  // In a network of real nodes: the network's one recorder, which another
  // owns (with its stations, the air and the files); these instruments
  // then only feed it this node's windows, passes, console lines and
  // energy, under `nodeId`. Null: the instruments keep a recorder of their
  // own when `network` or `timeline` asks for one.
  NetworkRecorder *sharedNetwork = nullptr;
  uint8_t nodeId = kNodeId;
  VcdWindow vcdWindow;      // the part of the run signals.vcd covers
  // The duty-cycle controller the program links, named in the summary.
  std::string controller = "duty_cycling";
  // The program, naming itself in the summary and in its messages.
  std::string program = "velkor-sim";
  // Where the summary table goes when the run ends (null: nowhere).
  std::FILE *summary = nullptr;
  // Progress bar on this stream (null: none). The caller passes a terminal
  // only.
  std::FILE *progress = nullptr;
};

class Instruments {
 public:
  explicit Instruments(InstrumentOptions options);
  Instruments(const Instruments &) = delete;
  Instruments &operator=(const Instruments &) = delete;

  // Creates the files; false with the reason when one cannot be created.
  bool open(std::string &error);
  // Connects to the simulated chip, the transceiver, the medium and the
  // trace hooks of the world's run. Call once, before World::run().
  void attach(World &world);
  // Host time of the run so far, for the summary's speed figure; set by
  // the program (the world keeps no clock of its own).
  void setHostClock(double (*secondsSinceStart)()) { hostClock_ = secondsSinceStart; }

  [[nodiscard]] const EnergyLedger &ledger() const { return ledger_; }
  [[nodiscard]] const RunStats &stats() const { return collector_.stats(); }

 private:
  static void onEnd(void *context, sim::RunEnd how);
  void finish(sim::RunEnd how);
  // Console bytes in a run (sim::addConsoleRunListener).
  void consoleBytes(const uint8_t *bytes, const Nanos *ends, size_t count);
  void attachWaveforms(World &world);
  void attachEvents(World &world);
  // The one-node world's stations: the node, the sink, the peers.
  void attachNetwork(World &world);
  // This node's windows and passes into the network recorder.
  void feedNetwork();
  // Writes a whole file through write(); false with the file and the
  // system's reason when it cannot be created or written.
  [[nodiscard]] static bool writeFile(const std::string &path,
                                      const std::function<void(std::FILE *)> &write,
                                      std::string &failure);
  [[nodiscard]] bool writeSummary(const std::string &path, const RunStats &s,
                                  std::string &failure) const;

  InstrumentOptions options_;
  World *world_ = nullptr;
  std::unique_ptr<VcdRecorder> vcd_;
  EnergyLedger ledger_;
  OutputFile ledgerFile_;  // ledger.csv, written as the passes close
  std::unique_ptr<EventRecorder> events_;
  std::unique_ptr<HourlyRecorder> hourly_;
  std::unique_ptr<NetworkRecorder> network_;  // its own, written at the end
  NetworkRecorder *net_ = nullptr;            // the one fed: its own or the network's
  RunStatsCollector collector_;
  ProgressBar progress_;
  std::string line_;
  Nanos consoleCharacter_ = 0;
  bool finished_ = false;
  double (*hostClock_)() = nullptr;
};

}  // namespace velkor::world
