// The SPI link to the transceiver: byte timing inside a frame, block
// transfers against single ones, a link without clock or without device,
// and the frame's time spent before nSEL rises.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "em_cmu.h"
#include "sim_kernel.h"
#include "spi_link.h"

namespace {

using velkor::sim::Kernel;
using velkor::sim::Nanos;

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
    EXPECT_EQ(device.bytes[i].at, start + static_cast<Nanos>(i) * 8'000) << i;
  }
  ASSERT_EQ(device.deselects.size(), 1U);
  EXPECT_EQ(device.deselects[0], start + 7 * 8'000);
  EXPECT_EQ(k.now(), start + 7 * 8'000);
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

}  // namespace
