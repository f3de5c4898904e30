// The virtual chip on small images built here: its reports of what the
// firmware does wrong, and an interrupt taken and returned from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "elf_image.h"
#include "ezr32lg_register_table.h"
#include "peripherals.h"
#include "virtual_chip.h"

namespace velkor::chip {
namespace {

constexpr uint32_t kCodeAddress = 0xC0;     // after the vector table (16 + 32 lines)
constexpr uint32_t kHandlerAddress = 0x100;
constexpr int kRtcLine = 30;

// Thumb-2 encodings of the few instructions the probes need.
void put16(std::vector<uint8_t> &code, uint16_t op) {
  code.push_back(static_cast<uint8_t>(op));
  code.push_back(static_cast<uint8_t>(op >> 8));
}
void moveWide(std::vector<uint8_t> &code, uint16_t first, unsigned rd, uint16_t imm) {
  put16(code, static_cast<uint16_t>(first | ((imm >> 11) & 1U) << 10 | (imm >> 12)));
  put16(code, static_cast<uint16_t>(((imm >> 8) & 7U) << 12 | rd << 8 | (imm & 0xFFU)));
}
// rd = value (MOVW, MOVT).
void load(std::vector<uint8_t> &code, unsigned rd, uint32_t value) {
  moveWide(code, 0xF240, rd, static_cast<uint16_t>(value));
  moveWide(code, 0xF2C0, rd, static_cast<uint16_t>(value >> 16));
}
constexpr uint16_t kLdrR1FromR0 = 0x6801;   // ldr r1, [r0]
constexpr uint16_t kStrR1ToR0 = 0x6001;     // str r1, [r0]
constexpr uint16_t kLdrbR1FromR0 = 0x7801;  // ldrb r1, [r0]
constexpr uint16_t kUdf = 0xDE00;           // udf #0
constexpr uint16_t kBranchSelf = 0xE7FE;    // b .
constexpr uint16_t kBxLr = 0x4770;          // bx lr

// An ELF executable with a vector table at 0 (stack at the top of RAM,
// reset at the code, the RTC line at the handler), the code and the
// handler, and a symbol table naming them "probe" and "handler".
std::vector<uint8_t> buildImage(const std::vector<uint8_t> &code,
                                const std::vector<uint8_t> &handler) {
  std::vector<uint8_t> flash(kHandlerAddress + handler.size(), 0);
  const auto word = [&](uint32_t at, uint32_t v) { std::memcpy(&flash[at], &v, 4); };
  word(0, kRamBase + kRamSize);
  word(4, kCodeAddress | 1U);
  word(4 * (16 + kRtcLine), kHandlerAddress | 1U);
  std::memcpy(&flash[kCodeAddress], code.data(), code.size());
  std::memcpy(&flash[kHandlerAddress], handler.data(), handler.size());

  const std::string strtab = std::string("\0probe\0handler\0", 15);
  const std::string shstrtab = std::string("\0.symtab\0.strtab\0.shstrtab\0", 27);
  std::vector<uint8_t> symtab(16 * 3, 0);
  const auto symbol = [&](size_t index, uint32_t name, uint32_t value, uint32_t size) {
    std::memcpy(&symtab[16 * index], &name, 4);
    std::memcpy(&symtab[16 * index + 4], &value, 4);
    std::memcpy(&symtab[16 * index + 8], &size, 4);
    symtab[16 * index + 12] = 0x12;  // global function
  };
  symbol(1, 1, kCodeAddress | 1U, static_cast<uint32_t>(code.size()));
  symbol(2, 7, kHandlerAddress | 1U, static_cast<uint32_t>(handler.size()));

  std::vector<uint8_t> f(52 + 32, 0);
  f.reserve(f.size() + flash.size() + symtab.size() + strtab.size() + shstrtab.size() + 4 +
            40 * 4);
  const uint32_t flashAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), flash.begin(), flash.end());
  const uint32_t symAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), symtab.begin(), symtab.end());
  const uint32_t strAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), strtab.begin(), strtab.end());
  const uint32_t shstrAt = static_cast<uint32_t>(f.size());
  f.insert(f.end(), shstrtab.begin(), shstrtab.end());
  while (f.size() % 4 != 0) f.push_back(0);
  const uint32_t shAt = static_cast<uint32_t>(f.size());
  f.resize(f.size() + 40 * 4, 0);
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
  const auto put16at = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
  std::memcpy(f.data(), "\x7f" "ELF\x01\x01\x01", 7);
  put16at(16, 2);   // executable
  put16at(18, 40);  // ARM
  put32(20, 1);
  put32(24, kCodeAddress | 1U);
  put32(28, 52);    // program headers
  put32(32, shAt);  // section headers
  put16at(40, 52);
  put16at(42, 32);
  put16at(44, 1);
  put16at(46, 40);
  put16at(48, 4);
  put16at(50, 3);
  put32(52, 1);  // PT_LOAD
  put32(56, flashAt);
  put32(60, 0);
  put32(64, 0);
  put32(68, static_cast<uint32_t>(flash.size()));
  put32(72, static_cast<uint32_t>(flash.size()));
  put32(76, 5);
  const auto section = [&](int index, uint32_t name, uint32_t type, uint32_t offset,
                           uint32_t size, uint32_t link, uint32_t entsize) {
    const size_t at = shAt + 40 * static_cast<size_t>(index);
    put32(at, name);
    put32(at + 4, type);
    put32(at + 16, offset);
    put32(at + 20, size);
    put32(at + 24, link);
    put32(at + 36, entsize);
  };
  section(1, 1, 2, symAt, static_cast<uint32_t>(symtab.size()), 2, 16);
  section(2, 9, 3, strAt, static_cast<uint32_t>(strtab.size()), 0, 0);
  section(3, 17, 3, shstrAt, static_cast<uint32_t>(shstrtab.size()), 0, 0);
  return f;
}

ElfImage parseImage(const std::vector<uint8_t> &code, const std::vector<uint8_t> &handler = {}) {
  std::string error;
  auto image = ElfImage::parse(buildImage(code, handler.empty() ? std::vector<uint8_t>{0x70, 0x47}
                                                                : handler),
                               error);
  EXPECT_TRUE(image.has_value()) << error;
  return image ? *image : ElfImage{};
}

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
