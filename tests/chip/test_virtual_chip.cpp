// The virtual chip on small images built here: its reports of what the
// firmware does wrong, and an interrupt taken and returned from.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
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

// ------------------------------------------------------ exception model
//
// Probes of the ARMv7-M exception rules (ARMv7-M Architecture Reference
// Manual, B1.5 and B3.4), each a small program that the chip runs to a
// breakpoint or to its end.

constexpr uint32_t kNvicIser0 = 0xE000E100;
constexpr uint32_t kNvicIspr0 = 0xE000E200;
constexpr uint32_t kNvicIcpr0 = 0xE000E280;
constexpr uint32_t kRtcPriority = 0xE000E400 + kRtcLine;  // IPR byte of the RTC line
constexpr uint32_t kScbIcsr = 0xE000ED04;
constexpr uint32_t kScbAircr = 0xE000ED0C;
constexpr uint32_t kScbCcr = 0xE000ED14;
constexpr uint16_t kCpsidI = 0xB672;
constexpr uint16_t kCpsieI = 0xB662;
constexpr uint16_t kCpsidF = 0xB671;
constexpr uint16_t kStrbR1ToR0 = 0x7001;  // strb r1, [r0]
constexpr uint16_t kWfe = 0xBF20;
constexpr uint16_t kSev = 0xBF40;

// *address = value (r0, r1).
void store(std::vector<uint8_t> &code, uint32_t address, uint32_t value, uint16_t op = kStrR1ToR0) {
  load(code, 0, address);
  load(code, 1, value);
  put16(code, op);
}
// MSR <special>, r1 (SYSm: 8 MSP, 9 PSP, 17 BASEPRI, 19 FAULTMASK, 20 CONTROL).
void msr(std::vector<uint8_t> &code, uint32_t value, uint16_t sysm) {
  load(code, 1, value);
  put16(code, 0xF381);
  put16(code, static_cast<uint16_t>(0x8800U | sysm));
}
void pendRtc(std::vector<uint8_t> &code) {
  store(code, kNvicIser0, 1U << kRtcLine);
  store(code, kNvicIspr0, 1U << kRtcLine);
}
// The handler that marks RAM[0] with 0x77 and returns.
std::vector<uint8_t> markingHandler() {
  std::vector<uint8_t> handler;
  store(handler, kRamBase, 0x77);
  put16(handler, kBxLr);
  return handler;
}
// Sets vector n of an image built by buildImage (flash at file offset 84).
void setVector(std::vector<uint8_t> &file, int n, uint32_t value) {
  std::memcpy(&file[84 + 4 * static_cast<size_t>(n)], &value, 4);
}
ElfImage parseFile(const std::vector<uint8_t> &file) {
  std::string error;
  auto image = ElfImage::parse(file, error);
  EXPECT_TRUE(image.has_value()) << error;
  return image ? *image : ElfImage{};
}

// Runs to the end of the code (a breakpoint there) and returns RAM[0].
uint32_t runToEnd(const ElfImage &image, uint32_t end, VirtualChip **keep = nullptr) {
  static std::vector<std::unique_ptr<VirtualChip>> chips;  // the kernel outlives each probe
  chips.push_back(std::make_unique<VirtualChip>(image));
  VirtualChip &chip = *chips.back();
  if (keep != nullptr) *keep = &chip;
  EXPECT_TRUE(chip.insertBreakpoint(BreakpointKind::Hardware, end));
  NeverStop never;
  EXPECT_EQ(chip.resume(never).kind, StopKind::Breakpoint);
  uint32_t marker = 0;
  EXPECT_TRUE(chip.readMemory(kRamBase, reinterpret_cast<uint8_t *>(&marker), 4));
  return marker;
}
uint32_t endOf(const std::vector<uint8_t> &code) {
  return kCodeAddress + static_cast<uint32_t>(code.size());
}

// Whether a pending RTC interrupt of priority 0x40 is taken, under
// BASEPRI, FAULTMASK and PRIGROUP (B1.5.4: it is taken when its group
// priority is below the execution priority).
struct MaskCase {
  const char *name;
  uint32_t basepri;
  uint32_t prigroup;
  bool faultmask;
  bool taken;
};

class ExecutionPriority : public ::testing::TestWithParam<MaskCase> {};

