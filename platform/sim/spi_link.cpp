#include "velkor_per_chip.h"
#include "spi_link.h"

#include "sim_chip.h"
#include "sim_internal.h"

namespace velkor::sim {
namespace {

// What the chip's transceiver driver spends around the wire time, as
// measured on the register-level chip (velkor-chip, the image's own driver
// at the 28 MHz core clock, the Cortex-M3's cycle model): each byte of a
// frame is written to TXDATA 9250 ns after the previous one, 35 core
// cycles beyond its 8 us on the wire at 1 Mbit/s (the polls of TXBL and
// RXDATAV and the register accesses around them), and a CTS poll of two
// bytes in the command layer's loop repeats every 22571 ns, 114 cycles
// beyond its bytes: the frame's set-up, the nSEL edges, the calls and the
// loop around them (kSpiDriverNanosPerPoll, the same for polls taken frame
// by frame and as a block). Other frames take 123 cycles beyond their
// bytes, the value that puts a restart's ~500 frames where the chip has
// them (kSpiDriverNanosPerFrame). The simulated driver's code takes no
// time of its own, so the link charges them; the command layer above
// (platform/common, the same code on both engines) is charged from the
// image's table of plain-code time (code_time.h).
struct SpiLink {
  SpiDevice *device = nullptr;
  uint32_t bitRate = 0;
  Nanos byteTime = 0;   // from one byte's first clock to the next one's
  Nanos frameCost = 0;  // the driver's time per frame
  Nanos pollCost = 0;   // per CTS poll frame
  Nanos endCost = 0;    // of the frame open now
  bool inFrame = false;
  bool clockRunning = false;
  Nanos frameStart = 0;
  uint32_t frameBytes = 0;
  SpiLinkStats stats;
};

constinit VELKOR_PER_CHIP SpiLink theLink;

SpiLink &link() { return theLink; }

// The kernel's storage is constant-initialised: usable from anywhere.
inline Kernel &kernel() { return Kernel::instance(); }

}  // namespace

void SpiDevice::spiExchangeBlock(const uint8_t *mosi, uint8_t *miso, size_t count, Nanos first,
                                 Nanos byteTime) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t in =
        spiExchange(mosi != nullptr ? mosi[i] : uint8_t{0xFF}, first + static_cast<Nanos>(i) * byteTime);
    if (miso != nullptr) miso[i] = in;
  }
}

void SpiDevice::spiFrame(uint8_t command, const uint8_t *mosi, uint8_t *miso, size_t count,
                         Nanos at, Nanos byteTime) {
  spiSelect(at);
  (void)spiExchange(command, at);
  if (count != 0) spiExchangeBlock(mosi, miso, count, at + byteTime, byteTime);
}

uint8_t SpiDevice::spiPoll(uint8_t command, uint8_t ready, uint8_t *miso, size_t count, Nanos at,
                           Nanos byteTime) {
  uint8_t first = 0;
  spiFrame(command, nullptr, &first, 1, at, byteTime);
  if (first == ready && count != 0) spiExchangeBlock(nullptr, miso, count, at + 2 * byteTime, byteTime);
  return first;
}

uint64_t SpiDevice::spiRepeatPoll(uint8_t, uint8_t, uint64_t, Nanos, Nanos, Nanos) { return 0; }

bool SpiDevice::spiQuietCommandPoll(SpiCommandPoll &) { return false; }

void spiAttachDevice(SpiDevice *device) { link().device = device; }
SpiDevice *spiAttachedDevice() { return link().device; }

void spiConfigure(uint32_t bitRate) {
  SpiLink &l = link();
  if (bitRate == 0) {
    Kernel::instance().diagnostic("USARTRF0: SPI bit rate 0");
    return;
  }
  l.bitRate = bitRate;
  // 8 bit times, rounded to the nearest nanosecond, and the driver's gap.
  l.byteTime = (8 * kNanosPerSecond + bitRate / 2) / bitRate + kSpiDriverNanosPerByte;
  l.frameCost = kSpiDriverNanosPerFrame;
  l.pollCost = kSpiDriverNanosPerPoll;
}

bool spiConfigured() { return link().bitRate != 0; }
Nanos spiByteTime() { return link().byteTime; }

