// Network protocol: the random transmit delay, the maximum delay of the
// common window and the neighbour table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "communication.h"
#include "communication_internal.h"
#include "sim_libc.h"

namespace {

// The target C library's generator, written out independently of the
// simulated chip's copy: state = state * 6364136223846793005 + 1, result the
// upper half's low 31 bits.
class ReferenceRand {
 public:
  explicit ReferenceRand(uint64_t seed) : state_(seed) {}
  int next() {
    state_ = state_ * 6364136223846793005ULL + 1U;
    return static_cast<int>((state_ >> 32) & 0x7FFFFFFFU);
  }

 private:
  uint64_t state_;
};

TEST(RandTime, DrawsTheLibraryValueModuloTheLimitRaisedToTheMinimum) {
  velkor_sim_srand(1U);
  ReferenceRand reference(1U);
  int raised = 0;
  for (int i = 0; i < 2000; ++i) {
    const int32_t draw = reference.next() % (4140 + 1);
    const uint16_t expected = static_cast<uint16_t>(draw < 360 ? 360 : draw);
    const uint16_t got = rand_time(360U, 4140U);
    ASSERT_EQ(got, expected) << "draw " << i;
    ASSERT_GE(got, 360U);
    ASSERT_LE(got, 4140U);
    raised += got == 360U ? 1 : 0;
  }
  // About 361 of every 4141 draws fall at or below the minimum.
  EXPECT_GT(raised, 100);
  EXPECT_LT(raised, 250);
}

TEST(RandTime, AMaximumBelowTheMinimumAlwaysGivesTheMinimum) {
  velkor_sim_srand(7U);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(rand_time(360U, 140U), 360U);
}

TEST(RandTime, TheWholeSixteenBitRange) {
  velkor_sim_srand(3U);
  ReferenceRand reference(3U);
  for (int i = 0; i < 500; ++i) {
    const int32_t draw = reference.next() % 65536;
    ASSERT_EQ(rand_time(0U, 65535U), static_cast<uint16_t>(draw));
  }
}

// ------------------------------------------------------ maximum delay ----

struct MaxDelayCase {
  uint8_t ownDc;
  uint8_t neighbourDc;  // 0: no neighbour
  uint16_t expected;
};

class MaxDataTxDelay : public ::testing::TestWithParam<MaxDelayCase> {};

TEST_P(MaxDataTxDelay, FollowsTheSmallestKnownDutyCycle) {
  const MaxDelayCase &c = GetParam();
  if (c.neighbourDc != 0U) communicationRecordNeighbour(9U, c.neighbourDc);
  EXPECT_EQ(communicationMaxDataTxDelay(c.ownDc), c.expected)
      << "own " << int{c.ownDc} << ", neighbour " << int{c.neighbourDc};
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaxDataTxDelay,
    ::testing::Values(
        // W = dc * 60 / 100 s; maximum W * 1000 - 1860 ms, never below 360.
        MaxDelayCase{4, 0, 360}, MaxDelayCase{5, 0, 1140}, MaxDelayCase{6, 0, 1140},
        MaxDelayCase{10, 0, 4140}, MaxDelayCase{50, 0, 28140}, MaxDelayCase{99, 0, 57140},
        // A neighbour with a smaller duty cycle bounds the delay, a larger
        // one changes nothing.
        MaxDelayCase{50, 10, 4140}, MaxDelayCase{50, 80, 28140}, MaxDelayCase{99, 5, 1140},
        MaxDelayCase{10, 4, 360},
        // A neighbour reporting below 4 (other firmware): the window is
        // shorter than the margin; the maximum stays at the shortest delay
        // instead of wrapping to 63676 or 64676 ms.
        MaxDelayCase{50, 3, 360}, MaxDelayCase{50, 2, 360}, MaxDelayCase{50, 1, 360}),
    [](const ::testing::TestParamInfo<MaxDelayCase> &param) {
      return "own" + std::to_string(param.param.ownDc) + "_neighbour" +
             std::to_string(param.param.neighbourDc);
    });

TEST(MaxDataTxDelay, BelowFourTheDrawIsAlwaysTheShortestDelay) {
  communicationRecordNeighbour(5U, 1U);
  velkor_sim_srand(1U);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(rand_time(kShortestDataTxDelayMs, communicationMaxDataTxDelay(45U)), 360U);
  }
}

