// The radio medium: frames on the air between the node's transceiver and
// the behavioural peers around it.
//
// A frame has a sender, a channel, the sender's air profile (carrier,
// modulation, bit rate, deviation, sync word), a start and an end time, the
// bytes the sender wrote to its transmit FIFO and the CRC its packet handler
// appended. A receiver gets a frame only if it was listening on that channel
// for the whole frame. Two frames that overlap in time on one channel
// collide at every receiver that could hear both: both are lost there. Each
// link (sender -> receiver) can lose frames and corrupt them (a bit flipped,
// so the receiver's CRC check fails) with probabilities drawn from the
// world's own seeded generator. A link that loses everything (loss 1) joins
// two stations out of each other's range: the sender's frames neither reach
// that receiver nor collide with others there.
//
// Links are set between endpoints, or between stations: the identifiers of
// the network's nodes, each endpoint belonging to at most one (several
// endpoints may share one, as the sink and the SYNC it sends do). A link
// between the stations of two endpoints holds before one between the
// endpoints themselves.
#pragma once

#include <cstdint>
#include <list>
#include <functional>
#include <map>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "sim_kernel.h"
#include "world_random.h"

namespace velkor::world {

using sim::Nanos;

// What a receiver must share with a sender to demodulate its frames.
struct AirProfile {
  int64_t frequencyHz = 0;  // carrier of the frame's channel, rounded to 1 Hz
  uint32_t bitRate = 0;     // bit/s
  uint32_t deviationHz = 0;
  uint8_t modulation = 0;  // MODEM_MOD_TYPE: 2 = 2FSK
  uint8_t syncLength = 0;  // bytes
  uint8_t sync[4] = {};

  // Same air interface, within what a receiver tolerates (its AFC pulls in
  // a carrier offset up to about a quarter of the deviation).
  [[nodiscard]] bool compatibleWith(const AirProfile &other) const;
};

// The network's air interface on channel 0: 868 MHz, 2FSK, 100 kbit/s,
// 20 kHz deviation, sync word B4 2B, 8 preamble bytes, CRC-16 CCITT with a
// zero seed after the data.
AirProfile networkAirProfile();
inline constexpr unsigned kNetworkPreambleBytes = 8;
// CRC-16 CCITT (x^16 + x^12 + x^5 + 1), MSB first, no reflection, no final
// inversion, from the given seed.
uint16_t crc16Ccitt(const uint8_t *data, size_t length, uint16_t seed = 0x0000);

struct Frame {
  uint64_t id = 0;
  int sender = -1;  // endpoint number
  uint8_t channel = 0;
  AirProfile profile;
  Nanos start = 0;
  Nanos end = 0;
  std::vector<uint8_t> bytes;  // as written to the transmit FIFO
  std::vector<uint8_t> crc;    // appended by the sender's packet handler, sent after bytes
  bool truncated = false;      // the sender stopped before the end
};

// What one receiver got of a frame.
struct Reception {
  std::vector<uint8_t> bytes;  // the frame's bytes, with a bit error where corrupted
  std::vector<uint8_t> crc;    // the CRC bytes as received
  bool corrupted = false;      // the link flipped a bit
  bool crcOk = true;  // the frame's CRC matches its bytes as received (no CRC: !corrupted)
};

class RadioEndpoint {
 public:
  virtual ~RadioEndpoint() = default;
  // True when the endpoint's receiver was listening on frame.channel from
  // frame.start at the latest until now (the frame's end).
  [[nodiscard]] virtual bool listeningThroughout(const Frame &frame) const = 0;
  // A frame that reached this endpoint, at its end time.
  virtual void deliver(const Frame &frame, const Reception &reception) = 0;
  [[nodiscard]] virtual std::string endpointName() const = 0;
};

struct LinkQuality {
  double loss = 0.0;      // probability that the frame does not arrive
  double crcError = 0.0;  // probability that it arrives with a bit error
};

class RadioMedium {
 public:
  explicit RadioMedium(uint64_t seed = 1);
  ~RadioMedium();
  RadioMedium(const RadioMedium &) = delete;
  RadioMedium &operator=(const RadioMedium &) = delete;

  // Endpoints are numbered in the order they attach. One attached with
  // `receives` false only sends (a scripted peer): the medium never asks it
  // whether it listened, so that a frame's end costs the same however many
  // such stations share the air.
  int attach(RadioEndpoint *endpoint, bool receives = true);
  void detach(int endpoint);
  [[nodiscard]] RadioEndpoint *endpoint(int number) const;
  [[nodiscard]] std::string endpointName(int number) const;

  void reseed(uint64_t seed) { random_.reseed(seed); }
  void setDefaultLink(LinkQuality quality) {
    defaultLink_ = quality;
    noteLink(quality);
  }
  void setLink(int from, int to, LinkQuality quality);
  // The link between the endpoints' stations, when both have one and it
  // was set; else the endpoints' own, else the default.
  [[nodiscard]] LinkQuality link(int from, int to) const;
  // The station (0..255) an endpoint belongs to; -1: none.
  void setStation(int endpoint, int station);
  [[nodiscard]] int station(int endpoint) const;
  void setStationLink(int fromStation, int toStation, LinkQuality quality);
  // False when the link from the sender's endpoint to the receiver's loses
  // every frame: then the sender's frames cannot collide there.
  [[nodiscard]] bool reaches(int from, int to) const { return link(from, to).loss < 1.0; }

