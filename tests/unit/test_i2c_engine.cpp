// The simulated I2C port and its transfer engine, driven by hand (the port's
// interrupt line stays disabled in the NVIC; each test takes the pending
// interrupt itself and calls I2C_Transfer): bus rate, usage faults, one
// step per interrupt, the bus elements and their times, clock stretching,
// failures, and the ways a transfer ends early.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "em_cmu.h"
#include "em_device.h"
#include "em_emu.h"
#include "em_i2c.h"
#include "i2c_test_support.h"
#include "rtcdriver.h"
#include "sim_chip.h"
#include "sim_i2c.h"
#include "sim_kernel.h"

namespace {

using velkor::sim::I2cBusEvent;
using velkor::sim::I2cEventKind;
using velkor::sim::I2cLine;
using velkor::sim::I2cReadReply;
using velkor::sim::I2cReply;
using velkor::sim::Kernel;
using velkor::sim::Nanos;
using velkor::test::bits;

constexpr uint8_t kDeviceAddress = 0x40;
constexpr uint16_t kSeqAddress = kDeviceAddress << 1;

// A device whose answers the test sets up element by element.
class ScriptedDevice : public velkor::sim::I2cDevice {
 public:
  I2cReply writeAddressReply;
  I2cReply readAddressReply;
  std::vector<I2cReply> writeReplies;     // by index of the written byte; then Ack
  std::vector<I2cReadReply> readReplies;  // by index of the read byte; then 0xFF

  std::vector<uint8_t> bytesWritten;
  std::vector<bool> masterAcks;
  unsigned reads = 0;
  unsigned stops = 0;

  I2cReply addressed(bool read, Nanos) override {
    return read ? readAddressReply : writeAddressReply;
  }
  I2cReply written(uint8_t byte, Nanos) override {
    const size_t i = bytesWritten.size();
    bytesWritten.push_back(byte);
    return i < writeReplies.size() ? writeReplies[i] : I2cReply{};
  }
  I2cReadReply read(Nanos) override {
    const unsigned i = reads++;
    return i < readReplies.size() ? readReplies[i] : I2cReadReply{};
  }
  void readAcknowledged(bool ack, Nanos) override { masterAcks.push_back(ack); }
  void stopped(Nanos) override { ++stops; }
};

bool i2c0Pending(void *) { return Kernel::instance().irqPending(I2C0_IRQn); }

class I2cEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    velkor::test::runCoreAt28MHz();
    CMU_ClockEnable(cmuClock_I2C0, true);
    I2C0->ROUTE = (1U << I2C_ROUTE_LOCATION_SHIFT) | I2C_ROUTE_SDAPEN | I2C_ROUTE_SCLPEN;
    const I2C_Init_TypeDef init = {true, true, 0, 92000, i2cClockHLRStandard};
    I2C_Init(I2C0, &init);
    ASSERT_TRUE(velkor::sim::attachI2cDevice(I2C0, kDeviceAddress, &device));
  }
  void TearDown() override { velkor::sim::detachI2cDevice(I2C0, &device); }

  // Runs the bus until the port raises its interrupt, then takes it: one
  // call of I2C_Transfer, as the handler makes it.
  I2C_TransferReturn_TypeDef step() {
    Kernel &k = Kernel::instance();
    k.spinUntil(&i2c0Pending, nullptr);
    k.clearPendingIrq(I2C0_IRQn);
    stepTimes.push_back(k.now());
    return I2C_Transfer(I2C0);
  }

  // Steps until the transfer ends; returns its result.
  I2C_TransferReturn_TypeDef runToEnd() {
    I2C_TransferReturn_TypeDef r = i2cTransferInProgress;
    for (int guard = 0; guard < 100 && r == i2cTransferInProgress; ++guard) r = step();
    return r;
  }

  I2C_TransferSeq_TypeDef writeRead(uint8_t *out, uint16_t outLen, uint8_t *in, uint16_t inLen) {
    I2C_TransferSeq_TypeDef seq{};
    seq.addr = kSeqAddress;
    seq.flags = I2C_FLAG_WRITE_READ;
    seq.buf[0].data = out;
    seq.buf[0].len = outLen;
    seq.buf[1].data = in;
    seq.buf[1].len = inLen;
    return seq;
  }

  static std::string transcript() { return velkor::sim::i2cBusTranscript(I2C0); }

  // The engine holds nothing of a transfer: no sequence, bus idle, its
  // interrupt sources off, nothing pending.
  static void expectEngineIdle() {
    EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), nullptr);
    EXPECT_FALSE(velkor::sim::i2cBusBusy(I2C0));
    EXPECT_EQ(I2C0->STATE & I2C_STATE_BUSY, 0U);
    EXPECT_EQ(I2C0->IEN & (I2C_IF_RXDATAV | I2C_IF_ACK | I2C_IF_NACK | I2C_IF_MSTOP |
                           I2C_IF_ARBLOST | I2C_IF_BUSERR),
              0U);
    EXPECT_FALSE(Kernel::instance().irqPending(I2C0_IRQn));
  }

  ScriptedDevice device;
  std::vector<Nanos> stepTimes;
};

