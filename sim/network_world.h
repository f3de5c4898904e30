// The world around a network of real nodes (velkor-chip, [[node]]): the one
// air they share, the sink, the scripted stations and frames.pcapng. It
// lives in the main thread (the network's node 0, sim_network.h); each real
// node has a World of its own (its chip's models and recorders) on this
// air.
#pragma once

#include <memory>
#include <string>
#include <vector>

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
  // frames.pcapng in dir (when `frames`), once the nodes are on the air;
  // false with the reason when it cannot be created.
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
};

}  // namespace velkor::world
