// A bare Cortex-M3 in Unicorn behind the GDB server, for the end-to-end test
// with gdb-multiarch: 64 KiB of flash at 0 and 32 KiB of RAM at 0x20000000,
// both blank until GDB loads a program. A BKPT instruction ends the run with
// r0 as the exit status.
//
//   unicorn_test_target PORT    (0: any free port)
//
// Says "listening on 127.0.0.1:PORT" on its standard error once the server
// listens and "running" whenever the target resumes, serves one debugger,
// and exits with the program's exit status once
// the program ended (10 when the debugger went away before that).
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "gdb_server.h"
#include "../support/help_request.h"

namespace {

using velkor::chip::BreakpointKind;
using velkor::chip::CoreRegister;
using velkor::chip::DebugTarget;
using velkor::chip::GdbServer;
using velkor::chip::GdbSessionEnd;
using velkor::chip::StopKind;
using velkor::chip::StopReason;
using velkor::chip::StopRequest;

constexpr std::uint32_t kFlashBase = 0x00000000;
constexpr std::uint32_t kFlashSize = 64 * 1024;
constexpr std::uint32_t kRamBase = 0x20000000;
constexpr std::uint32_t kRamSize = 32 * 1024;
constexpr int kExitNoProgramEnd = 10;
// QEMU's exception number for a BKPT instruction.
constexpr std::uint32_t kExceptionBreakpoint = 7;
// Instructions run between looks for a stop request.
constexpr std::size_t kInstructionsPerSlice = 10000;

int unicornRegister(CoreRegister reg) {
  switch (reg) {
    case CoreRegister::SP:
      return UC_ARM_REG_SP;
    case CoreRegister::LR:
      return UC_ARM_REG_LR;
    case CoreRegister::PC:
      return UC_ARM_REG_PC;
    case CoreRegister::XPSR:
      return UC_ARM_REG_XPSR;
    default:
      return UC_ARM_REG_R0 + static_cast<int>(reg);
  }
}

class UnicornTarget final : public DebugTarget {
 public:
  UnicornTarget() {
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK ||
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3) != UC_ERR_OK ||
        uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_ALL) != UC_ERR_OK ||
        uc_mem_map(uc_, kRamBase, kRamSize, UC_PROT_ALL) != UC_ERR_OK ||
        uc_hook_add(uc_, &codeHook_, UC_HOOK_CODE, reinterpret_cast<void*>(&onCode), this, 1, 0) !=
            UC_ERR_OK ||
        uc_hook_add(uc_, &interruptHook_, UC_HOOK_INTR, reinterpret_cast<void*>(&onInterrupt), this,
                    1, 0) != UC_ERR_OK) {
      std::fprintf(stderr, "unicorn_test_target: cannot set up the engine\n");
      std::exit(2);
    }
  }
  ~UnicornTarget() override { uc_close(uc_); }
  UnicornTarget(const UnicornTarget&) = delete;
  UnicornTarget& operator=(const UnicornTarget&) = delete;

  std::uint32_t readRegister(CoreRegister reg) const override {
    std::uint32_t value = 0;
    uc_reg_read(uc_, unicornRegister(reg), &value);
    if (reg == CoreRegister::PC) value &= ~1u;
    return value;
  }

  void writeRegister(CoreRegister reg, std::uint32_t value) override {
    // The core runs Thumb code only: pc keeps its Thumb bit.
    if (reg == CoreRegister::PC) value |= 1u;
    uc_reg_write(uc_, unicornRegister(reg), &value);
  }

  bool readMemory(std::uint32_t address, std::uint8_t* out, std::size_t length) override {
    if (length == 0) return true;
    if (static_cast<std::uint64_t>(address) + length > 0x100000000ull) return false;
    return uc_mem_read(uc_, address, out, length) == UC_ERR_OK;
  }

  bool writeMemory(std::uint32_t address, const std::uint8_t* data, std::size_t length) override {
    if (length == 0) return true;
    if (static_cast<std::uint64_t>(address) + length > 0x100000000ull) return false;
    // Unicorn writes nothing when any of the range is unmapped.
    return uc_mem_write(uc_, address, data, length) == UC_ERR_OK;
  }

  bool insertBreakpoint(BreakpointKind, std::uint32_t address) override {
    breakpoints_.insert(address & ~1u);
    return true;
  }
  bool removeBreakpoint(BreakpointKind, std::uint32_t address) override {
    breakpoints_.erase(address & ~1u);
    return true;
  }

  StopReason step() override { return execute(1, false); }

  StopReason resume(StopRequest& stop) override {
    // For the test that interrupts the run: it sends GDB its Ctrl-C on this.
    std::fprintf(stderr, "unicorn_test_target: running\n");
    StopReason reason = execute(1, false);
    while (reason.kind == StopKind::StepDone) {
      if (stop.stopRequested()) {
        // The test stops resending Ctrl-C once it reads this.
        std::fprintf(stderr, "unicorn_test_target: interrupted\n");
        return StopReason{StopKind::Interrupted, 0, 0};
      }
      reason = execute(kInstructionsPerSlice, true);
    }
    return reason;
  }

  bool exited() const { return exited_; }
  int exitStatus() const { return exitStatus_; }

 private:
  // Runs up to `count` instructions; with `checkBreakpoints`, stops before
  // one whose address has a breakpoint.
  StopReason execute(std::size_t count, bool checkBreakpoints) {
    if (exited_) return StopReason{StopKind::Exited, 0, exitStatus_};
    checkBreakpoints_ = checkBreakpoints;
    hitBreakpoint_ = false;
    breakpointInstruction_ = false;
    std::uint32_t pc = readRegister(CoreRegister::PC);
    uc_err err = uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFu, 0, count);
    if (breakpointInstruction_) {
      exited_ = true;
      exitStatus_ = static_cast<int>(readRegister(CoreRegister::R0));
      return StopReason{StopKind::Exited, 0, exitStatus_};
    }
    if (err != UC_ERR_OK) {
      std::fprintf(stderr, "unicorn_test_target: %s at 0x%08x\n", uc_strerror(err),
                   static_cast<unsigned>(readRegister(CoreRegister::PC)));
      return StopReason{StopKind::Fault, 11, 0};
    }
    return StopReason{hitBreakpoint_ ? StopKind::Breakpoint : StopKind::StepDone, 0, 0};
  }

  static void onCode(uc_engine* uc, std::uint64_t address, std::uint32_t, void* self) {
    auto* target = static_cast<UnicornTarget*>(self);
    if (target->checkBreakpoints_ && target->breakpoints_.count(static_cast<std::uint32_t>(address))) {
      target->hitBreakpoint_ = true;
      uc_emu_stop(uc);
    }
  }

  static void onInterrupt(uc_engine* uc, std::uint32_t number, void* self) {
    auto* target = static_cast<UnicornTarget*>(self);
    if (number == kExceptionBreakpoint) target->breakpointInstruction_ = true;
    uc_emu_stop(uc);
  }

  uc_engine* uc_ = nullptr;
  uc_hook codeHook_{};
  uc_hook interruptHook_{};
  std::set<std::uint32_t> breakpoints_;
  bool checkBreakpoints_ = false;
  bool hitBreakpoint_ = false;
  bool breakpointInstruction_ = false;
  bool exited_ = false;
  int exitStatus_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        "usage: unicorn_test_target PORT\n"
        "  serves the GDB remote protocol on PORT (0: any free port) for a test program\n");
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: unicorn_test_target PORT\n");
    return 2;
  }
  char* end = nullptr;
  long port = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || port < 0 || port > 65535) {
    std::fprintf(stderr, "unicorn_test_target: bad port '%s'\n", argv[1]);
    return 2;
  }
  UnicornTarget target;
  GdbServer server;
  std::string error;
  if (!server.listen(static_cast<std::uint16_t>(port), error)) {
    std::fprintf(stderr, "unicorn_test_target: %s\n", error.c_str());
    return 2;
  }
  std::fprintf(stderr, "unicorn_test_target: listening on 127.0.0.1:%u\n",
               static_cast<unsigned>(server.port()));
  GdbSessionEnd session = server.serve(target);
  if (session == GdbSessionEnd::Detached) {
    // Left to run on: to its end, with nobody to stop it.
    struct Never final : StopRequest {
      bool stopRequested() override { return false; }
    } never;
    while (target.resume(never).kind == StopKind::Breakpoint) {
    }
  }
  return target.exited() ? target.exitStatus() : kExitNoProgramEnd;
}