// ------------------------------------------------------------ bus rate --

struct RateCase {
  CMU_HFRCOBand_TypeDef band;
  uint32_t refFreq;
  uint32_t freq;
  I2C_ClockHLR_TypeDef clhr;
  uint32_t expectedDiv;
  uint32_t expectedRate;
};

std::ostream &operator<<(std::ostream &os, const RateCase &c) {
  return os << "band " << c.band << " ref " << c.refFreq << " freq " << c.freq << " clhr "
            << c.clhr;
}

class I2cBusRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(I2cBusRate, DividerIsTheSmallestThatKeepsTheBusAtOrBelowTheAskedRate) {
  const RateCase &c = GetParam();
  CMU_HFRCOBandSet(c.band);
  CMU_ClockEnable(cmuClock_I2C0, true);
  const I2C_Init_TypeDef init = {true, true, c.refFreq, c.freq, c.clhr};
  I2C_Init(I2C0, &init);

  EXPECT_EQ(I2C0->CLKDIV, c.expectedDiv);
  EXPECT_EQ(I2C_BusFreqGet(I2C0), c.expectedRate);
  EXPECT_EQ((I2C0->CTRL & _I2C_CTRL_CLHR_MASK) >> _I2C_CTRL_CLHR_SHIFT,
            static_cast<uint32_t>(c.clhr));
  EXPECT_NE(I2C0->CTRL & I2C_CTRL_EN, 0U);
  EXPECT_EQ(I2C0->CTRL & I2C_CTRL_SLAVE, 0U);
  // One SCL period in virtual time follows the same divider.
  const double lowHigh[3] = {8, 9, 17};
  const double cycles = lowHigh[c.clhr] * (c.expectedDiv + 1) + 8;
  EXPECT_NEAR(static_cast<double>(velkor::sim::i2cBitTime(I2C0)),
              1e9 * cycles / velkor::sim::hfperClockHz(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, I2cBusRate,
    ::testing::Values(
        // The node: 28 MHz, at most 92 kHz: 8 * 38 + 8 = 312 cycles.
        RateCase{cmuHFRCOBand_28MHz, 0, 92000, i2cClockHLRStandard, 37, 89743},
        // refFreq 0 takes the clock in force: 14 MHz needs only 19.
        RateCase{cmuHFRCOBand_14MHz, 0, 92000, i2cClockHLRStandard, 18, 87500},
        // An exact fit: 8 * 34 + 8 = 280 cycles.
        RateCase{cmuHFRCOBand_28MHz, 28000000, 100000, i2cClockHLRStandard, 33, 100000},
        // Fast mode ratio 11:6: 17 * 4 + 8 = 76 cycles.
        RateCase{cmuHFRCOBand_28MHz, 0, 400000, i2cClockHLRFast, 3, 368421},
        RateCase{cmuHFRCOBand_28MHz, 0, 92000, i2cClockHLRAsymetric, 32, 91803},
        // A slow clock: the divider cannot go below 0.
        RateCase{cmuHFRCOBand_1MHz, 0, 92000, i2cClockHLRStandard, 0, 75000},
        // Asked for less than the largest divider gives: it stays at 511.
        RateCase{cmuHFRCOBand_28MHz, 0, 10, i2cClockHLRStandard, 511, 6822}));

TEST(I2cBusRateRule, EveryDividerChosenIsMinimal) {
  CMU_HFRCOBandSet(cmuHFRCOBand_28MHz);
  CMU_ClockEnable(cmuClock_I2C0, true);
  for (uint32_t freq = 10000; freq <= 1000000; freq += 7919) {
    I2C_BusFreqSet(I2C0, 0, freq, i2cClockHLRStandard);
    const uint32_t div = I2C0->CLKDIV;
    const double rate = 28e6 / (8.0 * (div + 1) + 8.0);
    EXPECT_LE(rate, freq) << "freq " << freq;
    if (div > 0) {
      EXPECT_GT(28e6 / (8.0 * div + 8.0), freq) << "freq " << freq;
    }
  }
}

// ------------------------------------------------------- usage faults --

struct UsageCase {
  const char *name;
  bool otherPort;
  bool nullSeq;
  uint16_t flags;
  uint16_t len0;
  uint16_t len1;
  bool nullData1;
};

std::ostream &operator<<(std::ostream &os, const UsageCase &c) { return os << c.name; }

class I2cUsageFault : public I2cEngine, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(I2cUsageFault, IsRefusedWithoutTouchingTheBus) {
  const UsageCase &c = GetParam();
  uint8_t out[2] = {1, 2};
  uint8_t in[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(out, c.len0, c.nullData1 ? nullptr : in, c.len1);
  seq.flags = c.flags;
  I2C_TypeDef notAPort{};
  I2C_TypeDef *port = c.otherPort ? &notAPort : I2C0;

  EXPECT_EQ(I2C_TransferInit(port, c.nullSeq ? nullptr : &seq), i2cTransferUsageFault);
  EXPECT_EQ(transcript(), "");
  expectEngineIdle();
  EXPECT_EQ(I2C_Transfer(port), i2cTransferUsageFault);  // nothing to advance either
}

INSTANTIATE_TEST_SUITE_P(
    Faults, I2cUsageFault,
    ::testing::Values(UsageCase{"OtherPort", true, false, I2C_FLAG_WRITE_READ, 1, 2, false},
                      UsageCase{"NullSequence", false, true, I2C_FLAG_WRITE_READ, 1, 2, false},
                      UsageCase{"ReadIntoNothing", false, false, I2C_FLAG_READ, 0, 2, false},
                      UsageCase{"WriteReadIntoNothing", false, false, I2C_FLAG_WRITE_READ, 1,
                                0, false},
                      UsageCase{"WriteReadIntoNull", false, false, I2C_FLAG_WRITE_READ, 1, 2,
                                true},
                      UsageCase{"NoDirection", false, false, 0, 1, 2, false},
                      UsageCase{"TenBitAddress", false, false,
                                I2C_FLAG_WRITE | I2C_FLAG_10BIT_ADDR, 1, 2, false},
                      UsageCase{"TwoDirections", false, false, I2C_FLAG_WRITE | I2C_FLAG_READ,
                                1, 2, false}),
    [](const ::testing::TestParamInfo<UsageCase> &p) { return std::string(p.param.name); });

// --------------------------------------------------- a whole transfer ---

TEST_F(I2cEngine, WriteThenReadMovesOneBusStepPerInterrupt) {
  device.readReplies = {I2cReadReply{0x12}, I2cReadReply{0x34}};
  uint8_t command = 0xE5;
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  const Nanos start = Kernel::instance().now();

  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), &seq);
  EXPECT_EQ(I2C0->IEN, I2C_IF_RXDATAV | I2C_IF_ACK | I2C_IF_NACK | I2C_IF_MSTOP |
                           I2C_IF_ARBLOST | I2C_IF_BUSERR);

  std::vector<I2C_TransferReturn_TypeDef> results;
  for (int i = 0; i < 6; ++i) results.push_back(step());

  // Address + W acknowledged, command acknowledged, address + R
  // acknowledged, first byte, second byte, STOP sent.
  const std::vector<I2C_TransferReturn_TypeDef> expected = {
      i2cTransferInProgress, i2cTransferInProgress, i2cTransferInProgress,
      i2cTransferInProgress, i2cTransferInProgress, i2cTransferDone};
  EXPECT_EQ(results, expected);
  // START + 9, + 9, Sr + 9, + 8, ack + 8, NACK + STOP.
  const double bitEnds[6] = {10, 19, 29, 37, 46, 48};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(static_cast<double>(stepTimes[static_cast<size_t>(i)] - start),
                bits(bitEnds[i]), 6.0)
        << "step " << i;
  }
  EXPECT_EQ(transcript(), "S 80 A E5 A Sr 81 A 12 A 34 N P");
  EXPECT_EQ(reply[0], 0x12);
  EXPECT_EQ(reply[1], 0x34);
  EXPECT_EQ(device.bytesWritten, std::vector<uint8_t>{0xE5});
  EXPECT_EQ(device.masterAcks, (std::vector<bool>{true, false}));
  EXPECT_EQ(device.stops, 1U);
  expectEngineIdle();
  // Called again after the end, the engine repeats its result.
  EXPECT_EQ(I2C_Transfer(I2C0), i2cTransferDone);
}

