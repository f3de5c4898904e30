// frames.pcapng: the section and interface blocks, and per frame its time,
// bytes, direction, CRC-error flag and the comment naming sender, channel,
// receiver and fate, in the order the frames started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pcapng_recorder.h"
#include "radio_test_support.h"
#include "temp_file_support.h"

namespace {

using namespace radio_test;
using temp_file::readAll;
using temp_file::tempPath;
using velkor::world::PcapngRecorder;

uint32_t le32(const std::vector<uint8_t> &d, size_t at) {
  return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
         static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}
uint16_t le16(const std::vector<uint8_t> &d, size_t at) {
  return static_cast<uint16_t>(d[at] | d[at + 1] << 8);
}

struct Option {
  uint16_t code;
  std::vector<uint8_t> value;
};
struct Block {
  uint32_t type;
  std::vector<uint8_t> body;  // between the leading length and the trailing one
};

// Splits the file into blocks, checking the framing: lengths at both ends,
// multiples of 4, nothing left over.
std::vector<Block> blocksOf(const std::vector<uint8_t> &d) {
  std::vector<Block> blocks;
  size_t at = 0;
  while (at < d.size()) {
    EXPECT_LE(at + 12, d.size());
    if (at + 12 > d.size()) break;
    const uint32_t type = le32(d, at);
    const uint32_t total = le32(d, at + 4);
    EXPECT_EQ(total % 4, 0U);
    EXPECT_LE(at + total, d.size());
    if (total < 12 || at + total > d.size()) break;
    EXPECT_EQ(le32(d, at + total - 4), total) << "trailing length";
    blocks.push_back({type, {d.begin() + static_cast<long>(at + 8),
                             d.begin() + static_cast<long>(at + total - 4)}});
    at += total;
  }
  EXPECT_EQ(at, d.size());
  return blocks;
}

// Options from `at` in a block body to the end-of-options marker.
std::vector<Option> optionsOf(const std::vector<uint8_t> &body, size_t at) {
  std::vector<Option> options;
  while (at + 4 <= body.size()) {
    const uint16_t code = le16(body, at);
    const uint16_t length = le16(body, at + 2);
    if (code == 0) {
      EXPECT_EQ(length, 0);
      EXPECT_EQ(at + 4, body.size()) << "end of options is the last thing in the block";
      return options;
    }
    options.push_back({code, {body.begin() + static_cast<long>(at + 4),
                              body.begin() + static_cast<long>(at + 4 + length)}});
    at += 4 + ((length + 3U) & ~3U);
  }
  ADD_FAILURE() << "options without an end";
  return options;
}

struct Record {
  uint64_t time;
  std::vector<uint8_t> bytes;
  uint32_t flags;
  std::string comment;
};

std::vector<Record> recordsOf(const std::vector<Block> &blocks) {
  std::vector<Record> records;
  for (const Block &b : blocks) {
    if (b.type != 6) continue;
    Record r{};
    EXPECT_EQ(le32(b.body, 0), 0U) << "interface 0";
    r.time = static_cast<uint64_t>(le32(b.body, 4)) << 32 | le32(b.body, 8);
    const uint32_t captured = le32(b.body, 12);
    EXPECT_EQ(le32(b.body, 16), captured);
    r.bytes.assign(b.body.begin() + 20, b.body.begin() + 20 + captured);
    for (const Option &o : optionsOf(b.body, 20 + ((captured + 3U) & ~3U))) {
      if (o.code == 2) {
        EXPECT_EQ(o.value.size(), 4U);
        r.flags = le32(o.value, 0);
      }
      if (o.code == 1) r.comment.assign(o.value.begin(), o.value.end());
    }
    records.push_back(r);
  }
  return records;
}

// The node, the sink and a neighbour on a medium, and a capture of it.
class CaptureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    node = medium.attach(&nodePeer);
    sink = medium.attach(&sinkPeer);
    neighbour = medium.attach(&neighbourPeer);
    path = tempPath("frames.pcapng");
  }
  void TearDown() override { std::remove(path.c_str()); }
  void openCapture() {
    ASSERT_TRUE(recorder.open(path, medium, node, sink));
    medium.addListener([this](const Frame &f) { recorder.onFrameStart(f); });
    medium.addFateListener([this](const Frame &f, const RadioMedium::FrameFate &fate) {
      recorder.onFrameFate(f, fate);
    });
  }
  std::vector<Record> closeAndRead() {
    EXPECT_TRUE(recorder.close());
    return recordsOf(blocksOf(readAll(path)));
  }

  Kernel &k = Kernel::instance();
  RadioMedium medium{7};
  ListeningPeer nodePeer{"node"}, sinkPeer{"sink 2"}, neighbourPeer{"neighbour 3"};
  int node = -1, sink = -1, neighbour = -1;
  PcapngRecorder recorder;
  std::string path;
};