void spiBeginFrame() {
  SpiLink &l = link();
  Kernel &kernel = velkor::sim::kernel();
  if (l.inFrame) {
    kernel.diagnostic("USARTRF0: nSEL driven low twice without a frame end");
    return;
  }
  l.clockRunning = requireClock(cmuClock_USARTRF0, "USARTRF0 SPI transfer");
  if (l.bitRate == 0) {
    kernel.diagnostic("USARTRF0: SPI transfer before the link was set up");
    l.clockRunning = false;
  }
  l.inFrame = true;
  l.frameStart = kernel.now();
  l.frameBytes = 0;
  l.endCost = l.frameCost;
  if (l.device != nullptr) l.device->spiSelect(l.frameStart);
}

uint8_t spiTransfer(uint8_t mosi) {
  SpiLink &l = link();
  if (!l.inFrame) {
    Kernel::instance().diagnostic("USARTRF0: byte sent with nSEL high");
    return 0xFF;
  }
  if (!l.clockRunning) return 0x00;  // no clock: nothing shifts, RXDATA reads 0
  const Nanos at = l.frameStart + static_cast<Nanos>(l.frameBytes) * l.byteTime;
  ++l.frameBytes;
  ++l.stats.bytes;
  return l.device != nullptr ? l.device->spiExchange(mosi, at) : uint8_t{0xFF};
}

void spiTransferBlock(const uint8_t *mosi, uint8_t *miso, size_t count) {
  SpiLink &l = link();
  if (!l.inFrame || !l.clockRunning) {
    // Diagnosed or idle byte by byte, as single transfers are.
    for (size_t i = 0; i < count; ++i) {
      const uint8_t in = spiTransfer(mosi != nullptr ? mosi[i] : uint8_t{0xFF});
      if (miso != nullptr) miso[i] = in;
    }
    return;
  }
  if (count == 0) return;
  const Nanos first = l.frameStart + static_cast<Nanos>(l.frameBytes) * l.byteTime;
  l.frameBytes += static_cast<uint32_t>(count);
  l.stats.bytes += count;
  if (l.device != nullptr) {
    l.device->spiExchangeBlock(mosi, miso, count, first, l.byteTime);
  } else if (miso != nullptr) {
    for (size_t i = 0; i < count; ++i) miso[i] = 0xFF;
  }
}

void spiEndFrame() {
  SpiLink &l = link();
  Kernel &kernel = velkor::sim::kernel();
  if (!l.inFrame) {
    kernel.diagnostic("USARTRF0: nSEL driven high without a frame");
    return;
  }
  ++l.stats.frames;
  // The frame's bytes take their time on the wire before nSEL rises, and
  // the driver its time around them.
  // Without its clock nothing shifts and the frame takes no time.
  if (l.clockRunning) kernel.spend(static_cast<Nanos>(l.frameBytes) * l.byteTime + l.endCost);
  l.inFrame = false;
  if (l.device != nullptr) l.device->spiDeselect(kernel.now());
}

namespace {

// A whole frame goes to the device in one call when the link is ready for
// it: a device attached, the link set up, its clock running and no frame
// open. Anything else takes the single steps, with their diagnostics.
inline bool wholeFrameReady(const SpiLink &l) {
  return !l.inFrame && l.device != nullptr && l.bitRate != 0 && clockEnabled(cmuClock_USARTRF0);
}

// spiEndFrame for a frame that wholeFrameReady opened (cost: the driver's
// time after its last byte).
inline void endWholeFrame(SpiLink &l, Kernel &kernel, Nanos cost) {
  ++l.stats.frames;
  kernel.spend(static_cast<Nanos>(l.frameBytes) * l.byteTime + cost);
  l.inFrame = false;
  l.device->spiDeselect(kernel.now());
}

}  // namespace

void spiCommandFrame(uint8_t command, const uint8_t *mosi, uint8_t *miso, size_t count) {
  SpiLink &l = link();
  if (!wholeFrameReady(l)) [[unlikely]] {
    spiBeginFrame();
    (void)spiTransfer(command);
    spiTransferBlock(mosi, miso, count);
    spiEndFrame();
    return;
  }
  Kernel &kernel = velkor::sim::kernel();
  l.inFrame = true;
  l.clockRunning = true;
  l.frameStart = kernel.now();
  l.frameBytes = static_cast<uint32_t>(1 + count);
  l.stats.bytes += 1 + count;
  l.device->spiFrame(command, mosi, miso, count, l.frameStart, l.byteTime);
  endWholeFrame(l, kernel, l.frameCost);
}

