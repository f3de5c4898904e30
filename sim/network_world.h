// The world around a network of real nodes (velkor-chip, [[node]]): the one
// air they share, the sink, the scripted stations and frames.pcapng. It
// lives in the main thread (the network's node 0, sim_network.h); each real
// node has a World of its own (its chip's models and recorders) on this
// air.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "network_recorder.h"
#include "pcapng_recorder.h"
#include "peers.h"
#include "radio_medium.h"
#include "scenario.h"
#include "world_random.h"

namespace velkor::world {

class NetworkWorld {
 public:
  explicit NetworkWorld(const Scenario &scenario);
  NetworkWorld(const NetworkWorld &) = delete;
  NetworkWorld &operator=(const NetworkWorld &) = delete;

  [[nodiscard]] RadioMedium &medium() { return medium_; }
  // A real node's transceiver is on the air at `endpoint`: what reaches it
  // from every other station goes through its radio's link (loss and CRC
  // errors of its [radio]). Call once every node is on the air.
  void addNode(int id, int endpoint, const RadioSettings &radio);
  // The network's recorder (readings.csv, network.txt, network.csv,
  // network-hourly.csv, timeline.html), when one of them is asked for:
  // call before the nodes are built, whose instruments feed it
  // (InstrumentOptions::sharedNetwork). Its files are written when the run
  // ends, after every node's end.
  void recordNetwork(NetworkRecorder::Files files);
  [[nodiscard]] NetworkRecorder *network() { return network_.get(); }
  // frames.pcapng in dir (when `frames`), once the nodes are on the air;
  // false with the reason when it cannot be created. The network's files
  // go to dir too.
  bool open(const std::string &dir, bool frames, std::string &error);
  // The scripted stations start sending.
  void startPeers();

 private:
  static void onEnd(void *context, sim::RunEnd how);

  Scenario scenario_;
  WorldRandom random_;
  NetworkMinute minute_;
  RadioMedium medium_;
  std::unique_ptr<Sink> sink_;
  std::vector<std::unique_ptr<SyncPeer>> syncs_;
  std::vector<std::unique_ptr<NeighbourPeer>> neighbours_;
  std::vector<std::unique_ptr<RawFramePeer>> frames_;
  struct NodeOnAir {
    int id;
    int endpoint;
    LinkQuality toNode;
  };
  std::vector<NodeOnAir> nodes_;
  PcapngRecorder pcapng_;
  bool recording_ = false;
  std::unique_ptr<NetworkRecorder> network_;
  NetworkRecorder::Files networkFiles_;
  std::string directory_;
};

}  // namespace velkor::world
