#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

// EWOULDBLOCK is EAGAIN on Linux.
static_assert(EWOULDBLOCK == EAGAIN);

namespace velkor::chip {

namespace {

constexpr std::uint8_t kInterruptByte = 0x03;  // GDB's Ctrl-C, sent outside any packet
constexpr std::uint8_t kEscapeByte = '}';      // binary data: next byte is XORed with 0x20
constexpr std::string_view kHexDigits = "0123456789abcdef";

// The one thread of the target, as GDB sees it.
constexpr std::uint32_t kThreadId = 1;

// GDB's signal numbers in stop replies.
constexpr std::uint8_t kSignalInterrupt = 2;  // SIGINT
constexpr std::uint8_t kSignalTrap = 5;       // SIGTRAP

// Registers r0-r12, sp, lr, pc in GDB's ARM numbering, then xpsr, numbered
// 16 here so that the 'g' packet holds the seventeen registers in order
// with no gap.
constexpr std::string_view kDescriptionProfile =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "    <reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"xpsr\" bitsize=\"32\" regnum=\"16\"/>\n"
    "  </feature>\n";

// The M-profile system registers, numbered from 17 (their values travel
// in 'p' and 'P' packets only; 'g' keeps the seventeen).
constexpr std::string_view kDescriptionSystem =
    "  <feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "    <reg name=\"msp\" bitsize=\"32\" regnum=\"17\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"primask\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"basepri\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"faultmask\" bitsize=\"32\" group=\"system\"/>\n"
    "    <reg name=\"control\" bitsize=\"32\" group=\"system\"/>\n"
    "  </feature>\n";

constexpr std::string_view kDescriptionEnd = "</target>\n";

// The document, with the system registers or without them (a target
// that has none: the unicorn test target, the fake).
std::string_view description(bool withSystemRegisters) {
  static const std::string plain = std::string(kDescriptionProfile) + std::string(kDescriptionEnd);
  static const std::string withSystem =
      std::string(kDescriptionProfile) + std::string(kDescriptionSystem) + std::string(kDescriptionEnd);
  return withSystemRegisters ? withSystem : plain;
}

// Monitor output goes out in 'O' packets of at most this many bytes (twice
// as many hex digits).
constexpr std::size_t kConsoleChunk = 1024;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number that fits 32 bits (leading zeros allowed); the whole
// of `text` must be digits.
bool parseHex32(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::uint64_t accumulated = 0;
  for (char c : text) {
    int digit = hexValue(c);
    if (digit < 0) return false;
    accumulated = (accumulated << 4) | static_cast<std::uint64_t>(digit);
    if (accumulated > 0xFFFFFFFFu) return false;
  }
  value = static_cast<std::uint32_t>(accumulated);
  return true;
}

// Splits `text` at the first `separator`: false when there is none.
bool splitAt(std::string_view text, char separator, std::string_view& head, std::string_view& tail) {
  std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return false;
  head = text.substr(0, at);
  tail = text.substr(at + 1);
  return true;
}

// "ADDR,LENGTH" with both in range and the range inside the 32-bit space.
bool parseRange(std::string_view text, std::uint32_t& address, std::uint32_t& length) {
  std::string_view addressText;
  std::string_view lengthText;
  if (!splitAt(text, ',', addressText, lengthText)) return false;
  if (!parseHex32(addressText, address) || !parseHex32(lengthText, length)) return false;
  return static_cast<std::uint64_t>(address) + length <= 0x100000000ull;
}

// A number in hex, most significant digit first, without leading zeros.
std::string hexNumber(std::size_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), kHexDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

void appendHexByte(std::string& out, std::uint8_t byte) {
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

// Registers travel in the target's byte order: little-endian.
void appendHexWord(std::string& out, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) appendHexByte(out, static_cast<std::uint8_t>(word >> (8 * i)));
}

bool parseHexWord(std::string_view hex, std::uint32_t& word) {
  if (hex.size() != 8) return false;
  word = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int high = hexValue(hex[2 * i]);
    int low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    word |= static_cast<std::uint32_t>(high << 4 | low) << (8 * i);
  }
  return true;
}

bool parseHexBytes(std::string_view hex, std::vector<std::uint8_t>& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.resize(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    int high = hexValue(hex[2 * i]);
    int low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// A thread id in H, T and vCont packets: ours, "0" (any) or "-1" (all).
bool isOurThread(std::string_view id) {
  if (id == "-1" || id == "0") return true;
  std::uint32_t value = 0;
  return parseHex32(id, value) && value == kThreadId;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string errorReply() { return "E01"; }

}  // namespace

GdbSession::GdbSession(DebugTarget& target, GdbTransport& transport)
    : target_(target), transport_(transport) {}

std::string_view GdbSession::targetDescription() { return description(false); }

std::string_view GdbSession::targetDescription(bool withSystemRegisters) {
  return description(withSystemRegisters);
}

GdbSessionEnd GdbSession::run() {
  std::string packet;
  packet.reserve(kMaxPacketSize);
  for (;;) {
    PacketRead read = readPacket(packet);
    if (read == PacketRead::Closed) break;
    if (read == PacketRead::Dropped) continue;
    if (!handle(packet)) break;
  }
  for (const auto& [kind, address] : breakpoints_) target_.removeBreakpoint(kind, address);
  breakpoints_.clear();
  for (const auto& [kind, address, length] : watchpoints_) {
    target_.removeWatchpoint(kind, address, length);
  }
  watchpoints_.clear();
  if (lastStop_.kind == StopKind::Exited) return GdbSessionEnd::TargetExited;
  return end_;
}

bool GdbSession::stopRequested() {
  std::uint8_t byte = 0;
  // In all-stop mode GDB sends nothing but the interrupt while the target
  // runs; anything else is dropped. A debugger that has gone stops the
  // target too, so that the session can end.
  for (;;) {
    switch (transport_.pollByte(byte)) {
      case GdbTransport::Poll::Nothing:
        return false;
      case GdbTransport::Poll::Closed:
        return true;
      case GdbTransport::Poll::Byte:
        if (byte == kInterruptByte) return true;
        break;
    }
  }
}

GdbSession::PacketRead GdbSession::readPacket(std::string& payload) {
  std::uint8_t byte = 0;
  // Outside a packet: acks, a request to resend, stray interrupts.
  for (;;) {
    if (!transport_.readByte(byte)) return PacketRead::Closed;
    if (byte == '$') break;
    if (byte == '-' && ackMode_ && !lastReply_.empty()) {
      if (!transport_.write(lastReply_)) return PacketRead::Closed;
    }
  }
  // Inside: payload up to '#', then two checksum digits. A '$' starts the
  // packet again (the one before it was cut short).
  std::size_t rawLength = 0;
  std::uint8_t checksum = 0;
  bool escaped = false;
  payload.clear();
  for (;;) {
    if (!transport_.readByte(byte)) return PacketRead::Closed;
    if (byte == '#') break;
    if (byte == '$') {
      rawLength = 0;
      checksum = 0;
      escaped = false;
      payload.clear();
      continue;
    }
    checksum = static_cast<std::uint8_t>(checksum + byte);
    ++rawLength;
    if (rawLength > kMaxPacketSize) continue;  // counted, not kept
    if (escaped) {
      payload.push_back(static_cast<char>(byte ^ 0x20));
      escaped = false;
    } else if (byte == kEscapeByte) {
      escaped = true;
    } else {
      payload.push_back(static_cast<char>(byte));
    }
  }
  std::array<std::uint8_t, 2> digits{};
  for (std::uint8_t& digit : digits) {
    if (!transport_.readByte(digit)) return PacketRead::Closed;
  }
  int high = hexValue(static_cast<char>(digits[0]));
  int low = hexValue(static_cast<char>(digits[1]));
  if (high < 0 || low < 0 || (high << 4 | low) != checksum) {
    if (ackMode_ && !transport_.write("-")) return PacketRead::Closed;
    return PacketRead::Dropped;
  }
  if (ackMode_ && !transport_.write("+")) return PacketRead::Closed;
  if (rawLength > kMaxPacketSize || escaped) {
    if (!sendPacket(errorReply())) return PacketRead::Closed;
    return PacketRead::Dropped;
  }
  return PacketRead::Packet;
}

bool GdbSession::sendPacket(std::string_view payload) {
  std::uint8_t checksum = 0;
  for (char c : payload) checksum = static_cast<std::uint8_t>(checksum + static_cast<std::uint8_t>(c));
  lastReply_.clear();
  lastReply_.reserve(payload.size() + 4);
  lastReply_.push_back('$');
  lastReply_.append(payload);
  lastReply_.push_back('#');
  appendHexByte(lastReply_, checksum);
  return transport_.write(lastReply_);
}

bool GdbSession::handle(std::string_view packet) {
  if (packet.empty()) return sendPacket("");
  std::string_view args = packet.substr(1);
  std::string reply;
  switch (packet[0]) {
    case '?':
      reply = stopReply();
      break;
    case 'g':
      reply = readRegisters();
      break;
    case 'G':
      reply = writeRegisters(args);
      break;
    case 'p':
      reply = readRegister(args);
      break;
    case 'P':
      reply = writeRegister(args);
      break;
    case 'm':
      reply = readMemory(args);
      break;
    case 'M':
      reply = writeMemoryHex(args);
      break;
    case 'X':
      reply = writeMemoryBinary(args);
      break;
    case 'c':
    case 's':
      reply = resumeTarget(packet[0] == 's', args);
      break;
    case 'C':
    case 'S': {
      // "Csig[;addr]": a bare-metal core has no signal to deliver; the
      // signal is dropped and the target resumes.
      std::string_view signal;
      std::string_view address;
      if (!splitAt(args, ';', signal, address)) {
        signal = args;
        address = {};
      }
      std::uint32_t number = 0;
      reply = parseHex32(signal, number) ? resumeTarget(packet[0] == 'S', address) : errorReply();
      break;
    }
    case 'Z':
    case 'z':
      reply = breakpoint(packet);
      break;
    case 'b':
      // "bs" / "bc": reverse step and reverse continue.
      if (packet == "bs" || packet == "bc") {
        reply = reverseTarget(packet == "bs");
      }
      break;
    case 'k':
      end_ = GdbSessionEnd::Killed;
      return false;  // no reply: GDB closes the connection
    case 'D':
      end_ = GdbSessionEnd::Detached;
      sendPacket("OK");
      return false;
    case 'H':
      // Hg / Hc: select the thread for register access or for resuming.
      reply = (!args.empty() && (args[0] == 'g' || args[0] == 'c') && isOurThread(args.substr(1)))
                  ? "OK"
                  : errorReply();
      break;
    case 'T':
      reply = isOurThread(args) ? "OK" : errorReply();
      break;
    case 'q':
    case 'Q':
      if (packet == "QStartNoAckMode") {
        // The reply still goes out under acks; from then on neither side sends them.
        bool sent = sendPacket("OK");
        ackMode_ = false;
        return sent;
      }
      reply = handleQuery(packet);
      break;
    case 'v':
      if (startsWith(packet, "vCont")) {
        reply = vCont(packet.substr(5));
      }
      // Everything else ("vMustReplyEmpty", "vKill", ...): unsupported.
      break;
    default:
      break;  // unsupported: the empty reply
  }
  if (exitReportedRunning_) {
    // The stop reply of this resume went out from reportExit().
    exitReportedRunning_ = false;
    return true;
  }
  return sendPacket(reply);
}

std::string GdbSession::handleQuery(std::string_view packet) {
  if (startsWith(packet, "qSupported")) {
    std::string features =
        "PacketSize=" + hexNumber(kMaxPacketSize) + ";QStartNoAckMode+;qXfer:features:read+";
    if (target_.canReverse()) features += ";ReverseStep+;ReverseContinue+";
    return features;
  }
  constexpr std::string_view kMonitor = "qRcmd,";
  if (startsWith(packet, kMonitor)) return monitor(packet.substr(kMonitor.size()));
  if (packet == "qAttached" || startsWith(packet, "qAttached:")) {
    // The debugger attached to a program already there: quitting it detaches
    // (the run goes on) instead of killing.
    return "1";
  }
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (packet == "qC") return "QC1";
  if (packet == "qSymbol::") return "OK";  // no symbols wanted
  constexpr std::string_view kFeatures = "qXfer:features:read:";
  if (startsWith(packet, kFeatures)) return readTargetDescription(packet.substr(kFeatures.size()));
  return "";
}

std::string GdbSession::readTargetDescription(std::string_view args) const {
  std::string_view annex;
  std::string_view range;
  if (!splitAt(args, ':', annex, range)) return errorReply();
  if (annex != "target.xml") return "E00";
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::string_view offsetText;
  std::string_view lengthText;
  if (!splitAt(range, ',', offsetText, lengthText) || !parseHex32(offsetText, offset) ||
      !parseHex32(lengthText, length)) {
    return errorReply();
  }
  std::string_view document = targetDescription(target_.hasSystemRegisters());
  if (offset > document.size()) return errorReply();
  std::string chunk = "m";
  std::size_t at = offset;
  std::size_t taken = 0;
  // The reply is binary data: escape what the framing reserves. Stop before
  // either the asked length or the packet size would be passed.
  while (at < document.size() && taken < length && chunk.size() + 2 <= kMaxPacketSize) {
    char c = document[at];
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      chunk.push_back(static_cast<char>(kEscapeByte));
      chunk.push_back(static_cast<char>(c ^ 0x20));
    } else {
      chunk.push_back(c);
    }
    ++at;
    ++taken;
  }
  if (at >= document.size()) chunk[0] = 'l';
  return chunk;
}

std::string GdbSession::readRegisters() const {
  std::string reply;
  reply.reserve(kCoreRegisterCount * 8);
  for (std::size_t i = 0; i < kCoreRegisterCount; ++i) {
    appendHexWord(reply, target_.readRegister(static_cast<CoreRegister>(i)));
  }
  return reply;
}

std::string GdbSession::writeRegisters(std::string_view hex) {
  if (hex.size() != kCoreRegisterCount * 8) return errorReply();
  std::array<std::uint32_t, kCoreRegisterCount> values{};
  for (std::size_t i = 0; i < kCoreRegisterCount; ++i) {
    if (!parseHexWord(hex.substr(8 * i, 8), values[i])) return errorReply();
  }
  // All parsed before any is written: a malformed packet changes nothing.
  for (std::size_t i = 0; i < kCoreRegisterCount; ++i) {
    target_.writeRegister(static_cast<CoreRegister>(i), values[i]);
  }
  return "OK";
}

std::string GdbSession::readRegister(std::string_view args) const {
  std::uint32_t number = 0;
  if (!parseHex32(args, number)) return errorReply();
  std::string reply;
  if (number < kCoreRegisterCount) {
    appendHexWord(reply, target_.readRegister(static_cast<CoreRegister>(number)));
    return reply;
  }
  std::uint32_t value = 0;
  if (number >= kFirstSystemRegister + kSystemRegisterCount ||
      !target_.readSystemRegister(static_cast<SystemRegister>(number), value)) {
    return errorReply();
  }
  appendHexWord(reply, value);
  return reply;
}

std::string GdbSession::writeRegister(std::string_view args) {
  std::string_view numberText;
  std::string_view valueText;
  std::uint32_t number = 0;
  std::uint32_t value = 0;
  if (!splitAt(args, '=', numberText, valueText) || !parseHex32(numberText, number) ||
      !parseHexWord(valueText, value)) {
    return errorReply();
  }
  if (number < kCoreRegisterCount) {
    target_.writeRegister(static_cast<CoreRegister>(number), value);
    return "OK";
  }
  if (number >= kFirstSystemRegister + kSystemRegisterCount ||
      !target_.writeSystemRegister(static_cast<SystemRegister>(number), value)) {
    return errorReply();
  }
  return "OK";
}

std::string GdbSession::readMemory(std::string_view args) {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  if (!parseRange(args, address, length)) return errorReply();
  // A reply holds two hex digits a byte; GDB takes a shorter read than it
  // asked for and asks again for the rest.
  if (length > kMaxPacketSize / 2) length = kMaxPacketSize / 2;
  std::vector<std::uint8_t> bytes(length);
  if (!target_.readMemory(address, bytes.data(), bytes.size())) return errorReply();
  std::string reply;
  reply.reserve(2 * bytes.size());
  for (std::uint8_t byte : bytes) appendHexByte(reply, byte);
  return reply;
}

std::string GdbSession::writeMemoryHex(std::string_view args) {
  std::string_view rangeText;
  std::string_view dataText;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> bytes;
  if (!splitAt(args, ':', rangeText, dataText) || !parseRange(rangeText, address, length) ||
      dataText.size() != 2 * static_cast<std::size_t>(length) || !parseHexBytes(dataText, bytes)) {
    return errorReply();
  }
  return target_.writeMemory(address, bytes.data(), bytes.size()) ? "OK" : errorReply();
}

std::string GdbSession::writeMemoryBinary(std::string_view args) {
  std::string_view rangeText;
  std::string_view data;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  if (!splitAt(args, ':', rangeText, data) || !parseRange(rangeText, address, length) ||
      data.size() != length) {
    return errorReply();
  }
  // GDB probes for X with a zero-length write.
  if (length == 0) return "OK";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  return target_.writeMemory(address, bytes, data.size()) ? "OK" : errorReply();
}

std::string GdbSession::breakpoint(std::string_view packet) {
  // "Ztype,addr,kind": type 0 software, 1 hardware; kind is the size of the
  // breakpoint instruction (2 or 4 for Thumb), which a check by address
  // does not need. Watchpoints (types 2-4) are not supported.
  if (packet.size() < 2) return errorReply();
  BreakpointKind kind{};
  bool watch = false;
  if (packet[1] == '0') {
    kind = BreakpointKind::Software;
  } else if (packet[1] == '1') {
    kind = BreakpointKind::Hardware;
  } else if (packet[1] >= '2' && packet[1] <= '4' && target_.canWatch()) {
    watch = true;
  } else {
    return "";
  }
  std::string_view rest = packet.substr(2);
  std::string_view empty;
  std::string_view addressAndKind;
  std::string_view addressText;
  std::string_view kindText;
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  if (!splitAt(rest, ',', empty, addressAndKind) || !empty.empty() ||
      !splitAt(addressAndKind, ',', addressText, kindText) || !parseHex32(addressText, address) ||
      !parseHex32(kindText, size)) {
    return errorReply();
  }
  if (watch) {
    // For a watchpoint the last number is the length of the watched range.
    const auto watchKind = static_cast<WatchKind>(packet[1] - '0');
    if (size == 0 || static_cast<std::uint64_t>(address) + size > 0x100000000ull) {
      return errorReply();
    }
    if (packet[0] == 'Z') {
      if (!target_.insertWatchpoint(watchKind, address, size)) return errorReply();
      watchpoints_.emplace(watchKind, address, size);
      return "OK";
    }
    if (!target_.removeWatchpoint(watchKind, address, size)) return errorReply();
    watchpoints_.erase({watchKind, address, size});
    return "OK";
  }
  if (packet[0] == 'Z') {
    if (!target_.insertBreakpoint(kind, address)) return errorReply();
    breakpoints_.emplace(kind, address);
    return "OK";
  }
  if (!target_.removeBreakpoint(kind, address)) return errorReply();
  breakpoints_.erase({kind, address});
  return "OK";
}

std::string GdbSession::vCont(std::string_view args) {
  if (args == "?") return "vCont;c;C;s;S";
  // ";action[:thread]" repeated; the first action that names this thread
  // (or no thread) applies.
  while (!args.empty()) {
    if (args[0] != ';') return errorReply();
    args.remove_prefix(1);
    std::size_t end = args.find(';');
    std::string_view action = args.substr(0, end);
    args = end == std::string_view::npos ? std::string_view{} : args.substr(end);
    std::string_view verb = action;
    std::string_view thread;
    if (!splitAt(action, ':', verb, thread)) thread = {};
    if (!thread.empty() && !isOurThread(thread)) continue;
    if (verb == "c") return resumeTarget(false, {});
    if (verb == "s") return resumeTarget(true, {});
    std::uint32_t signal = 0;
    if (verb.size() > 1 && (verb[0] == 'C' || verb[0] == 'S') &&
        parseHex32(verb.substr(1), signal)) {
      return resumeTarget(verb[0] == 'S', {});
    }
    return errorReply();
  }
  return errorReply();
}

std::string GdbSession::resumeTarget(bool singleStep, std::string_view addressArg) {
  if (!addressArg.empty()) {
    std::uint32_t address = 0;
    if (!parseHex32(addressArg, address)) return errorReply();
    target_.writeRegister(CoreRegister::PC, address);
  }
  if (lastStop_.kind != StopKind::Exited) {
    running_ = true;
    StopReason stop = singleStep ? target_.step() : target_.resume(*this);
    running_ = false;
    if (stop.monitorReply) return monitorAnswer();
    // An exit reported while running stands, whatever the target returned after it.
    if (lastStop_.kind != StopKind::Exited) lastStop_ = stop;
  }
  return stopReply();
}

// A monitor command that the target ended in a resume of its own (a reset
// of the run, which carries on from a checkpoint taken in a resume).
std::string GdbSession::monitorAnswer() {
  lastStop_ = StopReason{StopKind::StepDone, 0, 0};
  sendConsole(target_.monitorReplyText());
  return "OK";
}

void GdbSession::sendConsole(std::string_view output) {
  for (std::size_t at = 0; at < output.size(); at += kConsoleChunk) {
    std::string packet = "O";
    for (char c : output.substr(at, kConsoleChunk)) {
      appendHexByte(packet, static_cast<std::uint8_t>(c));
    }
    if (!sendPacket(packet)) break;
  }
}

std::string GdbSession::reverseTarget(bool singleStep) {
  if (!target_.canReverse()) return "";
  if (lastStop_.kind != StopKind::Exited) {
    running_ = true;
    StopReason stop = singleStep ? target_.reverseStep() : target_.reverseContinue(*this);
    running_ = false;
    if (stop.monitorReply) return monitorAnswer();
    if (lastStop_.kind != StopKind::Exited) lastStop_ = stop;
  }
  return stopReply();
}

std::string GdbSession::monitor(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  if (!parseHexBytes(hex, bytes)) return errorReply();
  const std::string command(bytes.begin(), bytes.end());
  std::string output;
  running_ = true;  // a command may run the target (a reset)
  const bool known = target_.monitor(command, output);
  running_ = false;
  // The output as console output ('O' packets), then the command's verdict.
  sendConsole(output);
  return known ? "OK" : errorReply();
}

void GdbSession::reportExit(int status) {
  if (lastStop_.kind == StopKind::Exited) return;
  lastStop_ = StopReason{StopKind::Exited, 0, status};
  if (running_) {
    exitReportedRunning_ = true;
    sendPacket(stopReply());
  }
}

std::string GdbSession::stopReply() const {
  std::uint8_t signal = kSignalTrap;
  switch (lastStop_.kind) {
    case StopKind::Exited: {
      std::string reply = "W";
      appendHexByte(reply, static_cast<std::uint8_t>(lastStop_.exitStatus & 0xFF));
      return reply;
    }
    case StopKind::Interrupted:
      signal = kSignalInterrupt;
      break;
    case StopKind::Fault:
      signal = lastStop_.signal != 0 ? lastStop_.signal : kSignalTrap;
      break;
    case StopKind::Breakpoint:
    case StopKind::StepDone:
    case StopKind::Watchpoint:
    case StopKind::HistoryStart:
      break;
  }
  std::string reply = "T";
  appendHexByte(reply, signal);
  reply += "thread:1;";
  if (lastStop_.kind == StopKind::Watchpoint) {
    switch (lastStop_.watch) {
      case WatchKind::Write: reply += "watch:"; break;
      case WatchKind::Read: reply += "rwatch:"; break;
      case WatchKind::Access: reply += "awatch:"; break;
    }
    reply += hexNumber(lastStop_.watchAddress);
    reply += ';';
  }
  if (lastStop_.kind == StopKind::HistoryStart) reply += "replaylog:begin;";
  return reply;
}

// ---------------------------------------------------------------------------
// TCP on the loopback interface.

namespace {

class SocketTransport final : public GdbTransport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}

  bool readByte(std::uint8_t& byte) override {
    while (next_ == filled_) {
      if (!fill(0)) return false;
    }
    byte = buffer_[next_++];
    return true;
  }

  Poll pollByte(std::uint8_t& byte) override {
    if (next_ == filled_) {
      // The target asks often; the socket is looked at a few hundred times
      // a second, which is quick enough for a person's Ctrl-C.
      auto now = std::chrono::steady_clock::now();
      if (now - lastPoll_ < kPollInterval) return Poll::Nothing;
      lastPoll_ = now;
      if (!fill(MSG_DONTWAIT)) return Poll::Closed;
      if (next_ == filled_) return Poll::Nothing;
    }
    byte = buffer_[next_++];
    return Poll::Byte;
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  static constexpr std::chrono::milliseconds kPollInterval{2};

  // Reads what is there into the empty buffer. False when the peer closed
  // or the socket failed; true with nothing read when a non-blocking read
  // found nothing.
  bool fill(int flags) {
    next_ = 0;
    filled_ = 0;
    for (;;) {
      ssize_t got = ::recv(fd_, buffer_.data(), buffer_.size(), flags);
      if (got > 0) {
        filled_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (flags & MSG_DONTWAIT) != 0 && errno == EAGAIN) {
        return true;
      }
      return false;
    }
  }

  int fd_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  std::chrono::steady_clock::time_point lastPoll_{};
};

}  // namespace

GdbServer::~GdbServer() {
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool GdbServer::listen(std::uint16_t port, std::string& error) {
  if (listenFd_ >= 0) {
    error = "already listening";
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1) != 0) {
    error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  socklen_t size = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = std::string("getsockname: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  return true;
}

GdbSessionEnd GdbServer::serve(DebugTarget& target) {
  if (listenFd_ < 0) return GdbSessionEnd::Disconnected;
  int client = -1;
  do {
    client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  // One debugger: nobody else may connect once it is here.
  ::close(listenFd_);
  listenFd_ = -1;
  if (client < 0) return GdbSessionEnd::Disconnected;
  int on = 1;
  // Packets are small and answered one by one: send each at once.
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SocketTransport transport(client);
  GdbSession session(target, transport);
  session_ = &session;
  GdbSessionEnd end = session.run();
  session_ = nullptr;
  lastStop_ = session.lastStop();
  ::close(client);
  return end;
}

void GdbServer::reportExit(int status) {
  if (session_ != nullptr) session_->reportExit(status);
}

}  // namespace velkor::chip
