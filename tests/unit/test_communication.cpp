// Network protocol: the random transmit delay, the maximum delay of the
// common window and the neighbour table.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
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

// ------------------------------------------- the slots on the air ----
//
// The protocol loops run on the simulated chip with an Si4460 model on the
// SPI link and a peer on the medium; the RTC driver's timers and the
// transceiver's interrupt wake them as on the node.

#include "em_gpio.h"
#include "main.h"
#include "peers.h"
#include "radio_test_support.h"

namespace {

using namespace radio_test;
using velkor::world::dataPacket;
using velkor::world::syncPacket;

class Slots : public NodeRadio {
 protected:
  void SetUp() override {
    NodeRadio::SetUp();
    CMU_ClockEnable(cmuClock_GPIO, true);
    GPIO_PinModeSet(gpioPortF, LED_TX, gpioModePushPull, 0U);
    EZRADIO_Init();
    EZRADIO_ResetTRxFifo();
    radioIrqReceived = false;
  }
  // The slot timers, as the join wait leaves them allocated.
  void allocateSlotTimers() {
    ASSERT_EQ(RTCDRV_AllocateTimer(&syncTxDelayTimerId), 0U);
    ASSERT_EQ(RTCDRV_AllocateTimer(&syncTxOverTimerId), 0U);
    ASSERT_EQ(RTCDRV_AllocateTimer(&dataTxDelayTimerId), 0U);
  }
  // The clock tick that closes the window, ms from now (an RTC callback,
  // like the tick itself).
  void closeWindowAfter(uint32_t ms) {
    ASSERT_EQ(RTCDRV_AllocateTimer(&windowTimer_), 0U);
    ASSERT_EQ(RTCDRV_StartTimer(windowTimer_, rtcdrvTimerTypeOneshot, ms,
                                [](RTCDRV_TimerID_t, void *) { activeMode = false; }, nullptr),
              0U);
  }
  void sendToNodeAt(Nanos at, std::vector<uint8_t> bytes, bool badCrc = false) {
    medium.transmitAt(at, peerId, RadioMedium::networkFrame(std::move(bytes), 0, badCrc));
  }
  std::vector<Frame> nodeFrames() const {
    std::vector<Frame> out;
    for (const Frame &f : onAir) {
      if (f.sender == node.mediumEndpoint()) out.push_back(f);
    }
    return out;
  }

  RTCDRV_TimerID_t windowTimer_ = 0;
};

TEST_F(Slots, JoinWaitReturnsTheTimeOfTheFirstSyncAndFreesItsTimer) {
  sendToNodeAt(k.now() + 2 * velkor::sim::kNanosPerSecond,
               syncPacket(1, 5, 3600 + 60 + 1));  // from id 5: any sender will do
  const time_t t = COMMUNICATION_Init_Clk_Sync();
  EXPECT_EQ(t, 3661);
  EXPECT_EQ(consoleText, "Waiting for clk sync\r\n01:01:01 - init clk RX\r\n");
  // The three slot timers stay; the join timer is free again.
  RTCDRV_TimerID_t id = 99;
  EXPECT_EQ(RTCDRV_AllocateTimer(&id), 0U);
  EXPECT_EQ(id, 3U);
  EXPECT_NE(RTCDRV_AllocateTimer(&id), 0U);
}

TEST_F(Slots, JoinWaitDropsOtherPacketsAndLogsCrcErrors) {
  const Nanos start = k.now();
  // A DATA-typed packet of the SYNC's length: dropped without a word.
  sendToNodeAt(start + 1 * velkor::sim::kNanosPerSecond, {1, 8, 3, 0, 1, 2, 3, 4});
  sendToNodeAt(start + 2 * velkor::sim::kNanosPerSecond, syncPacket(1, 2, 1000), true);
  sendToNodeAt(start + 3 * velkor::sim::kNanosPerSecond, syncPacket(1, 2, 7384));
  EXPECT_EQ(COMMUNICATION_Init_Clk_Sync(), 7384);
  EXPECT_EQ(consoleText,
            "Waiting for clk sync\r\nPkt rxd - CRC Error\r\n02:03:04 - init clk RX\r\n");
}

TEST_F(Slots, JoinWaitWithoutSyncEndsAfterThirtyMinutes) {
  const Nanos start = k.now();
  EXPECT_EQ(COMMUNICATION_Init_Clk_Sync(), 0);
  const Nanos waited = k.now() - start;
  EXPECT_GE(waited, 1800 * velkor::sim::kNanosPerSecond);
  // The time-out starts after the first line has been printed (2 ms).
  EXPECT_LT(waited, 1800 * velkor::sim::kNanosPerSecond + 5 * velkor::sim::kNanosPerMilli);
  EXPECT_EQ(consoleText, "Waiting for clk sync\r\n");
  RTCDRV_TimerID_t id = 99;
  EXPECT_EQ(RTCDRV_AllocateTimer(&id), 0U);
  EXPECT_EQ(id, 3U);
}

TEST_F(Slots, SyncSlotSendsOnePacketAt360MsAndEndsAsleepAfter1500Ms) {
  allocateSlotTimers();
  const Nanos start = k.now();
  // Received packets are not looked at during the slot.
  sendToNodeAt(start + 800 * kNanosPerMilli, dataPacket(1, 7, 1000, 2000, 30));
  COMMUNICATION_Sync_TRx();
  const Nanos took = k.now() - start;
  EXPECT_GE(took, 1500 * kNanosPerMilli);
  EXPECT_LT(took, 1502 * kNanosPerMilli);
  const auto frames = nodeFrames();
  ASSERT_EQ(frames.size(), 1U);
  const Nanos at = frames[0].start - start;
  EXPECT_GE(at, 360 * kNanosPerMilli);
  EXPECT_LT(at, 362 * kNanosPerMilli);
  // 2015-01-01 00:00:00, the clock at reset.
  EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{0x02, 0x08, 0x01, 0x01, 0x00, 0x8E, 0xA4, 0x54}));
  EXPECT_EQ(consoleText, "00:00:00 - SYNC TX to: 02\r\n");
  EXPECT_EQ(node.deviceState(), 1U);  // sleep
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortF, LED_TX));
}

