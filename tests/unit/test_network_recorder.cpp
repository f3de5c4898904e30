// The network recorder on a medium with behavioural stations: what each
// station sent and what its receiver made of the others' frames, the sink's
// readings decoded from the bytes on the air, and the files it writes.
#include <filesystem>
#include <set>
#include <sstream>

#include "network_recorder.h"
#include "radio_test_support.h"
#include "temp_file_support.h"

namespace {

using namespace radio_test;
using velkor::world::NetworkRecorder;
using velkor::world::StationKind;

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// A known small run: the node 1 and the sink 2 listen; neighbours 3 and 4
// only send. Each frame is placed to show one fate.
class NetworkRun : public ::testing::Test {
 protected:
  void SetUp() override {
    node = medium.attach(&nodePeer);
    sink = medium.attach(&sinkPeer);
    three = medium.attach(&threePeer, false);
    four = medium.attach(&fourPeer, false);
    medium.setStation(node, 1);
    medium.setStation(sink, 2);
    medium.setStation(three, 3);
    medium.setStation(four, 4);
    recorder.addStation(1, StationKind::Node, true);
    recorder.addStation(2, StationKind::Sink, true);
    recorder.addStation(3, StationKind::Neighbour, false);
    recorder.addStation(4, StationKind::Neighbour, false);
    recorder.setSink(2);
    recorder.attach(medium);
    base = k.now();
  }
  void send(Nanos atMs, int sender, std::vector<uint8_t> bytes) {
    medium.transmitAt(base + atMs * kNanosPerMilli, sender,
                      RadioMedium::networkFrame(std::move(bytes)));
  }
  void runTo(Nanos ms) { k.spend(base + ms * kNanosPerMilli - k.now()); }

  Kernel &k = Kernel::instance();
  RadioMedium medium{77};
  ListeningPeer nodePeer{"node"}, sinkPeer{"sink"}, threePeer{"3"}, fourPeer{"4"};
  int node = -1, sink = -1, three = -1, four = -1;
  NetworkRecorder recorder;
  Nanos base = 0;
};

// The DATA frame {dest 2, length 13, src 1, type 0, rhData 0x01020304,
// tempData -2, dc 25} as it goes on the air.
const std::vector<uint8_t> kNodeData = {0x02, 0x0D, 0x01, 0x00, 0x04, 0x03, 0x02,
                                        0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x19};

TEST_F(NetworkRun, CountsEachFateAtEachStation) {
  send(1, node, kNodeData);                                              // the sink gets it
  send(5, three, {0x01, 0x0D, 0x03, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 30});  // both hear it
  send(10, three, {0x01, 0x0D, 0x03, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 30});  // these two collide
  send(10, four, {0x01, 0x0D, 0x04, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 30});
  runTo(15);
  medium.setStationLink(1, 2, {1.0, 0.0});
  send(20, node, kNodeData);  // lost on the link
  runTo(25);
  sinkPeer.listeningSince = base + 31 * kNanosPerMilli;
  send(30, three, {0x01, 0x0D, 0x03, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 30});  // the sink is off
  runTo(40);

  const auto &t = recorder.totals();
  ASSERT_EQ(t.size(), 4U);
  struct Row {
    uint64_t sent, heard, collided, lost, crcErrors, notListening, dataToSink, delivered;
  };
  const Row expected[4] = {
      {2, 2, 2, 0, 0, 0, 2, 1},  // node: two DATA for the sink, one delivered
      {0, 2, 2, 1, 0, 1, 0, 0},  // sink
      {3, 0, 0, 0, 0, 0, 0, 0},  // 3 sends only
      {1, 0, 0, 0, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].sent, expected[i].sent);
    EXPECT_EQ(t[i].heard, expected[i].heard);
    EXPECT_EQ(t[i].collided, expected[i].collided);
    EXPECT_EQ(t[i].lost, expected[i].lost);
    EXPECT_EQ(t[i].crcErrors, expected[i].crcErrors);
    EXPECT_EQ(t[i].notListening, expected[i].notListening);
    EXPECT_EQ(t[i].dataToSink, expected[i].dataToSink);
    EXPECT_EQ(t[i].delivered, expected[i].delivered);
  }
  // Only the frame addressed to the sink is a reading.
  ASSERT_EQ(recorder.readings().size(), 1U);
  EXPECT_EQ(recorder.readings()[0].sender, 1);
}

// readings.csv holds the fields of the bytes on the air: rhData and
// tempData little-endian, in thousandths (of %RH and degrees C), exactly.
TEST_F(NetworkRun, ReadingsAreTheFramesBytesDecoded) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char *row;  // after t_ns,utc
  };
  const Case cases[] = {
      {kNodeData, "1,16909060,16909.060,-2,-0.002,25,1"},
      {{0x02, 0x0D, 0x07, 0x00, 0x09, 0xAC, 0x00, 0x00, 0xC7, 0xCF, 0xFF, 0xFF, 0x05},
       "7,44041,44.041,-12345,-12.345,5,1"},
      {{0x02, 0x0D, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0x63},
       "3,4294967295,4294967.295,-2147483648,-2147483.648,99,1"},
      {{0x02, 0x0D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00},
       "1,0,0.000,1000,1.000,0,1"},
  };
  Nanos at = 1;
  for (const Case &c : cases) {
    send(at, c.bytes[2] == 1 ? node : three, c.bytes);
    at += 5;
  }
  // Neither another destination nor a SYNC to the sink is a reading.
  send(at, node, {0x05, 0x0D, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  send(at + 5, node, {0x02, 0x08, 0x01, 0x01, 0, 0, 0, 0x5A});
  runTo(at + 20);
  const std::string dir = temp_file::tempPath("readings");
  std::filesystem::create_directories(dir);
  std::string failure;
  ASSERT_TRUE(recorder.write(dir, {true, false}, k.now(), failure)) << failure;
  const std::vector<std::string> rows = lines(temp_file::readText(dir + "/readings.csv"));
  ASSERT_EQ(rows.size(), 1 + std::size(cases));
  EXPECT_EQ(rows[0], "t_ns,utc,sender,rh_data,humidity,temp_data,temperature,dc,crc_ok");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string &row = rows[i + 1];
    // The frame's end: its start plus 8 preamble, 2 sync, 13 data and 2 CRC
    // bytes at 100 kbit/s.
    const Nanos end = base + static_cast<Nanos>(1 + 5 * i) * kNanosPerMilli + 2000 * kNanosPerMicro;
    EXPECT_EQ(row, std::to_string(end) + ",," + std::string(cases[i].row)) << i;
  }
  std::filesystem::remove_all(dir);
}

