// Behavioural peers: the network's minute, the neighbours' timing and
// packets, SYNC senders, raw frames and the sink.
#include <gtest/gtest.h>

#include <vector>

#include "peers.h"
#include "radio_medium.h"
#include "sim_kernel.h"

using namespace velkor::world;
using velkor::sim::Kernel;

namespace {

struct Heard {
  Nanos start;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> crc;
};

class Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    medium.addListener([this](const Frame &f) { heard.push_back({f.start, f.bytes, f.crc}); });
  }
  void runUntil(Nanos t) { Kernel::instance().spend(t - Kernel::instance().now()); }

  RadioMedium medium{3};
  std::vector<Heard> heard;
};

TEST(NetworkMinute, FollowsTheFirstSyncOrPowerUp) {
  Scenario s;
  EXPECT_EQ(NetworkMinute(s).phase(), 0);
  EXPECT_EQ(NetworkMinute(s).boundaryFrom(1), kMinute);
  s.syncs.push_back({.at = 5 * kMinute + 10 * kSecond, .time = 1, .src = 2});
  s.syncs.push_back({.at = 2 * kMinute, .time = 1, .src = 2});  // the first one sent
  const NetworkMinute m(s);
  EXPECT_EQ(m.phase(), kMinute - 360 * kMilli);
  EXPECT_EQ(m.boundaryFrom(0), kMinute - 360 * kMilli);
  EXPECT_EQ(m.boundaryFrom(kMinute), 2 * kMinute - 360 * kMilli);
  EXPECT_EQ(m.boundaryFrom(2 * kMinute - 360 * kMilli), 2 * kMinute - 360 * kMilli);
}

TEST(PeerPackets, LayOutTheBytesAsTheNodeDoes) {
  EXPECT_EQ(dataPacket(2, 1, 0x01020304U, -2, 25),
            (std::vector<uint8_t>{0x02, 0x0D, 0x01, 0x00, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF,
                                  0xFF, 0x19}));
  EXPECT_EQ(syncPacket(2, 1, 0x5A000000),
            (std::vector<uint8_t>{0x02, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x5A}));
}

TEST_F(Peers, ANeighbourSendsOncePerMinuteInsideItsWindow) {
  Scenario s;
  Neighbour n{.id = 3, .dc = 20, .start = 0, .stop = kForever, .humidity = 61.25,
              .temperature = -5.5};
  NeighbourPeer peer(medium, n, NetworkMinute(s), WorldRandom(5));
  peer.start();
  runUntil(30 * kMinute);
  ASSERT_EQ(heard.size(), 30U);
  EXPECT_EQ(peer.longestDelay(), 10140 * kMilli);  // 12 s window less 1860 ms
  Nanos lowest = kForever;
  Nanos highest = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const Nanos intoMinute = heard[i].start - static_cast<Nanos>(i) * kMinute;
    ASSERT_GE(intoMinute, 360 * kMilli) << i;
    ASSERT_LE(intoMinute, 10140 * kMilli) << i;
    EXPECT_EQ(intoMinute % kMilli, 0) << i;
    lowest = std::min(lowest, intoMinute);
    highest = std::max(highest, intoMinute);
    EXPECT_EQ(heard[i].bytes, dataPacket(1, 3, 61250, -5500, 20));
  }
  // The moments spread over the window.
  EXPECT_LT(lowest, 3 * kSecond);
  EXPECT_GT(highest, 7 * kSecond);
}

TEST_F(Peers, ANeighbourBelowFourSendsAtTheShortestDelay) {
  Scenario s;
  Neighbour n{.id = 9, .dc = 1};
  NeighbourPeer peer(medium, n, NetworkMinute(s), WorldRandom(5));
  peer.start();
  runUntil(5 * kMinute);
  ASSERT_EQ(heard.size(), 5U);
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].start, static_cast<Nanos>(i) * kMinute + 360 * kMilli);
  }
}

