// The GDB remote protocol against a fake target: packets in, replies out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "gdb_server.h"

namespace {

using velkor::chip::BreakpointKind;
using velkor::chip::CoreRegister;
using velkor::chip::DebugTarget;
using velkor::chip::GdbServer;
using velkor::chip::GdbSession;
using velkor::chip::GdbSessionEnd;
using velkor::chip::GdbTransport;
using velkor::chip::kCoreRegisterCount;
using velkor::chip::StopKind;
using velkor::chip::StopReason;
using velkor::chip::StopRequest;
using velkor::chip::WatchKind;

// A core whose every instruction is two bytes long and does nothing but move
// pc on; RAM of 4 KiB at 0x20000000 and nothing else mapped. Reaching
// kExitAddress ends the run with status 3; reaching kFaultAddress faults
// with SIGSEGV.
class FakeTarget final : public DebugTarget {
 public:
  static constexpr std::uint32_t kRamBase = 0x20000000;
  static constexpr std::uint32_t kExitAddress = 0x100;
  static constexpr std::uint32_t kFaultAddress = 0x200;
  static constexpr int kExitStatus = 3;
  static constexpr std::size_t kHardwareSlots = 2;

  FakeTarget() {
    for (std::size_t i = 0; i < kCoreRegisterCount; ++i) {
      registers[i] = 0x11111111u * static_cast<std::uint32_t>(i);
    }
    registers[15] = 0x10;         // pc
    registers[16] = 0x01000000;   // xpsr: Thumb
    for (std::size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<std::uint8_t>(i);
  }

  std::uint32_t readRegister(CoreRegister reg) const override {
    return registers.at(static_cast<std::size_t>(reg));
  }
  void writeRegister(CoreRegister reg, std::uint32_t value) override {
    registers.at(static_cast<std::size_t>(reg)) = value;
  }

  bool readMemory(std::uint32_t address, std::uint8_t* out, std::size_t length) override {
    if (!inRam(address, length)) return false;
    std::copy_n(ram.begin() + (address - kRamBase), length, out);
    return true;
  }
  bool writeMemory(std::uint32_t address, const std::uint8_t* data, std::size_t length) override {
    if (!inRam(address, length)) return false;
    std::copy_n(data, length, ram.begin() + (address - kRamBase));
    return true;
  }

  bool insertBreakpoint(BreakpointKind kind, std::uint32_t address) override {
    if (kind == BreakpointKind::Hardware && hardware.size() == kHardwareSlots &&
        hardware.count(address) == 0) {
      return false;
    }
    (kind == BreakpointKind::Hardware ? hardware : software).insert(address);
    inserted.push_back(address);
    return true;
  }
  bool removeBreakpoint(BreakpointKind kind, std::uint32_t address) override {
    (kind == BreakpointKind::Hardware ? hardware : software).erase(address);
    return true;
  }

  StopReason step() override {
    ++executed;
    pc() += 2;
    if (onStep) onStep(pc());
    if (pc() == kExitAddress) return StopReason{StopKind::Exited, 0, kExitStatus};
    if (pc() == kFaultAddress) return StopReason{StopKind::Fault, 11, 0};
    return StopReason{StopKind::StepDone, 0, 0};
  }

  StopReason resume(StopRequest& stop) override {
    for (int i = 0; i < 100000; ++i) {
      StopReason reason = step();
      if (reason.kind != StopKind::StepDone) return reason;
      if (software.count(pc()) != 0 || hardware.count(pc()) != 0) {
        return StopReason{StopKind::Breakpoint, 0, 0};
      }
      if (stop.stopRequested()) return StopReason{StopKind::Interrupted, 0, 0};
    }
    if (runawayFails) ADD_FAILURE() << "the fake target ran away";
    return StopReason{StopKind::Fault, 5, 0};
  }

  std::uint32_t& pc() { return registers[15]; }

  std::array<std::uint32_t, kCoreRegisterCount> registers{};
  std::array<std::uint8_t, 4096> ram{};
  std::set<std::uint32_t> software;
  std::set<std::uint32_t> hardware;
  int executed = 0;
  std::vector<std::uint32_t> inserted;  // every breakpoint set, in order
  // Called after every instruction with the new pc.
  std::function<void(std::uint32_t)> onStep;
  // Whether a run that never stops by itself is a failure of the test.
  bool runawayFails = true;

 private:
  static bool inRam(std::uint32_t address, std::size_t length) {
    return address >= kRamBase && length <= 4096 && address - kRamBase <= 4096 - length;
  }
};

// GDB's side of the byte stream: the bytes it sends up front, and a Ctrl-C
// that arrives after the running target has looked for one a given number
// of times (GDB sends nothing else while the target runs).
class ScriptedTransport final : public GdbTransport {
 public:
  explicit ScriptedTransport(std::string input) : input_(std::move(input)) {}

