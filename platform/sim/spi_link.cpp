#include "spi_link.h"

#include "sim_chip.h"

namespace velkor::sim {
namespace {

struct SpiLink {
  SpiDevice *device = nullptr;
  uint32_t bitRate = 0;
  Nanos byteTime = 0;
  bool inFrame = false;
  bool clockRunning = false;
  Nanos frameStart = 0;
  uint32_t frameBytes = 0;
  SpiLinkStats stats;
};

SpiLink &link() {
  static SpiLink l;
  return l;
}

}  // namespace

void spiAttachDevice(SpiDevice *device) { link().device = device; }
SpiDevice *spiAttachedDevice() { return link().device; }

void spiConfigure(uint32_t bitRate) {
  SpiLink &l = link();
  if (bitRate == 0) {
    Kernel::instance().diagnostic("USARTRF0: SPI bit rate 0");
    return;
  }
  l.bitRate = bitRate;
  // 8 bit times, rounded to the nearest nanosecond.
  l.byteTime = (8 * kNanosPerSecond + bitRate / 2) / bitRate;
}

bool spiConfigured() { return link().bitRate != 0; }
Nanos spiByteTime() { return link().byteTime; }

void spiBeginFrame() {
  SpiLink &l = link();
  Kernel &kernel = Kernel::instance();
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

void spiEndFrame() {
  SpiLink &l = link();
  if (!l.inFrame) {
    Kernel::instance().diagnostic("USARTRF0: nSEL driven high without a frame");
    return;
  }
  ++l.stats.frames;
  // The frame's bytes take their time on the wire before nSEL rises.
  Kernel::instance().spend(static_cast<Nanos>(l.frameBytes) * l.byteTime);
  l.inFrame = false;
  if (l.device != nullptr) l.device->spiDeselect(Kernel::instance().now());
}

SpiLinkStats spiStats() { return link().stats; }

}  // namespace velkor::sim
