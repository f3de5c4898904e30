// USART2 as the console: asynchronous, 16 times oversampling. A byte
// written to TXDATA moves into the shift register at once when it is idle
// (TXBL stays set), otherwise it waits in the buffer (TXBL clear). Each
// character takes start, data, parity and stop bits at HFPERCLK /
// (16 * (1 + CLKDIV / 256)); when its stop bit ends the console listeners
// get it, and TXC is set once nothing is left to send.

#include "block.h"
#include "sim_chip.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

using sim::Kernel;

class ConsoleUsart final : public InterruptingBlock {
 public:
  explicit ConsoleUsart(Peripherals &owner)
      : InterruptingBlock(owner, "USART2", "USART2", "USART2_RX") {
    frame_ = offsetOf("FRAME");
    clkdiv_ = offsetOf("CLKDIV");
    dataBits_ = &fieldOf("FRAME", "DATABITS");
    parity_ = &fieldOf("FRAME", "PARITY");
    stopBits_ = &fieldOf("FRAME", "STOPBITS");
    divider_ = maskOf("CLKDIV", "DIV");
    const uint32_t rxens = maskOf("STATUS", "RXENS"), txens = maskOf("STATUS", "TXENS"),
                   txc = maskOf("STATUS", "TXC"), txbl = maskOf("STATUS", "TXBL");
    const uint32_t rxen = maskOf("CMD", "RXEN"), rxdis = maskOf("CMD", "RXDIS"),
                   txen = maskOf("CMD", "TXEN"), txdis = maskOf("CMD", "TXDIS"),
                   cleartx = maskOf("CMD", "CLEARTX");
    txcFlag_ = maskOf("IF", "TXC");
    onRead("STATUS", [=, this] {
      uint32_t s = 0;
      if (rxEnabled_) s |= rxens;
      if (txEnabled_) s |= txens;
      if (!shifting_ && txEnabled_ && sentAny_) s |= txc;
      if (!buffered_) s |= txbl;
      return s;
    });
    onRead("RXDATA", [] { return 0U; });
    onWrite("CMD", [=, this](uint32_t v) {
      if (v & rxen) rxEnabled_ = true;
      if (v & rxdis) rxEnabled_ = false;
      if (v & txen) txEnabled_ = true;
      if (v & txdis) txEnabled_ = false;
      if (v & cleartx) buffered_ = false;
    });
    onWrite("TXDATA", [this](uint32_t v) {
      if (!txEnabled_) return;  // the transmitter is off: the byte is dropped
      if (!shifting_) {
        shift(static_cast<uint8_t>(v));
      } else if (!buffered_) {
        buffered_ = true;
        buffer_ = static_cast<uint8_t>(v);
      }
    });
  }

 private:
  [[nodiscard]] Nanos characterTime() {
    const uint32_t frame = value(frame_);
    const uint32_t dataBits = get(*dataBits_, frame) + 3;  // DATABITS FOUR = 1 ... EIGHT = 5
    const uint32_t parityBits = get(*parity_, frame) != 0 ? 1 : 0;
    // STOPBITS HALF = 0, ONE = 1, ONEANDAHALF = 2, TWO = 3: stop + 1 half bits.
    const uint32_t stop = get(*stopBits_, frame);
    const uint64_t halfBits = 2 * (1 + dataBits + parityBits) + stop + 1;
    // CLKDIV.DIV is the fractional divider in 1/256ths (its field starts at bit 6).
    const uint64_t divider = 256 + (value(clkdiv_) & divider_);
    const uint32_t hz = owner_.hfperHz();
    // halfBits / 2 bits of 16 samples of divider / 256 cycles.
    const auto scaled = static_cast<unsigned __int128>(halfBits) * 8 * divider * kNanosPerSecond +
                        remainder_;
    const auto den = static_cast<unsigned __int128>(256) * hz;
    remainder_ = static_cast<uint64_t>(scaled % den);
    return static_cast<Nanos>(scaled / den);
  }
  void shift(uint8_t byte) {
    shifting_ = true;
    shifted_ = byte;
    Kernel::instance().schedule(now() + characterTime(), sim::Domain::HighFrequency, onSent, this);
    chip_.endChunk();
  }
  static void onSent(void *context) {
    auto *self = static_cast<ConsoleUsart *>(context);
    self->shifting_ = false;
    self->sentAny_ = true;
    sim::emitConsoleByte(self->shifted_, Kernel::instance().now());
    if (self->buffered_) {
      self->buffered_ = false;
      self->shift(self->buffer_);
    } else {
      self->raise(self->txcFlag_);
    }
    self->chip_.endChunk();
  }

  uint32_t frame_ = 0;
  uint32_t clkdiv_ = 0;
  const facts::Field *dataBits_ = nullptr;
  const facts::Field *parity_ = nullptr;
  const facts::Field *stopBits_ = nullptr;
  uint32_t divider_ = 0;
  uint32_t txcFlag_ = 0;
  bool rxEnabled_ = false;
  bool txEnabled_ = false;
  bool shifting_ = false;
  bool buffered_ = false;
  bool sentAny_ = false;
  uint8_t shifted_ = 0;
  uint8_t buffer_ = 0;
  uint64_t remainder_ = 0;
};

}  // namespace

VELKOR_CHIP_BLOCK("USART2", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<ConsoleUsart>(p);
})

}  // namespace velkor::chip
