#include "radio_medium.h"

#include "sim_network.h"

#include <algorithm>
#include <cstdlib>

namespace velkor::world {

using sim::Kernel;

bool AirProfile::compatibleWith(const AirProfile &other) const {
  if (bitRate == 0 || other.bitRate == 0) return false;
  if (modulation != other.modulation || syncLength != other.syncLength) return false;
  for (unsigned i = 0; i < syncLength && i < 4; ++i) {
    if (sync[i] != other.sync[i]) return false;
  }
  // Clock recovery locks onto a rate within about 1 %.
  const int64_t rateDelta = std::llabs(static_cast<int64_t>(bitRate) - other.bitRate);
  if (rateDelta * 100 > static_cast<int64_t>(bitRate)) return false;
  const int64_t pullIn = std::max<int64_t>(deviationHz / 4, 1000);
  return std::llabs(frequencyHz - other.frequencyHz) <= pullIn;
}

AirProfile networkAirProfile() {
  AirProfile p;
  p.frequencyHz = 867'999'989;  // 867,999,988.6 Hz
  p.bitRate = 100'000;
  p.deviationHz = 20'010;
  p.modulation = 2;
  p.syncLength = 2;
  p.sync[0] = 0xB4;
  p.sync[1] = 0x2B;
  return p;
}

namespace {

// The CRC register after shifting each byte value through it from zero:
// one look-up per byte in place of eight shifts.
struct Crc16Table {
  uint16_t entry[256];
};

constexpr Crc16Table makeCrc16Table() {
  Crc16Table table{};
  for (unsigned value = 0; value < 256; ++value) {
    auto crc = static_cast<uint16_t>(value << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000U) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021U)
                                 : static_cast<uint16_t>(crc << 1);
    }
    table.entry[value] = crc;
  }
  return table;
}

constexpr Crc16Table kCrc16Table = makeCrc16Table();

}  // namespace

uint16_t crc16Ccitt(const uint8_t *data, size_t length, uint16_t seed) {
  uint16_t crc = seed;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>((crc << 8) ^ kCrc16Table.entry[((crc >> 8) ^ data[i]) & 0xFFU]);
  }
  return crc;
}

RadioMedium::RadioMedium(uint64_t seed) : random_(seed) {}

RadioMedium::~RadioMedium() {
  Kernel &kernel = Kernel::instance();
  for (InFlight &f : frames_) kernel.cancel(f.endEvent);
  for (Scheduled &s : scheduled_) kernel.cancel(s.event);
}

int RadioMedium::attach(RadioEndpoint *endpoint, bool receives) {
  endpoints_.push_back(endpoint);
  // In a network the endpoint belongs to the node that attached it: what
  // reaches it runs in that node's thread, at the frame's end.
  endpointNodes_.push_back(sim::currentNode());
  const int number = static_cast<int>(endpoints_.size() - 1);
  if (receives) receivers_.push_back(number);  // numbers only grow: the list stays in order
  return number;
}

void RadioMedium::detach(int endpoint) {
  if (endpoint >= 0 && static_cast<size_t>(endpoint) < endpoints_.size()) {
    endpoints_[static_cast<size_t>(endpoint)] = nullptr;
    receivers_.erase(std::remove(receivers_.begin(), receivers_.end(), endpoint),
                     receivers_.end());
  }
}

RadioEndpoint *RadioMedium::endpoint(int number) const {
  if (number < 0 || static_cast<size_t>(number) >= endpoints_.size()) return nullptr;
  return endpoints_[static_cast<size_t>(number)];
}

std::string RadioMedium::endpointName(int number) const {
  const RadioEndpoint *e = endpoint(number);
  return e != nullptr ? e->endpointName() : std::string("?");
}

void RadioMedium::setLink(int from, int to, LinkQuality quality) {
  links_[linkKey(from, to)] = quality;
  noteLink(quality);
}

void RadioMedium::setStation(int endpoint, int station) {
  if (endpoint < 0) return;
  const auto n = static_cast<size_t>(endpoint);
  if (stations_.size() <= n) stations_.resize(n + 1, -1);
  stations_[n] = station;
}

int RadioMedium::station(int endpoint) const {
  if (endpoint < 0 || static_cast<size_t>(endpoint) >= stations_.size()) return -1;
  return stations_[static_cast<size_t>(endpoint)];
}

void RadioMedium::setStationLink(int fromStation, int toStation, LinkQuality quality) {
  stationLinks_[linkKey(fromStation, toStation)] = quality;
  noteLink(quality);
}

LinkQuality RadioMedium::link(int from, int to) const {
  if (!stationLinks_.empty()) {
    const int a = station(from);
    const int b = station(to);
    if (a >= 0 && b >= 0) {
      const auto it = stationLinks_.find(linkKey(a, b));
      if (it != stationLinks_.end()) return it->second;
    }
  }
  if (links_.empty()) return defaultLink_;  // the common case: no link of its own
  const auto it = links_.find(linkKey(from, to));
  return it != links_.end() ? it->second : defaultLink_;
}