TEST_F(I2cEngine, BusLogGivesEveryElementWithItsTimes) {
  device.readReplies = {I2cReadReply{0x55}};
  uint8_t command = 0x01;
  uint8_t reply = 0;
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, &reply, 1);
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  ASSERT_EQ(runToEnd(), i2cTransferDone);

  const auto &log = velkor::sim::i2cBusLog(I2C0);
  ASSERT_EQ(log.size(), 7U);
  const I2cEventKind kinds[7] = {I2cEventKind::Start,         I2cEventKind::Address,
                                 I2cEventKind::Write,         I2cEventKind::RepeatedStart,
                                 I2cEventKind::Address,       I2cEventKind::Read,
                                 I2cEventKind::Stop};
  const double starts[7] = {0, 1, 10, 19, 20, 29, 38};
  const double ends[7] = {1, 10, 19, 20, 29, 38, 39};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(log[i].kind, kinds[i]) << i;
    EXPECT_NEAR(static_cast<double>(log[i].at), bits(starts[i]), 8.0) << i;
    EXPECT_NEAR(static_cast<double>(log[i].end), bits(ends[i]), 8.0) << i;
    EXPECT_EQ(log[i].address, kDeviceAddress);
    EXPECT_EQ(log[i].port, 0);
  }
  EXPECT_FALSE(log[1].read);
  EXPECT_TRUE(log[4].read);
  EXPECT_EQ(log[2].data, 0x01);
  EXPECT_EQ(log[5].data, 0x55);
  EXPECT_FALSE(log[5].ack);  // the master's NACK of the last byte
  EXPECT_NE(velkor::sim::formatI2cBusLog(I2C0).find("read 0x55 N"), std::string::npos);
}

