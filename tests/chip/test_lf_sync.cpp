// Writes into the low-frequency domain: SYNCBUSY is set for the crossing
// and clears two cycles of the 32.768 kHz clock after it (once the clock
// runs); a driver that writes again before it clears stops the run.
#include <gtest/gtest.h>

#include <cstdint>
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

const facts::Register &reg(const char *peripheral, const char *name) {
  const facts::Register *r = facts::findRegister(peripheral, name);
  if (r == nullptr) ADD_FAILURE() << peripheral << "." << name;
  return r != nullptr ? *r : facts::registers[0];
}
uint32_t flag(const char *peripheral, const char *name, const char *field) {
  const facts::Field *f = facts::findField(reg(peripheral, name), field);
  if (f == nullptr) ADD_FAILURE() << peripheral << "." << name << "." << field;
  return f != nullptr ? f->mask() : 0;
}
uint32_t named(const char *peripheral, const char *name, const char *field, const char *value) {
  const facts::Field *f = facts::findField(reg(peripheral, name), field);
  const facts::NamedValue *v = f != nullptr ? facts::findValue(*f, value) : nullptr;
  if (v == nullptr) ADD_FAILURE() << peripheral << "." << name << "." << field << "=" << value;
  return v != nullptr ? v->value << f->bit : 0;
}

// *address = value
void store(std::vector<uint8_t> &code, uint32_t address, uint32_t value) {
  load(code, 0, address);
  load(code, 1, value);
  put16(code, kStrR1ToR0);
}

// while (*address & bit) {}  (bit 0 to 30)
void waitClear(std::vector<uint8_t> &code, uint32_t address, uint32_t bit) {
  unsigned shift = 0;
  while ((bit << shift) != 0x80000000U) ++shift;
  load(code, 3, address);
  put16(code, 0x681A);                                        // ldr r2, [r3]
  put16(code, static_cast<uint16_t>(0x0012 | shift << 6));   // lsls r2, r2, #shift
  put16(code, 0xD4FC);                                        // bmi back to the ldr
}

// The 32.768 kHz crystal on LFA and the RTC's clock gate open, as the
// image's start-up does, but without waiting for the crystal.
void clocksOn(std::vector<uint8_t> &code) {
  store(code, reg("CMU", "HFCORECLKEN0").address, flag("CMU", "HFCORECLKEN0", "LE"));
  store(code, reg("CMU", "OSCENCMD").address, flag("CMU", "OSCENCMD", "LFXOEN"));
  store(code, reg("CMU", "LFCLKSEL").address, named("CMU", "LFCLKSEL", "LFA", "LFXO"));
  store(code, reg("CMU", "LFACLKEN0").address, flag("CMU", "LFACLKEN0", "RTC"));
}

struct SyncCase {
  const char *name;
  const char *peripheral;
  const char *reg;
  bool waits;          // for SYNCBUSY.<reg> between the two writes
  const char *report;  // "" where the run reaches its end
  int crossings;       // that the run waits for, one after the other, once the crystal is up
};

class SecondWrite : public ::testing::TestWithParam<SyncCase> {};

