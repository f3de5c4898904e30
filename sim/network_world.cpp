#include "network_world.h"

#include "recorders.h"
#include "sim_kernel.h"
#include "world.h"  // setScriptedStations

namespace velkor::world {

NetworkWorld::NetworkWorld(const Scenario &scenario)
    : scenario_(scenario), random_(scenario.seed), minute_(scenario), medium_(1) {
  sim::Kernel &kernel = sim::Kernel::instance();
  kernel.setEndTime(scenario_.duration);
  // The same order of draws as a one-node world: the medium first, then
  // each neighbour.
  medium_.reseed(random_.next());
  sink_ = std::make_unique<Sink>(medium_);
  for (const SyncSender &s : scenario_.syncs) syncs_.push_back(std::make_unique<SyncPeer>(medium_, s));
  for (const Neighbour &n : scenario_.neighbours) {
    neighbours_.push_back(std::make_unique<NeighbourPeer>(medium_, n, minute_, random_.fork()));
  }
  for (const RawFrame &f : scenario_.frames) {
    frames_.push_back(std::make_unique<RawFramePeer>(medium_, f));
  }
  // The stations' identifiers on the air, for the scenario's links between
  // them (each real node sets its own). The scripted sink is station 2
  // unless a real node is.
  bool realSink = false;
  for (const NodeSettings &n : scenario_.nodes) realSink = realSink || n.id == kSinkId;
  if (!realSink) medium_.setStation(sink_->endpointNumber(), kSinkId);
  setScriptedStations(medium_, scenario_, syncs_, neighbours_, frames_);
  medium_.addListener([this](const Frame &frame) { pcapng_.onFrameStart(frame); });
  medium_.addFateListener([this](const Frame &frame, const RadioMedium::FrameFate &fate) {
    pcapng_.onFrameFate(frame, fate);
  });
  kernel.addEndHook(onEnd, this);
}

void NetworkWorld::recordNetwork(NetworkRecorder::Files files) {
  if (!files.readings && !files.timeline) return;
  networkFiles_ = files;
  network_ = std::make_unique<NetworkRecorder>();
  addScenarioStations(*network_, scenario_);
  if (const auto epoch = scenarioCalendarEpoch(scenario_)) network_->setEpoch(*epoch);
  network_->attach(medium_);
}

void NetworkWorld::addNode(int id, int endpoint, const RadioSettings &radio) {
  nodes_.push_back(NodeOnAir{id, endpoint, LinkQuality{radio.loss_rate, radio.crc_error_rate}});
  for (const NodeOnAir &node : nodes_) {
    // Every station that is on the air now, to each node.
    for (int from = 0; medium_.endpoint(from) != nullptr; ++from) {
      if (from != node.endpoint) medium_.setLink(from, node.endpoint, node.toNode);
    }
  }
}

bool NetworkWorld::open(const std::string &dir, bool frames, std::string &error) {
  directory_ = dir;
  if (!frames || dir.empty()) return true;
  const std::string path = joinPath(dir, "frames.pcapng");
  // The air, and one interface per node: what its receiver was given.
  std::vector<PcapngRecorder::NodeInterface> interfaces;
  for (const NodeOnAir &node : nodes_) interfaces.push_back({node.id, node.endpoint});
  pcapng_.setNodeInterfaces(std::move(interfaces));
  if (!pcapng_.open(path, medium_, -1, sink_->endpointNumber())) {
    error = cannotCreate(path);
    return false;
  }
  recording_ = true;
  return true;
}

void NetworkWorld::startPeers() {
  for (auto &s : syncs_) s->start();
  for (auto &n : neighbours_) n->start();
  for (auto &f : frames_) f->start();
}

void NetworkWorld::onEnd(void *context, sim::RunEnd) {
  auto *self = static_cast<NetworkWorld *>(context);
  // The world's end hooks run after every node's: the nodes' energy is in.
  if (self->network_ && !self->directory_.empty()) {
    std::string why;
    if (!self->network_->write(self->directory_, self->networkFiles_,
                               sim::Kernel::instance().now(), why)) {
      reportWriteFailure(why);
    }
    self->network_.reset();
  }
  if (!self->recording_) return;
  self->recording_ = false;
  if (!self->pcapng_.close()) reportWriteFailure(self->pcapng_.file().failure());
}

}  // namespace velkor::world
