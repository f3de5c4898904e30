// The SPI link to the transceiver: byte timing inside a frame, block
// transfers against single ones, a link without clock or without device,
// the frame's time spent before nSEL rises, and polls repeated as a block
// where nothing observes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "em_cmu.h"
#include "em_gpio.h"
#include "sim_chip.h"
#include "sim_gpio.h"
#include "sim_kernel.h"
#include "spi_link.h"

namespace {


using velkor::sim::Kernel;
using velkor::sim::Nanos;

// A byte at 1 Mbit/s: eight bit times and the driver's gap after it.
constexpr Nanos kByte = 8'000 + velkor::sim::kSpiDriverNanosPerByte;

// Answers each byte with its complement and records what it was given.
class EchoDevice final : public velkor::sim::SpiDevice {
 public:
  struct Byte {
    uint8_t mosi;
    Nanos at;
  };
  void spiSelect(Nanos at) override { selects.push_back(at); }
  uint8_t spiExchange(uint8_t mosi, Nanos at) override {
    bytes.push_back(Byte{mosi, at});
    return static_cast<uint8_t>(~mosi);
  }
  void spiDeselect(Nanos at) override { deselects.push_back(at); }

  std::vector<Nanos> selects;
  std::vector<Byte> bytes;
  std::vector<Nanos> deselects;
};

// The transceiver's link as the radio HAL sets it up: USARTRF0 and the
// GPIO clocked, nSEL (PE9) a push-pull output standing high, 1 Mbit/s,
// `device` on the far end.
void attachRadioLink(velkor::sim::SpiDevice &device) {
  constexpr unsigned kNselPin = 9;
  CMU_ClockEnable(cmuClock_USARTRF0, true);
  CMU_ClockEnable(cmuClock_GPIO, true);
  GPIO_PinModeSet(gpioPortE, kNselPin, gpioModePushPull, 1);
  velkor::sim::spiConfigure(1'000'000);
  velkor::sim::spiAttachDevice(&device);
}

class SpiLink : public ::testing::Test {
 protected:
  void SetUp() override {
    CMU_ClockEnable(cmuClock_USARTRF0, true);
    velkor::sim::spiConfigure(1'000'000);
    velkor::sim::spiAttachDevice(&device);
  }
  void TearDown() override { velkor::sim::spiAttachDevice(nullptr); }
  Kernel &k = Kernel::instance();
  EchoDevice device;
};

TEST_F(SpiLink, BlockBytesAreTimedAndAnsweredAsSingleTransfersAre) {
  const Nanos start = k.now();
  velkor::sim::spiBeginFrame();
  const uint8_t first = velkor::sim::spiTransfer(0x12);
  const uint8_t out[3] = {0x34, 0x56, 0x78};
  uint8_t in[3] = {};
  velkor::sim::spiTransferBlock(out, in, 3);
  uint8_t dummies[2] = {};
  velkor::sim::spiTransferBlock(nullptr, dummies, 2);  // reads clock out 0xFF
  velkor::sim::spiTransferBlock(out, nullptr, 1);      // replies dropped
  EXPECT_EQ(k.now(), start) << "no time passes before the frame ends";
  velkor::sim::spiEndFrame();

  EXPECT_EQ(first, 0xED);
  EXPECT_EQ(in[0], 0xCB);
  EXPECT_EQ(in[1], 0xA9);
  EXPECT_EQ(in[2], 0x87);
  EXPECT_EQ(dummies[0], 0x00);
  EXPECT_EQ(dummies[1], 0x00);
  const uint8_t sent[7] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0x34};
  ASSERT_EQ(device.bytes.size(), 7U);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(device.bytes[i].mosi, sent[i]) << i;
    EXPECT_EQ(device.bytes[i].at, start + static_cast<Nanos>(i) * kByte) << i;
  }
  ASSERT_EQ(device.deselects.size(), 1U);
  EXPECT_EQ(device.deselects[0], start + 7 * kByte + velkor::sim::kSpiDriverNanosPerFrame);
  EXPECT_EQ(k.now(), start + 7 * kByte + velkor::sim::kSpiDriverNanosPerFrame);
  EXPECT_EQ(velkor::sim::spiStats().bytes, 7U);
  EXPECT_EQ(velkor::sim::spiStats().frames, 1U);
}