TEST_P(ExecutionPriority, DecidesWhetherAnInterruptPreempts) {
  const MaskCase &c = GetParam();
  std::vector<uint8_t> code;
  store(code, kRamBase, 0);
  put16(code, kCpsidI);
  store(code, kScbAircr, 0x05FA0000U | (c.prigroup << 8));
  store(code, kRtcPriority, 0x40, kStrbR1ToR0);
  msr(code, c.basepri, 17);
  if (c.faultmask) put16(code, kCpsidF);
  pendRtc(code);
  put16(code, kCpsieI);
  put16(code, kNop);
  const uint32_t end = endOf(code);
  put16(code, kBranchSelf);
  EXPECT_EQ(runToEnd(parseImage(code, markingHandler()), end), c.taken ? 0x77U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, ExecutionPriority,
    ::testing::Values(MaskCase{"NoMask", 0, 0, false, true},
                      MaskCase{"BasepriAbove", 0x60, 0, false, true},
                      MaskCase{"BasepriEqual", 0x40, 0, false, false},
                      MaskCase{"BasepriBelow", 0x20, 0, false, false},
                      // PRIGROUP 5: group priority in bits 7:6; 0x40 against 0x60 (group 0x40)
                      MaskCase{"SameGroupByPrigroup", 0x60, 5, false, false},
                      MaskCase{"OtherGroupByPrigroup", 0x80, 5, false, true},
                      MaskCase{"Faultmask", 0, 0, true, false}),
    [](const ::testing::TestParamInfo<MaskCase> &param) { return std::string(param.param.name); });

// A level interrupt cleared in ICPR while its source still asserts the
// line pends again (B3.4.1); ISPR reads it pending.
TEST(Exceptions, LevelInterruptClearedWhileAssertedPendsAgain) {
  std::vector<uint8_t> code;
  put16(code, kCpsidI);
  store(code, kNvicIser0, 1U << kRtcLine);
  store(code, kNvicIcpr0, 1U << kRtcLine);
  load(code, 0, kNvicIspr0);
  put16(code, 0x6802);  // ldr r2, [r0]
  const uint32_t end = endOf(code);
  put16(code, kBranchSelf);
  VirtualChip *chip = nullptr;
  (void)chip;
  const ElfImage image = parseImage(code);
  VirtualChip probe(image);
  probe.setInterruptLine(kRtcLine, true);  // the source asserts its line
  ASSERT_TRUE(probe.insertBreakpoint(BreakpointKind::Hardware, end));
  NeverStop never;
  ASSERT_EQ(probe.resume(never).kind, StopKind::Breakpoint);
  EXPECT_EQ(probe.readRegister(CoreRegister::R2), 1U << kRtcLine);
}

// WFI wakes only for an interrupt that would preempt, PRIMASK aside
// (B1.5.19): under BASEPRI at the interrupt's priority the core sleeps on;
// with PRIMASK alone it wakes and goes on without taking it.
TEST(Sleep, WfiDoesNotWakeForAnInterruptThatCannotPreempt) {
  std::vector<uint8_t> code;
  put16(code, kCpsidI);
  store(code, kRtcPriority, 0x40, kStrbR1ToR0);
  msr(code, 0x40, 17);
  pendRtc(code);
  put16(code, kCpsieI);
  put16(code, kWfi);
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code, markingHandler());
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        runOneMillisecond(chip);
      },
      ::testing::ExitedWithCode(0), "EM0 [0-9]{1,4} ns, EM1 99[0-9]{4} ns");
}

TEST(Sleep, WfiWakesUnderPrimaskWithoutTakingTheInterrupt) {
  std::vector<uint8_t> code;
  store(code, kRamBase, 0);
  put16(code, kCpsidI);
  pendRtc(code);
  put16(code, kWfi);
  const uint32_t end = endOf(code);
  put16(code, kBranchSelf);
  EXPECT_EQ(runToEnd(parseImage(code, markingHandler()), end), 0U);
}

// WFE is a Cortex-M3 instruction: with the event register clear it
// sleeps; SEV sets the register, and the WFE after it goes on at once.
TEST(Sleep, WfeSleepsUnlessAnEventIsRegistered) {
  for (const bool sev : {false, true}) {
    std::vector<uint8_t> code;
    if (sev) put16(code, kSev);
    put16(code, kWfe);
    put16(code, kBranchSelf);
    const ElfImage image = parseImage(code);
    EXPECT_EXIT(
        {
          VirtualChip chip(image);
          runOneMillisecond(chip);
        },
        ::testing::ExitedWithCode(0),
        sev ? "EM0 (99[0-9]{4}|1000000) ns, EM1 [0-9]{1,4} ns"
            : "EM0 [0-9]{1,4} ns, EM1 (99[0-9]{4}|1000000) ns");
  }
}

