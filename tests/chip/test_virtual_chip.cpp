// The virtual chip on small images built here: its reports of what the
// firmware does wrong, and an interrupt taken and returned from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cortex_m3_program.h"
#include "elf_image.h"
#include "ezr32lg_register_table.h"
#include "peripherals.h"
#include "sim_kernel.h"
#include "virtual_chip.h"

namespace velkor::chip {
namespace {

using namespace program;  // NOLINT(google-build-using-namespace)

struct FaultCase {
  const char *name;
  uint32_t address;
  uint16_t access;
  const char *report;  // a regular expression the report matches
};

class FaultReport : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultReport, StopsTheRunWithTheFaultingAccess) {
  const FaultCase &c = GetParam();
  std::vector<uint8_t> code;
  load(code, 0, c.address);
  load(code, 1, 0);
  put16(code, c.access);
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        chip.run();
      },
      ::testing::ExitedWithCode(kExitFault), c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, FaultReport,
    ::testing::Values(
        FaultCase{"Unmapped", 0x30000000, kLdrR1FromR0,
                  "fault: read of unmapped memory.*pc +0x000000d0 probe\\+0x10.*"
                  "address +0x30000000"},
        FaultCase{"ClockGated", 0x4000600C, kLdrR1FromR0,
                  "fault: read of GPIO while its clock is off.*probe\\+0x10.*"
                  "address +0x4000600c GPIO.PA_DOUT"},
        FaultCase{"NoRegister", 0x4000A03C, kStrR1ToR0,
                  "fault: write where the register table has no register.*"
                  "address +0x4000a03c"},
        FaultCase{"ReadOnly", 0x400C802C, kStrR1ToR0,
                  "fault: write to the read-only register CMU.STATUS"},
        FaultCase{"WriteOnly", 0x400C8020, kLdrR1FromR0,
                  "fault: read of the write-only register CMU.OSCENCMD"},
        FaultCase{"ByteAccess", 0x400C8000, kLdrbR1FromR0,
                  "fault: register read that is not an aligned 32-bit word \\(1 bytes\\)"},
        FaultCase{"WriteToFlash", 0x00000100, kStrR1ToR0,
                  "fault: write to read-only memory"}),
    [](const ::testing::TestParamInfo<FaultCase> &param) { return std::string(param.param.name); });

TEST(FaultReport, UndefinedInstructionIsAHardFault) {
  std::vector<uint8_t> code;
  put16(code, 0xBF00);  // nop
  put16(code, kUdf);
  const ElfImage image = parseImage(code);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        chip.run();
      },
      ::testing::ExitedWithCode(kExitFault),
      "fault: the core faulted \\(HardFault\\).*pc +0x000000c2 probe\\+0x2");
}

TEST(FaultReport, ListsTheLastRegisterAccesses) {
  std::vector<uint8_t> code;
  load(code, 0, 0x400C8044);  // CMU HFPERCLKEN0: readable, no fault
  put16(code, kLdrR1FromR0);
  load(code, 0, 0x4000600C);  // GPIO with its clock off
  put16(code, kLdrR1FromR0);
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        chip.run();
      },
      ::testing::ExitedWithCode(kExitFault),
      "last register accesses.*read  from 0x400c8044 CMU.HFPERCLKEN0 +0x00000000 +at probe\\+0x8");
}

// A pending interrupt enters its handler with the frame on the stack and
// the return completes where the code was, with its registers.
struct NeverStop final : StopRequest {
  bool stopRequested() override { return false; }
};

