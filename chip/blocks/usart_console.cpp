// USART2 as the console, and the terminal on its TX pin.
//
// The USART: asynchronous, CTRL.OVS times oversampling (16, 8, 6 or 4, the
// field's named values). A byte written to TXDATA moves into the shift
// register at once when it is idle (TXBL stays set), otherwise it waits in
// the buffer (TXBL clear). Each character takes its start bit, FRAME's data
// bits (least significant first unless CTRL.MSBF), parity bit and stop bits
// at HFPERCLK / (OVS * (1 + CLKDIV / 256)); TXC is set once nothing is left
// to send. Its clock stops in EM2: a character in flight then stands still
// on the line, at the level of the bit it was in, until the core wakes.
//
// The line: the USART drives PB3 only routed there (ROUTE.TXPEN at the
// board's location, see board.h) through a mode that drives both levels;
// otherwise PB3 shows what the GPIO makes of it (its latch as an output, its
// pull or 0 as an input).
//
// The terminal: a UART receiver at the scenario's baud (console.baud,
// 115200 unless set: the node's console setting), 8 data bits, no parity,
// one stop bit on that line. It finds a start
// bit on a falling edge and samples the middle of each bit; a stop bit
// read low is a framing error, which a terminal on a POSIX tty without
// INPCK or PARMRK reads as a NUL byte (termios(3), IGNPAR and PARMRK), and
// so console.log gets 0x00 there. The console listeners get each byte the
// terminal decodes, at the end of the USART's character when that is when
// the terminal has its stop bit (a matching baud), otherwise at the stop
// bit's sample.

#include <algorithm>
#include <deque>
#include <string>

#include "block.h"
#include "board.h"
#include "sim_chip.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

using sim::Kernel;

constexpr unsigned kTerminalDataBits = 8;

GPIO_Port_TypeDef simPort(board::Pin pin) { return static_cast<GPIO_Port_TypeDef>(pin.port - 'A'); }