// A vector without its Thumb bit: the handler's first instruction takes an
// INVSTATE UsageFault, a HardFault as UsageFault is disabled at reset.
TEST(Exceptions, VectorWithoutThumbBitIsAnInvstateUsageFault) {
  std::vector<uint8_t> code;
  pendRtc(code);
  put16(code, kBranchSelf);
  std::vector<uint8_t> file = buildImage(code, markingHandler());
  setVector(file, 16 + kRtcLine, kHandlerAddress);
  const ElfImage image = parseFile(file);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        chip.run();
      },
      ::testing::ExitedWithCode(kExitFault),
      "vector of exception 46 \\(0x00000400 at 0x000000b8\\) has no Thumb bit.*INVSTATE "
      "UsageFault, escalated to HardFault \\(the fault is disabled in SHCSR\\)");
}

// EXC_RETURN rules (B1.5.8): 0xFFFFFFF1 with no other exception active,
// and 0xFFFFFFF9 while nested, are INVPC UsageFaults. The nested case: the
// RTC handler (priority 0x80) pends PendSV (priority 0), which preempts it
// and returns to thread mode.
TEST(Exceptions, ExcReturnToHandlerModeWithNothingNestedIsInvpc) {
  std::vector<uint8_t> code;
  pendRtc(code);
  put16(code, kBranchSelf);
  std::vector<uint8_t> handler;
  load(handler, 14, 0xFFFFFFF1);  // lr
  put16(handler, kBxLr);
  const ElfImage image = parseImage(code, handler);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        chip.run();
      },
      ::testing::ExitedWithCode(kExitFault),
      "EXC_RETURN 0xfffffff1 returns to handler mode, but no other exception is active: an "
      "INVPC UsageFault");
}

TEST(Exceptions, ExcReturnToThreadModeWhileNestedIsInvpc) {
  std::vector<uint8_t> code;
  store(code, kRtcPriority, 0x80, kStrbR1ToR0);
  pendRtc(code);
  put16(code, kBranchSelf);
  const uint32_t pendsv = endOf(code);
  load(code, 14, 0xFFFFFFF9);
  put16(code, kBxLr);
  std::vector<uint8_t> handler;
  store(handler, kScbIcsr, 1U << 28);  // PENDSVSET
  put16(handler, kNop);
  put16(handler, kBxLr);
  std::vector<uint8_t> file = buildImage(code, handler);
  setVector(file, 14, pendsv | 1U);
  const ElfImage image = parseFile(file);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        chip.run();
      },
      ::testing::ExitedWithCode(kExitFault),
      "exception return from exception 14: EXC_RETURN 0xfffffff9 returns to thread mode while "
      "another exception is active");
}

// CCR.STKALIGN (B1.5.7): set (reset), the frame of a stack 4 bytes off
// an 8-byte boundary starts 8-aligned, one word skipped; clear, it is
// stacked where the stack is. The handler records its SP; the return
// restores the thread's.
TEST(Exceptions, StackAlignmentFollowsCcrStkalign) {
  for (const bool align : {true, false}) {
    std::vector<uint8_t> code;
    store(code, kScbCcr, align ? 0x200U : 0U);
    put16(code, 0xB081);  // sub sp, #4
    pendRtc(code);
    put16(code, kNop);
    const uint32_t end = endOf(code);
    put16(code, kBranchSelf);
    std::vector<uint8_t> handler;
    load(handler, 0, kRamBase);
    put16(handler, 0x4669);  // mov r1, sp
    put16(handler, kStrR1ToR0);
    put16(handler, kBxLr);
    VirtualChip *chip = nullptr;
    const uint32_t top = kRamBase + kRamSize;
    EXPECT_EQ(runToEnd(parseImage(code, handler), end, &chip), align ? top - 40 : top - 36);
    EXPECT_EQ(chip->readRegister(CoreRegister::SP), top - 4);
  }
}