struct ShapeCase {
  const char *name;
  uint16_t flags;
  std::vector<uint8_t> buf0;
  std::vector<uint8_t> buf1;
  const char *transcript;
};

std::ostream &operator<<(std::ostream &os, const ShapeCase &c) { return os << c.name; }

class I2cSequenceShape : public I2cEngine, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(I2cSequenceShape, PutsItsBytesOnTheBus) {
  const ShapeCase &c = GetParam();
  device.readReplies = {I2cReadReply{0xA0}, I2cReadReply{0xA1}, I2cReadReply{0xA2}};
  std::vector<uint8_t> buf0 = c.buf0;
  std::vector<uint8_t> buf1 = c.buf1;
  I2C_TransferSeq_TypeDef seq{};
  seq.addr = kSeqAddress;
  seq.flags = c.flags;
  seq.buf[0].data = buf0.data();
  seq.buf[0].len = static_cast<uint16_t>(buf0.size());
  seq.buf[1].data = buf1.data();
  seq.buf[1].len = static_cast<uint16_t>(buf1.size());

  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  EXPECT_EQ(runToEnd(), i2cTransferDone);
  EXPECT_EQ(transcript(), c.transcript);
  expectEngineIdle();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, I2cSequenceShape,
    ::testing::Values(
        ShapeCase{"Write", I2C_FLAG_WRITE, {1, 2, 3}, {}, "S 80 A 01 A 02 A 03 A P"},
        ShapeCase{"WriteNothing", I2C_FLAG_WRITE, {}, {}, "S 80 A P"},
        ShapeCase{"Read", I2C_FLAG_READ, {0, 0, 0}, {}, "S 81 A A0 A A1 A A2 N P"},
        ShapeCase{"WriteWrite", I2C_FLAG_WRITE_WRITE, {1}, {2, 3}, "S 80 A 01 A 02 A 03 A P"},
        ShapeCase{"WriteReadWithoutCommand", I2C_FLAG_WRITE_READ, {}, {0},
                  "S 80 A Sr 81 A A0 N P"}),
    [](const ::testing::TestParamInfo<ShapeCase> &p) { return std::string(p.param.name); });

