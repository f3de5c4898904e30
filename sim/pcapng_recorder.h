// frames.pcapng: every frame on the air, as in frames.pcap (same records,
// same order, same nanosecond times since power-up, the same bytes), with
// what the classic format cannot carry: who sent each frame, its channel,
// and what became of it.
//
// The file is a pcapng section (little-endian) with one interface
// description (link type 147 USER0, if_tsresol 9: nanoseconds) and one
// Enhanced Packet Block per frame, with
//   epb_flags    bits 0-1 direction: 2 outbound (sent by the node),
//                1 inbound (sent by another station); bit 24, the
//                link-layer CRC error, set when the frame fails its CRC
//                check where it was received or as it was sent: damaged on
//                the link, sent with a bad CRC, collided or cut short
//   opt_comment  "sender: S; channel: C; receiver: R; status: X" where S is
//                "node 1", "neighbour N", "SYNC sender N" or "raw frame",
//                R is the station the frame was meant for ("sink 2" for the
//                node's frames, "node 1" for the others') and X what R got:
//                  received   arrived with a good CRC
//                  damaged    arrived with a CRC that fails
//                  collided   overlapped another frame on its channel
//                  cut short  its sender stopped before the end
//                  lost       the link lost it
//                  not heard  R was not listening through the whole frame
//                  on the air at the end of the run
// A frame's fate is known at its end, so a record is written once its frame
// and every frame that started before it have ended.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "radio_medium.h"
#include "recorders.h"

namespace velkor::world {

class PcapngRecorder {
 public:
  static constexpr uint32_t kLinkTypeUser0 = 147U;
  static constexpr uint32_t kSnapLength = 65535U;
  // epb_flags bits.
  static constexpr uint32_t kInbound = 1U;
  static constexpr uint32_t kOutbound = 2U;
  static constexpr uint32_t kCrcError = 1U << 24;

  // Opens the file and writes the section header and the interface
  // description. node and sink are the medium's endpoint numbers of the
  // node's transceiver and of the gateway.
  bool open(const std::string &path, const RadioMedium &medium, int node, int sink);
  // A network of real nodes (before open()): one more interface per node,
  // numbered from 1 in this order, holding each frame its receiver was
  // given (with its CRC flag); and the air's record names as its receiver
  // the node its first byte addresses (else the sink).
  struct NodeInterface {
    int id = 0;        // the node's identifier
    int endpoint = -1;  // its transceiver on the medium
  };
  void setNodeInterfaces(std::vector<NodeInterface> nodes) { nodeInterfaces_ = std::move(nodes); }
  // The calendar time of power-up, in ns since 1970, added to every
  // record's time (default 0: times since power-up).
  void setEpoch(Nanos epoch) { epoch_ = epoch; }
  // Every record reaches the file as it is written, not in blocks: for a
  // live capture read from a FIFO while the run goes.
  void setFlushEachRecord(bool flush) { flushEachRecord_ = flush; }
  // Writes out what is held in the file's buffer (the header after open).
  void flush() { file_.flush(); }
  // A frame put on the air (the medium's frame listener).
  void onFrameStart(const Frame &frame);
  // Its fate at its end (the medium's fate listener).
  void onFrameFate(const Frame &frame, const RadioMedium::FrameFate &fate);
  // Writes the frames still on the air, then closes the file.
  bool close();
  [[nodiscard]] const OutputFile &file() const { return file_; }
  [[nodiscard]] uint64_t frames() const { return frames_; }

 private:
  struct Held {
    uint64_t id = 0;
    Nanos start = 0;
    std::vector<uint8_t> bytes;
    int sender = -1;
    uint8_t channel = 0;
    bool decided = false;
    uint32_t flags = 0;
    const char *status = nullptr;
    int receiver = -1;
    // What the nodes' receivers were given: interface, CRC good.
    std::vector<std::pair<uint32_t, bool>> delivered;
  };
  void writeReady();
  void writeRecord(const Held &held);
  void writeBlock(const Held &held, uint32_t interface, int receiver, const char *status,
                  uint32_t flags);
  [[nodiscard]] int receiverOf(const Held &held) const;
  // "node 1", or the medium's name of the endpoint.
  [[nodiscard]] const std::string &stationName(int endpoint);

  OutputFile file_;
  const RadioMedium *medium_ = nullptr;
  int node_ = -1;
  int sink_ = -1;
  std::deque<Held> held_;
  std::vector<uint8_t> block_;
  // By endpoint number, once asked (a deque: a name stays where it is while
  // the next one is added).
  std::deque<std::string> names_;
  uint64_t frames_ = 0;
  std::vector<NodeInterface> nodeInterfaces_;
  Nanos epoch_ = 0;
  bool flushEachRecord_ = false;
};

}  // namespace velkor::world
