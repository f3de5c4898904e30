#include "world.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "recorders.h"
#include "sim_chip.h"
#include "sim_kernel.h"
#include "sim_rtc.h"
#include "sim_trace.h"

namespace velkor::world {

using sim::Kernel;

namespace {

Si7013Model::Fault modelFault(SensorFaultKind kind) {
  switch (kind) {
    case SensorFaultKind::Nack: return Si7013Model::Fault::Nack;
    case SensorFaultKind::BusError: return Si7013Model::Fault::BusError;
    case SensorFaultKind::ArbitrationLost: return Si7013Model::Fault::ArbitrationLost;
    case SensorFaultKind::Hold: return Si7013Model::Fault::HoldBusForever;
  }
  return Si7013Model::Fault::None;
}

Si4460Model::FaultKind modelFault(RadioFaultKind kind) {
  switch (kind) {
    case RadioFaultKind::NoCts: return Si4460Model::FaultKind::NoCts;
    case RadioFaultKind::ConfigRefused: return Si4460Model::FaultKind::ConfigRefused;
    case RadioFaultKind::NirqStuckHigh: return Si4460Model::FaultKind::NirqStuckHigh;
    case RadioFaultKind::NirqStuckLow: return Si4460Model::FaultKind::NirqStuckLow;
  }
  return Si4460Model::FaultKind::NoCts;
}

}  // namespace

World::World(const Scenario &scenario, const WorldOptions &options)
    : scenario_(scenario),
      options_(options),
      random_(scenario.seed),
      minute_(scenario),
      environment_(scenario.sensor),
      sensor_(options.environment != nullptr ? *options.environment : environment_),
      medium_(1),
      air_(options.sharedMedium != nullptr ? options.sharedMedium : &medium_),
      transceiver_(options.nodeName.empty() ? std::string("si4460") : options.nodeName) {
  Kernel &kernel = Kernel::instance();
  kernel.setEndTime(scenario_.duration);
  sim::setCrystalPpm(scenario_.chip.crystal_ppm);

  // One stream of the world's randomness per user, drawn in a fixed order:
  // the medium's links first, then each neighbour.
  const uint64_t mediumSeed = random_.next();
  if (options.sharedMedium == nullptr) air_->reseed(mediumSeed);

  transceiver_.attachToChip();
  transceiver_.joinMedium(*air_);
  if (scenario_.sensor.present) sensor_.attach(I2C0);
  for (const SensorFault &f : scenario_.sensor.faults) {
    sensor_.addFault(modelFault(f.kind), f.at, f.until);
  }
  for (const RadioFault &f : scenario_.radio.faults) {
    transceiver_.addFault(modelFault(f.kind), f.at, f.until, f.count);
  }

  if (options.sharedMedium == nullptr) {
    sink_ = std::make_unique<Sink>(*air_);
    sink_->keepFrames(options_.keepSinkFrames);
  }

  // What reaches the node from the stations around it may be lost or
  // damaged on the way; the node's own frames reach the sink intact.
  const LinkQuality toNode{scenario_.radio.loss_rate, scenario_.radio.crc_error_rate};
  const int node = transceiver_.mediumEndpoint();
  // The network's scripted stations are the network's (sim/network.h).
  if (options.sharedMedium != nullptr) {
    scenario_.syncs.clear();
    scenario_.neighbours.clear();
    scenario_.frames.clear();
  }
  for (const SyncSender &s : scenario_.syncs) {
    syncs_.push_back(std::make_unique<SyncPeer>(*air_, s));
    air_->setLink(syncs_.back()->endpointNumber(), node, toNode);
  }
  for (const Neighbour &n : scenario_.neighbours) {
    neighbours_.push_back(std::make_unique<NeighbourPeer>(*air_, n, minute_, random_.fork()));
    air_->setLink(neighbours_.back()->endpointNumber(), node, toNode);
  }
  for (const RawFrame &f : scenario_.frames) {
    frames_.push_back(std::make_unique<RawFramePeer>(*air_, f));
    air_->setLink(frames_.back()->endpointNumber(), node, toNode);
  }

  // Every endpoint under its station's identifier, for the scenario's
  // links between stations (which hold before [radio]'s links to the node).
  air_->setStation(node, options.sharedMedium != nullptr ? options.nodeId : kNodeId);
  // In a network the sink, the scripted stations and the links are the
  // network's (sim/network_world.h).
  if (options.sharedMedium == nullptr) setStations();

  // The console's last line is kept whether or not console.log is written:
  // it is the message of a halt.
  sim::addConsoleRunListener(
      [](void *context, const uint8_t *bytes, const sim::Nanos *, size_t count) {
        static_cast<World *>(context)->console_.onBytes(bytes, count);
      },
      this);

  if (options_.passes) {
    sim::TraceObserver observer;
    observer.context = this;
    observer.passBegin = [](void *context, sim::Nanos at) {
      static_cast<World *>(context)->passes_.onBegin(at);
    };
    observer.passLevel = [](void *context, sim::Nanos, float battery, uint8_t dutyCycle,
                            uint8_t activePeriod) {
      static_cast<World *>(context)->passes_.onLevel(battery, dutyCycle, activePeriod);
    };
    observer.passOutcome = [](void *context, sim::Nanos, bool sent, bool aggregated) {
      static_cast<World *>(context)->passes_.onOutcome(sent, aggregated);
    };
    sim::addTraceObserver(observer);
  }

  if (options_.pcap) {
    air_->addListener([this](const Frame &frame) {
      pcap_.onFrame(frame.start, frame.bytes.data(), frame.bytes.size());
      pcapng_.onFrameStart(frame);
    });
    air_->addFateListener([this](const Frame &frame, const RadioMedium::FrameFate &fate) {
      pcapng_.onFrameFate(frame, fate);
    });
  }
  if (!options_.liveCapture.empty()) {
    air_->addListener([this](const Frame &frame) { live_.onFrameStart(frame); });
    air_->addFateListener([this](const Frame &frame, const RadioMedium::FrameFate &fate) {
      live_.onFrameFate(frame, fate);
    });
  }
  pcap_.setEpoch(options_.captureEpoch);
  pcapng_.setEpoch(options_.captureEpoch);
  live_.setEpoch(options_.captureEpoch);
  live_.setFlushEachRecord(true);

  kernel.addEndHook(onEnd, this);
}

void setScriptedStations(RadioMedium &medium, const Scenario &scenario,
                         const std::vector<std::unique_ptr<SyncPeer>> &syncs,
                         const std::vector<std::unique_ptr<NeighbourPeer>> &neighbours,
                         const std::vector<std::unique_ptr<RawFramePeer>> &frames) {
  for (size_t i = 0; i < syncs.size(); ++i) {
    medium.setStation(syncs[i]->endpointNumber(), scenario.syncs[i].src);
  }
  for (size_t i = 0; i < neighbours.size(); ++i) {
    medium.setStation(neighbours[i]->endpointNumber(), scenario.neighbours[i].id);
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<uint8_t> &bytes = scenario.frames[i].bytes;
    if (bytes.size() > 2) medium.setStation(frames[i]->endpointNumber(), bytes[2]);
  }
  for (const Link &l : scenario.links) {
    medium.setStationLink(l.from, l.to, LinkQuality{l.loss_rate, l.crc_error_rate});
  }
}

void World::setStations() {
  medium_.setStation(sink_->endpointNumber(), kSinkId);
  setScriptedStations(medium_, scenario_, syncs_, neighbours_, frames_);
}

World::~World() = default;

bool World::openRecorders(std::string &error) {
  if (!options_.liveCapture.empty()) {
    // A FIFO opens once its reader has: say what the run waits for.
    struct stat info {};
    if (stat(options_.liveCapture.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
      std::fprintf(stderr, "%s: waiting for a reader of the live capture %s\n",
                   Kernel::instance().programName(), options_.liveCapture.c_str());
    }
    if (!live_.open(options_.liveCapture, *air_, transceiver_.mediumEndpoint(),
                    sink_->endpointNumber())) {
      error = cannotCreate(options_.liveCapture);
      return false;
    }
    live_.flush();
    liveOpen_ = true;
  }
  if (options_.outputDirectory.empty()) return true;
  const std::string &dir = options_.outputDirectory;
  const std::string consolePath = joinPath(dir, "console.log");
  const std::string pcapPath = joinPath(dir, "frames.pcap");
  const std::string passesPath = joinPath(dir, "passes.csv");
  if (options_.console && !console_.open(consolePath)) {
    error = cannotCreate(consolePath);
    return false;
  }
  if (options_.pcap && !pcap_.open(pcapPath)) {
    error = cannotCreate(pcapPath);
    return false;
  }
  // frames.pcapng goes with frames.pcap: the same frames, with their
  // sender, channel and fate.
  const std::string pcapngPath = joinPath(dir, "frames.pcapng");
  if (options_.pcap &&
      !pcapng_.open(pcapngPath, *air_, transceiver_.mediumEndpoint(), sink_->endpointNumber())) {
    error = cannotCreate(pcapngPath);
    return false;
  }
  if (options_.passes && !passes_.open(passesPath)) {
    error = cannotCreate(passesPath);
    return false;
  }
  recording_ = true;
  return true;
}

void World::startPeers() {
  for (auto &s : syncs_) s->start();
  for (auto &n : neighbours_) n->start();
  for (auto &f : frames_) f->start();
}

void World::onEnd(void *context, sim::RunEnd how) {
  static_cast<World *>(context)->closeRecorders(how);
}

void World::closeRecorders(sim::RunEnd how) {
  if (how == sim::RunEnd::Halted) {
    std::fprintf(stderr, "%s: the node halted: %s\n", Kernel::instance().programName(),
                 console_.lastLine().c_str());
  }
  if (liveOpen_) {
    // The live capture is a view of the run, not one of its files: a reader
    // that went away early costs the capture, and is said, but the run's
    // own files and status stand.
    liveOpen_ = false;
    if (!live_.close()) {
      std::fprintf(stderr, "%s: the live capture ended early: %s\n", Kernel::instance().programName(),
                   live_.file().failure().c_str());
    }
  }
  if (!recording_) return;
  recording_ = false;
  // Each file is closed whole whatever happened to the others; each that
  // could not be written is reported, and the run then exits 74 once the
  // rest (the instruments' files, the summary) is done.
  if (!console_.close()) reportWriteFailure(console_.file().failure());
  if (!pcap_.close()) reportWriteFailure(pcap_.file().failure());
  if (!pcapng_.close()) reportWriteFailure(pcapng_.file().failure());
  if (!passes_.close()) reportWriteFailure(passes_.file().failure());
}

}  // namespace velkor::world