// ------------------------------------------------------------ failures --

struct FailureCase {
  const char *name;
  I2cReply writeAddress;
  I2cReply commandByte;
  I2cReply readAddress;
  I2cReadReply firstByte;
  I2C_TransferReturn_TypeDef result;
  const char *transcript;
};

std::ostream &operator<<(std::ostream &os, const FailureCase &c) { return os << c.name; }

class I2cFailure : public I2cEngine, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(I2cFailure, EndsWithItsResultAndLeavesNothingBehind) {
  const FailureCase &c = GetParam();
  device.writeAddressReply = c.writeAddress;
  device.writeReplies = {c.commandByte};
  device.readAddressReply = c.readAddress;
  device.readReplies = {c.firstByte, I2cReadReply{0x22}};
  uint8_t command = 0xE5;
  uint8_t reply[2] = {0xEE, 0xEE};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);

  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  EXPECT_EQ(runToEnd(), c.result);
  EXPECT_EQ(transcript(), c.transcript);
  expectEngineIdle();
  // The device is let go of whatever happened.
  EXPECT_EQ(device.stops, c.writeAddress.line == I2cLine::Ack ? 1U : 0U);
  EXPECT_EQ(I2C_Transfer(I2C0), c.result);
}

constexpr I2cReply kAck{};
constexpr I2cReply kNack{I2cLine::Nack, 0};
constexpr I2cReply kBusError{I2cLine::BusError, 0};
constexpr I2cReply kArbitrationLost{I2cLine::ArbitrationLost, 0};
const I2cReadReply kByte{0x11};

INSTANTIATE_TEST_SUITE_P(
    Failures, I2cFailure,
    ::testing::Values(
        FailureCase{"AddressNotAcknowledged", kNack, kAck, kAck, kByte, i2cTransferNack,
                    "S 80 N P"},
        FailureCase{"CommandNotAcknowledged", kAck, kNack, kAck, kByte, i2cTransferNack,
                    "S 80 A E5 N P"},
        FailureCase{"ReadAddressNotAcknowledged", kAck, kAck, kNack, kByte, i2cTransferNack,
                    "S 80 A E5 A Sr 81 N P"},
        FailureCase{"BusErrorInTheCommand", kAck, kBusError, kAck, kByte, i2cTransferBusErr,
                    "S 80 A buserr"},
        FailureCase{"BusErrorInAReadByte", kAck, kAck, kAck,
                    I2cReadReply{0x11, I2cLine::BusError, 0}, i2cTransferBusErr,
                    "S 80 A E5 A Sr 81 A buserr"},
        FailureCase{"ArbitrationLostInTheAddress", kArbitrationLost, kAck, kAck, kByte,
                    i2cTransferArbLost, "S arblost"},
        FailureCase{"ArbitrationLostInTheReadAddress", kAck, kAck, kArbitrationLost, kByte,
                    i2cTransferArbLost, "S 80 A E5 A Sr arblost"}),
    [](const ::testing::TestParamInfo<FailureCase> &p) { return std::string(p.param.name); });

