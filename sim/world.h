// The world around the node for one run: assembled from a scenario, it
// wires the sensor model to the chip's I2C bus, the transceiver model to the
// SPI link and the radio medium, the peers to the medium, and the recorders
// to the console, the air and the trace hooks. Then run() hands the core to
// the firmware, which never returns: the run ends inside a platform call
// when virtual time reaches the scenario's end, the recorders are closed,
// and the process exits with the kernel's RunEnd status.
//
// One world per process (the simulated chip is one). Portable C++ only: no
// operating-system calls, files through std::FILE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exit_status.h"
#include "pcapng_recorder.h"
#include "peers.h"
#include "radio_medium.h"
#include "recorders.h"
#include "scenario.h"
#include "sim_chip.h"  // before the transceiver model, which uses its pin types
#include "si4460_model.h"
#include "si7013_model.h"

namespace velkor::world {

struct WorldOptions {
  // Directory of console.log, frames.pcap, frames.pcapng and passes.csv; it
  // must exist.
  // Empty: nothing is written.
  std::string outputDirectory;
  // Which files are written (pcap: frames.pcap and frames.pcapng). One that
  // is off is not opened and its recorder is not connected to anything.
  bool console = true;
  bool pcap = true;
  bool passes = true;
  // A live capture: the frames of frames.pcapng written as the run goes to
  // this path too, each record as soon as it is decided (a FIFO that
  // Wireshark reads with -k -i PATH; opening it waits for the reader).
  // Empty: none. A reader that goes away ends the capture, not the run.
  std::string liveCapture;
  // The calendar time of power-up (ns since 1970) added to the frames'
  // times in frames.pcap, frames.pcapng and the live capture; 0: times
  // since power-up.
  Nanos captureEpoch = 0;
  // The sink keeps the bytes of every frame it receives (tests).
  bool keepSinkFrames = false;
  // The air around the sensor in place of the scenario's curve (tests);
  // it must outlive the world.
  const Environment *environment = nullptr;
  // The program's own file, for the names of its functions when the
  // firmware's plain-code time is charged (platform/sim/code_time.h); empty:
  // the running program (/proc/self/exe).
  std::string programImage;
  // One node of a network (velkor-chip): the air is the network's, and the
  // sink and the scripted stations are the network's too (none here).
  RadioMedium *sharedMedium = nullptr;
  // The node's name on the air ("node 3") and its identifier.
  std::string nodeName;
  uint8_t nodeId = kNodeId;
};

// Exit statuses when an output file cannot be created, and when one could
// not be written to its end (a full disk, ...).
inline constexpr int kExitCannotWrite = code(ExitStatus::CannotCreate);
inline constexpr int kExitWriteFailed = code(ExitStatus::IoError);

// Names the scripted stations on the air by their identifiers (each SYNC
// sender by its src, each neighbour by its id, each raw frame by its sender
// byte) and sets the scenario's links between stations. The sink is the
// caller's: a network names it only where no real node is the sink.
void setScriptedStations(RadioMedium &medium, const Scenario &scenario,
                         const std::vector<std::unique_ptr<SyncPeer>> &syncs,
                         const std::vector<std::unique_ptr<NeighbourPeer>> &neighbours,
                         const std::vector<std::unique_ptr<RawFramePeer>> &frames);

class World {
 public:
  World(const Scenario &scenario, const WorldOptions &options);
  World(const World &) = delete;
  World &operator=(const World &) = delete;
  ~World();

  // Creates the output files. False, with the file and the system's
  // reason, when one cannot be created.
  bool openRecorders(std::string &error);
  // Starts the scenario's events and runs the firmware; does not return.
  [[noreturn]] void run();
  // Starts the scenario's events only (the peers, the injected frames), for
  // a program that runs the firmware itself.
  void startPeers();

  [[nodiscard]] const Scenario &scenario() const { return scenario_; }
  [[nodiscard]] RadioMedium &medium() { return *air_; }
  [[nodiscard]] Sink &sink() { return *sink_; }
  [[nodiscard]] Si4460Model &transceiver() { return transceiver_; }
  [[nodiscard]] const NetworkMinute &networkMinute() const { return minute_; }
  [[nodiscard]] const ConsoleRecorder &console() const { return console_; }

 private:
  static void onEnd(void *context, sim::RunEnd how);
  // The stations' identifiers on the medium and the scenario's links.
  void setStations();
  void closeRecorders(sim::RunEnd how);

  Scenario scenario_;
  WorldOptions options_;
  WorldRandom random_;
  NetworkMinute minute_;
  DailyEnvironment environment_;
  Si7013Model sensor_;
  RadioMedium medium_;
  RadioMedium *air_;  // medium_, or the network's
  Si4460Model transceiver_;
  std::unique_ptr<Sink> sink_;
  std::vector<std::unique_ptr<SyncPeer>> syncs_;
  std::vector<std::unique_ptr<NeighbourPeer>> neighbours_;
  std::vector<std::unique_ptr<RawFramePeer>> frames_;

  ConsoleRecorder console_;
  PcapRecorder pcap_;
  PcapngRecorder pcapng_;
  PcapngRecorder live_;  // the live capture, when asked for
  PassRecorder passes_;
  bool recording_ = false;
  bool liveOpen_ = false;
};

}  // namespace velkor::world