TEST_P(SecondWrite, MustWaitForTheFirstToCross) {
  const SyncCase &c = GetParam();
  const facts::Register &target = reg(c.peripheral, c.reg);
  const uint32_t busy = flag(c.peripheral, "SYNCBUSY", c.reg);
  const uint32_t syncbusy = reg(c.peripheral, "SYNCBUSY").address;
  std::vector<uint8_t> code;
  clocksOn(code);
  if (std::string(c.peripheral) == "RTC") waitClear(code, reg("CMU", "SYNCBUSY").address,
                                                     flag("CMU", "SYNCBUSY", "LFACLKEN0"));
  store(code, target.address, 0x10);
  if (c.waits) waitClear(code, syncbusy, busy);
  store(code, target.address, 0x20);
  const uint32_t end = kCodeAddress + static_cast<uint32_t>(code.size());
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  if (std::string(c.report).empty()) {
    VirtualChip chip(image);
    // The kernel's clock runs on from the tests before.
    const Nanos start = chip.now();
    ASSERT_TRUE(chip.insertBreakpoint(BreakpointKind::Hardware, end));
    NeverStop never;
    ASSERT_EQ(chip.resume(never).kind, StopKind::Breakpoint);
    // The crystal is up 1 ms after its enable; each crossing the program
    // waits for takes two of its cycles (61.035 us) from there.
    const Nanos crossed = 1'000'000 + c.crossings * 61'035;
    EXPECT_GE(chip.now() - start, crossed);
    EXPECT_LT(chip.now() - start, crossed + 20'000);
  } else {
    EXPECT_EXIT(
        {
          VirtualChip chip(image);
          chip.run();
        },
        ::testing::ExitedWithCode(kExitFault), c.report);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Probes, SecondWrite,
    ::testing::Values(
        // CMU.LFACLKEN0 (the RTC's gate), then the first COMP0.
        SyncCase{"RtcCompare0Waits", "RTC", "COMP0", true, "", 2},
        SyncCase{"RtcCompare0Skips", "RTC", "COMP0", false,
                 "fault: write to RTC.COMP0 while its previous write is still synchronising into "
                 "the low-frequency domain \\(SYNCBUSY.COMP0 set\\).*address +0x40080008 RTC.COMP0",
                 0},
        SyncCase{"RtcCompare1Skips", "RTC", "COMP1", false, "write to RTC.COMP1 while", 0},
        SyncCase{"RtcCtrlSkips", "RTC", "CTRL", false, "write to RTC.CTRL while", 0},
        // Written before the crystal is up: it crosses 2 cycles after.
        SyncCase{"CmuPrescalerWaits", "CMU", "LFAPRESC0", true, "", 1},
        SyncCase{"CmuPrescalerSkips", "CMU", "LFAPRESC0", false,
                 "write to CMU.LFAPRESC0 while .*\\(SYNCBUSY.LFAPRESC0 set\\)", 0},
        SyncCase{"CmuClockEnableSkips", "CMU", "LFACLKEN0", false, "write to CMU.LFACLKEN0 while", 0}),
    [](const ::testing::TestParamInfo<SyncCase> &param) { return std::string(param.param.name); });

// COMP0 counts from its crossing: a compare the counter reaches before the
// write has crossed (two cycles) is missed until the counter wraps, one it
// reaches after is matched. (A driver must check for the first case and
// raise the interrupt itself.) The RTC counts every cycle of the crystal.
struct CompareCase {
  const char *name;
  unsigned ahead;  // COMP0 = CNT + ahead
  bool matched;
};

class CompareCrossing : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareCrossing, MatchesOnlyTicksAfterTheCrossing) {
  const CompareCase &c = GetParam();
  const uint32_t cnt = reg("RTC", "CNT").address;
  std::vector<uint8_t> code;
  clocksOn(code);
  waitClear(code, reg("CMU", "SYNCBUSY").address, flag("CMU", "SYNCBUSY", "LFACLKEN0"));
  store(code, reg("RTC", "CTRL").address, flag("RTC", "CTRL", "EN"));
  waitClear(code, reg("RTC", "SYNCBUSY").address, flag("RTC", "SYNCBUSY", "CTRL"));
  load(code, 3, cnt);
  put16(code, 0x681C);                                                  // ldr r4, [r3]
  load(code, 0, reg("RTC", "COMP0").address);
  put16(code, static_cast<uint16_t>(0x1C21 | c.ahead << 6));            // adds r1, r4, #ahead
  put16(code, kStrR1ToR0);
  waitClear(code, reg("RTC", "SYNCBUSY").address, flag("RTC", "SYNCBUSY", "COMP0"));
  // Until the counter is 6 past the read.
  load(code, 3, cnt);
  put16(code, 0x1DA5);  // adds r5, r4, #6
  put16(code, 0x681A);  // ldr r2, [r3]
  put16(code, 0x42AA);  // cmp r2, r5
  put16(code, 0xD3FC);  // bcc back to the ldr
  const uint32_t end = kCodeAddress + static_cast<uint32_t>(code.size());
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  ASSERT_TRUE(chip.insertBreakpoint(BreakpointKind::Hardware, end));
  NeverStop never;
  ASSERT_EQ(chip.resume(never).kind, StopKind::Breakpoint);
  const auto flags = chip.peripherals().peek(reg("RTC", "IF").address);
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ((*flags & flag("RTC", "IF", "COMP0")) != 0, c.matched);
}

INSTANTIATE_TEST_SUITE_P(Probes, CompareCrossing,
                         ::testing::Values(CompareCase{"BeforeTheCrossing", 1, false},
                                           CompareCase{"AfterTheCrossing", 3, true}),
                         [](const ::testing::TestParamInfo<CompareCase> &param) {
                           return std::string(param.param.name);
                         });

// With the branch's oscillator off nothing crosses: SYNCBUSY stays set, and
// a wait for it never ends (the run is stopped by its breakpoint's absence:
// here by a bounded number of steps).
TEST(Synchronisation, NeverCompletesWithoutTheClock) {
  std::vector<uint8_t> code;
  store(code, reg("CMU", "HFCORECLKEN0").address, flag("CMU", "HFCORECLKEN0", "LE"));
  store(code, reg("CMU", "LFAPRESC0").address, 0x10);  // LFA on the LFRCO (reset), which is off
  const uint32_t loop = kCodeAddress + static_cast<uint32_t>(code.size());
  waitClear(code, reg("CMU", "SYNCBUSY").address, flag("CMU", "SYNCBUSY", "LFAPRESC0"));
  put16(code, kBranchSelf);
  const ElfImage image = parseImage(code);
  VirtualChip chip(image);
  for (int i = 0; i < 2000; ++i) (void)chip.step();
  const uint32_t pc = chip.readRegister(CoreRegister::PC);
  EXPECT_GE(pc, loop);
  EXPECT_LT(pc, loop + 14);  // still in the wait (load of r3 and the three-instruction loop)
}

}  // namespace
}  // namespace velkor::chip