// A link that damages every frame: the sink's rows say so, and what they
// hold is the frame with one bit flipped (or no row, when the flip hit the
// destination or the type).
TEST_F(NetworkRun, ADamagedReadingDiffersFromTheSentFrameInOneBit) {
  medium.setStationLink(1, 2, {0.0, 1.0});
  for (int i = 0; i < 40; ++i) send(1 + 3 * i, node, kNodeData);
  runTo(200);
  const auto &rows = recorder.readings();
  ASSERT_GE(rows.size(), 30U);
  EXPECT_EQ(recorder.totals()[1].crcErrors, 40U);
  EXPECT_EQ(recorder.totals()[0].delivered, 0U);
  size_t oneBitOff = 0;  // the others: the flip was in the length byte or the CRC
  for (const auto &r : rows) {
    EXPECT_FALSE(r.crcOk);
    const unsigned flipped = __builtin_popcount(r.rhData ^ 0x01020304U) +
                             __builtin_popcount(static_cast<uint32_t>(r.tempData) ^ 0xFFFFFFFEU) +
                             __builtin_popcount(static_cast<unsigned>(r.dc ^ 25U)) +
                             __builtin_popcount(static_cast<unsigned>(r.sender ^ 1U));
    EXPECT_LE(flipped, 1U);
    oneBitOff += flipped == 1 ? 1 : 0;
  }
  // 80 of a frame's 120 bits (data and CRC) are in the fields decoded.
  EXPECT_GE(oneBitOff, rows.size() / 2);
}

// The same identifier on two endpoints is one station: the sink's lane
// also holds the SYNC it sends, and its own frames are no "not listening".
TEST(NetworkStations, OneLanePerIdentifier) {
  Kernel &k = Kernel::instance();
  RadioMedium medium{5};
  ListeningPeer sinkPeer{"sink"}, syncPeer{"sync"};
  const int sink = medium.attach(&sinkPeer);
  const int sync = medium.attach(&syncPeer, false);
  medium.setStation(sink, 2);
  medium.setStation(sync, 2);
  NetworkRecorder recorder;
  recorder.addStation(2, StationKind::Sink, true);
  recorder.addStation(2, StationKind::SyncSender, false);
  recorder.attach(medium);
  medium.transmitAt(k.now() + kNanosPerMilli, sync,
                    RadioMedium::networkFrame({0x01, 0x08, 0x02, 0x01, 0, 0, 0, 0x5A}));
  k.spend(10 * kNanosPerMilli);
  ASSERT_EQ(recorder.totals().size(), 1U);
  EXPECT_EQ(recorder.totals()[0].kind, StationKind::Sink);
  EXPECT_TRUE(recorder.totals()[0].receives);
  EXPECT_EQ(recorder.totals()[0].sent, 1U);
  EXPECT_EQ(recorder.totals()[0].notListening, 0U);
}

// The sink of a network: the destination most real nodes carry.
TEST(NetworkStations, TheSinkIsWhereMostNodesSend) {
  using velkor::world::NodeSettings;
  using velkor::world::Scenario;
  struct Case {
    std::vector<std::pair<uint8_t, uint8_t>> nodes;  // id, dest
    uint8_t sink;
  };
  const Case cases[] = {
      {{}, 2},                                // the one node's destination
      {{{1, 2}, {3, 2}, {4, 1}}, 2},
      {{{1, 2}, {2, 1}}, 1},                  // a tie: the lower identifier
      {{{7, 5}, {8, 5}, {5, 7}}, 5},          // a real node as the sink
  };
  for (const Case &c : cases) {
    Scenario s;
    for (const auto &[id, dest] : c.nodes) {
      NodeSettings n;
      n.id = id;
      n.dest = dest;
      s.nodes.push_back(n);
    }
    EXPECT_EQ(velkor::world::networkSink(s), c.sink) << c.nodes.size();
    NetworkRecorder recorder;
    velkor::world::addScenarioStations(recorder, s);
    EXPECT_EQ(recorder.sink(), c.sink);
    // The real nodes first, in the scenario's order, then the scripted sink
    // (in a lane of its own unless a real node is 2).
    std::set<uint8_t> ids = {2};
    if (c.nodes.empty()) ids.insert(1);
    for (const auto &n : c.nodes) ids.insert(n.first);
    ASSERT_EQ(recorder.totals().size(), ids.size());
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      EXPECT_EQ(recorder.totals()[i].id, c.nodes[i].first);
      EXPECT_EQ(recorder.totals()[i].kind, StationKind::Node);
    }
  }
}

}  // namespace
