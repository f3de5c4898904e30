// What a debugger needs from a Cortex-M3 under its control.
//
// The virtual chip implements this interface; the GDB remote-protocol server
// (chip/gdb_server.h) drives it. The server is single-threaded: it calls the
// target from one thread only, and the target runs only inside step() and
// resume(). Between those calls the target is stopped and its virtual time
// does not move: no instruction executes, no peripheral event fires, no
// recorder advances.
//
// Register numbering is GDB's for an ARM M-profile core, as the server
// announces it to GDB in its target description (feature
// "org.gnu.gdb.arm.m-profile", registers numbered in this order): r0-r12 are
// 0-12, sp 13, lr 14, pc 15, xpsr 16. The 'g' packet carries the seventeen
// registers in that order, 32 bits each. A target that has them adds the
// M-profile system registers (feature "org.gnu.gdb.arm.m-system"): msp 17,
// psp 18, primask 19, basepri 20, faultmask 21, control 22, read and written
// one at a time ('p' / 'P').
//
// Nothing here throws; failures are return values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velkor::chip {

// GDB's numbers of the M-profile core registers (see above).
enum class CoreRegister : std::uint8_t {
  R0 = 0,
  R1,
  R2,
  R3,
  R4,
  R5,
  R6,
  R7,
  R8,
  R9,
  R10,
  R11,
  R12,
  SP = 13,  // the stack pointer in use (MSP or PSP, by CONTROL.SPSEL and the mode)
  LR = 14,
  PC = 15,
  XPSR = 16,  // APSR, IPSR and EPSR in one word, as the core's xPSR
};
inline constexpr std::size_t kCoreRegisterCount = 17;

// GDB's numbers of the M-profile system registers (after the core's).
enum class SystemRegister : std::uint8_t {
  MSP = 17,
  PSP,
  PRIMASK,
  BASEPRI,
  FAULTMASK,
  CONTROL = 22,
};
inline constexpr std::size_t kFirstSystemRegister = 17;
inline constexpr std::size_t kSystemRegisterCount = 6;

// Watchpoints by the remote protocol's types: Z2 write, Z3 read, Z4 access.
enum class WatchKind : std::uint8_t { Write = 2, Read = 3, Access = 4 };

// Breakpoints by address. The chip may implement both kinds the same way (a
// check of the address before each instruction executes); a software
// breakpoint never patches the image in memory, so reads of the code show the
// firmware's own instructions.
enum class BreakpointKind : std::uint8_t { Software, Hardware };

// Why the target stopped.
enum class StopKind : std::uint8_t {
  Breakpoint,   // pc reached an address with a breakpoint; that instruction has not run
  StepDone,     // step() executed one instruction
  Interrupted,  // the debugger asked for a stop (StopRequest) while it ran
  Fault,        // the core faulted or the run stopped on a misuse report; see signal
  Exited,       // the run ended (end of the scenario, or a halt that ends it); see exitStatus
  Watchpoint,   // a watched access happened; see watch and watchAddress
  HistoryStart, // running backwards reached the start of the run (power-on)
};

struct StopReason {
  StopKind kind = StopKind::StepDone;
  // For Fault: the POSIX-style signal number GDB shows (4 SIGILL for an
  // undefined instruction or a usage fault, 11 SIGSEGV for a bus or memory
  // fault, 5 SIGTRAP when the target has nothing better). Ignored otherwise.
  std::uint8_t signal = 0;
  // For Exited: the program's exit status (the same value the process exits with).
  int exitStatus = 0;
  // For Watchpoint: the kind of the watchpoint hit and the address accessed.
  // The instruction that made the access has completed.
  WatchKind watch = WatchKind::Write;
  std::uint32_t watchAddress = 0;
  // The stop ends a monitor command (a reset of the run) rather than a
  // resume: the debugger is answered with monitorReplyText() and "OK".
  bool monitorReply = false;
};

