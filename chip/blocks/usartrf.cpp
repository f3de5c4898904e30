// USARTRF0 as the synchronous master of the transceiver link: a byte
// written to TXDATA is clocked out while the device's answer is clocked in,
// eight bits at HFPERCLK / (2 * (1 + CLKDIV / 256)); RXDATAV (and TXC) once
// the eighth bit is in. The chip select nSEL (PE9) is a GPIO pin that the
// driver drives itself; its edges frame the device's transfers (see
// Peripherals).

#include <algorithm>

#include "block.h"
#include "spi_link.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

class RadioUsart final : public InterruptingBlock {
 public:
  explicit RadioUsart(Peripherals &owner)
      : InterruptingBlock(owner, "USARTRF0", "USART0", "USARTRF0_RX") {
    clkdiv_ = offsetOf("CLKDIV");
    divider_ = maskOf("CLKDIV", "DIV");
    const uint32_t rxens = maskOf("STATUS", "RXENS"), txens = maskOf("STATUS", "TXENS"),
                   master = maskOf("STATUS", "MASTER"), txc = maskOf("STATUS", "TXC"),
                   txbl = maskOf("STATUS", "TXBL"), rxdatav = maskOf("STATUS", "RXDATAV");
    const uint32_t rxen = maskOf("CMD", "RXEN"), rxdis = maskOf("CMD", "RXDIS"),
                   txen = maskOf("CMD", "TXEN"), txdis = maskOf("CMD", "TXDIS"),
                   masteren = maskOf("CMD", "MASTEREN"), masterdis = maskOf("CMD", "MASTERDIS"),
                   clearrx = maskOf("CMD", "CLEARRX");
    onRead("STATUS", [=, this] {
      const Nanos t = now();
      uint32_t s = 0;
      if (rxEnabled_) s |= rxens;
      if (txEnabled_) s |= txens;
      if (master_) s |= master;
      if (t >= busyUntil_ && sentAny_) s |= txc;
      s |= txbl;  // the byte went to the shifter
      if (rxValid_ && t >= busyUntil_) s |= rxdatav;
      return s;
    });
    // Reading RXDATA takes the byte out of the receive buffer.
    onRead(
        "RXDATA",
        [this] {
          if (rxValid_ && now() >= busyUntil_) rxValid_ = false;
          return static_cast<uint32_t>(received_);
        },
        [this] { return static_cast<uint32_t>(received_); });
    onWrite("CMD", [=, this](uint32_t v) {
      if (v & rxen) rxEnabled_ = true;
      if (v & rxdis) rxEnabled_ = false;
      if (v & txen) txEnabled_ = true;
      if (v & txdis) txEnabled_ = false;
      if (v & masteren) master_ = true;
      if (v & masterdis) master_ = false;
      if (v & clearrx) rxValid_ = false;
    });
    onWrite("TXDATA", [this](uint32_t v) { transfer(static_cast<uint8_t>(v)); });
    // Every register holds still until the byte on the wire is through.
    forEachRegister([this](const facts::Register &r) {
      onStable(r, [this] { return now() < busyUntil_ ? busyUntil_ : sim::kNever; });
    });
  }

 private:
  void transfer(uint8_t byte) {
    if (!txEnabled_ || !master_) return;
    const Nanos start = std::max(now(), busyUntil_);
    sim::SpiDevice *device = sim::spiAttachedDevice();
    received_ = device != nullptr ? device->spiExchange(byte, start) : 0xFF;
    if (!rxEnabled_) received_ = 0;
    const uint32_t hz = owner_.hfperHz();
    // CLKDIV.DIV is the fractional divider in 1/256ths (its field starts at bit 6).
    const uint64_t divider = 256 + (value(clkdiv_) & divider_);
    busyUntil_ = start + static_cast<Nanos>((static_cast<unsigned __int128>(8) * 2 * divider *
                                                 kNanosPerSecond + 256ULL * hz - 1) /
                                            (256ULL * hz));
    rxValid_ = rxEnabled_;
    sentAny_ = true;
  }

  uint32_t clkdiv_ = 0;
  uint32_t divider_ = 0;
  bool rxEnabled_ = false;
  bool txEnabled_ = false;
  bool master_ = false;
  bool rxValid_ = false;
  bool sentAny_ = false;
  uint8_t received_ = 0;
  Nanos busyUntil_ = 0;
};

}  // namespace

VELKOR_CHIP_BLOCK("USARTRF0", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<RadioUsart>(p);
})

}  // namespace velkor::chip