TEST_F(Peers, ANeighbourKeepsToItsStartAndStop) {
  Scenario s;
  Neighbour n{.id = 4, .dc = 50, .start = 3 * kMinute + 30 * kSecond, .stop = 6 * kMinute};
  NeighbourPeer peer(medium, n, NetworkMinute(s), WorldRandom(8));
  peer.start();
  runUntil(10 * kMinute);
  for (const Heard &h : heard) {
    EXPECT_GE(h.start, n.start);
    EXPECT_LT(h.start, n.stop);
  }
  // Minutes 4 and 5 for certain; minute 3 only if its draw fell after the
  // start.
  EXPECT_GE(heard.size(), 2U);
  EXPECT_LE(heard.size(), 3U);
  EXPECT_EQ(peer.packetsSent(), heard.size());
}

TEST_F(Peers, TheSameSeedGivesTheSameMoments) {
  Scenario s;
  Neighbour n{.id = 3, .dc = 45};
  std::vector<Nanos> first;
  {
    NeighbourPeer peer(medium, n, NetworkMinute(s), WorldRandom(11));
    peer.start();
    runUntil(10 * kMinute);
    for (const Heard &h : heard) first.push_back(h.start - (h.start / kMinute) * kMinute);
  }
  heard.clear();
  const Nanos base = Kernel::instance().now();
  NeighbourPeer again(medium, n, NetworkMinute(s), WorldRandom(11));
  again.start();
  runUntil(base + 10 * kMinute);
  ASSERT_EQ(heard.size(), first.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].start - (heard[i].start / kMinute) * kMinute, first[i]);
  }
}

TEST_F(Peers, SyncSendersAndRawFramesGoOutAtTheirTimes) {
  SyncPeer sync(medium, {.at = 2 * kMinute, .time = 1420070520, .src = 0});
  RawFramePeer good(medium, {.at = 30 * kSecond, .bytes = {1, 2, 3}, .crc_ok = true});
  RawFramePeer bad(medium, {.at = 40 * kSecond, .bytes = {1, 2, 3}, .crc_ok = false});
  sync.start();
  good.start();
  bad.start();
  runUntil(3 * kMinute);
  ASSERT_EQ(heard.size(), 3U);
  EXPECT_EQ(heard[0].start, 30 * kSecond);
  EXPECT_EQ(heard[1].start, 40 * kSecond);
  EXPECT_EQ(heard[0].bytes, heard[1].bytes);
  const uint16_t crc = crc16Ccitt(heard[0].bytes.data(), heard[0].bytes.size());
  EXPECT_EQ(heard[0].crc, (std::vector<uint8_t>{static_cast<uint8_t>(crc >> 8),
                                                 static_cast<uint8_t>(crc & 0xFF)}));
  EXPECT_NE(heard[1].crc, heard[0].crc);
  EXPECT_EQ(heard[2].start, 2 * kMinute);
  EXPECT_EQ(heard[2].bytes, syncPacket(1, 0, 1420070520));
}

TEST_F(Peers, TheSinkCountsWhatIsAddressedToIt) {
  Sink sink(medium);
  sink.keepFrames(true);
  RawFramePeer toSink(medium, {.at = kSecond, .bytes = dataPacket(2, 1, 5, 6, 7)});
  RawFramePeer sync(medium, {.at = 2 * kSecond, .bytes = syncPacket(2, 1, 99)});
  RawFramePeer toNode(medium, {.at = 3 * kSecond, .bytes = dataPacket(1, 3, 5, 6, 7)});
  RawFramePeer damaged(medium,
                       {.at = 4 * kSecond, .bytes = dataPacket(2, 1, 5, 6, 7), .crc_ok = false});
  toSink.start();
  sync.start();
  toNode.start();
  damaged.start();
  runUntil(5 * kSecond);
  EXPECT_EQ(sink.dataPackets(), 1U);
  EXPECT_EQ(sink.syncPackets(), 1U);
  EXPECT_EQ(sink.crcErrors(), 1U);
  ASSERT_EQ(sink.frames().size(), 2U);
  EXPECT_EQ(sink.frames()[0].bytes, dataPacket(2, 1, 5, 6, 7));
}

}  // namespace