TEST_F(I2cEngine, NobodyAnswersAnEmptyAddressOrAnUnroutedPort) {
  uint8_t command = 0xE5;
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  seq.addr = 0x41 << 1;
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  EXPECT_EQ(runToEnd(), i2cTransferNack);
  EXPECT_EQ(transcript(), "S 82 N P");

  velkor::sim::clearI2cBusLog(I2C0);
  I2C0->ROUTE = 0;  // pins not given to the port
  seq.addr = kSeqAddress;
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  EXPECT_EQ(runToEnd(), i2cTransferNack);
  EXPECT_EQ(transcript(), "S 80 N P");
}

// -------------------------------------------------------- stretching ---

TEST_F(I2cEngine, ClockStretchingLengthensTheElementItHolds) {
  const Nanos readHold = 5 * velkor::sim::kNanosPerMilli;
  const Nanos ackHold = 300 * velkor::sim::kNanosPerMicro;
  device.writeReplies = {I2cReply{I2cLine::Ack, ackHold}};
  device.readReplies = {I2cReadReply{0x66, I2cLine::Ack, readHold}, I2cReadReply{0x7C}};
  uint8_t command = 0xE5;
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  const Nanos start = Kernel::instance().now();

  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  ASSERT_EQ(runToEnd(), i2cTransferDone);
  EXPECT_EQ(transcript(), "S 80 A hold E5 A Sr 81 A hold 66 A 7C N P");
  EXPECT_NEAR(static_cast<double>(stepTimes[1] - start),
              bits(19) + static_cast<double>(ackHold), 6.0);
  EXPECT_NEAR(static_cast<double>(stepTimes[3] - start),
              bits(37) + static_cast<double>(ackHold + readHold), 8.0);
  EXPECT_NEAR(static_cast<double>(Kernel::instance().now() - start),
              bits(48) + static_cast<double>(ackHold + readHold), 12.0);
  int holds = 0;
  for (const I2cBusEvent &e : velkor::sim::i2cBusLog(I2C0)) {
    if (e.kind != I2cEventKind::Stretch) continue;
    EXPECT_EQ(e.end - e.at, holds == 0 ? ackHold : readHold);
    ++holds;
  }
  EXPECT_EQ(holds, 2);
}

TEST_F(I2cEngine, LateInterruptsStillTakeOneStepEach) {
  device.readReplies = {I2cReadReply{0x12}, I2cReadReply{0x34}};
  uint8_t command = 0xE5;
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  ASSERT_EQ(step(), i2cTransferInProgress);
  ASSERT_EQ(step(), i2cTransferInProgress);
  // The read address is acknowledged and the first byte arrives while the
  // interrupt is not taken: both flags are pending at once.
  Kernel::instance().spend(static_cast<Nanos>(bits(30)));
  EXPECT_NE(I2C0->IF & I2C_IF_ACK, 0U);
  EXPECT_NE(I2C0->IF & I2C_IF_RXDATAV, 0U);
  Kernel::instance().clearPendingIrq(I2C0_IRQn);
  EXPECT_EQ(I2C_Transfer(I2C0), i2cTransferInProgress);  // the acknowledge
  EXPECT_EQ(reply[0], 0);
  EXPECT_TRUE(Kernel::instance().irqPending(I2C0_IRQn));  // RXDATAV still asks
  Kernel::instance().clearPendingIrq(I2C0_IRQn);
  EXPECT_EQ(I2C_Transfer(I2C0), i2cTransferInProgress);  // the first byte
  EXPECT_EQ(reply[0], 0x12);
  EXPECT_EQ(runToEnd(), i2cTransferDone);
  EXPECT_EQ(reply[1], 0x34);
}