// A thread on the process stack (CONTROL.SPSEL): the frame goes on PSP,
// the handler runs on MSP with EXC_RETURN 0xFFFFFFFD, and the return
// brings the thread back to PSP.
TEST(Exceptions, ThreadOnProcessStackStacksOnPsp) {
  const uint32_t psp = kRamBase + 0x4000;
  std::vector<uint8_t> code;
  load(code, 1, psp);
  put16(code, 0xF381);
  put16(code, 0x8809);  // msr psp, r1
  msr(code, 2, 20);     // CONTROL.SPSEL
  put16(code, 0xF3BF);
  put16(code, 0x8F6F);  // isb
  pendRtc(code);
  put16(code, kNop);
  const uint32_t end = endOf(code);
  put16(code, kBranchSelf);
  std::vector<uint8_t> handler;
  load(handler, 0, kRamBase);
  put16(handler, 0x4669);  // mov r1, sp
  put16(handler, kStrR1ToR0);
  put16(handler, 0xF8C0);
  put16(handler, 0xE004);  // str.w lr, [r0, #4]
  put16(handler, kBxLr);
  VirtualChip *chip = nullptr;
  EXPECT_EQ(runToEnd(parseImage(code, handler), end, &chip), kRamBase + kRamSize);  // MSP
  uint32_t lr = 0;
  ASSERT_TRUE(chip->readMemory(kRamBase + 4, reinterpret_cast<uint8_t *>(&lr), 4));
  EXPECT_EQ(lr, 0xFFFFFFFDU);
  EXPECT_EQ(chip->readRegister(CoreRegister::SP), psp);
  uint32_t stackedPc = 0;  // the frame's PC, 24 bytes into it
  ASSERT_TRUE(chip->readMemory(psp - 32 + 24, reinterpret_cast<uint8_t *>(&stackedPc), 4));
  EXPECT_GT(stackedPc, kCodeAddress);
  EXPECT_LE(stackedPc, end);
}

// Exception entry and return take 12 cycles each (Cortex-M3 TRM 5.5.1):
// the same program with the interrupt pended and without differs by
// 12 + the handler (6 cycles of stores, 1 of BX LR, whose refill is the
// return's) + 12.
TEST(CycleModel, ExceptionEntryAndReturnTakeTwelveCyclesEach) {
  const auto cycles = [](bool pend) {
    std::vector<uint8_t> code;
    put16(code, kCpsidI);
    store(code, kNvicIser0, 1U << kRtcLine);
    store(code, kNvicIspr0, pend ? 1U << kRtcLine : 0U);
    put16(code, kCpsieI);
    put16(code, kNop);
    const uint32_t end = endOf(code);
    put16(code, kBranchSelf);
    VirtualChip *chip = nullptr;
    runToEnd(parseImage(code, markingHandler()), end, &chip);
    return chip->executedCycles();
  };
  EXPECT_EQ(cycles(true) - cycles(false), 12U + 7U + 12U);
}

// Bit-band aliases (Cortex-M3 TRM 4.2): bit 3 of RAM byte 5 through
// 0x22000000 + 5 * 32 + 3 * 4, and bit 13 of CMU HFPERCLKEN0 (0x400C8044)
// through the peripheral alias, written and read back.
TEST(Exceptions, BitBandAliasesReachTheirBits) {
  std::vector<uint8_t> code;
  store(code, kRamBase + 4, 0);
  store(code, 0x22000000 + 5 * 32 + 3 * 4, 1);
  store(code, 0x42000000 + 0xC8044 * 32 + 13 * 4, 1);
  load(code, 0, 0x400C8044);
  put16(code, 0x6802);  // ldr r2, [r0]
  load(code, 0, 0x42000000 + 0xC8044 * 32 + 13 * 4);
  put16(code, 0x6803);  // ldr r3, [r0]
  const uint32_t end = endOf(code);
  put16(code, kBranchSelf);
  VirtualChip *chip = nullptr;
  runToEnd(parseImage(code), end, &chip);
  uint8_t byte = 0;
  ASSERT_TRUE(chip->readMemory(kRamBase + 5, &byte, 1));
  EXPECT_EQ(byte, 1U << 3);
  EXPECT_EQ(chip->readRegister(CoreRegister::R2) & (1U << 13), 1U << 13);
  EXPECT_EQ(chip->readRegister(CoreRegister::R3), 1U);
}