  // Puts a frame on the air now: frame.start is set to now and frame.end to
  // now + duration. Returns the frame's id. The frame reaches the listening
  // endpoints at its end.
  uint64_t transmit(int sender, Frame frame, Nanos duration);
  // The sender stops transmitting now (reset, state change): the frame ends
  // here and reaches nobody.
  void cutShort(uint64_t frameId);

  // A behavioural peer's frame with the network's air interface: bytes as
  // they would be written to a transmit FIFO, the CRC-16 appended (or a
  // wrong one when badCrc), airtime from preamble, sync, bytes and CRC.
  static Frame networkFrame(std::vector<uint8_t> bytes, uint8_t channel = 0,
                            bool badCrc = false);
  static Nanos airtime(const AirProfile &profile, unsigned preambleBits, size_t bytes);
  // transmit() of a network frame at time `at` (>= now), for peers and tests.
  void transmitAt(Nanos at, int sender, Frame frame);

  // Sees every frame put on the air, at its start (pcap recorder).
  using FrameListener = std::function<void(const Frame &)>;
  void addListener(FrameListener listener) { listeners_.push_back(std::move(listener)); }

  // What became of a frame, known at its end: whether it overlapped another
  // frame on its channel, whether its sender cut it short, and what each
  // endpoint that listened through it got. A frame still on the air when
  // the run ends has no fate.
  struct FrameFate {
    struct Receiver {
      int endpoint = -1;
      bool lost = false;   // the link lost it (collided frames are not lost)
      bool crcOk = false;  // arrived and passed its CRC check
      bool collided = false;  // another frame that reaches this receiver overlapped it
      // The bit the link flipped, counted from the first byte's least
      // significant bit through the bytes and then the CRC; -1: none.
      int32_t flippedBit = -1;
    };
    bool collided = false;  // it overlapped another frame on its channel
    bool cutShort = false;
    std::vector<Receiver> receivers;  // those listening throughout, in endpoint order
  };
  using FateListener = std::function<void(const Frame &, const FrameFate &)>;
  void addFateListener(FateListener listener) { fateListeners_.push_back(std::move(listener)); }

  struct Stats {
    uint64_t transmitted = 0;
    uint64_t delivered = 0;
    uint64_t collided = 0;  // receptions lost to an overlap
    uint64_t lost = 0;      // receptions lost to the link's loss rate
    uint64_t corrupted = 0;
  };
  [[nodiscard]] const Stats &stats() const { return stats_; }

  // What one endpoint's receiver got of the frames it listened through.
  struct ReceiverStats {
    uint64_t heard = 0;     // delivered to it, with a good CRC or not
    uint64_t damaged = 0;   // of those, with a bad CRC (the link's bit error or the sender's)
    uint64_t collided = 0;  // lost there to an overlap with another frame
    uint64_t lost = 0;      // lost there to the link's loss rate
  };
  [[nodiscard]] ReceiverStats receiverStats(int endpoint) const;

 private:
  struct InFlight {
    RadioMedium *medium = nullptr;
    Frame frame;
    sim::EventId endEvent;
    bool done = false;  // reached its end (or was cut short)
  };
  struct Scheduled {
    RadioMedium *medium;
    int sender;
    Frame frame;
    sim::EventId event;
  };
  static void onFrameEnd(void *context);
  static void onScheduledStart(void *context);
  void finishFrame(InFlight &flight);
  [[nodiscard]] bool overlapsAnother(const Frame &frame) const;
  // The same, counting only the frames that reach the receiver.
  [[nodiscard]] bool overlapsAnotherAt(const Frame &frame, int receiver) const;
  void noteLink(LinkQuality quality) {
    if (quality.loss >= 1.0) outOfRange_ = true;
  }
  void prune();

  std::vector<RadioEndpoint *> endpoints_;
  std::vector<int> endpointNodes_;  // the node (sim::currentNode()) each belongs to
  std::vector<int> receivers_;  // the endpoints that may receive, in endpoint order
  // By sender and receiver: looked up for every reception, and a scenario
  // gives each of its peers a link to the node.
  static uint64_t linkKey(int from, int to) {
    return static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32 | static_cast<uint32_t>(to);
  }
  std::unordered_map<uint64_t, LinkQuality> links_;
  std::unordered_map<uint64_t, LinkQuality> stationLinks_;  // by station numbers
  std::vector<int> stations_;  // by endpoint number; -1: none
  bool outOfRange_ = false;    // some link loses every frame
  LinkQuality defaultLink_;
  WorldRandom random_;
  std::list<InFlight> frames_;  // current frames and those that may still overlap one
  std::list<InFlight> spare_;   // nodes of pruned frames, for the next ones
  std::list<Scheduled> scheduled_;
  std::vector<FrameListener> listeners_;
  std::vector<FateListener> fateListeners_;
  FrameFate fate_;  // reused for every frame
  Reception reception_;  // reused for every reception
  bool receptionInUse_ = false;
  uint64_t nextId_ = 1;
  bool delivering_ = false;
  Stats stats_;
  std::vector<ReceiverStats> receiverStats_;  // by endpoint number
};

}  // namespace velkor::world
