// The platform's own code time on the host engine: a platform call the
// firmware makes is charged once, the platform calls it makes in turn are
// part of it, a firmware function entered in between (a callback) makes
// its platform calls its own again; each charge is converted on its own, so
// the same code always costs the same nanoseconds.
#include <gtest/gtest.h>

#include <cstdint>

#include "code_time.h"
#include "rtcdriver.h"
#include "sim_kernel.h"

extern "C" void __cyg_profile_func_enter(void *fn, void *site);
extern "C" void __cyg_profile_func_exit(void *fn, void *site);

namespace {

using velkor::sim::Kernel;
using velkor::sim::Nanos;
using velkor::sim::PlatformCall;

// An instrumented function the table does not know (no frame of its own):
// its entry still marks the code in it as firmware code.
int callbackStandIn;
void *callback() { return &callbackStandIn; }

class CodeTime : public ::testing::Test {
 protected:
  void SetUp() override { velkor::sim::setCodeTimeCharged(true); }
  void TearDown() override { velkor::sim::setCodeTimeCharged(false); }
  Kernel &k = Kernel::instance();
};

struct NestingCase {
  const char *name;
  bool firmwareBetween;  // a firmware function entered inside the outer call
  uint64_t charged;      // of the outer's 100 cycles and the inner's 7
};

class PlatformNesting : public CodeTime, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(PlatformNesting, ChargesTheCallsTheFirmwareMade) {
  const NestingCase &c = GetParam();
  const uint64_t before = velkor::sim::codeTimeCyclesCharged();
  {
    const PlatformCall outer(100);
    if (c.firmwareBetween) __cyg_profile_func_enter(callback(), nullptr);
    { const PlatformCall inner(7); }
    if (c.firmwareBetween) __cyg_profile_func_exit(callback(), nullptr);
    // Back in the outer call's own code: a call from there is its part.
    { const PlatformCall after(5); }
  }
  EXPECT_EQ(velkor::sim::codeTimeCyclesCharged() - before, c.charged);
  // Closed again: the next call the firmware makes is charged.
  const uint64_t closed = velkor::sim::codeTimeCyclesCharged();
  { const PlatformCall next(3); }
  EXPECT_EQ(velkor::sim::codeTimeCyclesCharged() - closed, 3U);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PlatformNesting,
    ::testing::Values(NestingCase{"platform_calls_platform", false, 100},
                      NestingCase{"through_a_firmware_callback", true, 107}),
    [](const ::testing::TestParamInfo<NestingCase> &param) { return param.param.name; });

TEST_F(CodeTime, NothingIsChargedWithChargingOff) {
  velkor::sim::setCodeTimeCharged(false);
  const uint64_t before = velkor::sim::codeTimeCyclesCharged();
  const Nanos start = k.now();
  { const PlatformCall call(1000); }
  EXPECT_EQ(velkor::sim::codeTimeCyclesCharged(), before);
  EXPECT_EQ(k.now(), start);
}

TEST_F(CodeTime, TheSameChargeTakesTheSameTimeEveryTime) {
  // One cycle is a fraction of a nanosecond's multiple at any core clock
  // the part runs at: with a remainder carried from one charge to the next
  // the third would come out shorter or longer than the first.
  Nanos first = -1;
  for (int i = 0; i < 7; ++i) {
    const Nanos start = k.now();
    { const PlatformCall call(1); }
    const Nanos took = k.now() - start;
    if (first < 0) first = took;
    EXPECT_EQ(took, first) << "charge " << i;
  }
  EXPECT_GT(first, 0);
}

TEST_F(CodeTime, AnUnknownOrModelledCallCostsNothing) {
  EXPECT_EQ(velkor::sim::platformCycles(nullptr), 0U);
  EXPECT_EQ(velkor::sim::platformCycles("no_such_function"), 0U);
  EXPECT_GT(velkor::sim::platformCycles("RTC_IRQHandler"), 0U) << "the table has the RTC's handler";
}

TEST_F(CodeTime, TheRtcDriversInitIsChargedWholeAroundTheCountersStart) {
  const uint32_t cycles = velkor::sim::platformCycles("RTCDRV_Init");
  ASSERT_GT(cycles, 0U);
  const uint64_t before = velkor::sim::codeTimeCyclesCharged();
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  EXPECT_EQ(velkor::sim::codeTimeCyclesCharged() - before, cycles);
}

}  // namespace