// ---------------------------------------------------- ending early -----

TEST_F(I2cEngine, AbortCommandDropsTheTransferAndEveryReferenceToIt) {
  device.readReplies = {I2cReadReply{0x66, I2cLine::Ack, velkor::sim::kI2cHoldForever}};
  uint8_t command = 0xE5;
  uint8_t reply[2] = {0xEE, 0xEE};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(step(), i2cTransferInProgress);
  Kernel::instance().spend(10 * velkor::sim::kNanosPerMilli);
  EXPECT_TRUE(velkor::sim::i2cBusBusy(I2C0));  // held low by the device
  EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), &seq);

  // What the master does when it gives up on a transfer.
  I2C0->CMD = I2C_CMD_ABORT;
  I2C0->IEN = 0;
  I2C0->IFC = _I2C_IFC_MASK;

  expectEngineIdle();
  EXPECT_EQ(transcript(), "S 80 A E5 A Sr 81 A hold abort");
  EXPECT_EQ(device.stops, 1U);
  EXPECT_EQ(I2C_Transfer(I2C0), i2cTransferUsageFault);  // nothing left to advance
  EXPECT_EQ(reply[0], 0xEE);

  // The port is ready for the next transfer.
  velkor::sim::clearI2cBusLog(I2C0);
  device.readReplies.clear();
  device.reads = 0;
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  EXPECT_EQ(runToEnd(), i2cTransferDone);
  EXPECT_EQ(transcript(), "S 80 A E5 A Sr 81 A FF A FF N P");
}

TEST_F(I2cEngine, StartingATransferOnABusyBusAbortsTheOneBefore) {
  uint8_t firstCommand = 0x01;
  uint8_t firstReply[2] = {0xEE, 0xEE};
  I2C_TransferSeq_TypeDef first = writeRead(&firstCommand, 1, firstReply, 2);
  ASSERT_EQ(I2C_TransferInit(I2C0, &first), i2cTransferInProgress);
  ASSERT_EQ(step(), i2cTransferInProgress);  // mid-transaction

  uint8_t secondCommand = 0x02;
  uint8_t secondReply[2] = {};
  I2C_TransferSeq_TypeDef second = writeRead(&secondCommand, 1, secondReply, 2);
  ASSERT_EQ(I2C_TransferInit(I2C0, &second), i2cTransferInProgress);
  EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), &second);
  EXPECT_EQ(runToEnd(), i2cTransferDone);
  EXPECT_EQ(transcript(), "S 80 A abort S 80 A 02 A Sr 81 A FF A FF N P");
  EXPECT_EQ(firstReply[0], 0xEE);
}

TEST_F(I2cEngine, AnInvalidSequenceOnABusyBusStillAbortsIt) {
  uint8_t command = 0x01;
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  ASSERT_EQ(step(), i2cTransferInProgress);
  seq.buf[1].len = 0;
  EXPECT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferUsageFault);
  EXPECT_EQ(transcript(), "S 80 A abort");
  expectEngineIdle();
}

TEST_F(I2cEngine, DisablingThePortEndsTheTransfer) {
  uint8_t command = 0x01;
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  ASSERT_EQ(step(), i2cTransferInProgress);
  I2C_Enable(I2C0, false);
  EXPECT_EQ(velkor::sim::i2cActiveSequence(I2C0), nullptr);
  EXPECT_FALSE(velkor::sim::i2cBusBusy(I2C0));
  EXPECT_EQ(transcript(), "S 80 A abort");
}