// SysTick (B3.3) is legal to program: reload 999, enabled on the core
// clock with its interrupt; the counter reads below the reload, and the
// wrap pends SysTick, whose handler runs.
TEST(Exceptions, SysTickCountsAndInterrupts) {
  std::vector<uint8_t> code;
  store(code, kRamBase, 0);
  store(code, 0xE000E014, 999);  // SYST_RVR
  store(code, 0xE000E018, 0);    // SYST_CVR
  store(code, 0xE000E010, 7);    // SYST_CSR: ENABLE, TICKINT, CLKSOURCE
  load(code, 0, 0xE000E018);
  put16(code, 0x6802);  // ldr r2, [r0]: the counter
  put16(code, kWfi);
  const uint32_t end = endOf(code);
  put16(code, kBranchSelf);
  std::vector<uint8_t> file = buildImage(code, markingHandler());
  setVector(file, 15, kHandlerAddress | 1U);
  VirtualChip *chip = nullptr;
  EXPECT_EQ(runToEnd(parseFile(file), end, &chip), 0x77U);
  EXPECT_LT(chip->readRegister(CoreRegister::R2), 1000U);
}

// The flags of a block kept as plain storage reach the NVIC: ADC0 (line 7
// in the table) with IEN.SINGLE and the flag set through IFS pends its
// line; cleared through IFC, the line drops (and ICPR clears it for good).
TEST(Exceptions, PlainBlockFlagsReachTheNvic) {
  std::vector<uint8_t> code;
  put16(code, kCpsidI);
  store(code, 0x400C8044, 1U << 16);  // CMU HFPERCLKEN0.ADC0
  store(code, 0x40002014, 1);         // ADC0 IEN.SINGLE
  store(code, 0x4000201C, 1);         // ADC0 IFS.SINGLE
  load(code, 0, kNvicIspr0);
  put16(code, 0x6802);  // ldr r2, [r0]
  store(code, 0x40002020, 1);         // ADC0 IFC.SINGLE
  store(code, kNvicIcpr0, 1U << 7);
  load(code, 0, kNvicIspr0);
  put16(code, 0x6803);  // ldr r3, [r0]
  const uint32_t end = endOf(code);
  put16(code, kBranchSelf);
  VirtualChip *chip = nullptr;
  runToEnd(parseImage(code), end, &chip);
  EXPECT_EQ(chip->readRegister(CoreRegister::R2), 1U << 7);
  EXPECT_EQ(chip->readRegister(CoreRegister::R3), 0U);
}

// A USART's flags reach its two lines by flag: the transmitter's (TXC,
// TXBL, TXOF, TXUF) the TX line, the others the RX line; one flag set
// through IFS with its enable set pends exactly one of the two.
struct UsartFlagCase {
  const char *name;
  const char *block;
  const char *gate;  // CMU HFPERCLKEN0 field
  const char *flag;
  const char *line;  // the line it pends
};

class UsartLines : public ::testing::TestWithParam<UsartFlagCase> {};

namespace facts = ezr32lg::facts;

TEST_P(UsartLines, EachFlagPendsItsOwnLine) {
  const UsartFlagCase &c = GetParam();
  const facts::Register &ien = *facts::findRegister(c.block, "IEN");
  const facts::Register &ifs = *facts::findRegister(c.block, "IFS");
  const uint32_t flag = facts::findField(ien, c.flag)->mask();
  const uint32_t gate = facts::findField(*facts::findRegister("CMU", "HFPERCLKEN0"), c.gate)->mask();
  const std::string block(c.block);
  const int rx = facts::interruptLine(block + "_RX");
  const int tx = facts::interruptLine(block + "_TX");
  const int expected = facts::interruptLine(c.line);
  ASSERT_GE(rx, 0);
  ASSERT_GE(tx, 0);
  ASSERT_TRUE(expected == rx || expected == tx);
  std::vector<uint8_t> code;
  put16(code, kCpsidI);
  store(code, facts::findRegister("CMU", "HFPERCLKEN0")->address, gate);
  store(code, ien.address, flag);
  store(code, ifs.address, flag);
  load(code, 0, kNvicIspr0);
  put16(code, 0x6802);  // ldr r2, [r0]
  const uint32_t end = endOf(code);
  put16(code, kBranchSelf);
  VirtualChip *chip = nullptr;
  runToEnd(parseImage(code), end, &chip);
  EXPECT_EQ(chip->readRegister(CoreRegister::R2) & ((1U << rx) | (1U << tx)), 1U << expected);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, UsartLines,
    ::testing::Values(UsartFlagCase{"Usart1Received", "USART1", "USART1", "RXDATAV", "USART1_RX"},
                      UsartFlagCase{"Usart1Overflow", "USART1", "USART1", "RXOF", "USART1_RX"},
                      UsartFlagCase{"Usart1Framing", "USART1", "USART1", "FERR", "USART1_RX"},
                      UsartFlagCase{"Usart1Sent", "USART1", "USART1", "TXC", "USART1_TX"},
                      UsartFlagCase{"Usart1BufferLow", "USART1", "USART1", "TXBL", "USART1_TX"},
                      UsartFlagCase{"Usart1TxOverflow", "USART1", "USART1", "TXOF", "USART1_TX"},
                      UsartFlagCase{"ConsoleSent", "USART2", "USART2", "TXC", "USART2_TX"},
                      UsartFlagCase{"ConsoleReceived", "USART2", "USART2", "RXDATAV", "USART2_RX"},
                      UsartFlagCase{"RadioLinkSent", "USARTRF0", "USART0", "TXC", "USARTRF0_TX"},
                      UsartFlagCase{"RadioLinkReceived", "USARTRF0", "USART0", "RXDATAV",
                                    "USARTRF0_RX"}),
    [](const ::testing::TestParamInfo<UsartFlagCase> &param) {
      return std::string(param.param.name);
    });