TEST_F(SpiLink, WithoutItsClockNothingShiftsAndNoTimePasses) {
  CMU_ClockEnable(cmuClock_USARTRF0, false);
  k.setStrictDiagnostics(false);
  const Nanos start = k.now();
  velkor::sim::spiBeginFrame();
  const uint8_t out[2] = {0x01, 0x02};
  uint8_t in[2] = {0xAA, 0xAA};
  velkor::sim::spiTransferBlock(out, in, 2);
  velkor::sim::spiEndFrame();
  EXPECT_EQ(in[0], 0x00);
  EXPECT_EQ(in[1], 0x00);
  EXPECT_TRUE(device.bytes.empty());
  EXPECT_EQ(velkor::sim::spiStats().bytes, 0U);
  EXPECT_EQ(k.now(), start);
  ASSERT_EQ(k.diagnostics().size(), 1U);
  EXPECT_EQ(k.diagnostics()[0], "USARTRF0 used with its clock off: USARTRF0 SPI transfer");
}

TEST_F(SpiLink, BlockOutsideAFrameIsDiagnosedPerByte) {
  k.setStrictDiagnostics(false);
  const uint8_t out[2] = {0x01, 0x02};
  uint8_t in[2] = {};
  velkor::sim::spiTransferBlock(out, in, 2);
  EXPECT_EQ(in[0], 0xFF);
  EXPECT_EQ(in[1], 0xFF);
  EXPECT_TRUE(device.bytes.empty());
  ASSERT_EQ(k.diagnostics().size(), 2U);
  EXPECT_EQ(k.diagnostics()[1], "USARTRF0: byte sent with nSEL high");
}

TEST_F(SpiLink, WithoutADeviceMisoReadsIdleHigh) {
  velkor::sim::spiAttachDevice(nullptr);
  velkor::sim::spiBeginFrame();
  uint8_t in[3] = {};
  velkor::sim::spiTransferBlock(nullptr, in, 3);
  EXPECT_EQ(velkor::sim::spiTransfer(0x00), 0xFF);
  velkor::sim::spiEndFrame();
  EXPECT_EQ(in[0], 0xFF);
  EXPECT_EQ(in[2], 0xFF);
  EXPECT_EQ(velkor::sim::spiStats().bytes, 4U);
}

// A device that says it answers the next `busyPolls` polls of 0x44 with
// 0x00, and otherwise what EchoDevice does.
class PolledDevice final : public velkor::sim::SpiDevice {
 public:
  void spiSelect(Nanos) override { ++selects; }
  uint8_t spiExchange(uint8_t mosi, Nanos) override {
    ++exchanges;
    return mosi == 0xFF ? uint8_t{0x00} : static_cast<uint8_t>(~mosi);
  }
  void spiDeselect(Nanos) override {}
  uint64_t spiRepeatPoll(uint8_t command, uint8_t answer, uint64_t frames, Nanos first,
                         Nanos byteTime, Nanos) override {
    asked.push_back(Ask{command, answer, frames, first, byteTime});
    if (command != 0x44 || answer != 0x00) return 0;
    const uint64_t taken = frames < busyPolls ? frames : busyPolls;
    busyPolls -= taken;
    return taken;
  }
  struct Ask {
    uint8_t command;
    uint8_t answer;
    uint64_t frames;
    Nanos first;
    Nanos byteTime;
  };
  uint64_t busyPolls = 40;
  uint64_t selects = 0;
  uint64_t exchanges = 0;
  std::vector<Ask> asked;
};

// What may stand in the way of repeating a poll.
enum class Obstacle { None, ShortcutsOff, EventDue, PinWatched, InterruptToDeliver, OtherAnswer };

struct RepeatCase {
  const char *name;
  Obstacle obstacle;
  uint64_t repeated;  // of at most 100
};
void PrintTo(const RepeatCase &c, std::ostream *os) { *os << c.name; }