class ConsoleUsart final : public InterruptingBlock {
 public:
  explicit ConsoleUsart(Peripherals &owner)
      : InterruptingBlock(owner, "USART2", "USART2", "USART2_RX") {
    onRead("STATUS", [this] {
      uint32_t s = 0;
      if (rxEnabled_) s |= kStatusRxens_;
      if (txEnabled_) s |= kStatusTxens_;
      if (!shifting_ && txEnabled_ && sentAny_) s |= kStatusTxc_;
      if (!buffered_) s |= kStatusTxbl_;
      return s;
    });
    onRead("RXDATA", [] { return 0U; });
    onWrite("CMD", [this](uint32_t v) {
      if (v & kCmdRxen_) rxEnabled_ = true;
      if (v & kCmdRxdis_) rxEnabled_ = false;
      if (v & kCmdTxen_) txEnabled_ = true;
      if (v & kCmdTxdis_) txEnabled_ = false;
      if (v & kCmdCleartx_) buffered_ = false;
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
    onWrite("ROUTE", [this](uint32_t v) {
      store(*route_, v);
      followPin(sim::pinLevel(simPort(board::kConsoleTx), board::kConsoleTx.pin));
    });
    sim::addPinListener(
        simPort(board::kConsoleTx), board::kConsoleTx.pin,
        [](void *context, GPIO_Port_TypeDef, unsigned, bool level, Nanos) {
          static_cast<ConsoleUsart *>(context)->followPin(level);
        },
        this);
  }

  // Nothing of the world calls into a model that is gone: its pin
  // listener and its events go with it.
  ~ConsoleUsart() override {
    sim::removePinListeners(this);
    Kernel::instance().cancel(stopEvent_);
    Kernel::instance().cancel(sentEvent_);
  }
  ConsoleUsart(const ConsoleUsart &) = delete;
  ConsoleUsart &operator=(const ConsoleUsart &) = delete;

  void enterSleep(bool deep) override {
    if (!deep || !shifting_) return;
    // The line holds the level of the bit the character is in.
    frozenAt_ = now();
    while (!edges_.empty() && edges_.back().at > frozenAt_) {
      frozen_.push_front(edges_.back());
      edges_.pop_back();
    }
    decode(frozenAt_);  // the terminal goes on sampling the line meanwhile
  }

  void leaveSleep(bool deep) override {
    if (!deep || frozenAt_ < 0) return;
    // The rest of the character goes out after the sleep, as the kernel
    // holds the character's end back by the time spent in EM2.
    const Nanos frozen = now() - frozenAt_;
    for (Edge e : frozen_) edges_.push_back({e.at + frozen, e.level});
    frozen_.clear();
    frozenAt_ = -1;
  }

 private:
  struct Edge {
    Nanos at;
    bool level;
  };

  [[nodiscard]] static const facts::Field *fieldIn(const facts::Register *r, std::string_view name) {
    const facts::Field *f = facts::findField(*r, name);
    if (f == nullptr) missingFact(std::string(r->name) + "." + std::string(name));
    return f;
  }
  [[nodiscard]] uint32_t get(const facts::Field *f) const {
    return (value(facts::registerOf(*f).offset) & f->mask()) >> f->bit;
  }
  [[nodiscard]] uint32_t bitOf(std::string_view reg, std::string_view name) const {
    const facts::Field *f = facts::findField(registerFact("USART2", reg), name);
    if (f == nullptr) missingFact(std::string(reg) + "." + std::string(name));
    return 1U << f->bit;
  }
  [[nodiscard]] uint32_t oversampling() const {
    const facts::Field *f = facts::findField(*ctrl_, "OVS");
    if (f == nullptr) missingFact("USART2 CTRL.OVS");
    const uint32_t v = get(ctrlOvs_);
    for (const facts::NamedValue &named : facts::valuesOf(*f)) {
      if (named.value == v) return static_cast<uint32_t>(std::stoul(std::string(named.name.substr(1))));
    }
    return 16;
  }

  // Whether the USART's output reaches the terminal's line.
  [[nodiscard]] bool drivesLine() const {
    return get(routeTxpen_) != 0 &&
           get(routeLocation_) == board::kConsoleLocation &&
           board::drivesBothLevels(owner_, board::kConsoleTx);
  }

  void setLine(Nanos at, bool level) {
    const bool last = edges_.empty() ? settled_ : edges_.back().level;
    if (level != last) edges_.push_back({at, level});
  }

  // The line without the USART on it (the pin's own level), or back to
  // the USART's idle level.
  void followPin(bool pinLevel) {
    if (shifting_ && drivingChar_) return;  // the character in flight owns the line
    setLine(now(), drivesLine() ? true : pinLevel);
  }

  // The character's duration, and its edges on the line when the USART
  // drives it.
  [[nodiscard]] Nanos characterTime() {
    const uint32_t dataBits = get(frameDatabits_) + 3;  // DATABITS 5 = eight
    const uint32_t parityBits = get(frameParity_) != 0 ? 1 : 0;
    const uint32_t stop = get(frameStopbits_);  // 0 half, 1 one, 2 one and a half, 3 two
    const uint64_t halfBits = 2 * (1 + dataBits + parityBits) + (stop + 1);
    const uint64_t divider = 256 + (get(clkdivDiv_) << 6);
    const uint32_t hz = owner_.hfperHz();
    // halfBits / 2 bits of OVS samples of divider / 256 cycles.
    const auto scaled = static_cast<unsigned __int128>(halfBits) * oversampling() * divider *
                            kNanosPerSecond / 2 +
                        remainder_;
    const auto den = static_cast<unsigned __int128>(256) * hz;
    remainder_ = static_cast<uint64_t>(scaled % den);
    return static_cast<Nanos>(scaled / den);
  }

  void putCharacter(uint8_t byte, Nanos start, Nanos length) {
    const uint32_t dataBits = get(frameDatabits_) + 3;
    const uint32_t parity = get(frameParity_);  // 2 even, 3 odd
    const uint32_t stop = get(frameStopbits_);
    const bool msbFirst = get(ctrlMsbf_) != 0;
    const uint64_t halves = 2 * (1 + dataBits + (parity != 0 ? 1 : 0)) + (stop + 1);
    const auto at = [&](uint64_t half) {
      return start + static_cast<Nanos>(static_cast<unsigned __int128>(length) * half / halves);
    };
    setLine(start, false);
    unsigned ones = 0;
    for (uint32_t i = 0; i < dataBits; ++i) {
      const bool bit = ((byte >> (msbFirst ? dataBits - 1 - i : i)) & 1U) != 0;
      ones += bit ? 1 : 0;
      setLine(at(2 * (1 + i)), bit);
    }
    if (parity != 0) setLine(at(2 * (1 + dataBits)), ((ones & 1U) != 0) == (parity == 2));
    setLine(at(2 * (1 + dataBits + (parity != 0 ? 1 : 0))), true);
  }

  void shift(uint8_t byte) {
    shifting_ = true;
    const Nanos length = characterTime();
    characterEnd_ = now() + length;
    drivingChar_ = drivesLine();
    if (drivingChar_) {
      putCharacter(byte, now(), length);
      decode(now());  // the terminal sees the start bit
    }
    sentEvent_ = Kernel::instance().schedule(now() + length, sim::Domain::HighFrequency, onSent, this);
    chip_.endChunk();
  }

  static void onSent(void *context) {
    auto *self = static_cast<ConsoleUsart *>(context);
    self->shifting_ = false;
    self->sentAny_ = true;
    self->decode(Kernel::instance().now());
    if (self->buffered_) {
      self->buffered_ = false;
      self->shift(self->buffer_);
    } else {
      self->raise(self->kIfTxc_);
    }
    self->chip_.endChunk();
  }

  // The terminal's own time: it has a character's stop bit while the
  // USART's clock stands still in EM2 (or while the line is not the
  // USART's). With the character still going out, its end hands it on.
  static void onStopSample(void *context) {
    auto *self = static_cast<ConsoleUsart *>(context);
    self->stopEvent_ = sim::EventId{};
    if (self->shifting_ && self->frozenAt_ < 0) return;
    self->decode(Kernel::instance().now());
  }

  // The line's level at t, from the edges not yet consumed.
  [[nodiscard]] bool levelAt(Nanos t) const {
    bool level = settled_;
    for (const Edge &e : edges_) {
      if (e.at > t) break;
      level = e.level;
    }
    return level;
  }

  // The edges before t are consumed into the settled level.
  void consumeUntil(Nanos t) {
    while (!edges_.empty() && edges_.front().at <= t) {
      settled_ = edges_.front().level;
      edges_.pop_front();
    }
  }

  // The terminal's receiver, up to `upTo`: every character whose stop bit
  // it has sampled by then is handed on at `upTo`.
  void decode(Nanos upTo) {
    const int64_t baud = terminalBaud_;
    const auto sample = [baud](Nanos start, unsigned k) {
      return start + static_cast<Nanos>((2 * k + 1) * kNanosPerSecond / (2 * baud));
    };
    for (;;) {
      if (startAt_ < 0) {
        // Idle: the next falling edge.
        bool level = settled_;
        Nanos fall = -1;
        for (const Edge &e : edges_) {
          if (e.at > upTo) break;
          if (level && !e.level) {
            fall = e.at;
            break;
          }
          level = e.level;
        }
        if (fall < 0) {
          consumeUntil(upTo);
          return;
        }
        consumeUntil(fall - 1);
        startAt_ = fall;
      }
      const Nanos stopSample = sample(startAt_, kTerminalDataBits + 1);
      if (stopSample > upTo) {
        // Woken at the stop bit's sample, unless the end of the character
        // going out comes first and hands it on.
        const bool endComesFirst = shifting_ && frozenAt_ < 0 && stopSample <= characterEnd_;
        if (!stopEvent_.valid() && !endComesFirst)
          stopEvent_ = Kernel::instance().schedule(stopSample, sim::Domain::External, onStopSample, this);
        return;
      }
      if (levelAt(sample(startAt_, 0))) {
        // A glitch, not a start bit.
        const Nanos after = sample(startAt_, 0);
        startAt_ = -1;
        consumeUntil(after);
        continue;
      }
      uint8_t byte = 0;
      for (unsigned i = 0; i < kTerminalDataBits; ++i)
        if (levelAt(sample(startAt_, 1 + i))) byte = static_cast<uint8_t>(byte | 1U << i);
      const bool framed = levelAt(stopSample);
      sim::emitConsoleByte(framed ? byte : 0, upTo);
      startAt_ = -1;
      consumeUntil(stopSample);
    }
  }

  const facts::Register *ctrl_ = &reg("CTRL");
  const facts::Register *frame_ = &reg("FRAME");
  const facts::Register *clkdiv_ = &reg("CLKDIV");
  const facts::Register *route_ = &reg("ROUTE");
  uint32_t kCmdCleartx_ = bitOf("CMD", "CLEARTX");
  uint32_t kCmdRxdis_ = bitOf("CMD", "RXDIS");
  uint32_t kCmdRxen_ = bitOf("CMD", "RXEN");
  uint32_t kCmdTxdis_ = bitOf("CMD", "TXDIS");
  uint32_t kCmdTxen_ = bitOf("CMD", "TXEN");
  uint32_t kIfTxc_ = bitOf("IF", "TXC");
  uint32_t kStatusRxens_ = bitOf("STATUS", "RXENS");
  uint32_t kStatusTxbl_ = bitOf("STATUS", "TXBL");
  uint32_t kStatusTxc_ = bitOf("STATUS", "TXC");
  uint32_t kStatusTxens_ = bitOf("STATUS", "TXENS");
  const facts::Field *clkdivDiv_ = fieldIn(clkdiv_, "DIV");
  const facts::Field *ctrlMsbf_ = fieldIn(ctrl_, "MSBF");
  const facts::Field *ctrlOvs_ = fieldIn(ctrl_, "OVS");
  const facts::Field *frameDatabits_ = fieldIn(frame_, "DATABITS");
  const facts::Field *frameParity_ = fieldIn(frame_, "PARITY");
  const facts::Field *frameStopbits_ = fieldIn(frame_, "STOPBITS");
  const facts::Field *routeLocation_ = fieldIn(route_, "LOCATION");
  const facts::Field *routeTxpen_ = fieldIn(route_, "TXPEN");
  bool rxEnabled_ = false;
  bool txEnabled_ = false;
  bool shifting_ = false;
  bool drivingChar_ = false;
  bool buffered_ = false;
  bool sentAny_ = false;
  uint8_t buffer_ = 0;
  uint64_t remainder_ = 0;
  Nanos frozenAt_ = -1;
  Nanos characterEnd_ = 0;  // of the character going out
  // The terminal's line: its level before the first kept edge, and the
  // edges still to be read.
  bool settled_ = false;
  std::deque<Edge> edges_;
  std::deque<Edge> frozen_;  // the rest of a character stopped by EM2
  Nanos startAt_ = -1;  // of the character the terminal is receiving
  uint32_t terminalBaud_ = std::max<uint32_t>(chip_.options().terminalBaud, 1);
  sim::EventId stopEvent_;
  sim::EventId sentEvent_;
};

}  // namespace

VELKOR_CHIP_BLOCK("USART2", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<ConsoleUsart>(p);
})

}  // namespace velkor::chip