// ---------------------------------------------------------------- hangs

// An interrupt whose handler does not clear its source (the line stays
// asserted, as after IFC written with 0) is taken again and again with
// thread mode never running: the run ends as a hang with exit 7.
TEST(Hang, InterruptStormEndsTheRun) {
  std::vector<uint8_t> code;
  store(code, kNvicIser0, 1U << kRtcLine);
  put16(code, kBranchSelf);
  std::vector<uint8_t> handler;
  put16(handler, kNop);
  put16(handler, kBxLr);
  const ElfImage image = parseImage(code, handler);
  EXPECT_EXIT(
      {
        VirtualChip chip(image);
        chip.setInterruptLine(kRtcLine, true);
        chip.run();
      },
      ::testing::ExitedWithCode(kExitHang),
      "velkor-chip: hang: interrupt storm: 1000 exception entries in a row with no instruction "
      "of thread mode between them; exception 46 \\(IRQ 30 RTC\\) taken 1001 times, its handler "
      "handler\\+0x0");
}

// A core that neither sleeps nor moves a pin for longer than the limit
// hangs; one that sleeps in between does not (the same loop with a WFI
// and a pending-free wake-up each millisecond is the Sleep probes').
TEST(Hang, CoreAwakeBeyondTheLimitEndsTheRun) {
  std::vector<uint8_t> code;
  put16(code, kNop);
  put16(code, 0xE7FD);  // b to the nop
  const ElfImage image = parseImage(code);
  EXPECT_EXIT(
      {
        ChipOptions options;
        options.awakeLimit = 1'000'000;  // 1 ms
        VirtualChip chip(image, options);
        sim::Kernel::instance().setEndTime(sim::Kernel::instance().now() + 10'000'000);
        chip.run();
      },
      ::testing::ExitedWithCode(kExitHang),
      "hang: the core has been awake for 0\\.001 s without sleeping or moving a pin \\(the "
      "scenario's chip.awake_limit is 0\\.001 s\\).*by function:\n +100\\.0 %  probe\n  pc range "
      "0x000000c[0-2]-0x000000c[0-2] \\(probe\\+0x[0-2] to probe\\+0x[0-2]\\)");
}