TEST(Exceptions, InterruptRunsItsHandlerAndReturns) {
  std::vector<uint8_t> code;
  load(code, 4, 0x5A5A1234);   // a callee-saved register the handler leaves alone
  load(code, 0, 0xE000E100);   // NVIC ISER0
  load(code, 1, 1U << kRtcLine);
  put16(code, kStrR1ToR0);
  load(code, 0, 0xE000E200);   // NVIC ISPR0: pending now
  put16(code, kStrR1ToR0);
  put16(code, 0xBF00);         // nop
  const uint32_t end = kCodeAddress + static_cast<uint32_t>(code.size());
  put16(code, 0x2501);         // movs r5, #1: the breakpoint's instruction, not run
  put16(code, kBranchSelf);
  std::vector<uint8_t> handler;
  load(handler, 0, kRamBase);
  load(handler, 1, 0x77);
  put16(handler, kStrR1ToR0);
  put16(handler, kBxLr);
  const ElfImage image = parseImage(code, handler);

  VirtualChip chip(image);
  ASSERT_TRUE(chip.insertBreakpoint(BreakpointKind::Hardware, end));
  NeverStop never;
  const StopReason stop = chip.resume(never);
  ASSERT_EQ(stop.kind, StopKind::Breakpoint);
  EXPECT_EQ(chip.readRegister(CoreRegister::PC), end);
  uint32_t marker = 0;
  ASSERT_TRUE(chip.readMemory(kRamBase, reinterpret_cast<uint8_t *>(&marker), 4));
  EXPECT_EQ(marker, 0x77U);
  EXPECT_EQ(chip.readRegister(CoreRegister::R4), 0x5A5A1234U);
  EXPECT_EQ(chip.readRegister(CoreRegister::SP), kRamBase + kRamSize);
  EXPECT_EQ(chip.readRegister(CoreRegister::XPSR) & 0x1FFU, 0U);  // thread mode again
  EXPECT_EQ(chip.readRegister(CoreRegister::R5), 0U);
}

// A debugger's read (peek) returns what the firmware would read and leaves
// the chip as it was: no FIFO popped, no flag cleared, no fault for a block
// whose clock is off.
uint32_t addressOf(const char *peripheral, const char *name) {
  const auto *r = ezr32lg::facts::findRegister(peripheral, name);
  EXPECT_NE(r, nullptr) << peripheral << "." << name;
  return r != nullptr ? r->address : 0;
}

TEST(Peek, ReceiveBufferKeepsItsByteAndFlag) {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  Peripherals &p = chip.peripherals();
  // I2C0's clock: HFPERCLKDIV.HFPERCLKEN and HFPERCLKEN0.I2C0.
  const auto *div = ezr32lg::facts::findRegister("CMU", "HFPERCLKDIV");
  const auto *en0 = ezr32lg::facts::findRegister("CMU", "HFPERCLKEN0");
  ASSERT_NE(div, nullptr);
  ASSERT_NE(en0, nullptr);
  p.write(div->address, 1U << ezr32lg::facts::findField(*div, "HFPERCLKEN")->bit);
  p.write(en0->address, 1U << ezr32lg::facts::findField(*en0, "I2C0")->bit);
  const auto *ifReg = ezr32lg::facts::findRegister("I2C0", "IF");
  ASSERT_NE(ifReg, nullptr);
  const uint32_t rxdatav = 1U << ezr32lg::facts::findField(*ifReg, "RXDATAV")->bit;
  p.write(addressOf("I2C0", "IFS"), rxdatav);

  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(p.peek(addressOf("I2C0", "RXDATA")).has_value());
    EXPECT_EQ(*p.peek(addressOf("I2C0", "IF")) & rxdatav, rxdatav) << "peek " << i;
  }
  // The firmware's read does take the byte (and its flag).
  (void)p.read(addressOf("I2C0", "RXDATA"));
  EXPECT_EQ(p.read(addressOf("I2C0", "IF")) & rxdatav, 0U);
}

TEST(Peek, GatedBlockAndMissingRegister) {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  const Peripherals &p = chip.peripherals();
  // GPIO's clock is off at reset: the firmware's read would fault, a peek
  // shows the stored reset value.
  const auto *dout = ezr32lg::facts::findRegister("GPIO", "PA_DOUT");
  ASSERT_NE(dout, nullptr);
  EXPECT_EQ(p.peek(dout->address), std::optional<uint32_t>(dout->reset));
  EXPECT_FALSE(p.peek(0x4000A03C).has_value());                         // no register
  EXPECT_FALSE(p.peek(addressOf("CMU", "OSCENCMD")).has_value());       // write-only
}

// ---------------------------------------------------------- cycle model

