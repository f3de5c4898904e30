// The virtual chip under a debugger: what its reads and writes see and do,
// breakpoints and watchpoints, the system registers, and stops that leave
// the run exactly as it would have been without them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cortex_m3_program.h"
#include "ezr32lg_register_table.h"
#include "peripherals.h"
#include "sim_kernel.h"
#include "virtual_chip.h"

namespace velkor::chip {
namespace {

namespace facts = ezr32lg::facts;
using namespace program;  // NOLINT(google-build-using-namespace): the test programs' builder

struct NeverStop final : StopRequest {
  bool stopRequested() override { return false; }
};

// Stops the run on its n-th look (0: never).
struct StopOnLook final : StopRequest {
  explicit StopOnLook(int n) : at(n) {}
  bool stopRequested() override { return ++looks == at; }
  int at;
  int looks = 0;
};

const facts::Register &reg(const char *peripheral, const char *name) {
  const facts::Register *r = facts::findRegister(peripheral, name);
  if (r == nullptr) ADD_FAILURE() << peripheral << "." << name;
  return r != nullptr ? *r : facts::registers[0];
}

uint32_t bit(const char *peripheral, const char *name, const char *field) {
  const facts::Field *f = facts::findField(reg(peripheral, name), field);
  if (f == nullptr) ADD_FAILURE() << peripheral << "." << name << "." << field;
  return f != nullptr ? 1U << f->bit : 0U;
}

uint32_t debuggerWord(VirtualChip &chip, uint32_t address) {
  uint32_t v = 0;
  EXPECT_TRUE(chip.readMemory(address, reinterpret_cast<uint8_t *>(&v), 4)) << std::hex << address;
  return v;
}

// I2C0 clocked with a received byte waiting (IF.RXDATAV set).
void i2cWithAByte(VirtualChip &chip) {
  Peripherals &p = chip.peripherals();
  p.write(reg("CMU", "HFPERCLKDIV").address, bit("CMU", "HFPERCLKDIV", "HFPERCLKEN"));
  p.write(reg("CMU", "HFPERCLKEN0").address, bit("CMU", "HFPERCLKEN0", "I2C0"));
  p.write(reg("I2C0", "IFS").address, bit("I2C0", "IF", "RXDATAV"));
}

std::string contents(std::FILE *f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text.push_back(static_cast<char>(c));
  return text;
}

TEST(DebuggerReads, ReachNoModelWhetherServedOrRefused) {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  std::FILE *trace = std::tmpfile();
  ASSERT_NE(trace, nullptr);
  ChipOptions options;
  options.mmioTrace = trace;
  VirtualChip chip(image, options);
  i2cWithAByte(chip);
  const uint32_t rxdatav = bit("I2C0", "IF", "RXDATAV");
  const uint32_t rxdata = reg("I2C0", "RXDATA").address;
  const uint32_t ifAddress = reg("I2C0", "IF").address;
  const std::string before = contents(trace);

  // Served: RXDATA twice, and bytes of it.
  (void)debuggerWord(chip, rxdata);
  (void)debuggerWord(chip, rxdata);
  uint8_t bytes[3] = {};
  EXPECT_TRUE(chip.readMemory(rxdata + 1, bytes, 3));
  EXPECT_EQ(debuggerWord(chip, ifAddress) & rxdatav, rxdatav);
  // Refused: a range from RXDATA into an address with no register.
  std::vector<uint8_t> range(0x4000A040 - rxdata);
  EXPECT_FALSE(chip.readMemory(rxdata, range.data(), range.size()));
  EXPECT_EQ(debuggerWord(chip, ifAddress) & rxdatav, rxdatav);
  // Nothing of it is the firmware's: not one row in the register trace.
  EXPECT_EQ(contents(trace), before);
  // The firmware's own read takes the byte.
  (void)chip.peripherals().read(rxdata);
  EXPECT_EQ(debuggerWord(chip, ifAddress) & rxdatav, 0U);
  std::fclose(trace);
}

struct SystemAddress {
  uint32_t address;
  bool served;
  uint32_t value;  // when served
};

TEST(DebuggerReads, SystemControlAndDebugUnits) {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  // ARMv7-M Architecture Reference Manual: CPUID (Cortex-M3 r2p1), AIRCR's
  // read key, DHCSR as the debugger sees it (C_DEBUGEN, C_HALT, S_REGRDY,
  // S_HALT); DWT CTRL and TPIU SPPR stored registers; no register at ITM
  // 0xE0000100 nor in the TPIU at 0xE0040100.
  const SystemAddress cases[] = {
      {0xE000ED00, true, 0x412FC231}, {0xE000ED0C, true, 0xFA050000}, {0xE000EDF0, true, 0x00030003},
      {0xE0001000, true, 0},          {0xE00400F0, true, 0},          {0xE0000100, false, 0},
      {0xE0040100, false, 0},         {0xE000EF00, false, 0},
  };
  for (const SystemAddress &c : cases) {
    uint32_t v = 0;
    EXPECT_EQ(chip.readMemory(c.address, reinterpret_cast<uint8_t *>(&v), 4), c.served)
        << std::hex << c.address;
    if (c.served) {
      EXPECT_EQ(v, c.value) << std::hex << c.address;
    }
  }
  // A debugger's write to a debug unit's register is kept, as the core's.
  const uint32_t on = 1;
  ASSERT_TRUE(chip.writeMemory(0xE0001000, reinterpret_cast<const uint8_t *>(&on), 4));
  EXPECT_EQ(debuggerWord(chip, 0xE0001000), 1U);
}

TEST(DebuggerWrites, ActAsTheCoresAndAreRefusedWhereItsWouldFault) {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  i2cWithAByte(chip);
  const uint32_t rxdatav = bit("I2C0", "IF", "RXDATAV");
  // IFC clears the flag, as the firmware's write does.
  ASSERT_TRUE(chip.writeMemory(reg("I2C0", "IFC").address,
                               reinterpret_cast<const uint8_t *>(&rxdatav), 4));
  EXPECT_EQ(debuggerWord(chip, reg("I2C0", "IF").address) & rxdatav, 0U);
  // A read-only register, a gated block, a part of a word: refused.
  const uint32_t value = 0;
  EXPECT_FALSE(chip.writeMemory(reg("CMU", "STATUS").address,
                                reinterpret_cast<const uint8_t *>(&value), 4));
  EXPECT_FALSE(chip.writeMemory(reg("GPIO", "PA_DOUT").address,
                                reinterpret_cast<const uint8_t *>(&value), 4));
  EXPECT_FALSE(chip.writeMemory(reg("I2C0", "IEN").address,
                                reinterpret_cast<const uint8_t *>(&value), 2));
  // None of them was a fault: the core runs on.
  EXPECT_EQ(chip.step().kind, StopKind::StepDone);
}

TEST(SystemRegisters, ReadAndWrittenWithTheirImplementedBits) {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  struct Case {
    SystemRegister reg;
    uint32_t written;
    uint32_t read;
  };
  const Case cases[] = {
      {SystemRegister::PRIMASK, 0xFFFFFFFF, 1},  {SystemRegister::BASEPRI, 0xFF, 0xE0},
      {SystemRegister::FAULTMASK, 1, 1},         {SystemRegister::PSP, 0x20001003, 0x20001000},
      {SystemRegister::PRIMASK, 0, 0},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(chip.writeSystemRegister(c.reg, c.written));
    uint32_t v = 0;
    ASSERT_TRUE(chip.readSystemRegister(c.reg, v));
    EXPECT_EQ(v, c.read) << static_cast<int>(c.reg);
  }
  uint32_t msp = 0;
  ASSERT_TRUE(chip.readSystemRegister(SystemRegister::MSP, msp));
  EXPECT_EQ(msp, kRamBase + kRamSize);  // the reset value from the vector table
}

// nop at A, nop at B, then an undefined instruction.
struct TwoStops {
  TwoStops() {
    put16(code, 0xBF00);
    put16(code, 0xBF00);
    put16(code, 0xBF00);
    put16(code, kUdf);
  }
  std::vector<uint8_t> code;
  uint32_t a = kCodeAddress + 2;
  uint32_t b = kCodeAddress + 4;
};

TEST(Breakpoints, SetTwiceOneRemovalRemovesIt) {
  TwoStops p;
  const ElfImage image = parseImage(p.code);
  VirtualChip chip(image);
  ASSERT_TRUE(chip.insertBreakpoint(BreakpointKind::Software, p.a));
  ASSERT_TRUE(chip.insertBreakpoint(BreakpointKind::Software, p.a));
  ASSERT_TRUE(chip.removeBreakpoint(BreakpointKind::Software, p.a));
  ASSERT_TRUE(chip.insertBreakpoint(BreakpointKind::Software, p.b));
  NeverStop never;
  ASSERT_EQ(chip.resume(never).kind, StopKind::Breakpoint);
  EXPECT_EQ(chip.readRegister(CoreRegister::PC), p.b);
}

TEST(Breakpoints, RunAfterTheDebuggerLeftNeverStopsAtOne) {
  TwoStops p;
  const ElfImage image = parseImage(p.code);
  // A run that spins at a breakpoint is ended by the alarm and fails.
  EXPECT_EXIT(
      {
        alarm(20);
        VirtualChip chip(image);
        chip.insertBreakpoint(BreakpointKind::Software, p.a);
        chip.insertBreakpoint(BreakpointKind::Software, p.a);
        chip.removeBreakpoint(BreakpointKind::Software, p.a);
        chip.insertBreakpoint(BreakpointKind::Hardware, p.b);
        chip.run();  // to the undefined instruction
      },
      ::testing::ExitedWithCode(kExitFault), "the core faulted");
}

TEST(Resume, AnInterruptIsSeenWithNothingDueForEver) {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);  // a halt loop, no event in the world
  const ElfImage image = parseImage(code);
  EXPECT_EXIT(
      {
        alarm(20);
        VirtualChip chip(image);
        StopOnLook second(2);
        std::exit(chip.resume(second).kind == StopKind::Interrupted ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A counter loop, and an interrupt raised by an event of the world 100 us
// in, whose handler copies the counter: how far the loop got by then, the
// time and the cycles, with and without debugger stops on the way.
struct RunFigures {
  uint32_t counterAtInterrupt = 0;
  sim::Nanos time = 0;
  uint64_t cycles = 0;
  int stops = 0;
};

RunFigures runCounter(int stopsOnTheWay) {
  std::vector<uint8_t> code;
  load(code, 0, 0xE000E100);  // NVIC ISER0
  load(code, 1, 1U << kRtcLine);
  put16(code, kStrR1ToR0);
  load(code, 0, kRamBase);
  const uint32_t loop = kCodeAddress + static_cast<uint32_t>(code.size());
  put16(code, kLdrR1FromR0);
  put16(code, 0x3101);  // adds r1, #1
  put16(code, kStrR1ToR0);
  put16(code, 0xE7FB);  // b loop
  std::vector<uint8_t> handler;
  load(handler, 2, kRamBase);
  put16(handler, 0x6813);  // ldr r3, [r2]
  put16(handler, 0x6053);  // str r3, [r2, #4]
  const uint32_t done = kHandlerAddress + static_cast<uint32_t>(handler.size());
  put16(handler, kBranchSelf);
  const ElfImage image = parseImage(code, handler);
  VirtualChip chip(image);
  sim::Kernel &kernel = sim::Kernel::instance();
  const sim::Nanos start = kernel.now();
  kernel.schedule(
      start + 100'000, sim::Domain::HighFrequency,
      [](void *c) {
        auto *self = static_cast<VirtualChip *>(c);
        self->setInterruptLine(kRtcLine, true);
        self->setInterruptLine(kRtcLine, false);
      },
      &chip);
  RunFigures f;
  NeverStop never;
  chip.insertBreakpoint(BreakpointKind::Hardware, done);
  if (stopsOnTheWay > 0) chip.insertBreakpoint(BreakpointKind::Software, loop + 2);
  for (;;) {
    const StopReason stop = chip.resume(never);
    if (stop.kind != StopKind::Breakpoint) return f;
    if (chip.readRegister(CoreRegister::PC) == done) break;
    // Over the breakpoint as GDB goes: removed, one step, set again.
    ++f.stops;
    chip.removeBreakpoint(BreakpointKind::Software, loop + 2);
    chip.step();
    if (f.stops < stopsOnTheWay) chip.insertBreakpoint(BreakpointKind::Software, loop + 2);
  }
  uint32_t counter = 0;
  chip.readMemory(kRamBase + 4, reinterpret_cast<uint8_t *>(&counter), 4);
  f.counterAtInterrupt = counter;
  f.time = chip.now() - start;
  f.cycles = chip.executedCycles();
  return f;
}

// Each run in a process of its own (one world to a process).
RunFigures inChild(int stops) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    const RunFigures f = runCounter(stops);
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  RunFigures f;
  if (read(fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) ADD_FAILURE() << "no figures";
  waitpid(child, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
  return f;
}

TEST(Stops, LeaveTheRunExactlyAsItWas) {
  const RunFigures free = inChild(0);
  ASSERT_GT(free.counterAtInterrupt, 100U);  // the loop ran a while before the interrupt
  for (int stops : {1, 7, 60}) {
    const RunFigures stopped = inChild(stops);
    EXPECT_EQ(stopped.stops, stops);
    EXPECT_EQ(stopped.counterAtInterrupt, free.counterAtInterrupt) << stops << " stops";
    EXPECT_EQ(stopped.time, free.time) << stops << " stops";
    EXPECT_EQ(stopped.cycles, free.cycles) << stops << " stops";
  }
}

TEST(Watchpoints, StopAfterTheWatchedAccess) {
  std::vector<uint8_t> code;
  load(code, 0, kRamBase + 8);
  load(code, 1, 0x1234);
  put16(code, kLdrR1FromR0);  // a read: not a write watchpoint's
  load(code, 1, 0x1234);
  const uint32_t store = kCodeAddress + static_cast<uint32_t>(code.size());
  put16(code, kStrR1ToR0);
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  // The code runs (and is translated) before the watchpoint is set.
  NeverStop never;
  ASSERT_TRUE(chip.insertBreakpoint(BreakpointKind::Software, store));
  ASSERT_EQ(chip.resume(never).kind, StopKind::Breakpoint);
  ASSERT_TRUE(chip.removeBreakpoint(BreakpointKind::Software, store));
  ASSERT_TRUE(chip.insertWatchpoint(WatchKind::Write, kRamBase + 9, 1));
  EXPECT_FALSE(chip.insertWatchpoint(WatchKind::Write, 0x30000000, 4));  // nothing there
  const StopReason stop = chip.resume(never);
  ASSERT_EQ(stop.kind, StopKind::Watchpoint);
  EXPECT_EQ(stop.watch, WatchKind::Write);
  EXPECT_EQ(stop.watchAddress, kRamBase + 9);
  EXPECT_EQ(chip.readRegister(CoreRegister::PC), store + 2);
  uint32_t v = 0;
  chip.readMemory(kRamBase + 8, reinterpret_cast<uint8_t *>(&v), 4);
  EXPECT_EQ(v, 0x1234U);
}

TEST(Monitor, CommandsAndTheirMistakes) {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  struct Case {
    const char *command;
    bool known;
    const char *shows;
  };
  const Case cases[] = {
      {"time", true, ")\nposition 0 (instructions since power-on), core cycles 0"},
      {"em", true, "WFI sleeps in EM1"},
      {"irq", true, "enabled: none\npending: none"},
      {"reg RTC", true, "CTRL       0x40080000 = 0x00000000"},
      {"reg NOPE", false, "no block named 'NOPE'"},
      {"trace on RTC", false, "no trace file"},
      {"trace on NOPE", false, "no block named 'NOPE'"},
      {"reset", false, "no checkpoint at power-on"},
      {"frobnicate", false, "unknown monitor command 'frobnicate'"},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(chip.monitor(c.command, out), c.known) << c.command;
    EXPECT_NE(out.find(c.shows), std::string::npos) << c.command << ":\n" << out << "|";
  }
}

}  // namespace
}  // namespace velkor::chip
