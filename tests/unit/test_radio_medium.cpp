// The radio medium with behavioural endpoints: delivery to listeners,
// collisions, per-link loss and bit errors from the seeded generator, the
// frame listener.
#include "radio_test_support.h"

namespace {

using namespace radio_test;

class Medium : public ::testing::Test {
 protected:
  void SetUp() override {
    a = medium.attach(&peerA);
    b = medium.attach(&peerB);
    c = medium.attach(&peerC);
    medium.addListener([this](const Frame &f) { seen.push_back(f); });
  }
  void sendAt(Nanos at, int sender, std::vector<uint8_t> bytes, uint8_t channel = 0) {
    medium.transmitAt(at, sender, RadioMedium::networkFrame(std::move(bytes), channel));
  }
  Kernel &k = Kernel::instance();
  RadioMedium medium{42};
  ListeningPeer peerA{"a"}, peerB{"b"}, peerC{"c", 1};
  int a = -1, b = -1, c = -1;
  std::vector<Frame> seen;
};

TEST_F(Medium, ListenerOnTheChannelGetsTheFrameAtItsEnd) {
  sendAt(k.now() + kNanosPerMilli, a, {1, 2, 3});
  k.spend(10 * kNanosPerMilli);
  ASSERT_EQ(peerB.heard.size(), 1u);
  EXPECT_EQ(peerB.heard[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(peerB.receptions[0].crcOk);
  // 8 + 2 + 3 + 2 bytes at 100 kbit/s.
  EXPECT_EQ(peerB.heard[0].end - peerB.heard[0].start, 1200 * kNanosPerMicro);
  EXPECT_TRUE(peerA.heard.empty()) << "a sender does not hear itself";
  EXPECT_TRUE(peerC.heard.empty()) << "another channel";
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sender, a);
}

TEST_F(Medium, ReceiverThatStartedListeningDuringTheFrameMissesIt) {
  const Nanos at = k.now() + kNanosPerMilli;
  peerB.listeningSince = at + 1;
  sendAt(at, a, {1, 2, 3});
  k.spend(10 * kNanosPerMilli);
  EXPECT_TRUE(peerB.heard.empty());
}

struct OverlapCase {
  const char *name;
  Nanos secondStartUs;  // after the first's start; a 3-byte frame lasts 1200 us
  uint8_t secondChannel;
  size_t heardByC0;     // frames peer b hears
};

class Overlap : public Medium, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(Overlap, OverlappingFramesOnOneChannelAreBothLost) {
  const OverlapCase &p = GetParam();
  const Nanos t0 = k.now() + kNanosPerMilli;
  sendAt(t0, a, {1, 2, 3});
  sendAt(t0 + p.secondStartUs * kNanosPerMicro, c, {4, 5, 6}, p.secondChannel);
  k.spend(20 * kNanosPerMilli);
  EXPECT_EQ(peerB.heard.size(), p.heardByC0);
  EXPECT_EQ(seen.size(), 2u) << "the listener sees every frame";
}

INSTANTIATE_TEST_SUITE_P(
    Timing, Overlap,
    ::testing::Values(OverlapCase{"SameStart", 0, 0, 0}, OverlapCase{"TailOverlap", 1199, 0, 0},
                      OverlapCase{"BackToBack", 1200, 0, 2}, OverlapCase{"Apart", 5000, 0, 2},
                      OverlapCase{"OtherChannel", 100, 1, 1}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Medium, LossAndBitErrorsFollowTheLinkAndTheSeed) {
  medium.setLink(a, b, {0.5, 0.0});
  for (int i = 0; i < 200; ++i) sendAt(k.now() + (i + 1) * 2 * kNanosPerMilli, a, {7, 7, 7});
  k.spend(500 * kNanosPerMilli);
  EXPECT_GT(peerB.heard.size(), 60u);
  EXPECT_LT(peerB.heard.size(), 140u);
  EXPECT_EQ(medium.stats().lost + peerB.heard.size(), 200u);
  // Another link: every frame with one bit wrong, the CRC tells.
  medium.setLink(b, a, {0.0, 1.0});
  sendAt(k.now() + kNanosPerMilli, b, {1, 2, 3, 4, 5});
  k.spend(10 * kNanosPerMilli);
  ASSERT_EQ(peerA.receptions.size(), 1u);
  EXPECT_TRUE(peerA.receptions[0].corrupted);
  EXPECT_FALSE(peerA.receptions[0].crcOk);
}

// What each receiver got, apart: heard (with the damaged among them),
// collided, lost; a receiver that listened to nothing has nothing.
TEST_F(Medium, CountsPerReceiverWhatReachedIt) {
  medium.setLink(a, b, {0.0, 1.0});  // every frame to b damaged
  sendAt(k.now() + kNanosPerMilli, a, {1, 2, 3});
  k.spend(10 * kNanosPerMilli);
  // Two frames overlapping on channel 0: lost to both listeners there.
  const Nanos t0 = k.now() + kNanosPerMilli;
  sendAt(t0, a, {4, 5, 6});
  sendAt(t0 + 100 * kNanosPerMicro, b, {7, 8, 9});
  k.spend(20 * kNanosPerMilli);
  medium.setLink(a, b, {1.0, 0.0});  // then lost on the link
  sendAt(k.now() + kNanosPerMilli, a, {1});
  k.spend(10 * kNanosPerMilli);
  const auto atB = medium.receiverStats(b);
  EXPECT_EQ(atB.heard, 1U);
  EXPECT_EQ(atB.damaged, 1U);
  EXPECT_EQ(atB.collided, 1U);
  EXPECT_EQ(atB.lost, 1U);
  const auto atA = medium.receiverStats(a);
  EXPECT_EQ(atA.heard, 0U);
  EXPECT_EQ(atA.collided, 1U) << "b's frame overlapped a's own";
  const auto atC = medium.receiverStats(c);  // on channel 1
  EXPECT_EQ(atC.heard + atC.damaged + atC.collided + atC.lost, 0U);
  EXPECT_EQ(medium.receiverStats(99).heard, 0U);
}

TEST(MediumSeed, SameSeedSameLossPattern) {
  auto pattern = [](uint64_t seed) {
    RadioMedium m(seed);
    ListeningPeer tx("tx"), rx("rx");
    const int from = m.attach(&tx);
    const int to = m.attach(&rx);
    m.setLink(from, to, {0.3, 0.3});
    Kernel &k = Kernel::instance();
    const Nanos base = k.now();
    for (int i = 0; i < 64; ++i) {
      m.transmitAt(base + (i + 1) * 2 * kNanosPerMilli, from, RadioMedium::networkFrame({1, 2}));
    }
    k.spend(200 * kNanosPerMilli);
    std::string s;
    for (const auto &r : rx.receptions) s += r.crcOk ? 'o' : 'x';
    s.append("/").append(std::to_string(rx.receptions.size()));
    return s;
  };
  const std::string first = pattern(5);
  EXPECT_EQ(first, pattern(5));
  EXPECT_NE(first, pattern(6));
}

// Links between stations: every endpoint of a station shares them, they
// hold before the endpoints' own, and each direction is its own.
TEST_F(Medium, StationLinksHoldForEveryEndpointOfTheStationOneDirectionEach) {
  ListeningPeer peerD{"d"};
  const int d = medium.attach(&peerD);
  medium.setStation(a, 7);
  medium.setStation(d, 7);  // a second sender of station 7
  medium.setStation(b, 9);
  medium.setLink(a, b, {0.0, 1.0});  // the endpoints' own link: overridden
  medium.setStationLink(7, 9, {1.0, 0.0});
  EXPECT_EQ(medium.station(c), -1);
  EXPECT_EQ(medium.link(a, b).loss, 1.0);
  EXPECT_EQ(medium.link(d, b).loss, 1.0);
  EXPECT_EQ(medium.link(b, a).loss, 0.0) << "the other direction keeps the default";
  sendAt(k.now() + kNanosPerMilli, a, {1, 2});
  sendAt(k.now() + 5 * kNanosPerMilli, d, {3, 4});
  sendAt(k.now() + 9 * kNanosPerMilli, b, {5, 6});
  k.spend(20 * kNanosPerMilli);
  EXPECT_TRUE(peerB.heard.empty()) << "station 9 hears nothing of station 7";
  EXPECT_EQ(medium.receiverStats(b).lost, 2U);
  ASSERT_EQ(peerA.heard.size(), 2U);  // d's frame and b's
  EXPECT_EQ(peerA.heard[1].bytes, (std::vector<uint8_t>{5, 6}));
  EXPECT_TRUE(peerA.receptions[1].crcOk);
}

// A receiver out of a sender's range (loss 1) is not jammed by it: two
// overlapping frames collide where both arrive and not where only one does
// (the hidden station).
TEST_F(Medium, AFrameFromOutOfRangeDoesNotCollideThere) {
  ListeningPeer peerD{"d"};
  const int d = medium.attach(&peerD, false);  // sends only
  medium.setLink(d, b, {1.0, 0.0});            // b cannot hear d; a can
  struct Fate {
    int sender;
    RadioMedium::FrameFate::Receiver at;
  };
  std::vector<Fate> fates;
  medium.addFateListener([&fates](const Frame &f, const RadioMedium::FrameFate &fate) {
    for (const auto &r : fate.receivers) fates.push_back({f.sender, r});
  });
  const Nanos t0 = k.now() + kNanosPerMilli;
  sendAt(t0, c, {1, 2, 3});  // c on channel 0 this time: a and b listen
  sendAt(t0 + 100 * kNanosPerMicro, d, {4, 5, 6});
  k.spend(20 * kNanosPerMilli);
  ASSERT_EQ(peerB.heard.size(), 1U) << "b hears c through d's frame";
  EXPECT_EQ(peerB.heard[0].bytes, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(peerA.heard.empty()) << "both reach a: collided there";
  EXPECT_EQ(medium.receiverStats(b).collided, 0U);
  EXPECT_EQ(medium.receiverStats(b).lost, 1U) << "d's own frame, out of range";
  EXPECT_EQ(medium.receiverStats(a).collided, 2U);
  // Each frame's fate at each listener: (sender, receiver, collided, lost).
  ASSERT_EQ(fates.size(), 4U);
  const int expected[4][4] = {{c, a, 1, 0}, {c, b, 0, 0}, {d, a, 1, 0}, {d, b, 0, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fates[i].sender, expected[i][0]) << i;
    EXPECT_EQ(fates[i].at.endpoint, expected[i][1]) << i;
    EXPECT_EQ(fates[i].at.collided, expected[i][2] != 0) << i;
    EXPECT_EQ(fates[i].at.lost, expected[i][3] != 0) << i;
  }
}

TEST_F(Medium, FrameCutShortReachesNobody) {
  Frame f = RadioMedium::networkFrame({1, 2, 3, 4});
  const uint64_t id = medium.transmit(a, f, f.end);
  k.spend(200 * kNanosPerMicro);
  medium.cutShort(id);
  k.spend(10 * kNanosPerMilli);
  EXPECT_TRUE(peerB.heard.empty());
  EXPECT_EQ(seen.size(), 1u);
}

// A station attached as a sender only is never asked whether it listened,
// however many there are and however many frames they send; the receivers
// attached around them get every frame, in endpoint order, as before.
class AskedPeer : public ListeningPeer {
 public:
  using ListeningPeer::ListeningPeer;
  bool listeningThroughout(const Frame &frame) const override {
    ++asked;
    return ListeningPeer::listeningThroughout(frame);
  }
  mutable int asked = 0;
};

TEST(MediumSenders, SendOnlyStationsAreNeverAskedToReceive) {
  RadioMedium m(3);
  AskedPeer first("first");
  std::vector<AskedPeer> senders(50);
  AskedPeer last("last");
  std::vector<int> order;
  m.addFateListener([&order](const Frame &, const RadioMedium::FrameFate &fate) {
    for (const auto &r : fate.receivers) order.push_back(r.endpoint);
  });
  const int firstId = m.attach(&first);
  std::vector<int> ids;
  for (AskedPeer &p : senders) ids.push_back(m.attach(&p, false));
  const int lastId = m.attach(&last);
  Kernel &k = Kernel::instance();
  const Nanos base = k.now();
  for (size_t i = 0; i < ids.size(); ++i) {
    m.transmitAt(base + static_cast<Nanos>(i + 1) * 2 * kNanosPerMilli, ids[i],
                 RadioMedium::networkFrame({static_cast<uint8_t>(i)}));
  }
  k.spend(200 * kNanosPerMilli);
  for (const AskedPeer &p : senders) {
    EXPECT_EQ(p.asked, 0);
    EXPECT_TRUE(p.heard.empty());
  }
  EXPECT_EQ(first.heard.size(), senders.size());
  EXPECT_EQ(last.heard.size(), senders.size());
  ASSERT_EQ(order.size(), 2 * senders.size());
  EXPECT_EQ(order[0], firstId);
  EXPECT_EQ(order[1], lastId);
  // A receiver detached is no longer asked either.
  m.detach(lastId);
  const int before = last.asked;
  m.transmitAt(k.now() + kNanosPerMilli, ids[0], RadioMedium::networkFrame({9}));
  k.spend(10 * kNanosPerMilli);
  EXPECT_EQ(last.asked, before);
  EXPECT_EQ(first.heard.size(), senders.size() + 1);
}

TEST(MediumCrc, CcittOfTheCheckString) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(velkor::world::crc16Ccitt(check, sizeof(check), 0x0000), 0x31C3);
  EXPECT_EQ(velkor::world::crc16Ccitt(check, sizeof(check), 0xFFFF), 0x29B1);
}

}  // namespace