uint8_t spiPollFrame(uint8_t command, uint8_t ready, uint8_t *miso, size_t count) {
  SpiLink &l = link();
  if (!wholeFrameReady(l)) [[unlikely]] {
    spiBeginFrame();
    l.endCost = l.pollCost;
    (void)spiTransfer(command);
    const uint8_t first = spiTransfer(0xFF);
    if (first == ready) spiTransferBlock(nullptr, miso, count);
    spiEndFrame();
    return first;
  }
  Kernel &kernel = velkor::sim::kernel();
  l.inFrame = true;
  l.clockRunning = true;
  l.frameStart = kernel.now();
  const uint8_t first = l.device->spiPoll(command, ready, miso, count, l.frameStart, l.byteTime);
  l.frameBytes = first == ready ? static_cast<uint32_t>(2 + count) : 2U;
  l.stats.bytes += l.frameBytes;
  endWholeFrame(l, kernel, l.pollCost);
  return first;
}

SpiLinkStats spiStats() { return link().stats; }

uint64_t spiRepeatPoll(GPIO_Port_TypeDef selectPort, unsigned selectPin, uint8_t command,
                       uint8_t answer, uint64_t maxFrames) {
  SpiLink &l = link();
  if (l.inFrame || l.device == nullptr || l.bitRate == 0) return 0;
  if (!clockEnabled(cmuClock_USARTRF0) || !clockEnabled(cmuClock_GPIO)) return 0;
  Kernel &kernel = velkor::sim::kernel();
  constexpr uint64_t kPollBytes = 2;
  const Nanos period = static_cast<Nanos>(kPollBytes) * l.byteTime + l.pollCost;
  uint64_t frames = kernel.quietSpans(period, maxFrames);
  if (frames == 0 || !pinPulsesUnobserved(selectPort, selectPin)) return 0;
  const Nanos first = kernel.now();
  frames = l.device->spiRepeatPoll(command, answer, frames, first, l.byteTime, period);
  if (frames == 0) return 0;
  l.stats.frames += frames;
  l.stats.bytes += kPollBytes * frames;
  recordPinPulses(selectPort, selectPin, first, period, frames);
  kernel.spend(static_cast<Nanos>(frames) * period);
  return frames;
}

bool spiQuietCommandPoll(GPIO_Port_TypeDef selectPort, unsigned selectPin, SpiCommandPoll &pair) {
  SpiLink &l = link();
  if (!wholeFrameReady(l) || !clockEnabled(cmuClock_GPIO)) return false;
  Kernel &kernel = Kernel::instance();
  const Nanos byteTime = l.byteTime;
  const Nanos frameCost = l.frameCost;
  const Nanos pollCost = l.pollCost;
  const Nanos commandTime = static_cast<Nanos>(1 + pair.count) * byteTime + frameCost;
  const Nanos longestPoll = static_cast<Nanos>(2 + pair.replyCount) * byteTime + pollCost;
  if (!kernel.quietFor(commandTime + longestPoll)) return false;
  const Nanos start = kernel.now();
  pair.at = start;
  pair.byteTime = byteTime;
  pair.frameTime = frameCost;
  pair.pollTime = pollCost;
  if (!pinPulsesUnobserved(selectPort, selectPin)) return false;
  const uint8_t ready = pair.ready;
  const size_t replyCount = pair.replyCount;
  const size_t count = pair.count;
  if (!l.device->spiQuietCommandPoll(pair)) return false;
  const size_t pollBytes = 2 + (pair.first == ready ? replyCount : 0);
  const Nanos pollTime = static_cast<Nanos>(pollBytes) * byteTime + pollCost;
  l.stats.frames += 2;
  l.stats.bytes += 1 + count + pollBytes;
  recordPinPulsePair(selectPort, selectPin, start, commandTime, pollTime);
  kernel.spend(commandTime + pollTime);
  return true;
}

}  // namespace velkor::sim
