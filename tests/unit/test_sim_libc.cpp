// The firmware's C library calls on the host: the target library's rand
// sequence and a localtime that is UTC whatever the host's zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "sim_libc.h"

namespace {

TEST(SimLibc, RandAfterSrandOneGivesTheTargetLibrarySequence) {
  velkor_sim_srand(1);
  const int expected[] = {1481765933, 1085377743, 1270216262, 1191391529, 812669700};
  for (int value : expected) EXPECT_EQ(velkor_sim_rand(), value);
}

TEST(SimLibc, RandBeforeAnySrandStartsFromStateOne) {
  EXPECT_EQ(velkor_sim_rand(), 1481765933);
  EXPECT_EQ(velkor_sim_rand(), 1085377743);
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