class RepeatPoll : public ::testing::TestWithParam<RepeatCase> {
 protected:
  void SetUp() override { attachRadioLink(device); }
  void TearDown() override { velkor::sim::spiAttachDevice(nullptr); }
  // One poll as the EZRadio driver makes it; returns what it read.
  uint8_t pollOnce() {
    GPIO_PinOutClear(gpioPortE, kNsel);
    velkor::sim::spiBeginFrame();
    (void)velkor::sim::spiTransfer(0x44);
    const uint8_t answer = velkor::sim::spiTransfer(0xFF);
    velkor::sim::spiEndFrame();
    GPIO_PinOutSet(gpioPortE, kNsel);
    return answer;
  }
  static constexpr unsigned kNsel = 9;
  Kernel &k = Kernel::instance();
  PolledDevice device;
};

void ignorePin(void *, GPIO_Port_TypeDef, unsigned, bool, Nanos) {}
void nothing(void *) {}

TEST_P(RepeatPoll, RepeatsWhatNothingObservesAndAccountsEachFrame) {
  const RepeatCase &c = GetParam();
  // A CTS poll's period: its two bytes and the driver's time per poll.
  const Nanos poll = 2 * kByte + velkor::sim::kSpiDriverNanosPerPoll;
  ASSERT_EQ(pollOnce(), 0x00);
  uint8_t answer = 0x00;
  switch (c.obstacle) {
    case Obstacle::None: break;
    case Obstacle::ShortcutsOff: k.setShortcuts(false); break;
    case Obstacle::EventDue:
      // Due inside the eleventh repeat: ten end before it.
      k.schedule(k.now() + 10 * poll + 5, velkor::sim::Domain::External, nothing, nullptr);
      break;
    case Obstacle::PinWatched: velkor::sim::addPinListener(gpioPortE, kNsel, ignorePin, nullptr); break;
    case Obstacle::InterruptToDeliver:
      k.enableIrq(TIMER0_IRQn);
      k.setPendingIrq(TIMER0_IRQn);
      break;
    case Obstacle::OtherAnswer: answer = 0xFF; break;
  }
  const auto link0 = velkor::sim::spiStats();
  const uint64_t edges0 = velkor::sim::pinChangeCount(gpioPortE, kNsel);
  const uint64_t exchanges0 = device.exchanges;
  const Nanos start = k.now();

  EXPECT_EQ(velkor::sim::spiRepeatPoll(gpioPortE, kNsel, 0x44, answer, 100), c.repeated);

  EXPECT_EQ(device.exchanges, exchanges0) << "repeats go past the byte-by-byte path";
  EXPECT_EQ(k.now(), start + static_cast<Nanos>(c.repeated) * poll);
  EXPECT_EQ(velkor::sim::spiStats().frames - link0.frames, c.repeated);
  EXPECT_EQ(velkor::sim::spiStats().bytes - link0.bytes, 2 * c.repeated);
  EXPECT_EQ(velkor::sim::pinChangeCount(gpioPortE, kNsel) - edges0, 2 * c.repeated);
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortE, kNsel)) << "deselected after the repeats";
  if (c.repeated > 0) {
    ASSERT_EQ(device.asked.size(), 1U);
    EXPECT_EQ(device.asked[0].first, start);
    EXPECT_EQ(device.asked[0].byteTime, kByte);
    const auto history = velkor::sim::pinHistory(gpioPortE, kNsel);
    ASSERT_GE(history.size(), 2U);
    EXPECT_EQ(history[history.size() - 2].at, start + static_cast<Nanos>(c.repeated - 1) * poll);
    EXPECT_FALSE(history[history.size() - 2].level);
    EXPECT_EQ(history.back().at, start + static_cast<Nanos>(c.repeated) * poll);
    EXPECT_TRUE(history.back().level);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, RepeatPoll,
    ::testing::Values(RepeatCase{"nothing_in_the_way", Obstacle::None, 40},
                      RepeatCase{"shortcuts_off", Obstacle::ShortcutsOff, 0},
                      RepeatCase{"event_due", Obstacle::EventDue, 10},
                      RepeatCase{"select_pin_watched", Obstacle::PinWatched, 0},
                      RepeatCase{"interrupt_to_deliver", Obstacle::InterruptToDeliver, 0},
                      RepeatCase{"device_answers_otherwise", Obstacle::OtherAnswer, 0}),
    [](const auto &p) { return std::string(p.param.name); });

