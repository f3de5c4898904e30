// The virtual chip at power-on: every register reads the table's reset
// value, and RAM holds noise from the scenario's seed, not zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cortex_m3_program.h"
#include "ezr32lg_register_table.h"
#include "peripherals.h"
#include "virtual_chip.h"

namespace velkor::chip {
namespace {

namespace facts = ezr32lg::facts;
using namespace program;  // NOLINT(google-build-using-namespace)

struct NeverStop final : StopRequest {
  bool stopRequested() override { return false; }
};

ElfImage idleImage() {
  std::vector<uint8_t> code;
  put16(code, kBranchSelf);
  return parseImage(code);
}

TEST(PowerOn, EveryRegisterReadsItsResetValue) {
  const ElfImage image = idleImage();
  VirtualChip chip(image);
  const Peripherals &p = chip.peripherals();
  size_t checked = 0;
  for (const facts::Register &r : facts::registers) {
    if (!r.readable()) continue;
    const std::string name = std::string(r.peripheral) + "." + std::string(r.name);
    const std::optional<uint32_t> v = p.peek(r.address);
    ASSERT_TRUE(v.has_value()) << name;
    EXPECT_EQ(*v, r.reset) << name << std::hex << " reads 0x" << *v << ", the table says 0x"
                           << r.reset;
    ++checked;
  }
  EXPECT_GT(checked, 300U);
}

// A program that reads a RAM word it never wrote, as an image whose start-up
// skips zeroing .bss does.
TEST(PowerOn, RamHoldsTheSeedsPatternNotZeros) {
  constexpr uint32_t kVariable = kRamBase + 0x40;
  std::vector<uint8_t> code;
  load(code, 0, kVariable);
  put16(code, kLdrR1FromR0);
  const uint32_t end = kCodeAddress + static_cast<uint32_t>(code.size());
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  std::vector<uint32_t> seen;
  for (const uint64_t seed : {0ULL, 1ULL, 0xFFFF'FFFF'FFFF'FFFFULL}) {
    ChipOptions options;
    options.powerOnSeed = seed;
    VirtualChip chip(image, options);
    ASSERT_TRUE(chip.insertBreakpoint(BreakpointKind::Hardware, end));
    NeverStop never;
    ASSERT_EQ(chip.resume(never).kind, StopKind::Breakpoint);
    const std::vector<uint8_t> ram = powerOnRam(seed);
    uint32_t expected = 0;
    std::memcpy(&expected, &ram[kVariable - kRamBase], 4);
    EXPECT_EQ(chip.readRegister(CoreRegister::R1), expected) << "seed " << seed;
    EXPECT_NE(expected, 0U) << "seed " << seed;
    seen.push_back(expected);
  }
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
}

TEST(PowerOn, PatternIsTheSeedsAlone) {
  EXPECT_EQ(powerOnRam(7), powerOnRam(7));
  EXPECT_NE(powerOnRam(7), powerOnRam(8));
  const std::vector<uint8_t> ram = powerOnRam(7);
  ASSERT_EQ(ram.size(), kRamSize);
  size_t zeros = 0;
  for (const uint8_t b : ram) zeros += b == 0 ? 1 : 0;
  // About one byte in 256 of noise is zero.
  EXPECT_LT(zeros, kRamSize / 64);
}

}  // namespace
}  // namespace velkor::chip
