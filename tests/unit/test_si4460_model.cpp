// Two Si4460 models on one medium: the node's, driven by the firmware's
// radio link, and a second one driven from a bench as another node's MCU
// would. What one sends arrives in the other's FIFO, CRC-checked and
// address-matched, after the frame's airtime.
#include "ezradio_api_lib.h"
#include "ezradio_hal.h"
#include "radio_test_support.h"

namespace {

using namespace radio_test;

class TwoTransceivers : public NodeRadio {
 protected:
  void SetUp() override {
    NodeRadio::SetUp();
    other.joinMedium(medium);
    EZRADIO_Init();
    radioIrqReceived = false;
    bench.configure();
  }
  // The other part listens for id `address` (the node sends to 2).
  void otherListensAs(uint8_t address, uint8_t length = 13) {
    bench.setProperty(0x30, 0x09, address);
    bench.startRx(length);
    run(kNanosPerMilli);
  }
  void sendData() {
    radioPkt_data d{};
    d.dest_id = 2;
    d.length = 13;
    d.src_id = 1;
    d.type = NODE_DATA;
    d.payload.node_data.sensor_data.rhData = 45000;
    d.payload.node_data.sensor_data.tempData = 21500;
    d.payload.node_data.dc = 30;
    ASSERT_TRUE(EZRADIO_StartTx(0, &d));
    run(5 * kNanosPerMilli);
  }
  Si4460Model other{"neighbour"};
  Bench bench{other};
};

TEST_F(TwoTransceivers, FrameArrivesCheckedAndMatchedInTheOthersFifo) {
  otherListensAs(2);
  sendData();
  EXPECT_FALSE(other.nirqLevel()) << "packet received interrupt";
  const std::vector<uint8_t> status = bench.intStatus();
  EXPECT_EQ(status[2] & (EZRADIO_PH_PEND_PACKET_RX | EZRADIO_PH_PEND_CRC_ERROR),
            EZRADIO_PH_PEND_PACKET_RX);
  ASSERT_EQ(other.rxFifoCount(), 13u);
  const std::vector<uint8_t> bytes = bench.readRx(13);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02, 0x0D, 0x01, 0x00, 0xC8, 0xAF, 0x00, 0x00, 0xFC,
                                         0x53, 0x00, 0x00, 0x1E}));
  EXPECT_EQ(other.deviceState(), EZRADIO_STATE_RX) << "re-armed after a valid packet";
}

TEST_F(TwoTransceivers, FrameForAnotherIdIsNotDelivered) {
  otherListensAs(3);
  sendData();
  EXPECT_TRUE(other.nirqLevel());
  EXPECT_EQ(other.rxFifoCount(), 0u);
  EXPECT_EQ(other.phPending() & EZRADIO_PH_PEND_FILTER_MISS, EZRADIO_PH_PEND_FILTER_MISS);
  EXPECT_EQ(other.counters().packetsReceived, 0u);
}

TEST_F(TwoTransceivers, CorruptedFrameRaisesCrcError) {
  medium.setLink(node.mediumEndpoint(), other.mediumEndpoint(), {0.0, 1.0});
  otherListensAs(2);
  sendData();
  // A bit error in byte 0 is a filter miss; anywhere else a CRC error.
  const auto &c = other.counters();
  EXPECT_EQ(c.crcErrors + c.filterMisses, 1u);
  EXPECT_EQ(c.packetsReceived, 0u);
  if (c.crcErrors == 1) {
    EXPECT_FALSE(other.nirqLevel());
    EXPECT_EQ(bench.intStatus()[2] & EZRADIO_PH_PEND_CRC_ERROR, EZRADIO_PH_PEND_CRC_ERROR);
  }
}

TEST_F(TwoTransceivers, CrcErrorOverManyFramesFromTheSeededGenerator) {
  medium.setLink(node.mediumEndpoint(), other.mediumEndpoint(), {0.0, 1.0});
  otherListensAs(2);
  for (int i = 0; i < 20; ++i) sendData();
  const auto &c = other.counters();
  EXPECT_EQ(c.crcErrors + c.filterMisses, 20u);
  EXPECT_GT(c.crcErrors, 10u) << "most bit errors fall outside byte 0";
}