// A device that takes a quiet command-and-poll pair when told to, records
// what it was asked, and answers the poll with `answer`.
class PairDevice final : public velkor::sim::SpiDevice {
 public:
  void spiSelect(Nanos) override { ++selects; }
  uint8_t spiExchange(uint8_t, Nanos) override { return 0x00; }
  void spiDeselect(Nanos) override {}
  bool spiQuietCommandPoll(velkor::sim::SpiCommandPoll &pair) override {
    asked.push_back(Ask{pair.command, pair.count, pair.pollCommand, pair.replyCount, pair.at,
                        pair.byteTime, pair.frameTime});
    if (!takes) return false;
    pair.first = answer;
    if (answer == 0xFF)
      for (size_t i = 0; i < pair.replyCount; ++i) pair.reply[i] = static_cast<uint8_t>(0xA0 + i);
    return true;
  }
  struct Ask {
    uint8_t command;
    size_t count;
    uint8_t pollCommand;
    size_t replyCount;
    Nanos at;
    Nanos byteTime;
    Nanos frameTime;
  };
  bool takes = true;
  uint8_t answer = 0xFF;
  uint64_t selects = 0;
  std::vector<Ask> asked;
};

// What may stand in the way of taking a command and its poll as a block.
enum class PairObstacle {
  None,
  CtsLow,
  ShortcutsOff,
  EventInside,
  EventJustAfter,
  PinWatched,
  InterruptToDeliver,
  DeviceDeclines
};

struct PairCase {
  const char *name;
  PairObstacle obstacle;
  bool taken;
};
void PrintTo(const PairCase &c, std::ostream *os) { *os << c.name; }

class QuietPair : public ::testing::TestWithParam<PairCase> {
 protected:
  void SetUp() override { attachRadioLink(device); }
  void TearDown() override { velkor::sim::spiAttachDevice(nullptr); }
  static constexpr unsigned kNsel = 9;
  Kernel &k = Kernel::instance();
  PairDevice device;
};

