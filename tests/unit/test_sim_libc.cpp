// The firmware's C library calls on the host: the target library's rand
// sequence and a localtime that is UTC whatever the host's zone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "sim_libc.h"

namespace {

// The target library's generator, from its rule: a 64-bit state,
// state = state * 6364136223846793005 + 1, the result bits 62..32.
int referenceRand(uint64_t &state) {
  state = state * 6364136223846793005ULL + 1U;
  return static_cast<int>((state >> 32) & 0x7FFFFFFFU);
}

TEST(SimLibc, RandAfterSrandFollowsTheTargetLibrarysRule) {
  for (const unsigned seed : {1U, 2U, 12345U, 0xFFFFFFFFU}) {
    velkor_sim_srand(seed);
    uint64_t state = seed;
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(velkor_sim_rand(), referenceRand(state)) << "seed " << seed << ", draw " << i;
    }
  }
}

// The first draws after srand(1) as the target library publishes them: the
// node's transmit delays depend on exactly these.
TEST(SimLibc, RandAfterSrandOneGivesTheTargetLibrarysFirstFive) {
  velkor_sim_srand(1U);
  for (const int expected : {1481765933, 1085377743, 1270216262, 1191391529, 812669700}) {
    EXPECT_EQ(velkor_sim_rand(), expected);
  }
}

TEST(SimLibc, RandBeforeAnySrandStartsFromStateOne) {
  uint64_t state = 1;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(velkor_sim_rand(), referenceRand(state)) << i;
}

TEST(SimLibc, SeedRestartsTheSequenceAndResultsStayInRange) {
  velkor_sim_srand(12345);
  const int first = velkor_sim_rand();
  for (int i = 0; i < 100000; ++i) {
    const int value = velkor_sim_rand();
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 0x7FFFFFFF);
  }
  velkor_sim_srand(12345);
  EXPECT_EQ(velkor_sim_rand(), first);
  // seed 0: state 0 -> 1, result (1 >> 32) = 0
  velkor_sim_srand(0);
  EXPECT_EQ(velkor_sim_rand(), 0);
}

TEST(SimLibc, LocaltimeIsUtcUnderAnotherHostTimeZone) {
  ASSERT_EQ(setenv("TZ", "America/New_York", 1), 0);
  tzset();
  const time_t newYear2015 = 1420070400;
  if (std::filesystem::exists("/usr/share/zoneinfo/America/New_York")) {
    // The host library does apply the zone: 19:00 on New Year's Eve.
    EXPECT_EQ(std::localtime(&newYear2015)->tm_hour, 19);
  }
  const struct tm *t = velkor_sim_localtime(&newYear2015);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->tm_year, 115);
  EXPECT_EQ(t->tm_mon, 0);
  EXPECT_EQ(t->tm_mday, 1);
  EXPECT_EQ(t->tm_hour, 0);
  EXPECT_EQ(t->tm_min, 0);
  EXPECT_EQ(t->tm_sec, 0);
  const time_t later = newYear2015 + 13 * 3600 + 7 * 60 + 9;
  t = velkor_sim_localtime(&later);
  EXPECT_EQ(t->tm_hour, 13);
  EXPECT_EQ(t->tm_min, 7);
  EXPECT_EQ(t->tm_sec, 9);
  EXPECT_EQ(velkor_sim_localtime(nullptr), nullptr);
}

}  // namespace