  bool readByte(std::uint8_t& byte) override {
    if (next_ == input_.size()) return false;
    byte = static_cast<std::uint8_t>(input_[next_++]);
    return true;
  }
  Poll pollByte(std::uint8_t& byte) override {
    ++polls;
    if (interruptAfterPolls > 0 && polls == interruptAfterPolls) {
      byte = 0x03;
      return Poll::Byte;
    }
    if (closeAfterPolls > 0 && polls >= closeAfterPolls) return Poll::Closed;
    return Poll::Nothing;
  }
  bool write(std::string_view bytes) override {
    output.append(bytes);
    return true;
  }

  int interruptAfterPolls = 0;
  int closeAfterPolls = 0;  // the debugger goes away while the target runs
  int polls = 0;
  std::string output;

 private:
  std::string input_;
  std::size_t next_ = 0;
};

std::string checksumHex(std::string_view payload) {
  unsigned sum = 0;
  for (char c : payload) sum += static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", sum & 0xFF);
  return digits;
}

std::string frame(std::string_view payload) {
  return std::string("$").append(payload).append("#").append(checksumHex(payload));
}

std::string frameAll(const std::vector<std::string>& payloads) {
  std::string bytes;
  for (const std::string& p : payloads) bytes += frame(p);
  return bytes;
}

// The session's output split into acks ("+", "-") and reply payloads; every
// reply's checksum is checked on the way.
std::vector<std::string> tokens(const std::string& output) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < output.size()) {
    char c = output[at];
    if (c == '+' || c == '-') {
      result.emplace_back(1, c);
      ++at;
      continue;
    }
    EXPECT_EQ(c, '$') << "unexpected byte at " << at << " in " << output;
    std::size_t hash = output.find('#', at);
    if (c != '$' || hash == std::string::npos || hash + 3 > output.size()) {
      ADD_FAILURE() << "unframed output: " << output.substr(at);
      break;
    }
    std::string payload = output.substr(at + 1, hash - at - 1);
    EXPECT_EQ(output.substr(hash + 1, 2), checksumHex(payload)) << "checksum of " << payload;
    result.push_back(payload);
    at = hash + 3;
  }
  return result;
}

// The reply payloads alone.
std::vector<std::string> replies(const std::string& output) {
  std::vector<std::string> result;
  for (const std::string& t : tokens(output)) {
    if (t != "+" && t != "-") result.push_back(t);
  }
  return result;
}

struct Conversation {
  std::vector<std::string> replies;
  GdbSessionEnd end;
};

Conversation converse(FakeTarget& target, const std::vector<std::string>& packets,
                      int interruptAfterPolls = 0) {
  ScriptedTransport transport(frameAll(packets));
  transport.interruptAfterPolls = interruptAfterPolls;
  GdbSession session(target, transport);
  GdbSessionEnd end = session.run();
  return Conversation{replies(transport.output), end};
}

std::string hexWord(std::uint32_t word) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%02x%02x%02x%02x", word & 0xFF, (word >> 8) & 0xFF,
                (word >> 16) & 0xFF, word >> 24);
  return digits;
}

TEST(GdbFraming, AcksChecksumsAndResends) {
  const std::string stopped = "T05thread:1;";
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"good packet", frame("?"), {"+", stopped}},
      {"bad checksum", "$?#00", {"-"}},
      {"checksum not hex", "$?#zz", {"-"}},
      {"bad, then sent again", "$?#00" + frame("?"), {"-", "+", stopped}},
      {"reply lost: GDB asks again", frame("?") + "-", {"+", stopped, stopped}},
      {"packet cut short by a new one", "$g" + frame("?"), {"+", stopped}},
      {"noise and acks before a packet", "xy+\x03" + frame("?"), {"+", stopped}},
      {"empty packet", frame(""), {"+", ""}},
      {"unknown packet", frame("!"), {"+", ""}},
      {"cut off inside a packet", "$?#3", {}},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    ScriptedTransport transport(c.input);
    GdbSession session(target, transport);
    EXPECT_EQ(session.run(), GdbSessionEnd::Disconnected) << c.name;
    EXPECT_EQ(tokens(transport.output), c.expected) << c.name;
  }
}

TEST(GdbFraming, OverlongPacketIsDroppedWholeAndTheSessionGoesOn) {
  FakeTarget target;
  const std::string overlong = "M20000000,1:" + std::string(GdbSession::kMaxPacketSize, '0');
  ScriptedTransport transport(frame(overlong) + frame("m20000000,1"));
  GdbSession session(target, transport);
  session.run();
  EXPECT_EQ(tokens(transport.output), (std::vector<std::string>{"+", "E01", "+", "00"}));
  EXPECT_EQ(target.ram[0], 0);

  // An overlong packet with a wrong checksum is refused like any other.
  ScriptedTransport corrupt("$" + overlong + "#00");
  GdbSession again(target, corrupt);
  again.run();
  EXPECT_EQ(tokens(corrupt.output), (std::vector<std::string>{"-"}));
}