// The cycles of an instruction sequence: the chip runs the set-up (r0 at
// RAM, r1 = 3) and then the sequence up to a breakpoint, once without the
// sequence; the difference is the sequence's time. Counts from the
// Cortex-M3 TRM, table 3-1, with the rules of cycle_model.h (P = 2 plus
// the flash wait states; MSC READCTRL is WS1 from reset).
uint64_t cyclesOf(const std::vector<uint16_t> &sequence, const std::vector<uint16_t> &setup = {}) {
  const auto runTo = [&](bool withSequence) {
    std::vector<uint8_t> code;
    load(code, 0, kRamBase);
    load(code, 1, 3);
    for (uint16_t op : setup) put16(code, op);
    if (withSequence)
      for (uint16_t op : sequence) put16(code, op);
    const uint32_t end = kCodeAddress + static_cast<uint32_t>(code.size());
    put16(code, kBranchSelf);
    const ElfImage image = parseImage(code);
    VirtualChip chip(image);
    EXPECT_TRUE(chip.insertBreakpoint(BreakpointKind::Hardware, end));
    NeverStop never;
    EXPECT_EQ(chip.resume(never).kind, StopKind::Breakpoint);
    return chip.executedCycles();
  };
  return runTo(true) - runTo(false);
}

struct CycleCase {
  const char *name;
  std::vector<uint16_t> sequence;
  uint64_t cycles;
};

class CycleModel : public ::testing::TestWithParam<CycleCase> {};

TEST_P(CycleModel, SequenceTakesTheCyclesOfTheReference) {
  EXPECT_EQ(cyclesOf(GetParam().sequence), GetParam().cycles);
}

// MSC READCTRL = 0x400C0004 (chip/facts), MODE WS1 at reset.
INSTANTIATE_TEST_SUITE_P(
    Probes, CycleModel,
    ::testing::Values(
        CycleCase{"DataProcessing", {0x1C4A, 0x4051, 0xBF00}, 3},  // adds, eors, nop: 1 each
        CycleCase{"LoadAndStore", {0x6001, 0x6802, 0x7803}, 6},    // str, ldr, ldrb: 2 each
        CycleCase{"LiteralWaitsForFlash", {0x4A00, 0xBF00, 0xBF00, 0xBF00}, 3 + 3},  // ldr r2,[pc]: 2 + 1 WS
        CycleCase{"LoadMultiple", {0xC80E}, 4},                    // ldm r0!, {r1-r3}: 1 + N
        CycleCase{"StoreMultiple", {0xC00E}, 4},                   // stm r0!, {r1-r3}
        CycleCase{"PushPop", {0xB51E, 0xBC1E}, 6 + 5},             // push {r1-r4,lr}, pop {r1-r4}
        CycleCase{"Multiply", {0x434A}, 1},                        // muls r2, r1
        CycleCase{"MultiplyAccumulate", {0xFB01, 0x2201}, 2},      // mla r2, r1, r1, r2
        CycleCase{"LongMultiply", {0xFBA1, 0x2301}, 5},            // umull r2, r3, r1, r1: upper bound
        CycleCase{"Divide", {0xFBB1, 0xF2F1}, 12},                 // udiv r2, r1, r1: upper bound
        CycleCase{"BranchTaken", {0xE000, 0xBF00}, 1 + 2 + 1},     // b over a nop: 1 + P (2 + 1 WS)
        CycleCase{"ConditionalNotTaken", {0x4280, 0xD100, 0xBF00}, 1 + 1 + 1},  // cmp r0, r0; bne; nop
        CycleCase{"ConditionalTaken", {0x4280, 0xD000, 0xBF00}, 1 + 1 + 3},     // cmp r0, r0; beq over nop
        CycleCase{"BranchAndLinkAndReturn",                        // bl to the bx; b over the rest; bx lr
                  {0xF000, 0xF802, 0xE001, 0xBF00, 0x4770}, (1 + 3) + (1 + 3) + (1 + 3)}),
    [](const ::testing::TestParamInfo<CycleCase> &param) { return std::string(param.param.name); });

