// GDB remote serial protocol, the part that gdb-multiarch needs to debug a
// single-core Cortex-M3 target: load an image, read and write registers and
// memory, set breakpoints, step, continue, interrupt, detach and kill.
//
// GdbSession speaks the protocol over any byte stream (GdbTransport) to a
// DebugTarget; GdbServer listens on the loopback interface, takes one
// debugger and runs a session over its TCP connection.
//
// Everything the debugger sends is untrusted: packets longer than the buffer
// are dropped whole and answered with an error, every number is parsed with
// its range checked, and every memory range is checked for wrap-around before
// the target sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "debug_target.h"

namespace velkor::chip {

// The byte stream to the debugger.
class GdbTransport {
 public:
  // Blocks until a byte arrives; false when the debugger has gone.
  virtual bool readByte(std::uint8_t& byte) = 0;
  enum class Poll : std::uint8_t { Nothing, Byte, Closed };
  // Does not block: Byte and the byte when one is waiting, Closed when the
  // debugger has gone.
  virtual Poll pollByte(std::uint8_t& byte) = 0;
  // Sends all of `bytes`; false when the debugger has gone.
  virtual bool write(std::string_view bytes) = 0;

 protected:
  ~GdbTransport() = default;
};

enum class GdbSessionEnd : std::uint8_t {
  Detached,      // the debugger detached ('D'); the target is left to run on
  Killed,        // the debugger killed the target ('k')
  TargetExited,  // the run ended while the debugger was attached
  Disconnected,  // the connection closed without a detach or kill
};

class GdbSession final : private StopRequest {
 public:
  // Largest packet payload (between '$' and '#') the session accepts, and
  // the PacketSize it announces to GDB.
  static constexpr std::size_t kMaxPacketSize = 4096;

  GdbSession(DebugTarget& target, GdbTransport& transport);

  // Serves the debugger until it detaches or kills the target, or the
  // connection closes. The target starts out stopped. Breakpoints the
  // debugger left set are removed before this returns: a target left to run
  // on after a detach or a lost connection runs free.
  GdbSessionEnd run();

  // Why the target last stopped (StepDone before it first ran).
  [[nodiscard]] StopReason lastStop() const { return lastStop_; }

  // The run ended with `status` while the target ran: tells the debugger at
  // once ('W'). For a program that ends its run from deep inside resume() or
  // step() and exits the process without returning (its exit hooks call
  // this); the stop reply of that resume is then this one, and the target is
  // not run again.
  void reportExit(int status);

  // The target description sent for qXfer:features:read:target.xml: the
  // core registers, and the system registers for a target that has them.
  static std::string_view targetDescription();
  static std::string_view targetDescription(bool withSystemRegisters);

 private:
  enum class PacketRead : std::uint8_t { Packet, Dropped, Closed };

  bool stopRequested() override;

  PacketRead readPacket(std::string& payload);
  bool sendPacket(std::string_view payload);
  // Handles one packet; false when the session is over (end_ is then set).
  bool handle(std::string_view packet);

  std::string handleQuery(std::string_view packet);
  std::string readRegisters() const;
  std::string writeRegisters(std::string_view hex);
  std::string readRegister(std::string_view args) const;
  std::string writeRegister(std::string_view args);
  std::string readMemory(std::string_view args);
  std::string writeMemoryHex(std::string_view args);
  std::string writeMemoryBinary(std::string_view args);
  std::string breakpoint(std::string_view packet);
  std::string vCont(std::string_view args);
  std::string resumeTarget(bool singleStep, std::string_view addressArg);
  std::string reverseTarget(bool singleStep);
  std::string monitor(std::string_view hex);
  std::string monitorAnswer();
  void sendConsole(std::string_view output);
  std::string stopReply() const;
  std::string readTargetDescription(std::string_view args) const;

  DebugTarget& target_;
  GdbTransport& transport_;
  bool ackMode_ = true;
  std::string lastReply_;  // framed, for a resend on '-'
  StopReason lastStop_{StopKind::StepDone, 0, 0};
  std::set<std::pair<BreakpointKind, std::uint32_t>> breakpoints_;  // set by the debugger
  std::set<std::tuple<WatchKind, std::uint32_t, std::uint32_t>> watchpoints_;
  bool running_ = false;           // inside the target's resume() or step()
  bool exitReportedRunning_ = false;  // reportExit() answered the running resume
  GdbSessionEnd end_ = GdbSessionEnd::Disconnected;
};

// One debugger over TCP on 127.0.0.1. Never binds another interface: the
// protocol has no authentication and can write any memory of the target.
class GdbServer {
 public:
  GdbServer() = default;
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // Starts listening on 127.0.0.1:port (0: a free port the system picks).
  // On failure returns false and says why in `error`.
  bool listen(std::uint16_t port, std::string& error);
  // The port listened on (the one picked, for port 0).
  std::uint16_t port() const { return port_; }

  // Waits for one debugger, stops listening, and serves it until the session
  // ends. Returns Disconnected when no connection could be accepted.
  GdbSessionEnd serve(DebugTarget& target);

  // Why the target last stopped in the session that serve() ran.
  [[nodiscard]] StopReason lastStop() const { return lastStop_; }

  // While serve() runs: the run ended with `status` (GdbSession::reportExit).
  // Does nothing when no debugger is attached.
  void reportExit(int status);

 private:
  GdbSession* session_ = nullptr;
  StopReason lastStop_{StopKind::StepDone, 0, 0};
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace velkor::chip