TEST(GdbFraming, EscapedBytesCountTowardsTheChecksumAsSent) {
  FakeTarget target;
  // X writes 0x7d 0x23 0x24 0x2a, each sent escaped as '}' and the byte XOR 0x20.
  const std::string payload = std::string("X20000010,4:") + "}\x5d" + "}\x03" + "}\x04" + "}\x0a";
  ScriptedTransport transport(frame(payload));
  GdbSession session(target, transport);
  session.run();
  EXPECT_EQ(tokens(transport.output), (std::vector<std::string>{"+", "OK"}));
  EXPECT_EQ(target.ram[0x10], 0x7d);
  EXPECT_EQ(target.ram[0x11], 0x23);
  EXPECT_EQ(target.ram[0x12], 0x24);
  EXPECT_EQ(target.ram[0x13], 0x2a);
}

TEST(GdbFraming, NoAckModeStopsAcksAfterItsReply) {
  FakeTarget target;
  ScriptedTransport transport(frame("QStartNoAckMode") + "+" + frame("?") + frame("g"));
  GdbSession session(target, transport);
  session.run();
  std::vector<std::string> got = tokens(transport.output);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "+");
  EXPECT_EQ(got[1], "OK");
  EXPECT_EQ(got[2], "T05thread:1;");
  EXPECT_EQ(got[3].size(), kCoreRegisterCount * 8);
}

TEST(GdbQueries, AnswersWhatGdbAsksOnConnecting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;xmlRegisters=arm",
       "PacketSize=1000;QStartNoAckMode+;qXfer:features:read+"},
      {"qAttached", "1"},
      {"qAttached:1", "1"},
      {"qfThreadInfo", "m1"},
      {"qsThreadInfo", "l"},
      {"qC", "QC1"},
      {"qSymbol::", "OK"},
      {"Hg0", "OK"},
      {"Hc-1", "OK"},
      {"Hg1", "OK"},
      {"Hg2", "E01"},
      {"Hx1", "E01"},
      {"T1", "OK"},
      {"T2", "E01"},
      {"?", "T05thread:1;"},
      {"vCont?", "vCont;c;C;s;S"},
      {"vMustReplyEmpty", ""},
      {"qTStatus", ""},
      {"Z2,20000000,4", ""},  // watchpoints: not supported
  };
  for (const auto& [packet, expected] : cases) {
    FakeTarget target;
    Conversation c = converse(target, {packet});
    EXPECT_EQ(c.replies, std::vector<std::string>{expected}) << packet;
  }
}

TEST(GdbQueries, TargetDescriptionReadsBackInChunks) {
  FakeTarget target;
  std::string document;
  for (std::size_t offset = 0;; offset += 0x40) {
    char packet[64];
    std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%zx,40", offset);
    Conversation c = converse(target, {packet});
    ASSERT_EQ(c.replies.size(), 1u);
    const std::string& reply = c.replies[0];
    ASSERT_FALSE(reply.empty());
    ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
    EXPECT_LE(reply.size(), 0x41u);
    document += reply.substr(1);
    if (reply[0] == 'l') break;
    ASSERT_LT(offset, 0x10000u) << "never ends";
  }
  EXPECT_EQ(document, GdbSession::targetDescription());
  EXPECT_NE(document.find("org.gnu.gdb.arm.m-profile"), std::string::npos);
  EXPECT_NE(document.find("name=\"xpsr\" bitsize=\"32\" regnum=\"16\""), std::string::npos);

  const std::string size = [&] {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%zx", document.size());
    return std::string(digits);
  }();
  const std::vector<std::pair<std::string, std::string>> edges = {
      {"qXfer:features:read:target.xml:" + size + ",40", "l"},
      {"qXfer:features:read:target.xml:ffff,40", "E01"},
      {"qXfer:features:read:other.xml:0,40", "E00"},
      {"qXfer:features:read:target.xml:0,0", "m"},
  };
  for (const auto& [packet, expected] : edges) {
    Conversation c = converse(target, {packet});
    EXPECT_EQ(c.replies, std::vector<std::string>{expected}) << packet;
  }
}

