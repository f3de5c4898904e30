#include "peers.h"

#include <algorithm>
#include <cmath>

#include "sim_kernel.h"

namespace velkor::world {

using sim::Kernel;

namespace {

void putLittleEndian32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Thousandths of a unit, as the node's sensor driver reports them.
int64_t thousandths(double v) { return std::llround(v * 1000.0); }

}  // namespace

// Each packet's buffer is taken at its full length at once: a neighbour
// builds one for every frame it sends, and growing it byte by byte cost
// two more allocations a frame.
std::vector<uint8_t> syncPacket(uint8_t dest, uint8_t src, int32_t networkTime) {
  std::vector<uint8_t> p;
  p.reserve(kSyncPacketLength);
  p.insert(p.end(), {dest, static_cast<uint8_t>(kSyncPacketLength), src, kTypeSync});
  putLittleEndian32(p, static_cast<uint32_t>(networkTime));
  return p;
}

std::vector<uint8_t> dataPacket(uint8_t dest, uint8_t src, uint32_t rhData, int32_t tempData,
                                uint8_t dc) {
  std::vector<uint8_t> p;
  p.reserve(kDataPacketLength);
  p.insert(p.end(), {dest, static_cast<uint8_t>(kDataPacketLength), src, kTypeData});
  putLittleEndian32(p, rhData);
  putLittleEndian32(p, static_cast<uint32_t>(tempData));
  p.push_back(dc);
  return p;
}

// -------------------------------------------------------- NetworkMinute ----

NetworkMinute::NetworkMinute(const Scenario &scenario) {
  if (scenario.syncs.empty()) return;
  Nanos firstSync = scenario.syncs.front().at;
  for (const SyncSender &s : scenario.syncs) firstSync = std::min(firstSync, s.at);
  phase_ = (firstSync - kSyncOffset) % kMinute;
  if (phase_ < 0) phase_ += kMinute;
}

Nanos NetworkMinute::boundaryFrom(Nanos t) const {
  if (t <= phase_) return phase_;
  const Nanos minutes = (t - phase_ + kMinute - 1) / kMinute;
  return phase_ + minutes * kMinute;
}

// ----------------------------------------------------------------- Sink ----

Sink::Sink(RadioMedium &medium) : medium_(medium), endpoint_(medium.attach(this)) {}

Sink::~Sink() { medium_.detach(endpoint_); }

bool Sink::listeningThroughout(const Frame &frame) const { return frame.channel == 0; }

void Sink::deliver(const Frame &frame, const Reception &reception) {
  // The sink's transceiver filters like the node's: only frames addressed
  // to it, with a good CRC, are passed on.
  if (reception.bytes.empty() || reception.bytes[0] != kSinkId) return;
  if (!reception.crcOk) {
    ++crcErrors_;
    return;
  }
  if (reception.bytes.size() > 3) {
    if (reception.bytes[3] == kTypeData) ++data_;
    if (reception.bytes[3] == kTypeSync) ++sync_;
  }
  if (keep_) frames_.push_back({frame.end, reception.bytes});
}

// ---------------------------------------------------------- SendingPeer ----

SendingPeer::SendingPeer(RadioMedium &medium, std::string name)
    : medium_(medium), endpoint_(medium.attach(this, false)), name_(std::move(name)) {}

SendingPeer::~SendingPeer() { medium_.detach(endpoint_); }

// ------------------------------------------------------------- SyncPeer ----

SyncPeer::SyncPeer(RadioMedium &medium, const SyncSender &sync)
    : SendingPeer(medium, "SYNC sender " + std::to_string(sync.src)), sync_(sync) {}

void SyncPeer::start() {
  medium_.transmitAt(sync_.at, endpoint_,
                     RadioMedium::networkFrame(
                         syncPacket(kNodeId, sync_.src, static_cast<int32_t>(sync_.time))));
}

// --------------------------------------------------------- RawFramePeer ----

RawFramePeer::RawFramePeer(RadioMedium &medium, const RawFrame &frame)
    : SendingPeer(medium, "raw frame"), frame_(frame) {}

void RawFramePeer::start() {
  medium_.transmitAt(frame_.at, endpoint_,
                     RadioMedium::networkFrame(frame_.bytes, 0, !frame_.crc_ok));
}

// -------------------------------------------------------- NeighbourPeer ----

namespace {

Frame neighbourFrame(const Neighbour &n) {
  const auto rh = static_cast<uint32_t>(std::clamp<int64_t>(thousandths(n.humidity), 0, 100000));
  const auto temp = static_cast<int32_t>(thousandths(n.temperature));
  return RadioMedium::networkFrame(dataPacket(kNodeId, n.id, rh, temp, n.dc));
}

}  // namespace

NeighbourPeer::NeighbourPeer(RadioMedium &medium, const Neighbour &neighbour,
                             const NetworkMinute &minute, WorldRandom random)
    : SendingPeer(medium, "neighbour " + std::to_string(neighbour.id)),
      neighbour_(neighbour),
      frame_(neighbourFrame(neighbour)),
      minute_(minute),
      random_(random) {}

NeighbourPeer::~NeighbourPeer() { Kernel::instance().cancel(event_); }

Nanos NeighbourPeer::longestDelay() const {
  // Its window: duty cycle x 60 / 100 whole seconds, less the margin that
  // leaves room for the packet; never before the shortest delay.
  const Nanos window = static_cast<Nanos>(neighbour_.dc) * 60 / 100 * kSecond;
  return std::max(kShortestDelay, window - kWindowMargin);
}

void NeighbourPeer::start() { scheduleFrom(neighbour_.start); }

void NeighbourPeer::scheduleFrom(Nanos earliestBoundary) {
  Kernel &kernel = Kernel::instance();
  const Nanos from = std::max(neighbour_.start, kernel.now());
  for (Nanos b = minute_.boundaryFrom(earliestBoundary);; b += kMinute) {
    // A minute that is over before the neighbour may send takes no draw.
    if (b + longestDelay() < from) continue;
    // Whole milliseconds, like the delay timer of a node.
    const Nanos delay =
        random_.between(kShortestDelay / kMilli, longestDelay() / kMilli) * kMilli;
    const Nanos at = b + delay;
    if (at >= neighbour_.stop || at >= kernel.endTime()) return;
    if (at < from) continue;
    boundary_ = b;
    event_ = kernel.schedule(at, sim::Domain::External, onSend, this);
    return;
  }
}

void NeighbourPeer::onSend(void *context) {
  auto *self = static_cast<NeighbourPeer *>(context);
  const Nanos airtime = self->frame_.end - self->frame_.start;  // a network frame carries it so
  self->medium_.transmit(self->endpoint_, self->frame_, airtime);
  ++self->sent_;
  self->scheduleFrom(self->boundary_ + kMinute);
}

}  // namespace velkor::world
