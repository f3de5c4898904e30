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
    onRead("STATUS", [this] {
      uint32_t s = 0;
      if (rxEnabled_) s |= 1U << 0;
      if (txEnabled_) s |= 1U << 1;
      if (!shifting_ && txEnabled_ && sentAny_) s |= 1U << 5;  // TXC
      if (!buffered_) s |= 1U << 6;                             // TXBL
      return s;
    });
    onRead("RXDATA", [] { return 0U; });
    onWrite("CMD", [this](uint32_t v) {
      if (v & (1U << 0)) rxEnabled_ = true;
      if (v & (1U << 1)) rxEnabled_ = false;
      if (v & (1U << 2)) txEnabled_ = true;
      if (v & (1U << 3)) txEnabled_ = false;
      if (v & (1U << 10)) buffered_ = false;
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
    const uint32_t dataBits = field(frame, 0, 4) + 3;  // DATABITS 5 = eight
    const uint32_t parityBits = field(frame, 8, 2) != 0 ? 1 : 0;
    const uint32_t stop = field(frame, 12, 2);           // 0 half, 1 one, 2 one and a half, 3 two
    const uint64_t halfBits = 2 * (1 + dataBits + parityBits) + (stop == 0 ? 1 : stop == 1 ? 2 : stop == 2 ? 3 : 4);
    const uint64_t divider = 256 + (value(clkdiv_) & 0x1FFFC0U);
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
      self->raise(1U << 0);  // TXC
    }
    self->chip_.endChunk();
  }

  uint32_t frame_ = 0;
  uint32_t clkdiv_ = 0;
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