TEST(GdbRegisters, ReadAllAndOneInGdbNumbering) {
  FakeTarget target;
  target.registers[0] = 0x04030201;
  Conversation c = converse(target, {"g", "p0", "pf", "p10", "p11"});
  ASSERT_EQ(c.replies.size(), 5u);
  std::string all;
  for (std::uint32_t value : target.registers) all += hexWord(value);
  EXPECT_EQ(c.replies[0], all);
  EXPECT_EQ(c.replies[0].substr(0, 8), "01020304");
  EXPECT_EQ(c.replies[1], "01020304");
  EXPECT_EQ(c.replies[2], hexWord(0x10));
  EXPECT_EQ(c.replies[3], hexWord(0x01000000));
  EXPECT_EQ(c.replies[4], "E01");
}

TEST(GdbRegisters, WritesTakeEffectAndMalformedOnesChangeNothing) {
  std::string all;
  for (std::uint32_t i = 0; i < kCoreRegisterCount; ++i) all += hexWord(0xA0000000u + i);
  {
    FakeTarget target;
    Conversation c = converse(target, {"G" + all, "Pf=00010000", "Pd=78563412"});
    EXPECT_EQ(c.replies, (std::vector<std::string>{"OK", "OK", "OK"}));
    EXPECT_EQ(target.registers[0], 0xA0000000u);
    EXPECT_EQ(target.registers[16], 0xA0000010u);
    EXPECT_EQ(target.registers[15], 0x100u);
    EXPECT_EQ(target.registers[13], 0x12345678u);
  }
  const std::vector<std::string> malformed = {
      std::string("G").append(all, 8),  // one register short
      "G" + all + "00000000",           // one too many
      std::string("G").append(all, 0, 8 * 16).append("0000000g"),
      "P11=00000000",                // no such register
      "Pf=0000",                     // short value
      "Pf=000000000",                // long value
      "Pf",                          // no value
      "Pzz=00000000",
      "P100000000f=00000000",        // number past 32 bits
  };
  for (const std::string& packet : malformed) {
    FakeTarget target;
    const auto before = target.registers;
    Conversation c = converse(target, {packet});
    EXPECT_EQ(c.replies, std::vector<std::string>{"E01"}) << packet;
    EXPECT_EQ(target.registers, before) << packet;
  }
}

TEST(GdbMemory, ReadsAndWritesMappedMemory) {
  FakeTarget target;
  Conversation c = converse(target, {"m20000004,4", "M20000004,3:a1b2c3", "m20000003,5",
                                     "X20000000,0:", "X20000008,2:zy", "m20000008,2"});
  EXPECT_EQ(c.replies, (std::vector<std::string>{"04050607", "OK", "03a1b2c307", "OK", "OK",
                                                 "7a79"}));
}

TEST(GdbMemory, LongReadIsCutToWhatFitsAReply) {
  FakeTarget target;
  Conversation c = converse(target, {"m20000000,1000"});
  ASSERT_EQ(c.replies.size(), 1u);
  ASSERT_EQ(c.replies[0].size(), GdbSession::kMaxPacketSize);
  EXPECT_EQ(c.replies[0].substr(0, 8), "00010203");
  EXPECT_EQ(c.replies[0].substr(GdbSession::kMaxPacketSize - 2), "ff");  // byte 0x7ff
}

TEST(GdbMemory, RefusesUnmappedWrappingAndMalformedRanges) {
  const std::vector<std::string> refused = {
      "m0,4",                        // unmapped
      "m20000ffe,4",                 // runs off the end of RAM
      "mffffffff,2",                 // wraps past the top of the address space
      "m100000000,1",                // address past 32 bits
      "m20000000,100000000",         // length past 32 bits
      "m20000000",                   // no length
      "m,4",                         // no address
      "m2000000g,4",
      "M0,1:00",                     // unmapped write
      "M20000000,2:00",              // fewer bytes than said
      "M20000000,1:0000",            // more bytes than said
      "M20000000,1:zz",
      "M20000000,1",                 // no data
      "Mffffffff,2:0000",
      "X20000000,2:a",               // fewer bytes than said
      "X20000000,1",                 // no data
      "Xfffffff0,20:0123456789abcdef0123456789abcdef",
  };
  for (const std::string& packet : refused) {
    FakeTarget target;
    const auto before = target.ram;
    Conversation c = converse(target, {packet});
    EXPECT_EQ(c.replies, std::vector<std::string>{"E01"}) << packet;
    EXPECT_EQ(target.ram, before) << packet;
  }
}

