// Behavioural peers on the radio medium: not firmware, just the traffic a
// node of the network would see around it.
//
//   Sink            id 2, listens all the time, counts (and on request
//                   keeps) every frame addressed to it
//   SyncPeer        sends one SYNC packet to the node at a given time
//   NeighbourPeer   sends one DATA packet per minute to the node, at a
//                   random moment of its activity window
//   RawFramePeer    puts any bytes on the air at a given time
//
// Every peer draws its randomness from its own WorldRandom stream, never
// from the firmware's rand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "radio_medium.h"
#include "scenario.h"
#include "world_random.h"

namespace velkor::world {

// Node identifiers of the network.
inline constexpr uint8_t kNodeId = 1;
inline constexpr uint8_t kSinkId = 2;

// Packet layout on the air (offsets of the bytes written to the FIFO).
inline constexpr uint8_t kTypeData = 0;
inline constexpr uint8_t kTypeSync = 1;
inline constexpr std::size_t kDataPacketLength = 13;
inline constexpr std::size_t kSyncPacketLength = 8;

std::vector<uint8_t> syncPacket(uint8_t dest, uint8_t src, int32_t networkTime);
std::vector<uint8_t> dataPacket(uint8_t dest, uint8_t src, uint32_t rhData, int32_t tempData,
                                uint8_t dc);

// The network's minute boundaries: those of the node that sent the first
// SYNC, whose SYNC left kSyncOffset after one of its boundaries; without
// SYNC, power-up + k x 60 s.
class NetworkMinute {
 public:
  static constexpr Nanos kSyncOffset = 360 * kMilli;
  explicit NetworkMinute(const Scenario &scenario);
  // The first boundary at or after t.
  [[nodiscard]] Nanos boundaryFrom(Nanos t) const;
  [[nodiscard]] Nanos phase() const { return phase_; }  // 0 .. 60 s

 private:
  Nanos phase_ = 0;
};

class Sink final : public RadioEndpoint {
 public:
  struct Received {
    Nanos at;  // end of the frame
    std::vector<uint8_t> bytes;
  };

  explicit Sink(RadioMedium &medium);
  ~Sink() override;
  Sink(const Sink &) = delete;
  Sink &operator=(const Sink &) = delete;

  [[nodiscard]] int endpointNumber() const { return endpoint_; }
  // Keep the bytes of every frame received (tests); off by default so that
  // a long run does not grow without bound.
  void keepFrames(bool keep) { keep_ = keep; }
  [[nodiscard]] const std::vector<Received> &frames() const { return frames_; }
  [[nodiscard]] uint64_t dataPackets() const { return data_; }
  [[nodiscard]] uint64_t syncPackets() const { return sync_; }
  [[nodiscard]] uint64_t crcErrors() const { return crcErrors_; }

  // RadioEndpoint
  [[nodiscard]] bool listeningThroughout(const Frame &frame) const override;
  void deliver(const Frame &frame, const Reception &reception) override;
  [[nodiscard]] std::string endpointName() const override { return "sink 2"; }

 private:
  RadioMedium &medium_;
  int endpoint_;
  bool keep_ = false;
  std::vector<Received> frames_;
  uint64_t data_ = 0;
  uint64_t sync_ = 0;
  uint64_t crcErrors_ = 0;
};

// Common part of the peers that only send.
class SendingPeer : public RadioEndpoint {
 public:
  SendingPeer(RadioMedium &medium, std::string name);
  ~SendingPeer() override;
  SendingPeer(const SendingPeer &) = delete;
  SendingPeer &operator=(const SendingPeer &) = delete;

  [[nodiscard]] int endpointNumber() const { return endpoint_; }
  [[nodiscard]] bool listeningThroughout(const Frame &) const override { return false; }
  void deliver(const Frame &, const Reception &) override {}
  [[nodiscard]] std::string endpointName() const override { return name_; }

 protected:
  RadioMedium &medium_;
  int endpoint_;
  std::string name_;
};

class SyncPeer final : public SendingPeer {
 public:
  SyncPeer(RadioMedium &medium, const SyncSender &sync);
  void start();

 private:
  SyncSender sync_;
};

class RawFramePeer final : public SendingPeer {
 public:
  RawFramePeer(RadioMedium &medium, const RawFrame &frame);
  void start();

 private:
  RawFrame frame_;
};

class NeighbourPeer final : public SendingPeer {
 public:
  static constexpr Nanos kShortestDelay = 360 * kMilli;
  static constexpr Nanos kWindowMargin = 1860 * kMilli;

  NeighbourPeer(RadioMedium &medium, const Neighbour &neighbour, const NetworkMinute &minute,
                WorldRandom random);
  ~NeighbourPeer() override;
  void start();
  [[nodiscard]] uint64_t packetsSent() const { return sent_; }
  // The latest moment after its minute boundary at which it sends.
  [[nodiscard]] Nanos longestDelay() const;

 private:
  static void onSend(void *context);
  void scheduleFrom(Nanos earliestBoundary);

  Neighbour neighbour_;
  // Its DATA frame: the same bytes, CRC and airtime every minute (its
  // reading is fixed), built once.
  Frame frame_;
  NetworkMinute minute_;
  WorldRandom random_;
  Nanos boundary_ = 0;  // of the minute whose packet is scheduled
  sim::EventId event_;
  uint64_t sent_ = 0;
};

}  // namespace velkor::world