Nanos RadioMedium::airtime(const AirProfile &profile, unsigned preambleBits, size_t bytes) {
  if (profile.bitRate == 0) return 0;
  const int64_t bits = static_cast<int64_t>(preambleBits) + 8 * profile.syncLength +
                       8 * static_cast<int64_t>(bytes);
  return (bits * sim::kNanosPerSecond + profile.bitRate / 2) / profile.bitRate;
}

Frame RadioMedium::networkFrame(std::vector<uint8_t> bytes, uint8_t channel, bool badCrc) {
  Frame f;
  f.channel = channel;
  f.profile = networkAirProfile();
  uint16_t crc = crc16Ccitt(bytes.data(), bytes.size());
  if (badCrc) crc = static_cast<uint16_t>(crc ^ 0x0001U);
  f.crc = {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)};
  f.bytes = std::move(bytes);
  f.end = airtime(f.profile, 8 * kNetworkPreambleBytes, f.bytes.size() + f.crc.size());
  return f;
}

uint64_t RadioMedium::transmit(int sender, Frame frame, Nanos duration) {
  Kernel &kernel = Kernel::instance();
  prune();
  frame.id = nextId_++;
  frame.sender = sender;
  frame.start = kernel.now();
  frame.end = frame.start + (duration > 0 ? duration : 0);
  frame.truncated = false;
  // A list node of a frame pruned earlier, when there is one: a frame's
  // end event points at its node, which therefore never moves.
  if (spare_.empty()) {
    frames_.push_back(InFlight{this, std::move(frame), {}, false});
  } else {
    frames_.splice(frames_.end(), spare_, spare_.begin());
    frames_.back() = InFlight{this, std::move(frame), {}, false};
  }
  InFlight &flight = frames_.back();
  flight.endEvent = kernel.schedule(flight.frame.end, sim::Domain::External, onFrameEnd, &flight);
  ++stats_.transmitted;
  for (const FrameListener &listener : listeners_) listener(flight.frame);
  return flight.frame.id;
}

void RadioMedium::transmitAt(Nanos at, int sender, Frame frame) {
  scheduled_.push_back(Scheduled{this, sender, std::move(frame), {}});
  Scheduled &s = scheduled_.back();
  s.event = Kernel::instance().schedule(at, sim::Domain::External, onScheduledStart, &s);
}

void RadioMedium::onScheduledStart(void *context) {
  auto *s = static_cast<Scheduled *>(context);
  RadioMedium *medium = s->medium;
  // A network frame carries its airtime in end (start 0).
  const Nanos duration = s->frame.end - s->frame.start;
  Frame frame = std::move(s->frame);
  const int sender = s->sender;
  for (auto it = medium->scheduled_.begin(); it != medium->scheduled_.end(); ++it) {
    if (&*it == s) {
      medium->scheduled_.erase(it);
      break;
    }
  }
  medium->transmit(sender, std::move(frame), duration);
}

void RadioMedium::cutShort(uint64_t frameId) {
  Kernel &kernel = Kernel::instance();
  for (InFlight &f : frames_) {
    if (f.frame.id != frameId || f.done) continue;
    kernel.cancel(f.endEvent);
    f.frame.end = kernel.now();
    f.frame.truncated = true;
    f.done = true;
    // Its own fate record: this may happen inside finishFrame's delivery.
    FrameFate fate;
    fate.cutShort = true;
    for (const FateListener &listener : fateListeners_) listener(f.frame, fate);
    return;
  }
}

void RadioMedium::onFrameEnd(void *context) {
  auto *flight = static_cast<InFlight *>(context);
  flight->medium->finishFrame(*flight);
}

bool RadioMedium::overlapsAnother(const Frame &frame) const {
  for (const InFlight &other : frames_) {
    if (other.frame.id == frame.id || other.frame.channel != frame.channel) continue;
    if (other.frame.start < frame.end && frame.start < other.frame.end) return true;
  }
  return false;
}

bool RadioMedium::overlapsAnotherAt(const Frame &frame, int receiver) const {
  for (const InFlight &other : frames_) {
    if (other.frame.id == frame.id || other.frame.channel != frame.channel) continue;
    if (other.frame.start < frame.end && frame.start < other.frame.end &&
        reaches(other.frame.sender, receiver)) {
      return true;
    }
  }
  return false;
}

RadioMedium::ReceiverStats RadioMedium::receiverStats(int endpoint) const {
  if (endpoint < 0 || static_cast<size_t>(endpoint) >= receiverStats_.size()) return {};
  return receiverStats_[static_cast<size_t>(endpoint)];
}