TEST_F(Slots, APacketHeardInTheSyncSlotDoesNotDeafenTheDataSlotAfterIt) {
  allocateSlotTimers();
  activeMode = true;
  closeWindowAfter(8000);
  const Nanos start = k.now();
  // Heard after the SYNC went out (the transceiver listens again), never
  // looked at by the slot: it must not keep the interrupt line low for the
  // data slot that follows in the same window.
  sendToNodeAt(start + 900 * kNanosPerMilli, dataPacket(1, 3, 111, 222, 40));
  sendToNodeAt(start + 6000 * kNanosPerMilli, dataPacket(1, 7, 333, 444, 60));
  COMMUNICATION_Sync_TRx();
  sensorData reading{5, 6};
  COMMUNICATION_Data_TRx(&reading, 6);
  EXPECT_EQ(nodeFrames().size(), 2U);
  EXPECT_EQ(consoleText,
            "00:00:00 - SYNC TX to: 02\r\n"
            "00:00:00 - DATA TX to: 02\r\n"
            "00:00:00 - DATA RX from: 07 -> (00333, 00444)\r\n");
  EXPECT_FALSE(velkor::sim::pinLevel(gpioPortF, LED_TX));
  EXPECT_EQ(nodeInfo_table[0].node, 7U);  // the packet of the SYNC slot was dropped
  EXPECT_EQ(nodeInfo_table[1].node, 0U);
}

TEST_F(Slots, DataSlotSendsOncePerWindowLogsNeighboursAndKeepsTheirDutyCycles) {
  allocateSlotTimers();
  activeMode = true;
  closeWindowAfter(5000);
  const Nanos start = k.now();
  sendToNodeAt(start + 1500 * kNanosPerMilli, dataPacket(1, 7, 12345, -678, 30));
  sendToNodeAt(start + 2500 * kNanosPerMilli, dataPacket(1, 7, 99999, 21500, 20));
  sendToNodeAt(start + 3500 * kNanosPerMilli, dataPacket(1, 3, 0, 0, 45));
  // A SYNC during the slot, where the receiver is armed for 13 bytes: a
  // CRC error, no table change.
  sendToNodeAt(start + 4000 * kNanosPerMilli, syncPacket(1, 9, 1000));
  sensorData reading{45678, -1234};
  COMMUNICATION_Data_TRx(&reading, 5);  // maximum delay 1140 ms

  // It returns once the window has closed.
  EXPECT_GE(k.now() - start, 5000 * kNanosPerMilli);
  EXPECT_FALSE(activeMode);
  const auto frames = nodeFrames();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_GE(frames[0].start - start, 360 * kNanosPerMilli);
  EXPECT_LE(frames[0].start - start, 1141 * kNanosPerMilli);
  EXPECT_EQ(frames[0].bytes, dataPacket(2, 1, 45678, -1234, 5));
  EXPECT_EQ(communicationDataPacketsHanded(), 1U);

  const std::string expected =
      "00:00:00 - DATA TX to: 02\r\n"
      "00:00:00 - DATA RX from: 07 -> (12345, -0678)\r\n"
      "00:00:00 - DATA RX from: 07 -> (99999, 21500)\r\n"
      "00:00:00 - DATA RX from: 03 -> (00000, 00000)\r\n"
      "Pkt rxd - CRC Error\r\n";
  EXPECT_EQ(consoleText, expected);
  EXPECT_EQ(nodeInfo_table[0].node, 7U);
  EXPECT_EQ(nodeInfo_table[0].dc, 20U);
  EXPECT_EQ(nodeInfo_table[1].node, 3U);
  EXPECT_EQ(nodeInfo_table[1].dc, 45U);
  EXPECT_EQ(nodeInfo_table[2].node, 0U);
}