// Polled by the target while it runs, so that the debugger can stop it (GDB's
// interrupt, Ctrl-C). The target calls stopRequested() between instructions,
// often enough that a stop takes effect within a few milliseconds of host
// time (for example once per block of executed instructions), and stops with
// StopKind::Interrupted when it returns true. The call is cheap.
class StopRequest {
 public:
  virtual bool stopRequested() = 0;

 protected:
  ~StopRequest() = default;
};

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;

  virtual std::uint32_t readRegister(CoreRegister reg) const = 0;
  // Writing pc moves execution there; writing xpsr sets the flags (the core
  // keeps the Thumb bit set whatever is written).
  virtual void writeRegister(CoreRegister reg, std::uint32_t value) = 0;

  // Memory as the debugger sees it: flash, RAM and the device-information
  // page. Returns false (the contents of `out` are then unspecified) when
  // any byte of [address, address+length) is unmapped or the range wraps past
  // 0xFFFFFFFF. A length of 0 succeeds at any address. A debugger access is not
  // the firmware's: it raises no misuse report and no fault. Peripheral
  // registers may be refused (false) where reading them would change them.
  virtual bool readMemory(std::uint32_t address, std::uint8_t* out, std::size_t length) = 0;
  // Writes to flash are allowed (GDB's `load`, or patching code by hand).
  // Returns false without writing anything when any byte is unmapped.
  virtual bool writeMemory(std::uint32_t address, const std::uint8_t* data,
                           std::size_t length) = 0;

  // Returns false when the breakpoint cannot be set (no such kind, or out of
  // breakpoint slots). Setting one twice at the same address is allowed and
  // one removal removes it; removing one that is not set returns true.
  virtual bool insertBreakpoint(BreakpointKind kind, std::uint32_t address) = 0;
  virtual bool removeBreakpoint(BreakpointKind kind, std::uint32_t address) = 0;

  // Executes one instruction (an exception entry taken before it counts as
  // part of the step, as on the core) and returns StepDone, or Fault/Exited
  // when that ended the run. The instruction at pc runs even when a
  // breakpoint is set there.
  virtual StopReason step() = 0;

  // Runs until a breakpoint, a fault, the end of the run, or until
  // stop.stopRequested() returns true. Like step(), it first executes the
  // instruction at pc even when a breakpoint is set there. Once the target
  // has returned Exited, every later step() or resume() returns Exited again.
  virtual StopReason resume(StopRequest& stop) = 0;

  // ----------------------------------------- what a target may add
  // The system registers above; false where the target has none.
  virtual bool hasSystemRegisters() const { return false; }
  virtual bool readSystemRegister(SystemRegister, std::uint32_t&) const { return false; }
  virtual bool writeSystemRegister(SystemRegister, std::uint32_t) { return false; }

  // Watchpoints on [address, address+length) where canWatch(): false when
  // the target cannot watch there. Like breakpoints, one removal removes what
  // one or more insertions of the same watchpoint set.
  virtual bool canWatch() const { return false; }
  virtual bool insertWatchpoint(WatchKind, std::uint32_t, std::uint32_t) { return false; }
  virtual bool removeWatchpoint(WatchKind, std::uint32_t, std::uint32_t) { return true; }

  // A "monitor" command (GDB's qRcmd): false when the target has none by
  // that name; `output` is what the debugger shows either way.
  virtual bool monitor(std::string_view, std::string& output) {
    output = "no monitor commands\n";
    return false;
  }
  virtual std::string monitorReplyText() { return {}; }

  // Running backwards: false where the target cannot. reverseStep() undoes
  // the last instruction; reverseContinue() runs back to the latest earlier
  // breakpoint or watchpoint hit (or the start of the run, HistoryStart).
  virtual bool canReverse() const { return false; }
  virtual StopReason reverseStep() { return StopReason{StopKind::Fault, 5, 0}; }
  virtual StopReason reverseContinue(StopRequest&) { return StopReason{StopKind::Fault, 5, 0}; }
};

}  // namespace velkor::chip