TEST(GdbRun, ContinueStopsAtBreakpointsAndRunsOnPastThem) {
  FakeTarget target;
  Conversation c = converse(target, {"Z0,20,2", "Z1,30,2", "c", "p f", "pf", "c", "pf", "z0,20,2",
                                     "z1,30,2", "pf"});
  ASSERT_EQ(c.replies.size(), 10u);
  EXPECT_EQ(c.replies[0], "OK");
  EXPECT_EQ(c.replies[1], "OK");
  EXPECT_EQ(c.replies[2], "T05thread:1;");
  EXPECT_EQ(c.replies[3], "E01");  // "p f": not a number
  EXPECT_EQ(c.replies[4], hexWord(0x20));
  EXPECT_EQ(c.replies[5], "T05thread:1;");
  EXPECT_EQ(c.replies[6], hexWord(0x30));
  EXPECT_TRUE(target.software.empty());
  EXPECT_TRUE(target.hardware.empty());

  // With the breakpoints gone the run goes on to its end.
  FakeTarget other;
  Conversation done = converse(other, {"Z0,20,2", "z0,20,2", "c", "?", "c", "s"});
  EXPECT_EQ(done.replies, (std::vector<std::string>{"OK", "OK", "W03", "W03", "W03", "W03"}));
  EXPECT_EQ(done.end, GdbSessionEnd::TargetExited);
  EXPECT_EQ(other.executed, (0x100 - 0x10) / 2) << "nothing runs once the target has exited";
}

TEST(GdbRun, BreakpointErrors) {
  FakeTarget target;
  Conversation c = converse(target, {"Z1,20,2", "Z1,30,2", "Z1,40,2", "Z0", "Z0,", "Z0,zz,2",
                                     "Z0,20", "Z0x,20,2", "z1,40,2"});
  EXPECT_EQ(c.replies, (std::vector<std::string>{"OK", "OK", "E01", "E01", "E01", "E01", "E01",
                                                 "E01", "OK"}));
  EXPECT_EQ(target.inserted, (std::vector<std::uint32_t>{0x20, 0x30}));
}

TEST(GdbRun, StepsOneInstructionInEveryForm) {
  struct Case {
    std::vector<std::string> packets;
    std::uint32_t pc;
    int executed;
  };
  const std::vector<Case> cases = {
      {{"s"}, 0x12, 1},
      {{"s40"}, 0x42, 1},
      {{"S05"}, 0x12, 1},
      {{"S05;40"}, 0x42, 1},
      {{"vCont;s:1"}, 0x12, 1},
      {{"vCont;s:1;c"}, 0x12, 1},
      {{"vCont;s"}, 0x12, 1},
      {{"vCont;S0b:1"}, 0x12, 1},
      {{"vCont;s:-1"}, 0x12, 1},
      {{"s", "s", "s"}, 0x16, 3},
  };
  for (const Case& c : cases) {
    FakeTarget target;
    Conversation conversation = converse(target, c.packets);
    EXPECT_EQ(conversation.replies,
              std::vector<std::string>(c.packets.size(), "T05thread:1;"))
        << c.packets[0];
    EXPECT_EQ(target.pc(), c.pc) << c.packets[0];
    EXPECT_EQ(target.executed, c.executed) << c.packets[0];
  }
}

TEST(GdbRun, ResumeRequestsThatAreRefused) {
  const std::vector<std::string> refused = {"vCont", "vCont;", "vCont;x", "vCont;s:2",
                                            "vCont;Czz", "C", "Szz", "cgg", "s1;2"};
  for (const std::string& packet : refused) {
    FakeTarget target;
    Conversation c = converse(target, {packet});
    EXPECT_EQ(c.replies, std::vector<std::string>{"E01"}) << packet;
    EXPECT_EQ(target.executed, 0) << packet;
  }
}

TEST(GdbRun, InterruptStopsTheRunningTarget) {
  FakeTarget target;
  Conversation c = converse(target, {"c", "?", "pf"}, 5);
  EXPECT_EQ(c.replies,
            (std::vector<std::string>{"T02thread:1;", "T02thread:1;", hexWord(0x10 + 2 * 5)}));
  EXPECT_EQ(target.executed, 5);
}

TEST(GdbRun, DebuggerGoneWhileRunningStopsTheTargetAndEndsTheSession) {
  FakeTarget target;
  ScriptedTransport transport(frame("c"));
  transport.closeAfterPolls = 7;
  GdbSession session(target, transport);
  EXPECT_EQ(session.run(), GdbSessionEnd::Disconnected);
  EXPECT_EQ(target.executed, 7);
}

TEST(GdbRun, VContContinueAndFaults) {
  FakeTarget target;
  Conversation c = converse(target, {"Z0,40,2", "vCont;c", "pf", "Pf=f0010000", "vCont;C0b:1"});
  EXPECT_EQ(c.replies,
            (std::vector<std::string>{"OK", "T05thread:1;", hexWord(0x40), "OK", "T0bthread:1;"}));
  EXPECT_EQ(target.pc(), FakeTarget::kFaultAddress);
}