TEST_F(I2cEngine, ADeviceThatLeavesWhileHoldingTheClockReleasesTheBus) {
  device.readReplies = {I2cReadReply{0x66, I2cLine::Ack, velkor::sim::kI2cHoldForever}};
  uint8_t command = 0xE5;
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(step(), i2cTransferInProgress);
  velkor::sim::detachI2cDevice(I2C0, &device);
  // SDA floats high: the master reads ones, and cannot tell.
  EXPECT_EQ(runToEnd(), i2cTransferDone);
  EXPECT_EQ(reply[0], 0xFF);
  EXPECT_EQ(reply[1], 0xFF);
  EXPECT_EQ(device.stops, 0U);  // never called again once detached
}

TEST_F(I2cEngine, AttachRefusesATakenAddressAndAnotherPort) {
  ScriptedDevice other;
  I2C_TypeDef notAPort{};
  EXPECT_FALSE(velkor::sim::attachI2cDevice(I2C0, kDeviceAddress, &other));
  EXPECT_FALSE(velkor::sim::attachI2cDevice(I2C0, 0x80, &other));
  EXPECT_FALSE(velkor::sim::attachI2cDevice(&notAPort, 0x41, &other));
  EXPECT_TRUE(velkor::sim::attachI2cDevice(I2C1, kDeviceAddress, &other));
  velkor::sim::detachI2cDevice(I2C1, &other);
}

void wakeUp(RTCDRV_TimerID_t, void *) {}

TEST_F(I2cEngine, TheBusStandsStillWhileTheCoreIsInEm2) {
  // The port runs on the high-frequency peripheral clock, which EM2 stops.
  ASSERT_EQ(RTCDRV_Init(), ECODE_EMDRV_RTCDRV_OK);
  RTCDRV_TimerID_t timer = 0;
  ASSERT_EQ(RTCDRV_AllocateTimer(&timer), ECODE_EMDRV_RTCDRV_OK);
  uint8_t command = 0xE5;
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq = writeRead(&command, 1, reply, 2);
  Kernel &k = Kernel::instance();
  const Nanos start = k.now();
  ASSERT_EQ(RTCDRV_StartTimer(timer, rtcdrvTimerTypeOneshot, 100, &wakeUp, nullptr),
            ECODE_EMDRV_RTCDRV_OK);
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);

  EMU_EnterEM2(true);
  const Nanos asleep = k.now() - start;
  ASSERT_GE(asleep, 100 * velkor::sim::kNanosPerMilli);
  EXPECT_EQ(I2C0->IF & (I2C_IF_ACK | I2C_IF_NACK), 0U);  // the address is still on its way
  EXPECT_EQ(step(), i2cTransferInProgress);
  EXPECT_NEAR(static_cast<double>(stepTimes[0] - start), static_cast<double>(asleep) + bits(10),
              4.0);
  EXPECT_EQ(runToEnd(), i2cTransferDone);
}

// ------------------------------------------------------ clock gates ----

TEST(I2cClock, APortUsedWithItsClockOffIsADiagnostic) {
  Kernel &k = Kernel::instance();
  k.setStrictDiagnostics(false);
  velkor::test::runCoreAt28MHz();
  const I2C_Init_TypeDef init = {true, true, 0, 92000, i2cClockHLRStandard};
  I2C_Init(I2C0, &init);
  ASSERT_EQ(k.diagnostics().size(), 1U);
  EXPECT_NE(k.diagnostics()[0].find("I2C0"), std::string::npos);
  EXPECT_NE(k.diagnostics()[0].find("I2C_Init"), std::string::npos);

  uint8_t out = 1;
  uint8_t in[1] = {};
  I2C_TransferSeq_TypeDef seq{};
  seq.addr = kSeqAddress;
  seq.flags = I2C_FLAG_WRITE_READ;
  seq.buf[0] = {&out, 1};
  seq.buf[1] = {in, 1};
  EXPECT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);  // the port does nothing
  EXPECT_EQ(k.diagnostics().size(), 2U);
  EXPECT_EQ(velkor::sim::i2cBusTranscript(I2C0), "");
  EXPECT_FALSE(velkor::sim::i2cBusBusy(I2C0));
}

}  // namespace
