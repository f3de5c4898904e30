#include "pcapng_recorder.h"

#include <cstring>

namespace velkor::world {

namespace {

constexpr uint32_t kSectionHeaderBlock = 0x0A0D0D0AU;
constexpr uint32_t kInterfaceDescriptionBlock = 1U;
constexpr uint32_t kEnhancedPacketBlock = 6U;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4DU;

constexpr uint16_t kOptEndOfOptions = 0;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbUserApplication = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;
constexpr uint16_t kIfTimestampResolution = 9;
constexpr uint16_t kEpbFlags = 2;

constexpr uint8_t kNanosecondResolution = 9;  // 10^-9 s

// Every field is written least significant byte first (the byte-order
// magic tells readers so), whatever the machine that runs the simulation.
void put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void pad32(std::vector<uint8_t> &out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void putOption(std::vector<uint8_t> &out, uint16_t code, const void *value, std::size_t length) {
  put16(out, code);
  put16(out, static_cast<uint16_t>(length));
  const auto *bytes = static_cast<const uint8_t *>(value);
  out.insert(out.end(), bytes, bytes + length);
  pad32(out);
}

void putText(std::vector<uint8_t> &out, uint16_t code, const std::string &text) {
  putOption(out, code, text.data(), text.size());
}

// Starts a block: type and a placeholder for the total length.
void beginBlock(std::vector<uint8_t> &out, uint32_t type) {
  out.clear();
  put32(out, type);
  put32(out, 0);
}

// Ends the options and the block: the total length at both ends.
void endBlock(std::vector<uint8_t> &out) {
  put16(out, kOptEndOfOptions);
  put16(out, 0);
  const auto total = static_cast<uint32_t>(out.size() + 4);
  put32(out, total);
  for (std::size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
}

bool sentWithBadCrc(const Frame &frame) {
  if (frame.crc.size() != 2) return false;
  const auto sent = static_cast<uint16_t>(frame.crc[0] << 8 | frame.crc[1]);
  return crc16Ccitt(frame.bytes.data(), frame.bytes.size()) != sent;
}

}  // namespace

bool PcapngRecorder::open(const std::string &path, const RadioMedium &medium, int node,
                          int sink) {
  medium_ = &medium;
  node_ = node;
  sink_ = sink;
  if (!file_.open(path)) return false;

  beginBlock(block_, kSectionHeaderBlock);
  put32(block_, kByteOrderMagic);
  put16(block_, 1);  // version 1.0
  put16(block_, 0);
  put32(block_, 0xFFFFFFFFU);  // section length not given
  put32(block_, 0xFFFFFFFFU);
  putText(block_, kShbUserApplication, "velkor-sim");
  endBlock(block_);
  file_.write(block_.data(), block_.size());

  beginBlock(block_, kInterfaceDescriptionBlock);
  put16(block_, static_cast<uint16_t>(kLinkTypeUser0));
  put16(block_, 0);  // reserved
  put32(block_, kSnapLength);
  putText(block_, kIfName, "air");
  putText(block_, kIfDescription,
          "every frame on the air around the node (868 MHz); time since power-up");
  putOption(block_, kIfTimestampResolution, &kNanosecondResolution, 1);
  endBlock(block_);
  file_.write(block_.data(), block_.size());
  return true;
}

void PcapngRecorder::onFrameStart(const Frame &frame) {
  if (!file_.isOpen()) return;
  Held held;
  held.id = frame.id;
  held.start = frame.start < 0 ? 0 : frame.start;
  held.bytes = frame.bytes;
  held.sender = frame.sender;
  held.channel = frame.channel;
  held.flags = frame.sender == node_ ? kOutbound : kInbound;
  held_.push_back(std::move(held));
}

void PcapngRecorder::onFrameFate(const Frame &frame, const RadioMedium::FrameFate &fate) {
  // Frames end nearly in the order they started: search from the front.
  Held *held = nullptr;
  for (Held &h : held_) {
    if (h.id == frame.id) {
      held = &h;
      break;
    }
  }
  if (held == nullptr || held->decided) return;
  const int receiver = frame.sender == node_ ? sink_ : node_;
  const RadioMedium::FrameFate::Receiver *got = nullptr;
  for (const auto &r : fate.receivers) {
    if (r.endpoint == receiver) got = &r;
  }
  bool crcError = sentWithBadCrc(frame);
  if (fate.cutShort) {
    held->status = "cut short";
    crcError = true;
  } else if (fate.collided) {
    held->status = "collided";
    crcError = true;
  } else if (got == nullptr) {
    held->status = "not heard";
  } else if (got->lost) {
    held->status = "lost";
  } else if (!got->crcOk) {
    held->status = "damaged";
    crcError = true;
  } else {
    held->status = "received";
  }
  if (crcError) held->flags |= kCrcError;
  held->decided = true;
  writeReady();
}

void PcapngRecorder::writeReady() {
  while (!held_.empty() && held_.front().decided) {
    writeRecord(held_.front());
    held_.pop_front();
  }
}

std::string PcapngRecorder::stationName(int endpoint) const {
  if (endpoint == node_) return "node 1";
  return medium_ != nullptr ? medium_->endpointName(endpoint) : std::string("?");
}

void PcapngRecorder::writeRecord(const Held &held) {
  const auto ticks = static_cast<uint64_t>(held.start);
  const auto kept = static_cast<uint32_t>(held.bytes.size() < kSnapLength ? held.bytes.size()
                                                                           : kSnapLength);
  beginBlock(block_, kEnhancedPacketBlock);
  put32(block_, 0);  // interface 0
  put32(block_, static_cast<uint32_t>(ticks >> 32));
  put32(block_, static_cast<uint32_t>(ticks));
  put32(block_, kept);
  put32(block_, static_cast<uint32_t>(held.bytes.size()));
  block_.insert(block_.end(), held.bytes.begin(), held.bytes.begin() + kept);
  pad32(block_);
  put16(block_, kEpbFlags);
  put16(block_, 4);
  put32(block_, held.flags);
  const int receiver = held.sender == node_ ? sink_ : node_;
  const std::string comment = "sender: " + stationName(held.sender) +
                              "; channel: " + std::to_string(held.channel) +
                              "; receiver: " + stationName(receiver) + "; status: " +
                              (held.status != nullptr ? held.status
                                                      : "on the air at the end of the run");
  putText(block_, kOptComment, comment);
  endBlock(block_);
  file_.write(block_.data(), block_.size());
  ++frames_;
}

bool PcapngRecorder::close() {
  for (Held &h : held_) h.decided = true;
  writeReady();
  return file_.close();
}

}  // namespace velkor::world