// A program that ends its run from inside resume() reports the exit from
// there: GDB gets one 'W' for its continue, and the target does not run again.
TEST(GdbRun, ExitReportedWhileRunningIsTheStopReply) {
  FakeTarget target;
  ScriptedTransport transport(frameAll({"c", "?", "s", "c"}));
  GdbSession session(target, transport);
  target.onStep = [&session](std::uint32_t pc) {
    if (pc == 0x30) session.reportExit(9);
  };
  EXPECT_EQ(session.run(), GdbSessionEnd::TargetExited);
  EXPECT_EQ(replies(transport.output), (std::vector<std::string>{"W09", "W09", "W09", "W09"}));
  // The fake runs on to its own end after the report (where a program would
  // have exited); the later "s" and "c" run nothing.
  EXPECT_EQ(target.executed, (FakeTarget::kExitAddress - 0x10) / 2);

  // Reported while stopped: nothing is sent until GDB asks.
  FakeTarget stopped;
  ScriptedTransport quiet(frameAll({"?"}));
  GdbSession idle(stopped, quiet);
  idle.reportExit(4);
  idle.run();
  EXPECT_EQ(replies(quiet.output), std::vector<std::string>{"W04"});
}

// However the session ends, the target is left without the debugger's
// breakpoints.
TEST(GdbSessionEnds, BreakpointsLeftSetAreRemoved) {
  for (const std::string last : {"D", "k", "?"}) {
    FakeTarget target;
    Conversation c = converse(target, {"Z0,20,2", "Z1,30,2", "Z0,40,2", "z0,40,2", last});
    EXPECT_EQ(c.replies[0], "OK");
    EXPECT_TRUE(target.software.empty()) << last;
    EXPECT_TRUE(target.hardware.empty()) << last;
  }
}

TEST(GdbSessionEnds, DetachKillAndDisconnect) {
  {
    FakeTarget target;
    Conversation c = converse(target, {"D", "?"});
    EXPECT_EQ(c.replies, std::vector<std::string>{"OK"});
    EXPECT_EQ(c.end, GdbSessionEnd::Detached);
  }
  {
    FakeTarget target;
    Conversation c = converse(target, {"k", "?"});
    EXPECT_TRUE(c.replies.empty());
    EXPECT_EQ(c.end, GdbSessionEnd::Killed);
  }
  {
    FakeTarget target;
    Conversation c = converse(target, {"?"});
    EXPECT_EQ(c.end, GdbSessionEnd::Disconnected);
  }
}

// A target with what a core may add: system registers, watchpoints, monitor
// commands and running backwards, each call recorded.
class FullTarget final : public DebugTarget {
 public:
  std::uint32_t readRegister(CoreRegister reg) const override {
    return static_cast<std::uint32_t>(reg) == 15 ? 0x100u : 0u;
  }
  void writeRegister(CoreRegister, std::uint32_t) override {}
  bool readMemory(std::uint32_t, std::uint8_t*, std::size_t) override { return false; }
  bool writeMemory(std::uint32_t, const std::uint8_t*, std::size_t) override { return false; }
  bool insertBreakpoint(BreakpointKind, std::uint32_t) override { return true; }
  bool removeBreakpoint(BreakpointKind, std::uint32_t) override { return true; }
  StopReason step() override { return next; }
  StopReason resume(StopRequest&) override { return next; }

  bool hasSystemRegisters() const override { return true; }
  bool readSystemRegister(velkor::chip::SystemRegister reg, std::uint32_t& value) const override {
    value = 0xC0DE0000u + static_cast<std::uint32_t>(reg);
    return true;
  }
  bool writeSystemRegister(velkor::chip::SystemRegister reg, std::uint32_t value) override {
    written.emplace_back(static_cast<int>(reg), value);
    return true;
  }
  bool canWatch() const override { return true; }
  bool insertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override {
    if (address == 0x30000000) return false;  // nothing to watch there
    watches.insert({kind, address, length});
    return true;
  }
  bool removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override {
    watches.erase({kind, address, length});
    return true;
  }
  bool monitor(std::string_view command, std::string& output) override {
    commands.emplace_back(command);
    output = command == "time" ? std::string(1500, 't') + "\n" : "what?\n";
    return command == "time";
  }
  bool canReverse() const override { return true; }
  StopReason reverseStep() override {
    ++reverseSteps;
    return back;
  }
  StopReason reverseContinue(StopRequest&) override {
    ++reverseContinues;
    return back;
  }

  StopReason next{StopKind::StepDone, 0, 0};
  StopReason back{StopKind::HistoryStart, 0, 0};
  std::vector<std::pair<int, std::uint32_t>> written;
  std::set<std::tuple<WatchKind, std::uint32_t, std::uint32_t>> watches;
  std::vector<std::string> commands;
  int reverseSteps = 0;
  int reverseContinues = 0;
};

Conversation converseFull(FullTarget& target, const std::vector<std::string>& packets) {
  ScriptedTransport transport(frameAll(packets));
  GdbSession session(target, transport);
  GdbSessionEnd end = session.run();
  return Conversation{replies(transport.output), end};
}

