// A corpus of hostile frames against the node's receive path: any bytes,
// any length, bad CRCs, frames that overlap or cut each other short. The
// firmware polls as its data slot does; nothing may read or write out of
// bounds (the sanitizer build runs this), hang, or change the receive
// record's dest_id or length.
#include <cstring>

#include "ezradio_api_lib.h"
#include "radio_test_support.h"
#include "world_random.h"

namespace {

using namespace radio_test;

struct Hostile {
  const char *name;
  std::vector<uint8_t> bytes;
  bool badCrc = false;
  Nanos gapUs = 3000;  // start after the previous frame's start
};

std::vector<uint8_t> pattern(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i * 37);
  return v;
}

std::vector<Hostile> corpus() {
  std::vector<Hostile> c = {
      {"empty", {}},
      {"one byte for us", {0x01}},
      {"header only", {0x01, 0x0D, 0x09, 0x00}},
      {"short data", {0x01, 0x0D, 0x09, 0x00, 1, 2, 3}},
      {"long data", pattern(40, 0x01)},
      {"over a fifo", pattern(64, 0x01)},
      {"far over a fifo", pattern(200, 0x01)},
      {"huge", pattern(1000, 0x01)},
      {"bad crc", {0x01, 0x0D, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
      {"sync type with data length", {0x01, 0x0D, 0x09, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0}},
      {"unknown type", {0x01, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"not for us", {0x02, 0x0D, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"overlapping a", {0x01, 0x0D, 0x03, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 3000},
      {"overlapping b", {0x01, 0x0D, 0x04, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 500},
      {"back to back a", {0x01, 0x0D, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 3000},
      {"back to back b", {0x01, 0x0D, 0x06, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 2000},
  };
  // And bytes from the world's generator, of every length up to 80.
  velkor::world::WorldRandom random(99);
  for (int i = 0; i < 60; ++i) {
    Hostile h{"random", {}};
    h.bytes.resize(static_cast<size_t>(random.between(0, 80)));
    for (uint8_t &b : h.bytes) b = static_cast<uint8_t>(random.between(0, 255));
    if (!h.bytes.empty() && random.chance(0.7)) h.bytes[0] = NODE_ID;  // get past the filter
    h.badCrc = random.chance(0.3);
    h.gapUs = random.between(100, 15000);
    c.push_back(h);
  }
  c.push_back({"valid after all that", {0x01, 0x0D, 0x07, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false,
               40000});
  return c;
}

class HostileFrames : public NodeRadio {
 protected:
  // One pass of the data slot's event handling.
  void poll(radioPkt_data &rx) {
    if (!radioIrqReceived) return;
    radioIrqReceived = false;
    (void)EZRADIO_CheckTransmitted();
    if (EZRADIO_CheckReceived(&rx)) ++received;
    if (EZRADIO_CheckCRCError()) ++crcErrors;
  }
  void replay(const std::vector<Hostile> &frames, uint8_t recordLength) {
    EZRADIO_Init();
    radioIrqReceived = false;
    EZRADIO_StartRx(0, 13);
    k.spend(kNanosPerMilli);
    Nanos at = k.now();
    for (const Hostile &h : frames) {
      at += h.gapUs * kNanosPerMicro;
      medium.transmitAt(at, peerId, RadioMedium::networkFrame(h.bytes, 0, h.badCrc));
    }
    radioPkt_data rx{};
    rx.length = recordLength;
    rx.dest_id = 0x5E;
    const Nanos end = at + 200 * kNanosPerMilli;
    while (k.now() < end) {
      k.spend(250 * kNanosPerMicro);
      poll(rx);
      ASSERT_EQ(rx.length, recordLength);
      ASSERT_EQ(rx.dest_id, 0x5E);
      ASSERT_LE(node.rxFifoCount(), Si4460Model::kFifoSize);
    }
    lastSrc = rx.src_id;
  }
  int received = 0;
  int crcErrors = 0;
  uint8_t lastSrc = 0;
};

TEST_F(HostileFrames, CorpusLeavesTheNodeListeningAndItsRecordIntact) {
  replay(corpus(), 13);
  EXPECT_GT(received, 0);
  EXPECT_GT(crcErrors, 0);
  EXPECT_EQ(lastSrc, 7) << "the last, valid frame was read";
  EXPECT_EQ(node.deviceState(), EZRADIO_STATE_RX);
  EXPECT_GT(medium.stats().collided, 0u);
}

TEST_F(HostileFrames, OversizedRecordLengthIsClampedAtTheBuffer) {
  // A caller that announces 255 bytes: the read stops at the 64-byte
  // buffer (the sanitizer build would catch a write past it).
  replay(corpus(), 255);
  EXPECT_GT(received, 0);
  EXPECT_EQ(node.deviceState(), EZRADIO_STATE_RX);
}

TEST_F(HostileFrames, FramesWhileNobodyPollsFillTheFifoWithoutOverrunningIt) {
  EZRADIO_Init();
  EZRADIO_StartRx(0, 13);
  k.spend(kNanosPerMilli);
  for (int i = 0; i < 10; ++i) {
    sendFromPeer({0x01, 0x0D, static_cast<uint8_t>(i), 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    k.spend(3 * kNanosPerMilli);
  }
  EXPECT_EQ(node.rxFifoCount(), Si4460Model::kFifoSize);
  EXPECT_NE(node.chipPending() & EZRADIO_CHIP_PEND_FIFO_UNDERFLOW_OVERFLOW_ERROR, 0);
  radioPkt_data rx{};
  rx.length = 13;
  ASSERT_TRUE(EZRADIO_CheckReceived(&rx));
  EXPECT_EQ(rx.src_id, 0) << "the oldest packet comes first";
}

}  // namespace