TEST(MaxDataTxDelay, AnEntryWithIdentifierZeroIsNotSeen) {
  // Identifier 0 is written into the first empty entry, which stays empty:
  // its duty cycle must not bound the delay.
  communicationRecordNeighbour(0U, 5U);
  EXPECT_EQ(communicationMaxDataTxDelay(50U), 28140U);
}

// ---------------------------------------------------- neighbour table ----

TEST(NeighbourTable, StartsEmpty) {
  for (const nodeInfo &entry : nodeInfo_table) {
    ASSERT_EQ(entry.node, 0U);
    ASSERT_EQ(entry.dc, 0U);
  }
}

TEST(NeighbourTable, IdentifiersInTheOrderFirstHeard) {
  communicationRecordNeighbour(7U, 20U);
  communicationRecordNeighbour(3U, 45U);
  communicationRecordNeighbour(7U, 25U);
  EXPECT_EQ(nodeInfo_table[0].node, 7U);
  EXPECT_EQ(nodeInfo_table[0].dc, 25U);
  EXPECT_EQ(nodeInfo_table[1].node, 3U);
  EXPECT_EQ(nodeInfo_table[1].dc, 45U);
  EXPECT_EQ(nodeInfo_table[2].node, 0U);
}

TEST(NeighbourTable, TheLatestDutyCycleOfAnIdentifierCounts) {
  communicationRecordNeighbour(12U, 30U);
  communicationRecordNeighbour(12U, 20U);
  EXPECT_EQ(nodeInfo_table[0].node, 12U);
  EXPECT_EQ(nodeInfo_table[0].dc, 20U);
  EXPECT_EQ(nodeInfo_table[1].node, 0U);
  EXPECT_EQ(communicationMaxDataTxDelay(50U), 10140U);  // W = 12 s
}

TEST(NeighbourTable, IdentifierZeroLeavesTheEntryEmptyForTheNextNewOne) {
  communicationRecordNeighbour(4U, 40U);
  communicationRecordNeighbour(0U, 9U);
  EXPECT_EQ(nodeInfo_table[1].node, 0U);
  EXPECT_EQ(nodeInfo_table[1].dc, 9U);
  communicationRecordNeighbour(6U, 60U);
  EXPECT_EQ(nodeInfo_table[1].node, 6U);
  EXPECT_EQ(nodeInfo_table[1].dc, 60U);
  EXPECT_EQ(nodeInfo_table[2].node, 0U);
}

TEST(NeighbourTable, AllTwoHundredFiftyFiveIdentifiers) {
  for (unsigned id = 1; id <= 255; ++id) {
    communicationRecordNeighbour(static_cast<uint8_t>(id), static_cast<uint8_t>(id % 90U + 10U));
  }
  for (unsigned i = 0; i < 255; ++i) {
    ASSERT_EQ(nodeInfo_table[i].node, i + 1U) << "entry " << i;
  }
  EXPECT_EQ(nodeInfo_table[255].node, 0U);
  EXPECT_EQ(nodeInfo_table[255].dc, 0U);

  // A later packet from any of them updates its own entry; the last entry
  // stays empty.
  communicationRecordNeighbour(200U, 5U);
  EXPECT_EQ(nodeInfo_table[199].node, 200U);
  EXPECT_EQ(nodeInfo_table[199].dc, 5U);
  EXPECT_EQ(nodeInfo_table[255].node, 0U);
  EXPECT_EQ(communicationMaxDataTxDelay(50U), 1140U);  // 5 is the smallest now

  communicationRecordNeighbour(0U, 1U);  // identifier 0 lands in the last entry
  EXPECT_EQ(nodeInfo_table[255].node, 0U);
  EXPECT_EQ(communicationMaxDataTxDelay(50U), 1140U);
}

}  // namespace
