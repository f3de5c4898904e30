#include "pcapng_recorder.h"

#include <cstring>

#include "number_text.h"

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
  names_.clear();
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
          epoch_ == 0 ? "every frame on the air around the node (868 MHz); time since power-up"
                      : "every frame on the air around the node (868 MHz); time on the scenario's "
                        "calendar");
  putOption(block_, kIfTimestampResolution, &kNanosecondResolution, 1);
  endBlock(block_);
  file_.write(block_.data(), block_.size());
  for (const NodeInterface &n : nodeInterfaces_) {
    beginBlock(block_, kInterfaceDescriptionBlock);
    put16(block_, static_cast<uint16_t>(kLinkTypeUser0));
    put16(block_, 0);  // reserved
    put32(block_, kSnapLength);
    putText(block_, kIfName, "node " + std::to_string(n.id));
    putText(block_, kIfDescription,
            "the frames node " + std::to_string(n.id) + "'s receiver was given");
    putOption(block_, kIfTimestampResolution, &kNanosecondResolution, 1);
    endBlock(block_);
    file_.write(block_.data(), block_.size());
  }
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
  const int receiver = receiverOf(*held);
  held->receiver = receiver;
  const RadioMedium::FrameFate::Receiver *got = nullptr;
  for (const auto &r : fate.receivers) {
    if (r.endpoint == receiver) got = &r;
    if (r.collided || fate.cutShort || r.lost) continue;
    for (std::size_t i = 0; i < nodeInterfaces_.size(); ++i) {
      if (nodeInterfaces_[i].endpoint == r.endpoint) {
        held->delivered.emplace_back(static_cast<uint32_t>(i + 1), r.crcOk);
      }
    }
  }
  bool crcError = sentWithBadCrc(frame);
  if (fate.cutShort) {
    held->status = "cut short";
    crcError = true;
  } else if (got != nullptr ? got->collided : fate.collided) {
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
    if (flushEachRecord_) file_.flush();
  }
}

const std::string &PcapngRecorder::stationName(int endpoint) {
  static const std::string kNode = "node 1";
  static const std::string kUnknown = "?";
  if (endpoint == node_) return kNode;
  if (medium_ == nullptr || endpoint < 0) return kUnknown;
  // The stations keep their names for the whole run: each is asked once
  // (an endpoint not attached yet is asked again).
  const auto index = static_cast<std::size_t>(endpoint);
  if (index >= names_.size()) names_.resize(index + 1);
  std::string &name = names_[index];
  if (name.empty() || name == kUnknown) name = medium_->endpointName(endpoint);
  return name;
}

namespace {

// Little-endian fields straight into the file's buffer.
char *put16(char *out, uint16_t v) {
  out[0] = static_cast<char>(v);
  out[1] = static_cast<char>(v >> 8);
  return out + 2;
}

char *put32(char *out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out + 4;
}

char *putBytes(char *out, const void *data, std::size_t length) {
  std::memcpy(out, data, length);
  return out + length;
}

// Zeros up to the next multiple of four bytes of `length`.
char *padAfter(char *out, std::size_t length) {
  for (std::size_t i = length; i % 4 != 0; ++i) *out++ = 0;
  return out;
}

constexpr std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

}  // namespace

int PcapngRecorder::receiverOf(const Held &held) const {
  if (held.receiver >= 0) return held.receiver;
  if (nodeInterfaces_.empty()) return held.sender == node_ ? sink_ : node_;
  // In a network: the node the frame addresses, else the sink.
  if (!held.bytes.empty()) {
    for (const NodeInterface &n : nodeInterfaces_) {
      if (n.id == held.bytes[0] && n.endpoint != held.sender) return n.endpoint;
    }
  }
  return sink_;
}

void PcapngRecorder::writeRecord(const Held &held) {
  writeBlock(held, 0, receiverOf(held),
             held.status != nullptr ? held.status : "on the air at the end of the run",
             held.flags);
  ++frames_;
  for (const auto &[interface, crcOk] : held.delivered) {
    writeBlock(held, interface, nodeInterfaces_[interface - 1].endpoint,
               crcOk ? "received" : "damaged", kInbound | (crcOk ? 0U : kCrcError));
  }
}

void PcapngRecorder::writeBlock(const Held &held, uint32_t interface, int receiver,
                                const char *status, uint32_t flags) {
  const auto ticks = static_cast<uint64_t>(held.start + epoch_);
  const std::size_t kept = held.bytes.size() < kSnapLength ? held.bytes.size() : kSnapLength;
  const std::string &senderName = stationName(held.sender);
  const std::string &receiverName = stationName(receiver);
  // "sender: S; channel: C; receiver: R; status: X"
  char channel[4];
  const auto channelLength = static_cast<std::size_t>(text::putUnsigned(channel, held.channel) - channel);
  static constexpr char kSender[] = "sender: ";
  static constexpr char kChannel[] = "; channel: ";
  static constexpr char kReceiver[] = "; receiver: ";
  static constexpr char kStatus[] = "; status: ";
  const std::size_t statusLength = std::strlen(status);
  const std::size_t comment = sizeof kSender - 1 + senderName.size() + sizeof kChannel - 1 +
                              channelLength + sizeof kReceiver - 1 + receiverName.size() +
                              sizeof kStatus - 1 + statusLength;
  // Type, length, interface, time (two words), captured and original
  // length, the bytes, the flags option, the comment option, the end of
  // options and the length again.
  const std::size_t total = 28 + padded(kept) + 8 + 4 + padded(comment) + 4 + 4;
  char *const block = file_.claim(total);
  if (block == nullptr) return;
  char *out = put32(block, kEnhancedPacketBlock);
  out = put32(out, static_cast<uint32_t>(total));
  out = put32(out, interface);
  out = put32(out, static_cast<uint32_t>(ticks >> 32));
  out = put32(out, static_cast<uint32_t>(ticks));
  out = put32(out, static_cast<uint32_t>(kept));
  out = put32(out, static_cast<uint32_t>(held.bytes.size()));
  out = padAfter(putBytes(out, held.bytes.data(), kept), kept);
  out = put16(out, kEpbFlags);
  out = put16(out, 4);
  out = put32(out, flags);
  out = put16(out, kOptComment);
  out = put16(out, static_cast<uint16_t>(comment));
  out = putBytes(out, kSender, sizeof kSender - 1);
  out = putBytes(out, senderName.data(), senderName.size());
  out = putBytes(out, kChannel, sizeof kChannel - 1);
  out = putBytes(out, channel, channelLength);
  out = putBytes(out, kReceiver, sizeof kReceiver - 1);
  out = putBytes(out, receiverName.data(), receiverName.size());
  out = putBytes(out, kStatus, sizeof kStatus - 1);
  out = padAfter(putBytes(out, status, statusLength), comment);
  out = put16(out, kOptEndOfOptions);
  out = put16(out, 0);
  out = put32(out, static_cast<uint32_t>(total));
  file_.commit(out);
}

bool PcapngRecorder::close() {
  for (Held &h : held_) h.decided = true;
  writeReady();
  return file_.close();
}

}  // namespace velkor::world