// With MSC READCTRL at WS0 a taken branch's refill and a literal take no
// wait state; at WS2 two.
TEST(CycleModel, FlashWaitStatesFollowReadctrl) {
  std::vector<uint16_t> setReadctrl;
  // r2 = 0x400C0004 (MSC READCTRL), r3 = MODE; str r3, [r2]
  const auto pokeReadctrl = [](uint16_t mode) {
    std::vector<uint8_t> code;
    load(code, 2, 0x400C0004);
    load(code, 3, mode);
    put16(code, 0x6013);  // str r3, [r2]
    std::vector<uint16_t> ops;
    for (size_t i = 0; i < code.size(); i += 2)
      ops.push_back(static_cast<uint16_t>(code[i] | (code[i + 1] << 8)));
    return ops;
  };
  const std::vector<uint16_t> branchAndLiteral = {0xE000, 0xBF00, 0x4A00, 0xBF00, 0xBF00, 0xBF00};
  EXPECT_EQ(cyclesOf(branchAndLiteral, pokeReadctrl(0)), (1 + 2) + 2 + 3);  // WS0
  EXPECT_EQ(cyclesOf(branchAndLiteral, pokeReadctrl(1)), (1 + 3) + 3 + 3);  // WS1
  EXPECT_EQ(cyclesOf(branchAndLiteral, pokeReadctrl(4)), (1 + 4) + 4 + 3);  // WS2
}

// --------------------------------------------------------------- sleep

constexpr uint16_t kWfi = 0xBF30;
constexpr uint16_t kNop = 0xBF00;
constexpr uint8_t kWfiBytes[2] = {0x30, 0xBF};

// Runs the image for 1 ms of virtual time and prints the core's EM0 and
// EM1 time when the run ends.
[[noreturn]] void runOneMillisecond(VirtualChip &chip) {
  // From now: the kernel is the process's, and earlier tests may have run.
  static Nanos em0AtStart = 0;
  static Nanos em1AtStart = 0;
  sim::Kernel &kernel = sim::Kernel::instance();
  em0AtStart = kernel.residency(sim::EnergyMode::EM0);
  em1AtStart = kernel.residency(sim::EnergyMode::EM1);
  kernel.setEndTime(kernel.now() + 1'000'000);
  kernel.addEndHook(
      [](void *, sim::RunEnd) {
        sim::Kernel &k = sim::Kernel::instance();
        std::fprintf(stderr, "EM0 %lld ns, EM1 %lld ns\n",
                     static_cast<long long>(k.residency(sim::EnergyMode::EM0) - em0AtStart),
                     static_cast<long long>(k.residency(sim::EnergyMode::EM1) - em1AtStart));
      },
      nullptr);
  chip.run();
}

// The WFI is found where it executes, not through the symbol table: an
// image whose function symbols have size 0 sleeps as well.
TEST(Sleep, WfiSleepsWithoutSizedSymbols) {
  std::vector<uint8_t> code;
  put16(code, kWfi);
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code, {}, false);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        runOneMillisecond(chip);
      },
      ::testing::ExitedWithCode(0), "EM0 [0-9]{1,3} ns, EM1 99[0-9]{4} ns");
}

// A WFI written over a NOP through the debugger, in code that has run
// already, is seen when the code runs again.
TEST(Sleep, CodeWrittenByTheDebuggerIsDecodedAgain) {
  std::vector<uint8_t> code;
  put16(code, kNop);                 // becomes the WFI
  put16(code, 0xE7FD);               // b to the nop
  const ElfImage image = parseImage(code);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        chip.insertBreakpoint(BreakpointKind::Software, kCodeAddress + 2);
        NeverStop never;
        if (chip.resume(never).kind != StopKind::Breakpoint) std::exit(3);
        chip.removeBreakpoint(BreakpointKind::Software, kCodeAddress + 2);
        if (!chip.writeMemory(kCodeAddress, kWfiBytes, 2)) std::exit(4);
        runOneMillisecond(chip);
      },
      ::testing::ExitedWithCode(0), "EM0 [0-9]{1,3} ns, EM1 99[0-9]{4} ns");
}

TEST(ElfImage, NamesFunctionAndOffset) {
  std::vector<uint8_t> code;
  put16(code, 0xBF00);
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  EXPECT_EQ(image.describe(kCodeAddress + 2), "probe+0x2");
  EXPECT_EQ(image.describe(0x1000), "0x00001000");
  ASSERT_NE(image.find("handler"), nullptr);
  EXPECT_EQ(image.find("handler")->address, kHandlerAddress);
  std::string error;
  EXPECT_FALSE(ElfImage::parse(std::vector<uint8_t>(10, 0), error).has_value());
  EXPECT_EQ(error, "not an ELF file");
}

}  // namespace
}  // namespace velkor::chip
