// The virtual chip on small images built here: its reports of what the
// firmware does wrong, and an interrupt taken and returned from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cortex_m3_program.h"
#include "elf_image.h"
#include "ezr32lg_register_table.h"
#include "peripherals.h"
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