// Frames of another length than the 13 bytes the data slot's receiver is
// armed for: each ends in a CRC error and leaves the neighbour table as it
// was; a frame of the armed length is logged and recorded.
struct SlotFrameCase {
  const char *name;
  std::vector<uint8_t> bytes;
  const char *console;  // after the node's own DATA TX line
  uint8_t tableId;      // entry 0 of the neighbour table afterwards
  uint8_t tableDc;
};

void PrintTo(const SlotFrameCase &c, std::ostream *os) { *os << c.name; }

class SlotFrameLength : public Slots, public ::testing::WithParamInterface<SlotFrameCase> {};

TEST_P(SlotFrameLength, OnlyAFrameOfTheArmedLengthReachesTheTable) {
  const SlotFrameCase &c = GetParam();
  allocateSlotTimers();
  activeMode = true;
  closeWindowAfter(3000);
  const Nanos start = k.now();
  // After the node's own DATA (at most 1140 ms in at duty cycle 5).
  sendToNodeAt(start + 2000 * kNanosPerMilli, c.bytes);
  sensorData reading{1, 2};
  COMMUNICATION_Data_TRx(&reading, 5);
  EXPECT_EQ(consoleText, std::string("00:00:00 - DATA TX to: 02\r\n") + c.console) << c.name;
  EXPECT_EQ(nodeInfo_table[0].node, c.tableId) << c.name;
  EXPECT_EQ(nodeInfo_table[0].dc, c.tableDc) << c.name;
  EXPECT_EQ(nodeInfo_table[1].node, 0U) << c.name;
  EXPECT_EQ(node.deviceState(), EZRADIO_STATE_RX) << c.name;  // listening on
}

INSTANTIATE_TEST_SUITE_P(
    Frames, SlotFrameLength,
    ::testing::Values(
        // Eight bytes of a DATA packet from 17: the receiver clocks in noise
        // after them up to 13 bytes and the CRC field; its "dc" would have
        // been whatever lay there.
        SlotFrameCase{"ShortData", {0x01, 0x08, 0x11, 0x00, 0x2A, 0x00, 0x00, 0x00},
                      "Pkt rxd - CRC Error\r\n", 0, 0},
        // Sixteen bytes: the packet ends after 13; the CRC over them fails.
        SlotFrameCase{"LongData",
                      {0x01, 0x10, 0x12, 0x00, 0x2A, 0x00, 0x00, 0x00, 0xD4, 0xBF, 0x00, 0x00, 0x07,
                       0x01, 0x02, 0x03},
                      "Pkt rxd - CRC Error\r\n", 0, 0},
        SlotFrameCase{"ArmedLength", dataPacket(1, 19, 42, 49108, 7),
                      "00:00:00 - DATA RX from: 19 -> (00042, 49108)\r\n", 19, 7}),
    [](const ::testing::TestParamInfo<SlotFrameCase> &p) { return std::string(p.param.name); });

TEST_F(Slots, ADelayLeftOverFromTheLastWindowSendsAtTheFirstWakeUp) {
  allocateSlotTimers();
  // The last window closed before its delay ran out; the timer expired
  // while the node slept and left transmitData set.
  transmitData = true;
  activeMode = false;
  const Nanos start = k.now();
  // A neighbour's packet wakes the slot before any delay could end.
  sendToNodeAt(start + 100 * kNanosPerMilli, dataPacket(1, 4, 1, 2, 50));
  sensorData reading{1, 2};
  COMMUNICATION_Data_TRx(&reading, 50);
  const auto frames = nodeFrames();
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_LT(frames[0].start - start, 360 * kNanosPerMilli);
  // Entered with the window closed, the slot made one pass and returned:
  // the transmission had not completed, LED 6 stays lit.
  EXPECT_LT(k.now() - start, 360 * kNanosPerMilli);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortF, LED_TX));
  // The delay timer it started was stopped when the packet went out.
  bool running = true;
  EXPECT_EQ(RTCDRV_IsRunning(dataTxDelayTimerId, &running), 0U);
  EXPECT_FALSE(running);
}

}  // namespace