// Frames of another length than the receiver is armed for.
TEST_F(TwoTransceivers, AShortFrameEndsInACrcErrorOnceTheArmedLengthHasPassed) {
  otherListensAs(2, 13);
  radioPkt_data d{};
  d.dest_id = 2;
  d.length = 8;
  d.src_id = 1;
  d.type = SYNC_DATA;
  d.payload.cur_time = 0x01020304;
  ASSERT_TRUE(EZRADIO_StartTx(0, &d));
  run(200 * kNanosPerMicro);
  ASSERT_EQ(onAir.size(), 1u);
  const Frame sent = onAir[0];
  // The sender's last CRC bit: nothing yet, the receiver goes on.
  run(sent.end + kNanosPerMicro - k.now());
  EXPECT_TRUE(other.nirqLevel());
  EXPECT_EQ(other.rxFifoCount(), 0u);
  // Five more byte times (13 + 2 CRC bytes armed, 8 + 2 sent) of noise.
  run(sent.end + 399 * kNanosPerMicro - k.now());
  EXPECT_TRUE(other.nirqLevel());
  run(sent.end + 401 * kNanosPerMicro - k.now());
  EXPECT_FALSE(other.nirqLevel());
  EXPECT_EQ(other.counters().crcErrors, 1u);
  EXPECT_EQ(other.counters().packetsReceived, 0u);
  EXPECT_EQ(bench.intStatus()[2] & (EZRADIO_PH_PEND_PACKET_RX | EZRADIO_PH_PEND_CRC_ERROR),
            EZRADIO_PH_PEND_CRC_ERROR);
  // It holds the frame, its CRC, then noise: never an older packet's bytes.
  ASSERT_EQ(other.rxFifoCount(), 13u);
  std::vector<uint8_t> held = sent.bytes;
  held.insert(held.end(), sent.crc.begin(), sent.crc.end());
  held.insert(held.end(), {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(bench.readRx(13), held);
  EXPECT_EQ(other.deviceState(), EZRADIO_STATE_RX) << "listening again";
}

TEST_F(TwoTransceivers, ALongFrameEndsAtTheArmedLengthWithACrcError) {
  otherListensAs(2, 8);
  sendData();  // 13 bytes
  EXPECT_FALSE(other.nirqLevel());
  EXPECT_EQ(other.counters().crcErrors, 1u);
  EXPECT_EQ(other.counters().packetsReceived, 0u);
  ASSERT_EQ(other.rxFifoCount(), 8u);
  EXPECT_EQ(bench.readRx(8), (std::vector<uint8_t>{0x02, 0x0D, 0x01, 0x00, 0xC8, 0xAF, 0x00, 0x00}));
}

TEST_F(TwoTransceivers, ResettingTheReceiverDropsTheRestOfAShortFrame) {
  otherListensAs(2, 13);
  radioPkt_data d{};
  d.dest_id = 2;
  d.length = 8;
  d.src_id = 1;
  d.type = SYNC_DATA;
  ASSERT_TRUE(EZRADIO_StartTx(0, &d));
  run(200 * kNanosPerMicro);
  ASSERT_EQ(onAir.size(), 1u);
  run(onAir[0].end + 100 * kNanosPerMicro - k.now());
  bench.startRx(13);  // armed anew before the packet has ended
  run(kNanosPerMilli);
  EXPECT_TRUE(other.nirqLevel());
  EXPECT_EQ(other.counters().crcErrors, 0u);
  EXPECT_EQ(other.rxFifoCount(), 0u);
}

TEST_F(TwoTransceivers, DataFrameLastsItsAirtime) {
  otherListensAs(2);
  sendData();
  ASSERT_EQ(onAir.size(), 1u);
  // 8 preamble + 2 sync + 13 data + 2 CRC bytes = 200 bits at 100 kbit/s.
  EXPECT_EQ(onAir[0].end - onAir[0].start, 2 * kNanosPerMilli);
  EXPECT_EQ(node.packetAirtime(13), 2 * kNanosPerMilli);
  EXPECT_EQ(node.packetAirtime(8), 1600 * kNanosPerMicro) << "SYNC packet";
  EXPECT_TRUE(onAir[0].profile.compatibleWith(velkor::world::networkAirProfile()));
  EXPECT_EQ(onAir[0].profile.frequencyHz, 867'999'989);
  EXPECT_EQ(onAir[0].profile.bitRate, 100'000u);
  EXPECT_EQ(onAir[0].profile.deviationHz, 20'010u);
}

TEST_F(TwoTransceivers, OtherAnswersAndTheFirmwareReceivesIt) {
  EZRADIO_StartRx(0, 13);
  run(kNanosPerMilli);
  const std::vector<uint8_t> packet = {0x01, 0x0D, 0x04, 0x00, 0x10, 0x00, 0x00,
                                       0x00, 0x20, 0x00, 0x00, 0x00, 0x07};
  std::vector<uint8_t> write = {EZRADIO_CMD_ID_WRITE_TX_FIFO};
  write.insert(write.end(), packet.begin(), packet.end());
  bench.frame(write);
  bench.command({EZRADIO_CMD_ID_START_TX, 0, 0x30, 0, 13, 0, 0});
  run(5 * kNanosPerMilli);
  EXPECT_EQ(other.deviceState(), EZRADIO_STATE_READY) << "TXCOMPLETE_STATE 3";
  ASSERT_TRUE(radioIrqReceived);
  radioPkt_data rx{};
  rx.length = 13;
  ASSERT_TRUE(EZRADIO_CheckReceived(&rx));
  EXPECT_EQ(rx.src_id, 4);
  EXPECT_EQ(rx.payload.node_data.sensor_data.rhData, 16u);
  EXPECT_EQ(rx.payload.node_data.sensor_data.tempData, 32);
  EXPECT_EQ(rx.payload.node_data.dc, 7);
}

TEST_F(TwoTransceivers, AReceiverThatStartsLateMissesTheFrame) {
  sendData();  // the other part is not listening yet
  otherListensAs(2);
  EXPECT_EQ(other.counters().packetsReceived, 0u);
  sendData();
  EXPECT_EQ(other.counters().packetsReceived, 1u);
}

// START_RX first tunes the synthesizer for 100 us (the part reports
// RX_TUNE meanwhile) and only then listens: a frame whose preamble starts
// within the tune is not heard; one that starts once the tune is over is.
struct RxTuneCase {
  const char *name;
  Nanos frameAfterStart;
  bool heard;
};

class RxTune : public TwoTransceivers, public ::testing::WithParamInterface<RxTuneCase> {};

TEST_P(RxTune, TheReceiverListensOnlyOnceTuned) {
  const RxTuneCase &c = GetParam();
  bench.setProperty(0x30, 0x09, 2);
  bench.reply(0);
  // START_RX takes effect as the select line goes up, at the end of its
  // frame.
  bench.frame({EZRADIO_CMD_ID_START_RX, 0, 0, 0, 13, 0, EZRADIO_STATE_RX, EZRADIO_STATE_RX});
  const Nanos started = k.now();
  medium.transmitAt(started + c.frameAfterStart, peerId,
                    RadioMedium::networkFrame({0x02, 0x0D, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00,
                                               0x20, 0x00, 0x00, 0x00, 0x07}));
  EXPECT_EQ(other.deviceState(), EZRADIO_STATE_RX_TUNE);
  run(Si4460Model::kTuneTime - 1);
  EXPECT_EQ(other.deviceState(), EZRADIO_STATE_RX_TUNE);
  run(1);
  EXPECT_EQ(other.deviceState(), EZRADIO_STATE_RX);
  run(5 * kNanosPerMilli);
  EXPECT_EQ(other.counters().packetsReceived, c.heard ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, RxTune,
    ::testing::Values(RxTuneCase{"AtTheStart", 0, false},
                      RxTuneCase{"OneMicrosecondBeforeTuned", Si4460Model::kTuneTime - 1000, false},
                      RxTuneCase{"JustTuned", Si4460Model::kTuneTime, true},
                      RxTuneCase{"Later", 2 * Si4460Model::kTuneTime, true}),
    [](const ::testing::TestParamInfo<RxTuneCase> &param) { return std::string(param.param.name); });

TEST_F(TwoTransceivers, ResetForgetsTheConfiguration) {
  otherListensAs(2);
  bench.powerCycle();
  EXPECT_FALSE(other.poweredUp());
  EXPECT_EQ(other.property(0x30, 0x09), 0);
  EXPECT_EQ(other.airProfile(0).bitRate, 0u);
  sendData();
  EXPECT_EQ(other.counters().packetsReceived, 0u);
  // A wrong table shows as a radio that hears nothing: another data rate.
  bench.configure();
  bench.command({EZRADIO_CMD_ID_SET_PROPERTY, 0x20, 3, 0x03, 0x07, 0xA1, 0x20});  // 50 kbit/s
  bench.setProperty(0x30, 0x09, 2);
  bench.startRx(13);
  run(kNanosPerMilli);
  sendData();
  EXPECT_EQ(other.counters().packetsReceived, 0u);
  EXPECT_EQ(other.counters().undecodable, 1u);
}

TEST_F(TwoTransceivers, UnknownCommandAndCommandBeforePowerUpSetCmdError) {
  bench.command({0x99});
  EXPECT_EQ(other.chipPending() & EZRADIO_CHIP_PEND_CMD_ERROR, EZRADIO_CHIP_PEND_CMD_ERROR);
  bench.intStatus();
  bench.powerCycle();
  const uint64_t errors = other.counters().commandErrors;
  bench.command({EZRADIO_CMD_ID_START_RX, 0, 0, 0, 13, 0, 8, 8});
  EXPECT_EQ(other.counters().commandErrors, errors + 1);
  EXPECT_EQ(other.deviceState(), 0) << "not powered up";
}

TEST_F(TwoTransceivers, FifoOverflowAndUnderflowFlagTheChipAndStayInBounds) {
  std::vector<uint8_t> write(1 + 70, 0x5A);
  write[0] = EZRADIO_CMD_ID_WRITE_TX_FIFO;
  bench.frame(write);
  EXPECT_EQ(other.txFifoCount(), 64u);
  EXPECT_EQ(other.chipPending() & EZRADIO_CHIP_PEND_FIFO_UNDERFLOW_OVERFLOW_ERROR,
            EZRADIO_CHIP_PEND_FIFO_UNDERFLOW_OVERFLOW_ERROR);
  EXPECT_FALSE(other.nirqLevel()) << "FIFO error is enabled on nIRQ by the table";
  bench.intStatus();
  const std::vector<uint8_t> read = bench.readRx(5);
  EXPECT_EQ(read, std::vector<uint8_t>(5, 0));
  EXPECT_NE(other.chipPending() & EZRADIO_CHIP_PEND_FIFO_UNDERFLOW_OVERFLOW_ERROR, 0);
  // START_TX of more than the FIFO holds: underflow, nothing on the air.
  bench.intStatus();
  bench.command({EZRADIO_CMD_ID_FIFO_INFO, 0x01}, 2);
  bench.frame({EZRADIO_CMD_ID_WRITE_TX_FIFO, 1, 2, 3});
  bench.command({EZRADIO_CMD_ID_START_TX, 0, 0x30, 0, 13, 0, 0});
  run(kNanosPerMilli);
  EXPECT_TRUE(onAir.empty());
  EXPECT_NE(other.chipPending() & EZRADIO_CHIP_PEND_FIFO_UNDERFLOW_OVERFLOW_ERROR, 0);
}

TEST_F(TwoTransceivers, TimePerStateIsAccounted) {
  const Nanos txBefore = node.timeIn(Si4460Model::Activity::Tx);
  sendData();
  // Tuning and the 2 ms frame.
  EXPECT_EQ(node.timeIn(Si4460Model::Activity::Tx) - txBefore,
            Si4460Model::kTuneTime + 2 * kNanosPerMilli);
  EXPECT_GT(node.timeIn(Si4460Model::Activity::Rx), 0) << "back to RX after the packet";
  // Shutdown is a reset: SDN high for 10 us, the power-on reset, then the
  // part idles until the next POWER_UP.
  const Nanos offBefore = node.timeIn(Si4460Model::Activity::Off);
  const Nanos sleepBefore = node.timeIn(Si4460Model::Activity::Sleep);
  EZRADIO_Shutdown();
  run(20 * kNanosPerMilli);
  EXPECT_EQ(node.timeIn(Si4460Model::Activity::Off) - offBefore, 10 * kNanosPerMicro);
  EXPECT_GE(node.timeIn(Si4460Model::Activity::Sleep) - sleepBefore,
            20 * kNanosPerMilli - Si4460Model::kPowerOnResetTime);
  ezradio_hal_NirqLevel();
  Nanos total = 0;
  for (auto a : {Si4460Model::Activity::Off, Si4460Model::Activity::Sleep,
                 Si4460Model::Activity::Ready, Si4460Model::Activity::Tx,
                 Si4460Model::Activity::Rx}) {
    total += node.timeIn(a);
  }
  EXPECT_EQ(total, k.now()) << "every nanosecond in one bucket";
}

// A frame's bytes taken as one block give what the same bytes one by one
// give: the replies, the FIFOs, the counters and the flags, also where a
// frame runs past a reply, a FIFO or the command buffer.
TEST(Si4460Block, BlockBytesActAsSingleBytes) {
  Kernel &k = Kernel::instance();
  Si4460Model bytewise{"bytewise"};
  Si4460Model block{"block"};
  constexpr Nanos kByte = 8 * kNanosPerMicro;
  struct Frame {
    std::vector<uint8_t> out;
    size_t reads;  // 0xFF bytes clocked after `out`
    Nanos waitAfter = 0;
  };
  auto send = [&](const Frame &f) {
    const Nanos start = k.now();
    bytewise.spiSelect(start);
    block.spiSelect(start);
    std::vector<uint8_t> one;
    for (size_t i = 0; i < f.out.size() + f.reads; ++i) {
      const uint8_t mosi = i < f.out.size() ? f.out[i] : uint8_t{0xFF};
      one.push_back(bytewise.spiExchange(mosi, start + static_cast<Nanos>(i) * kByte));
    }
    std::vector<uint8_t> many(f.out.size() + f.reads, 0xAA);
    block.spiExchangeBlock(f.out.data(), many.data(), f.out.size(), start, kByte);
    block.spiExchangeBlock(nullptr, many.data() + f.out.size(), f.reads,
                           start + static_cast<Nanos>(f.out.size()) * kByte, kByte);
    k.spend(static_cast<Nanos>(many.size()) * kByte);
    bytewise.spiDeselect(k.now());
    block.spiDeselect(k.now());
    EXPECT_EQ(many, one) << "frame of command 0x" << std::hex << unsigned{f.out[0]};
  };
  for (Si4460Model *part : {&bytewise, &block}) part->setShutdown(false);
  k.spend(Si4460Model::kPowerOnResetTime);
  const std::vector<uint8_t> getIntStatus = {EZRADIO_CMD_ID_GET_INT_STATUS, 0, 0, 0};
  const Frame frames[] = {
      {{EZRADIO_CMD_ID_POWER_UP, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80}, 0},
      {{EZRADIO_CMD_ID_READ_CMD_BUFF}, 3, Si4460Model::kPowerUpTime},  // CTS still low
      {getIntStatus, 0},
      {{EZRADIO_CMD_ID_READ_CMD_BUFF}, 13},  // CTS, 8 reply bytes and 4 past them
      {std::vector<uint8_t>(20, EZRADIO_CMD_ID_SET_PROPERTY), 0},  // longer than the buffer
      {std::vector<uint8_t>(1 + 70, EZRADIO_CMD_ID_WRITE_TX_FIFO), 0},  // overflows
      {{EZRADIO_CMD_ID_READ_RX_FIFO}, 5},  // underflows
      {getIntStatus, 0},
      {{EZRADIO_CMD_ID_READ_CMD_BUFF}, 9},
  };
  for (const Frame &f : frames) {
    send(f);
    k.spend(f.waitAfter);
  }
  EXPECT_EQ(block.counters().spiBytes, bytewise.counters().spiBytes);
  EXPECT_EQ(block.counters().commandErrors, bytewise.counters().commandErrors);
  EXPECT_EQ(block.counters().fifoErrors, bytewise.counters().fifoErrors);
  EXPECT_EQ(block.counters().ctsNotReady, bytewise.counters().ctsNotReady);
  EXPECT_EQ(block.chipPending(), bytewise.chipPending());
  EXPECT_EQ(block.txFifoCount(), bytewise.txFifoCount());
  // The cases above did happen.
  EXPECT_EQ(bytewise.txFifoCount(), Si4460Model::kFifoSize);
  EXPECT_EQ(bytewise.counters().fifoErrors, 6u + 5u);
  EXPECT_GE(bytewise.counters().commandErrors, 1u);
  EXPECT_EQ(bytewise.counters().ctsNotReady, 1u);
}

// Everything of two parts that the link and the world can see.
void expectSameParts(const Si4460Model &bytewise, const Si4460Model &whole, const char *what) {
  const Si4460Model::Counters &a = bytewise.counters();
  const Si4460Model::Counters &b = whole.counters();
  EXPECT_EQ(b.spiFrames, a.spiFrames) << what;
  EXPECT_EQ(b.spiBytes, a.spiBytes) << what;
  EXPECT_EQ(b.commands, a.commands) << what;
  EXPECT_EQ(b.commandErrors, a.commandErrors) << what;
  EXPECT_EQ(b.ctsNotReady, a.ctsNotReady) << what;
  EXPECT_EQ(b.fifoErrors, a.fifoErrors) << what;
  EXPECT_EQ(whole.chipPending(), bytewise.chipPending()) << what;
  EXPECT_EQ(whole.phPending(), bytewise.phPending()) << what;
  EXPECT_EQ(whole.nirqLevel(), bytewise.nirqLevel()) << what;
  EXPECT_EQ(whole.deviceState(), bytewise.deviceState()) << what;
  EXPECT_EQ(whole.txFifoCount(), bytewise.txFifoCount()) << what;
  EXPECT_EQ(whole.lastDownload().commands, bytewise.lastDownload().commands) << what;
  EXPECT_EQ(whole.lastDownload().spiBytes, bytewise.lastDownload().spiBytes) << what;
  EXPECT_EQ(whole.lastDownload().spiFrames, bytewise.lastDownload().spiFrames) << what;
  EXPECT_EQ(whole.lastDownload().finished, bytewise.lastDownload().finished) << what;
  for (uint8_t index = 0; index < 4; ++index) {
    EXPECT_EQ(whole.property(0x01, index), bytewise.property(0x01, index)) << what;
    EXPECT_EQ(whole.property(0x12, index), bytewise.property(0x12, index)) << what;
  }
}

// The whole-frame entry points (a frame's command and bytes in one call, a
// poll with its reply in one call) against the same frames byte by byte,
// through every state the part's fast path tells apart: waiting for
// POWER_UP, busy (CTS low), ready, asleep, a FIFO access, malformed and
// refused commands, and a property write that changes what nIRQ shows.
TEST(Si4460Block, WholeFramesActAsSingleBytes) {
  Kernel &k = Kernel::instance();
  Si4460Model bytewise{"bytewise"};
  Si4460Model whole{"whole"};
  constexpr Nanos kByte = 8 * kNanosPerMicro;
  struct Frame {
    std::vector<uint8_t> out;  // the command and what follows it
    size_t reads = 0;          // 0xFF bytes clocked after `out` (a poll: reply bytes)
    bool poll = false;         // READ_CMD_BUFF: the reply only after CTS
    Nanos waitAfter = 0;
  };
  auto expectSameState = [&](const char *what) { expectSameParts(bytewise, whole, what); };
  auto send = [&](const Frame &f) {
    const Nanos start = k.now();
    const uint8_t command = f.out[0];
    // Byte by byte, as the link's single steps hand them over.
    bytewise.spiSelect(start);
    std::vector<uint8_t> one;
    size_t clocked = 0;
    auto exchange = [&](uint8_t mosi) {
      one.push_back(bytewise.spiExchange(mosi, start + static_cast<Nanos>(clocked) * kByte));
      ++clocked;
    };
    for (uint8_t byte : f.out) exchange(byte);
    if (f.poll) {
      exchange(0xFF);
      if (one.back() == 0xFF)
        for (size_t i = 0; i < f.reads; ++i) exchange(0xFF);
    } else {
      for (size_t i = 0; i < f.reads; ++i) exchange(0xFF);
    }
    // Whole.
    std::vector<uint8_t> many(one.size(), 0xAA);
    many[0] = one[0];  // the command byte's answer is not handed back
    if (f.poll) {
      many[1] = whole.spiPoll(command, 0xFF, many.data() + 2, f.reads, start, kByte);
    } else {
      std::vector<uint8_t> mosi(f.out.begin() + 1, f.out.end());
      mosi.resize(mosi.size() + f.reads, 0xFF);
      whole.spiFrame(command, mosi.data(), many.data() + 1, mosi.size(), start, kByte);
    }
    k.spend(static_cast<Nanos>(clocked) * kByte);
    bytewise.spiDeselect(k.now());
    whole.spiDeselect(k.now());
    EXPECT_EQ(many, one) << "frame of command 0x" << std::hex << unsigned{command};
    expectSameState("after a frame");
  };
  for (Si4460Model *part : {&bytewise, &whole}) part->setShutdown(false);
  k.spend(Si4460Model::kPowerOnResetTime);
  const Frame poll{{EZRADIO_CMD_ID_READ_CMD_BUFF}, 8, true};
  const std::vector<uint8_t> getIntStatus = {EZRADIO_CMD_ID_GET_INT_STATUS, 0, 0, 0};
  const Frame frames[] = {
      {{EZRADIO_CMD_ID_READ_CMD_BUFF}, 2, true},  // waiting for POWER_UP
      {{EZRADIO_CMD_ID_POWER_UP, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80}},
      poll,                                                   // CTS low: no reply
      {{EZRADIO_CMD_ID_READ_CMD_BUFF}, 0, true, Si4460Model::kPowerUpTime},
      poll,                                                   // CTS and the reply
      {getIntStatus},
      {{EZRADIO_CMD_ID_READ_CMD_BUFF}, 13, true},             // 8 reply bytes, 5 past them
      {{EZRADIO_CMD_ID_SET_PROPERTY, 0x12, 0x02, 0x00, 0x85, 0x01}},  // PKT, well formed
      poll,
      {{EZRADIO_CMD_ID_SET_PROPERTY, 0x12, 0x03, 0x00, 0x85, 0x01}},  // count does not match
      {{EZRADIO_CMD_ID_SET_PROPERTY, 0x12, 0x01, 0x00, 0x44}},  // sent with CTS low
      {std::vector<uint8_t>(20, EZRADIO_CMD_ID_SET_PROPERTY)},  // longer than the buffer
      {{EZRADIO_CMD_ID_SET_PROPERTY, 0x12, 0x01, 0x00}, 2},     // its value as dummy reads
      {getIntStatus, 0, false, Si4460Model::kShortCommandTime},
      poll,
      // INT_CTL: CMD_ERROR and STATE_CHANGE enabled, nIRQ falls.
      {{EZRADIO_CMD_ID_SET_PROPERTY, 0x01, 0x04, 0x00, 0x04, 0x00, 0x00, 0x18}},
      poll,
      {{EZRADIO_CMD_ID_CHANGE_STATE, EZRADIO_STATE_SLEEP}, 0, false, Si4460Model::kStateCommandTime},
      poll,                                                   // wakes the part
      {{EZRADIO_CMD_ID_NOP}},                                 // a command without bytes
      {std::vector<uint8_t>(1 + 3, EZRADIO_CMD_ID_WRITE_TX_FIFO)},
      {{EZRADIO_CMD_ID_READ_RX_FIFO}, 2},                     // underflows
      {{0x7E}, 1},                                            // unknown command
      poll,
  };
  for (const Frame &f : frames) {
    send(f);
    k.spend(f.waitAfter);
  }
  // The cases above did happen.
  EXPECT_GE(bytewise.counters().commandErrors, 4u);
  EXPECT_GE(bytewise.counters().ctsNotReady, 2u);
  EXPECT_EQ(bytewise.property(0x12, 0x01), 0x01);
  EXPECT_FALSE(bytewise.nirqLevel());
  EXPECT_EQ(bytewise.counters().fifoErrors, 2u);
}

// A configuration record and its first poll taken as a block by the part
// (spiQuietCommandPoll) against the same two frames step by step, in the
// states that decide whether the part takes them; where it does not, the
// frames go step by step on both parts.
TEST(Si4460Block, QuietRecordActsAsItsFrames) {
  Kernel &k = Kernel::instance();
  Si4460Model steps{"steps"};
  Si4460Model quiet{"quiet"};
  constexpr Nanos kFrameTime = 3 * kNanosPerMicro;
  struct Case {
    const char *name;
    std::vector<uint8_t> command;  // a command and its bytes, sent on both parts by steps
    std::vector<uint8_t> record;   // a record and its poll: quiet on one part
    size_t replyCount = 1;
    Nanos byteTime = 8 * kNanosPerMicro;
    bool taken = false;
    Nanos waitAfter = 0;
  };
  auto frameOnBoth = [&](const std::vector<uint8_t> &bytes, Nanos byteTime) {
    const Nanos start = k.now();
    for (Si4460Model *part : {&steps, &quiet}) {
      part->spiFrame(bytes[0], bytes.data() + 1, nullptr, bytes.size() - 1, start, byteTime);
    }
    k.spend(static_cast<Nanos>(bytes.size()) * byteTime + kFrameTime);
    for (Si4460Model *part : {&steps, &quiet}) part->spiDeselect(k.now());
  };
  auto pairBySteps = [&](Si4460Model &part, const Case &c, Nanos start, uint8_t *reply) {
    part.spiFrame(c.record[0], c.record.data() + 1, nullptr, c.record.size() - 1, start,
                  c.byteTime);
    const Nanos commandEnd = start + static_cast<Nanos>(c.record.size()) * c.byteTime + kFrameTime;
    part.spiDeselect(commandEnd);
    const uint8_t first = part.spiPoll(EZRADIO_CMD_ID_READ_CMD_BUFF, 0xFF, reply, c.replyCount,
                                       commandEnd, c.byteTime);
    const size_t pollBytes = 2 + (first == 0xFF ? c.replyCount : 0);
    part.spiDeselect(commandEnd + static_cast<Nanos>(pollBytes) * c.byteTime + kFrameTime);
    return first;
  };
  for (Si4460Model *part : {&steps, &quiet}) part->setShutdown(false);
  k.spend(Si4460Model::kPowerOnResetTime);
  const std::vector<uint8_t> powerUp = {EZRADIO_CMD_ID_POWER_UP, 0x01, 0x00, 0x01, 0x8C, 0xBA, 0x80};
  const std::vector<uint8_t> pktRecord = {EZRADIO_CMD_ID_SET_PROPERTY, 0x12, 0x02, 0x00, 0x85, 0x01};
  const Case cases[] = {
      {"before POWER_UP", {}, pktRecord},
      {"sent while busy", powerUp, pktRecord, 1, 8 * kNanosPerMicro, false,
       Si4460Model::kPowerUpTime},
      {"ready, nIRQ low for CHIP_READY", {}, pktRecord, 1, 8 * kNanosPerMicro, true},
      {"a reply of three", {}, {EZRADIO_CMD_ID_SET_PROPERTY, 0x12, 0x01, 0x03, 0x44}, 3,
       8 * kNanosPerMicro, true},
      {"poll too soon for CTS", {}, pktRecord, 1, 2 * kNanosPerMicro, true, kNanosPerMilli},
      {"INT_CTL may move nIRQ", {}, {EZRADIO_CMD_ID_SET_PROPERTY, 0x01, 0x01, 0x03, 0x00}},
      {"count does not match", {}, {EZRADIO_CMD_ID_SET_PROPERTY, 0x12, 0x03, 0x00, 0x85, 0x01}},
      {"past the group's end", {}, {EZRADIO_CMD_ID_SET_PROPERTY, 0x01, 0x02, 0x03, 0x00, 0x00}},
      {"not a property", {}, {EZRADIO_CMD_ID_GET_INT_STATUS, 0x00, 0x00, 0x00}},
      {"nIRQ high again, another group", {}, {EZRADIO_CMD_ID_SET_PROPERTY, 0x11, 0x01, 0x01, 0x2D},
       1, 8 * kNanosPerMicro, true},
      {"asleep", {EZRADIO_CMD_ID_CHANGE_STATE, EZRADIO_STATE_SLEEP}, pktRecord, 1,
       8 * kNanosPerMicro, false},
  };
  for (const Case &c : cases) {
    k.spend(kNanosPerMilli);
    if (!c.command.empty()) frameOnBoth(c.command, 8 * kNanosPerMicro);
    const Nanos start = k.now();
    std::vector<uint8_t> stepReply(c.replyCount, 0xAA);
    std::vector<uint8_t> quietReply(c.replyCount, 0xAA);
    const uint8_t stepFirst = pairBySteps(steps, c, start, stepReply.data());
    velkor::sim::SpiCommandPoll pair;
    pair.command = c.record[0];
    pair.mosi = c.record.data() + 1;
    pair.count = c.record.size() - 1;
    pair.pollCommand = EZRADIO_CMD_ID_READ_CMD_BUFF;
    pair.ready = 0xFF;
    pair.reply = quietReply.data();
    pair.replyCount = c.replyCount;
    pair.at = start;
    pair.byteTime = c.byteTime;
    pair.frameTime = kFrameTime;
    pair.pollTime = kFrameTime;
    pair.first = 0x5A;
    const bool taken = quiet.spiQuietCommandPoll(pair);
    uint8_t quietFirst = pair.first;
    EXPECT_EQ(taken, c.taken) << c.name;
    if (!taken) {
      EXPECT_EQ(quietFirst, 0x5A) << c.name;
      quietFirst = pairBySteps(quiet, c, start, quietReply.data());
    }
    EXPECT_EQ(quietFirst, stepFirst) << c.name;
    EXPECT_EQ(quietReply, stepReply) << c.name;
    expectSameParts(steps, quiet, c.name);
    k.spend(c.waitAfter);
    // Clear what the refused commands left pending, as the configuration
    // walk does, so that nIRQ follows the cases.
    if (std::string(c.name) == "past the group's end") {
      frameOnBoth({EZRADIO_CMD_ID_GET_INT_STATUS, 0x00, 0x00, 0x00}, 8 * kNanosPerMicro);
    }
  }
  EXPECT_EQ(steps.property(0x12, 0x01), 0x01);
  EXPECT_EQ(steps.property(0x11, 0x01), 0x2D);
  EXPECT_GE(steps.counters().commandErrors, 4u);
  EXPECT_GE(steps.counters().ctsNotReady, 1u);
}

}  // namespace