class Pcapng : public CaptureFixture {
 protected:
  void SetUp() override {
    CaptureFixture::SetUp();
    openCapture();
  }
};

TEST_F(Pcapng, SectionAndInterfaceDescribeANanosecondUser0Capture) {
  recorder.close();
  const std::vector<Block> blocks = blocksOf(readAll(path));
  ASSERT_EQ(blocks.size(), 2U);
  ASSERT_EQ(blocks[0].type, 0x0A0D0D0AU);
  EXPECT_EQ(le32(blocks[0].body, 0), 0x1A2B3C4DU) << "byte-order magic";
  EXPECT_EQ(le16(blocks[0].body, 4), 1);  // version 1.0
  EXPECT_EQ(le16(blocks[0].body, 6), 0);
  ASSERT_EQ(blocks[1].type, 1U);
  EXPECT_EQ(le16(blocks[1].body, 0), 147) << "USER0";
  EXPECT_EQ(le32(blocks[1].body, 4), 65535U);
  bool resolution = false;
  for (const Option &o : optionsOf(blocks[1].body, 8)) {
    if (o.code == 9) {
      ASSERT_EQ(o.value.size(), 1U);
      EXPECT_EQ(o.value[0], 9) << "if_tsresol: 10^-9 s";
      resolution = true;
    }
  }
  EXPECT_TRUE(resolution);
}

struct FateCase {
  const char *name;
  double loss, crcError;   // link neighbour -> node
  bool nodeListening;
  bool badCrcSent;
  uint32_t flags;
  const char *status;
};

class PcapngFate : public Pcapng, public ::testing::WithParamInterface<FateCase> {};

TEST_P(PcapngFate, FlagsAndCommentTellWhatTheNodeGot) {
  const FateCase &c = GetParam();
  medium.setLink(neighbour, node, {c.loss, c.crcError});
  if (!c.nodeListening) nodePeer.listeningSince = INT64_MAX;
  const Nanos at = k.now() + 3 * kNanosPerMilli + 5;
  const std::vector<uint8_t> bytes = {0x01, 0x0d, 0x03, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 20};
  medium.transmitAt(at, neighbour, RadioMedium::networkFrame(bytes, 0, c.badCrcSent));
  k.spend(20 * kNanosPerMilli);
  const std::vector<Record> records = closeAndRead();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].time, static_cast<uint64_t>(at));
  EXPECT_EQ(records[0].bytes, bytes);
  EXPECT_EQ(records[0].flags, c.flags);
  EXPECT_EQ(records[0].comment, std::string("sender: neighbour 3; channel: 0; receiver: node 1; "
                                            "status: ") + c.status);
}

constexpr uint32_t kIn = PcapngRecorder::kInbound;
constexpr uint32_t kCrc = PcapngRecorder::kCrcError;

INSTANTIATE_TEST_SUITE_P(
    Fates, PcapngFate,
    ::testing::Values(FateCase{"Received", 0, 0, true, false, kIn, "received"},
                      FateCase{"DamagedOnTheLink", 0, 1, true, false, kIn | kCrc, "damaged"},
                      FateCase{"SentWithABadCrc", 0, 0, true, true, kIn | kCrc, "damaged"},
                      FateCase{"Lost", 1, 0, true, false, kIn, "lost"},
                      FateCase{"NotHeard", 0, 0, false, false, kIn, "not heard"},
                      FateCase{"NotHeardButBadAsSent", 0, 0, false, true, kIn | kCrc,
                               "not heard"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Pcapng, NodesOwnFrameIsOutboundAndJudgedAtTheSink) {
  medium.transmitAt(k.now() + kNanosPerMilli, node, RadioMedium::networkFrame({2, 8, 1, 1, 0, 0, 0, 0}));
  k.spend(20 * kNanosPerMilli);
  const std::vector<Record> records = closeAndRead();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].flags, PcapngRecorder::kOutbound);
  EXPECT_EQ(records[0].comment, "sender: node 1; channel: 0; receiver: sink 2; status: received");
}