void RadioMedium::finishFrame(InFlight &flight) {
  flight.done = true;
  const Frame &frame = flight.frame;
  const bool collided = overlapsAnother(frame);
  const bool telling = !fateListeners_.empty();
  if (telling) {
    fate_.collided = collided;
    fate_.cutShort = false;
    fate_.receivers.clear();
  }
  delivering_ = true;
  // By index: a receiver's deliver() may attach or detach an endpoint.
  for (size_t r = 0; r < receivers_.size(); ++r) {
    const int number = receivers_[r];
    const auto n = static_cast<size_t>(number);
    RadioEndpoint *receiver = endpoints_[n];
    if (receiver == nullptr || number == frame.sender) continue;
    const int node = endpointNodes_[n];
    const bool elsewhere = node != sim::currentNode();
    bool listening = false;
    if (elsewhere) {
      sim::Network::instance().runOn(node,
                                     [&] { listening = receiver->listeningThroughout(frame); });
    } else {
      listening = receiver->listeningThroughout(frame);
    }
    if (!listening) continue;
    const LinkQuality quality = link(frame.sender, number);
    // Out of the sender's range, the frame is lost on the link whatever
    // overlaps it; out of range of the other senders, it is heard through
    // their frames.
    const bool collidedHere = collided && quality.loss < 1.0 &&
                              (!outOfRange_ || overlapsAnotherAt(frame, number));
    if (telling) fate_.receivers.push_back({number, false, false, collidedHere, -1});
    if (receiverStats_.size() <= n) receiverStats_.resize(n + 1);
    ReceiverStats &got = receiverStats_[n];
    if (collidedHere) {
      ++stats_.collided;
      ++got.collided;
      continue;
    }
    if (random_.chance(quality.loss)) {
      ++stats_.lost;
      ++got.lost;
      if (telling) fate_.receivers.back().lost = true;
      continue;
    }
    // The medium's own reception record, its buffers kept from frame to
    // frame; a fresh one should a receiver's deliver() end another frame.
    Reception spare;
    Reception &rx = receptionInUse_ ? spare : reception_;
    const bool own = &rx == &reception_;
    receptionInUse_ = true;
    rx.bytes.assign(frame.bytes.begin(), frame.bytes.end());
    rx.crc.assign(frame.crc.begin(), frame.crc.end());
    rx.corrupted = false;
    rx.crcOk = true;
    if (random_.chance(quality.crcError)) {
      // One bit flipped somewhere in the data or its CRC.
      const size_t total = rx.bytes.size() + rx.crc.size();
      if (total > 0) {
        const auto bit = static_cast<size_t>(random_.between(0, static_cast<int64_t>(total * 8 - 1)));
        const size_t byte = bit / 8;
        const auto mask = static_cast<uint8_t>(1U << (bit % 8));
        if (byte < rx.bytes.size()) {
          rx.bytes[byte] ^= mask;
        } else {
          rx.crc[byte - rx.bytes.size()] ^= mask;
        }
        rx.corrupted = true;
        ++stats_.corrupted;
        if (telling) fate_.receivers.back().flippedBit = static_cast<int32_t>(bit);
      }
    }
    if (rx.crc.size() == 2) {
      const uint16_t sent = static_cast<uint16_t>(rx.crc[0] << 8 | rx.crc[1]);
      rx.crcOk = crc16Ccitt(rx.bytes.data(), rx.bytes.size()) == sent;
    } else {
      rx.crcOk = !rx.corrupted;
    }
    ++stats_.delivered;
    ++got.heard;
    if (!rx.crcOk) ++got.damaged;
    if (telling) fate_.receivers.back().crcOk = rx.crcOk;
    if (elsewhere) {
      sim::Network::instance().runOn(node, [&] { receiver->deliver(frame, rx); });
    } else {
      receiver->deliver(frame, rx);
    }
    if (own) receptionInUse_ = false;
  }
  // A receiver's deliver() may have put a frame of its own on the air; the
  // fate is this frame's all the same.
  for (const FateListener &listener : fateListeners_) listener(frame, fate_);
  delivering_ = false;
  prune();
}

void RadioMedium::prune() {
  if (delivering_) return;  // a receiver may transmit from inside deliver()
  // A finished frame matters only while a frame that is still on the air
  // could overlap it.
  const Nanos now = Kernel::instance().now();
  Nanos earliestOpen = now;
  for (const InFlight &f : frames_) {
    if (!f.done) earliestOpen = std::min(earliestOpen, f.frame.start);
  }
  for (auto it = frames_.begin(); it != frames_.end();) {
    if (it->done && it->frame.end <= earliestOpen) {
      const auto gone = it++;
      spare_.splice(spare_.begin(), frames_, gone);
    } else {
      ++it;
    }
  }
}

}  // namespace velkor::world