TEST(Hang, CoreThatMovesAPinIsNotHung) {
  // Writes USART1 TXDATA in a loop (its clock on first; a block of plain
  // storage here): the run reaches its end.
  std::vector<uint8_t> code;
  store(code, 0x400C8044, 1U << 1);  // CMU HFPERCLKEN0.USART1
  load(code, 0, 0x4000C434);         // USART1 TXDATA
  load(code, 1, 1);
  put16(code, kStrR1ToR0);
  put16(code, 0xE7FD);  // b to the store
  const ElfImage image = parseImage(code);
  EXPECT_EXIT(
      {
        ChipOptions options;
        options.awakeLimit = 1'000'000;
        VirtualChip chip(image, options);
        sim::Kernel::instance().setEndTime(sim::Kernel::instance().now() + 10'000'000);
        chip.run();
      },
      ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------- poll loops
//
// A loop that polls a register whose value holds is skipped only where a
// period leaves the core and RAM exactly as it found them: a store of the
// same value each time is skipped, a RAM word that changes each period
// (by a plain store or through its bit-band alias) is not. Either way the
// run ends where it ends without skipping: the same cycles, the same RAM.
struct PollRun {
  uint64_t cycles = 0;
  uint64_t skipped = 0;
  uint32_t word = 0;  // the RAM word the loop stores to
};

constexpr uint32_t kPollWord = kRamBase + 0x100;
// Bit 0 of it through the SRAM bit-band alias (Cortex-M3 TRM 4.2).
constexpr uint32_t kSramBitBandAlias = 0x22000000 + (kPollWord - kRamBase) * 32;

// Runs the image for 1 ms of virtual time in a child process (run() ends
// the process) and returns what the chip ended with.
PollRun runPolling(const ElfImage &image, bool skipping) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "no pipe";
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    static VirtualChip *chip = nullptr;
    static int out = -1;
    out = fds[1];
    chip = new VirtualChip(image);  // NOLINT(cppcoreguidelines-owning-memory): run() never returns
    chip->setPollSkipping(skipping);
    sim::Kernel &kernel = sim::Kernel::instance();
    kernel.setEndTime(kernel.now() + 1'000'000);
    kernel.addEndHook(
        [](void *, sim::RunEnd) {
          PollRun r;
          r.cycles = chip->executedCycles();
          r.skipped = chip->skippedPollLoops();
          chip->readMemory(kPollWord, reinterpret_cast<uint8_t *>(&r.word), 4);
          if (write(out, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) std::_Exit(9);
        },
        nullptr);
    chip->run();
  }
  close(fds[1]);
  PollRun r;
  const ssize_t got = read(fds[0], &r, sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof r));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return r;
}

struct PollCase {
  const char *name;
  std::vector<uint16_t> body;  // after the poll's read (ldr r1, [r0]), before the branch back
  bool skipped;
};

void PrintTo(const PollCase &c, std::ostream *os) { *os << c.name; }

class PollLoop : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollLoop, SkippedOnlyWhereAPeriodChangesNothing) {
  const PollCase &c = GetParam();
  std::vector<uint8_t> code;
  load(code, 0, 0x400C8044);  // CMU HFPERCLKEN0: plain storage, its value holds
  load(code, 2, kPollWord);
  load(code, 5, kSramBitBandAlias);
  const size_t loop = code.size();
  put16(code, kLdrR1FromR0);
  for (const uint16_t op : c.body) put16(code, op);
  // b back to the read
  const auto back = static_cast<int32_t>(loop) - static_cast<int32_t>(code.size() + 4);
  put16(code, static_cast<uint16_t>(0xE000U | ((static_cast<uint32_t>(back) >> 1) & 0x7FFU)));
  const ElfImage image = parseImage(code);
  const PollRun fast = runPolling(image, true);
  const PollRun exact = runPolling(image, false);
  EXPECT_EQ(exact.skipped, 0U);
  EXPECT_EQ(fast.skipped > 0, c.skipped) << fast.skipped << " loops skipped";
  EXPECT_EQ(fast.cycles, exact.cycles);
  EXPECT_EQ(fast.word, exact.word);
  EXPECT_GT(exact.cycles, 10'000U);  // 1 ms at the reset clock
}

INSTANTIATE_TEST_SUITE_P(
    Proof, PollLoop,
    ::testing::Values(
        // str r1, [r2]: the same value every time.
        PollCase{"SameStore", {0x6011}, true},
        // ldr r3, [r2]; adds r3, #1; str r3, [r2]; movs r3, #0: a counter in RAM, the
        // registers the same each period.
        PollCase{"CounterInRam", {0x6813, 0x3301, 0x6013, 0x2300}, false},
        // ldr r3, [r2]; adds r3, #1; str r3, [r5]; movs r3, #0: bit 0 of the word
        // toggled through its bit-band alias.
        PollCase{"BitBandToggle", {0x6813, 0x3301, 0x602B, 0x2300}, false},
        // No store at all.
        PollCase{"ReadOnly", {}, true}),
    [](const ::testing::TestParamInfo<PollCase> &param) { return std::string(param.param.name); });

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