TEST_F(Pcapng, CollidedAndCutShortFramesCarryTheCrcErrorInStartOrder) {
  // A long frame on channel 0, a short one on channel 1 that starts later
  // and ends first, then two overlapping frames on channel 0, then one cut
  // short, then one still on the air when the capture closes.
  const Nanos t0 = k.now() + kNanosPerMilli;
  medium.transmitAt(t0, neighbour, RadioMedium::networkFrame(std::vector<uint8_t>(40, 0x11)));
  medium.transmitAt(t0 + 100 * kNanosPerMicro, neighbour,
                    RadioMedium::networkFrame({1, 2, 3}, 1));
  const Nanos t1 = t0 + 20 * kNanosPerMilli;
  medium.transmitAt(t1, neighbour, RadioMedium::networkFrame({1, 2, 3, 4}));
  medium.transmitAt(t1 + 500 * kNanosPerMicro, node, RadioMedium::networkFrame({5, 6, 7, 8}));
  k.spend(40 * kNanosPerMilli);
  Frame cut = RadioMedium::networkFrame({9, 9, 9, 9});
  const uint64_t id = medium.transmit(neighbour, cut, cut.end);
  k.spend(200 * kNanosPerMicro);
  medium.cutShort(id);
  k.spend(kNanosPerMilli);
  Frame open = RadioMedium::networkFrame({4, 4, 4, 4});
  medium.transmit(neighbour, open, open.end);
  k.spend(100 * kNanosPerMicro);

  const std::vector<Record> records = closeAndRead();
  ASSERT_EQ(records.size(), 6U);
  for (size_t i = 1; i < records.size(); ++i) EXPECT_LT(records[i - 1].time, records[i].time) << i;
  const struct {
    uint32_t flags;
    const char *comment;
  } expected[] = {
      {kIn, "sender: neighbour 3; channel: 0; receiver: node 1; status: received"},
      {kIn, "sender: neighbour 3; channel: 1; receiver: node 1; status: not heard"},
      {kIn | kCrc, "sender: neighbour 3; channel: 0; receiver: node 1; status: collided"},
      {PcapngRecorder::kOutbound | kCrc,
       "sender: node 1; channel: 0; receiver: sink 2; status: collided"},
      {kIn | kCrc, "sender: neighbour 3; channel: 0; receiver: node 1; status: cut short"},
      {kIn, "sender: neighbour 3; channel: 0; receiver: node 1; "
            "status: on the air at the end of the run"},
  };
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].flags, expected[i].flags) << i;
    EXPECT_EQ(records[i].comment, expected[i].comment) << i;
  }
  EXPECT_EQ(records[0].bytes.size(), 40U);
  EXPECT_EQ(recorder.frames(), 6U);
}

}  // namespace

// A live capture: each record reaches the file as soon as its frame's fate
// is known, before the capture closes (a reader of a FIFO sees it then);
// a capture on the scenario's calendar carries the epoch in every time.
class PcapngLive : public CaptureFixture {
 protected:
  void start(bool flushEachRecord, Nanos epoch) {
    recorder.setEpoch(epoch);
    recorder.setFlushEachRecord(flushEachRecord);
    openCapture();
    recorder.flush();
  }
  // One DATA frame from the neighbour, 3 ms from now; returns its start.
  Nanos sendOne() {
    const Nanos at = k.now() + 3 * kNanosPerMilli;
    medium.transmitAt(at, neighbour, RadioMedium::networkFrame({0x01, 0x0d, 0x03, 0x00, 1, 2, 3, 4}));
    k.spend(20 * kNanosPerMilli);
    return at;
  }

};

TEST_F(PcapngLive, EachRecordIsInTheFileOnceItsFrameIsDecided) {
  start(true, 0);
  EXPECT_EQ(blocksOf(readAll(path)).size(), 2U) << "section and interface at once";
  const Nanos at = sendOne();
  const std::vector<Record> before = recordsOf(blocksOf(readAll(path)));
  ASSERT_EQ(before.size(), 1U) << "the record before the capture closes";
  EXPECT_EQ(before[0].time, static_cast<uint64_t>(at));
  EXPECT_TRUE(recorder.close());
}

TEST_F(PcapngLive, ABufferedCaptureHoldsItsRecordsUntilItCloses) {
  // What the live capture's flushing is for: without it, nothing of the
  // record would be in the file before the end.
  start(false, 0);
  sendOne();
  EXPECT_EQ(recordsOf(blocksOf(readAll(path))).size(), 0U);
  EXPECT_TRUE(recorder.close());
  EXPECT_EQ(recordsOf(blocksOf(readAll(path))).size(), 1U);
}

TEST_F(PcapngLive, OnTheCalendarEveryTimeCarriesTheEpoch) {
  // 2015-01-01T00:00:00Z, the default scenario's power-up on its calendar.
  constexpr Nanos kEpoch = 1'420'070'400LL * 1'000'000'000LL;
  start(true, kEpoch);
  const Nanos at = sendOne();
  const std::vector<Record> records = closeAndRead();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].time, static_cast<uint64_t>(kEpoch + at));
}