TEST_P(QuietPair, TakesWhatNothingObservesAndAccountsBothFrames) {
  const PairCase &c = GetParam();
  const uint8_t record[] = {0x12, 0x02, 0x00, 0x85, 0x01};  // five bytes after the command
  constexpr size_t kReply = 3;
  const Nanos commandTime = 6 * kByte + velkor::sim::kSpiDriverNanosPerFrame;
  const Nanos longestPoll = (2 + kReply) * kByte + velkor::sim::kSpiDriverNanosPerPoll;
  switch (c.obstacle) {
    case PairObstacle::None: break;
    case PairObstacle::CtsLow: device.answer = 0x00; break;
    case PairObstacle::ShortcutsOff: k.setShortcuts(false); break;
    case PairObstacle::EventInside:
      k.schedule(k.now() + commandTime + 1, velkor::sim::Domain::External, nothing, nullptr);
      break;
    case PairObstacle::EventJustAfter:
      k.schedule(k.now() + commandTime + longestPoll + 1, velkor::sim::Domain::External, nothing,
                 nullptr);
      break;
    case PairObstacle::PinWatched: velkor::sim::addPinListener(gpioPortE, kNsel, ignorePin, nullptr); break;
    case PairObstacle::InterruptToDeliver:
      k.enableIrq(TIMER0_IRQn);
      k.setPendingIrq(TIMER0_IRQn);
      break;
    case PairObstacle::DeviceDeclines: device.takes = false; break;
  }
  const auto link0 = velkor::sim::spiStats();
  const uint64_t edges0 = velkor::sim::pinChangeCount(gpioPortE, kNsel);
  const Nanos start = k.now();
  uint8_t reply[kReply] = {};
  velkor::sim::SpiCommandPoll pair;
  pair.command = 0x11;
  pair.mosi = record;
  pair.count = sizeof(record);
  pair.pollCommand = 0x44;
  pair.ready = 0xFF;
  pair.reply = reply;
  pair.replyCount = kReply;
  pair.first = 0x5A;

  EXPECT_EQ(velkor::sim::spiQuietCommandPoll(gpioPortE, kNsel, pair), c.taken);
  const uint8_t first = pair.first;

  EXPECT_EQ(device.selects, 0U) << "nothing goes the step-by-step way";
  if (!c.taken) {
    EXPECT_EQ(first, 0x5A);
    EXPECT_EQ(k.now(), start);
    EXPECT_EQ(velkor::sim::spiStats().frames, link0.frames);
    EXPECT_EQ(velkor::sim::pinChangeCount(gpioPortE, kNsel), edges0);
    const bool deviceAsked = c.obstacle == PairObstacle::DeviceDeclines;
    EXPECT_EQ(device.asked.size(), deviceAsked ? 1U : 0U);
    return;
  }
  ASSERT_EQ(device.asked.size(), 1U);
  EXPECT_EQ(device.asked[0].command, 0x11);
  EXPECT_EQ(device.asked[0].count, sizeof(record));
  EXPECT_EQ(device.asked[0].pollCommand, 0x44);
  EXPECT_EQ(device.asked[0].replyCount, kReply);
  EXPECT_EQ(device.asked[0].at, start);
  EXPECT_EQ(device.asked[0].byteTime, kByte);
  EXPECT_EQ(device.asked[0].frameTime, velkor::sim::kSpiDriverNanosPerFrame);
  EXPECT_EQ(first, device.answer);
  // The poll's bytes: two, and the reply only after CTS.
  const size_t pollBytes = 2 + (device.answer == 0xFF ? kReply : 0);
  const Nanos pollTime = static_cast<Nanos>(pollBytes) * kByte + velkor::sim::kSpiDriverNanosPerPoll;
  EXPECT_EQ(k.now(), start + commandTime + pollTime);
  EXPECT_EQ(velkor::sim::spiStats().frames - link0.frames, 2U);
  EXPECT_EQ(velkor::sim::spiStats().bytes - link0.bytes, 1 + sizeof(record) + pollBytes);
  if (device.answer == 0xFF) {
    EXPECT_EQ(reply[2], 0xA2);
  }
  // nSEL low around each frame, at the times the frames would drive it.
  EXPECT_EQ(velkor::sim::pinChangeCount(gpioPortE, kNsel) - edges0, 4U);
  const auto history = velkor::sim::pinHistory(gpioPortE, kNsel);
  ASSERT_GE(history.size(), 4U);
  const velkor::sim::PinChange expected[] = {{start, false},
                                             {start + commandTime, true},
                                             {start + commandTime, false},
                                             {start + commandTime + pollTime, true}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(history[history.size() - 4 + i].at, expected[i].at) << "edge " << i;
    EXPECT_EQ(history[history.size() - 4 + i].level, expected[i].level) << "edge " << i;
  }
  EXPECT_TRUE(velkor::sim::pinLevel(gpioPortE, kNsel)) << "deselected after the pair";
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, QuietPair,
    ::testing::Values(PairCase{"nothing_in_the_way", PairObstacle::None, true},
                      PairCase{"poll_without_cts", PairObstacle::CtsLow, true},
                      PairCase{"shortcuts_off", PairObstacle::ShortcutsOff, false},
                      PairCase{"event_inside", PairObstacle::EventInside, false},
                      PairCase{"event_just_after", PairObstacle::EventJustAfter, true},
                      PairCase{"select_pin_watched", PairObstacle::PinWatched, false},
                      PairCase{"interrupt_to_deliver", PairObstacle::InterruptToDeliver, false},
                      PairCase{"device_declines", PairObstacle::DeviceDeclines, false}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