std::string hexText(std::string_view text) {
  std::string hex;
  char digits[3];
  for (char c : text) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  return hex;
}

TEST(GdbSystemRegisters, DescribedNumberedFrom17AndReadOneByOne) {
  FullTarget target;
  Conversation c = converseFull(target, {"qXfer:features:read:target.xml:0,fff", "p11", "p16",
                                         "p17", "P13=01000000", "P17=01000000", "p10"});
  ASSERT_EQ(c.replies.size(), 7u);
  EXPECT_NE(c.replies[0].find("<feature name=\"org.gnu.gdb.arm.m-system\">"), std::string::npos);
  EXPECT_NE(c.replies[0].find("<reg name=\"msp\" bitsize=\"32\" regnum=\"17\""),
            std::string::npos);
  for (const char* name : {"psp", "primask", "basepri", "faultmask", "control"}) {
    EXPECT_NE(c.replies[0].find(std::string("<reg name=\"") + name + "\""), std::string::npos)
        << name;
  }
  EXPECT_EQ(c.replies[1], hexWord(0xC0DE0011u));  // msp, 17
  EXPECT_EQ(c.replies[2], hexWord(0xC0DE0016u));  // control, 22
  EXPECT_EQ(c.replies[3], "E01");                 // 23: none
  EXPECT_EQ(c.replies[4], "OK");                  // primask, 19
  EXPECT_EQ(c.replies[5], "E01");
  EXPECT_EQ(c.replies[6], hexWord(0u));           // xpsr, 16: still a core register
  EXPECT_EQ(target.written, (std::vector<std::pair<int, std::uint32_t>>{{19, 1u}}));
  // A target without them: the description has only the core's.
  FakeTarget plain;
  Conversation d = converse(plain, {"qXfer:features:read:target.xml:0,fff", "p11"});
  EXPECT_EQ(d.replies[0].find("m-system"), std::string::npos);
  EXPECT_EQ(d.replies[1], "E01");
}

TEST(GdbWatchpoints, KindsLengthsStopRepliesAndRemovalAtTheEnd) {
  FullTarget target;
  target.next = StopReason{StopKind::Watchpoint, 0, 0};
  target.next.watch = WatchKind::Read;
  target.next.watchAddress = 0x20000004;
  Conversation c = converseFull(target, {"Z2,20000001,1", "Z3,20000004,4", "Z4,4000a01c,4",
                                         "z3,20000004,4", "Z2,20000000,0", "Z2,ffffffff,2",
                                         "Z2,30000000,4", "c", "D"});
  EXPECT_EQ(c.replies, (std::vector<std::string>{"OK", "OK", "OK", "OK", "E01", "E01", "E01",
                                                 "T05thread:1;rwatch:20000004;", "OK"}));
  // Detached: the debugger's watchpoints are gone from the target.
  EXPECT_TRUE(target.watches.empty());
  for (auto [kind, reply] :
       {std::pair{WatchKind::Write, "watch"}, std::pair{WatchKind::Access, "awatch"}}) {
    FullTarget t;
    t.next = StopReason{StopKind::Watchpoint, 0, 0};
    t.next.watch = kind;
    t.next.watchAddress = 0x4000a01c;
    Conversation r = converseFull(t, {"c"});
    EXPECT_EQ(r.replies,
              std::vector<std::string>{std::string("T05thread:1;") + reply + ":4000a01c;"});
  }
}

TEST(GdbMonitor, OutputInConsolePacketsThenTheVerdict) {
  FullTarget target;
  Conversation c = converseFull(target, {"qRcmd," + hexText("time"), "qRcmd," + hexText("nope"),
                                         "qRcmd,7", "qRcmd,zz"});
  // 1501 bytes of output: two console packets (1024 bytes at most each).
  ASSERT_EQ(c.replies.size(), 7u);
  EXPECT_EQ(c.replies[0], "O" + hexText(std::string(1024, 't')));
  EXPECT_EQ(c.replies[1], "O" + hexText(std::string(476, 't') + "\n"));
  EXPECT_EQ(c.replies[2], "OK");
  EXPECT_EQ(c.replies[3], "O" + hexText("what?\n"));
  EXPECT_EQ(c.replies[4], "E01");
  EXPECT_EQ(c.replies[5], "E01");  // odd hex
  EXPECT_EQ(c.replies[6], "E01");  // not hex
  EXPECT_EQ(target.commands, (std::vector<std::string>{"time", "nope"}));
}

TEST(GdbReverse, StepAndContinueBackwardsWhereTheTargetCan) {
  FullTarget target;
  Conversation c = converseFull(target, {"qSupported:xmlRegisters=arm", "bs", "bc"});
  ASSERT_EQ(c.replies.size(), 3u);
  EXPECT_NE(c.replies[0].find(";ReverseStep+;ReverseContinue+"), std::string::npos);
  EXPECT_EQ(c.replies[1], "T05thread:1;replaylog:begin;");
  EXPECT_EQ(c.replies[2], "T05thread:1;replaylog:begin;");
  EXPECT_EQ(target.reverseSteps, 1);
  EXPECT_EQ(target.reverseContinues, 1);
  target.back = StopReason{StopKind::Breakpoint, 0, 0};
  EXPECT_EQ(converseFull(target, {"bc"}).replies, std::vector<std::string>{"T05thread:1;"});
  // A target that cannot: not offered, and the packets are unsupported.
  FakeTarget plain;
  Conversation d = converse(plain, {"qSupported:xmlRegisters=arm", "bs", "bc"});
  EXPECT_EQ(d.replies[0].find("Reverse"), std::string::npos);
  EXPECT_EQ(d.replies[1], "");
  EXPECT_EQ(d.replies[2], "");
}

// Random packets from the pieces of real ones: each is answered exactly once
// and none reaches past a buffer (the sanitizer build runs this too).
TEST(GdbRobustness, EveryMalformedPacketGetsOneReply) {
  const std::vector<std::string> heads = {"m", "M", "X", "g", "G", "p", "P", "Z0,", "z1,", "Z",
                                          "qXfer:features:read:target.xml:", "qSupported", "Q",
                                          "vCont", "vCont;", "H", "T", "c", "s", "C", "S", "?"};
  const std::string alphabet = "0123456789abcdefABCDEF,:;=-+xyz}*#$ \x7f";
  std::uint64_t state = 0x9E3779B97F4A7C15ull;  // fixed seed: the same packets every run
  auto next = [&state](std::size_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % bound);
  };
  std::vector<std::string> packets;
  for (int i = 0; i < 3000; ++i) {
    std::string packet = heads[next(heads.size())];
    const std::size_t length = next(48);
    for (std::size_t j = 0; j < length; ++j) {
      char c = alphabet[next(alphabet.size())];
      if (c == '#' || c == '$') c = ',';  // framing bytes are tested on their own
      packet.push_back(c);
    }
    packets.push_back(packet);
  }
  FakeTarget target;
  target.runawayFails = false;  // a random pc may never meet the exit
  ScriptedTransport transport(frameAll(packets));
  GdbSession session(target, transport);
  GdbSessionEnd end = session.run();
  EXPECT_TRUE(end == GdbSessionEnd::Disconnected || end == GdbSessionEnd::TargetExited);
  std::size_t acks = 0;
  std::size_t answers = 0;
  for (const std::string& t : tokens(transport.output)) {
    if (t == "+") {
      ++acks;
    } else if (t != "-") {
      ++answers;
    }
  }
  EXPECT_EQ(acks, packets.size());
  EXPECT_EQ(answers, packets.size());
}

// ---------------------------------------------------------------------------
// Over TCP.

int connectTo(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until `count` replies (and their acks) are in.
std::string readReplies(int fd, std::size_t count) {
  std::string got;
  char buffer[512];
  while (replies(got).size() < count) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(GdbServerSocket, ServesOneDebuggerOnTheLoopback) {
  GdbServer server;
  std::string error;
  ASSERT_TRUE(server.listen(0, error)) << error;
  ASSERT_NE(server.port(), 0);

  FakeTarget target;
  GdbSessionEnd end = GdbSessionEnd::Killed;
  std::thread serving([&] { end = server.serve(target); });

  int fd = connectTo(server.port());
  ASSERT_GE(fd, 0);
  std::string request = frame("qSupported") + frame("m20000001,2");
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string got = readReplies(fd, 2);
  EXPECT_EQ(tokens(got), (std::vector<std::string>{
                             "+", "PacketSize=1000;QStartNoAckMode+;qXfer:features:read+", "+",
                             "0102"}));

  // A second debugger is not let in while the first is served.
  EXPECT_LT(connectTo(server.port()), 0);

  std::string detach = frame("D");
  ASSERT_EQ(::send(fd, detach.data(), detach.size(), 0), static_cast<ssize_t>(detach.size()));
  EXPECT_EQ(replies(readReplies(fd, 1)), std::vector<std::string>{"OK"});
  serving.join();
  ::close(fd);
  EXPECT_EQ(end, GdbSessionEnd::Detached);
}

TEST(GdbServerSocket, RefusesAPortInUse) {
  GdbServer first;
  std::string error;
  ASSERT_TRUE(first.listen(0, error)) << error;
  GdbServer second;
  EXPECT_FALSE(second.listen(first.port(), error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << error;
}

}  // namespace
