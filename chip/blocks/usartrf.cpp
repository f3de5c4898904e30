// USARTRF0 as the synchronous master of the transceiver link, seen from the
// pins: the transceiver gets only what the wires carry.
//
// A frame written to TXDATA goes to the shift register when it is free,
// else waits in the transmit buffer (two frames, as TXDOUBLE takes; TXBL is
// set while the buffer is empty, the TXBIL = 0 reading). It is clocked out
// at HFPERCLK / (2 * (1 + CLKDIV / 256)) with FRAME.DATABITS bits (4 to 16),
// in the order CTRL.MSBF gives, while as many bits are clocked in from
// MISO; the received frame lands in the receive buffer (two frames, as
// RXDOUBLE reads) when its last bit is in: RXDATAV, TXC when nothing is
// left to send. Until then RXDATA keeps what it held.
//
// The Si4460 (Si4464/63/61/60 data sheet, 3.1 "Serial Peripheral
// Interface"): "The rising edges of SCLK should be aligned with the center
// of the SDI data"; "The internal MCU will clock out the SDO data on the
// negative edge so the host MCU should process the SDO data on the rising
// edge of SCLK"; MSB first, eight bits a byte, at up to 10 MHz. It names no
// SPI mode; its edges are those of mode 0 (SCLK idle low, sampled on the
// rising edge). What reaches it:
//   - the clock only in synchronous mode (CTRL.SYNC) as master, routed
//     (ROUTE.CLKPEN, LOCATION 0) onto SCLK in a mode that drives it; else
//     the transceiver sees no clock at all and nothing of the frame;
//   - MOSI only routed (TXPEN, LOCATION 0) onto a pin that drives it; an
//     undriven SDI line is sampled as 0;
//   - MISO only routed (RXPEN, LOCATION 0) from a pin whose input reads;
//     the master's receiver then samples the line: the transceiver's SDO
//     while it is selected and clocked, else the pin's pull (its latch in a
//     pull mode) or 0. Without the route the receiver's input is not a pin;
//     the reference documentation leaves what it reads open, and the model
//     takes 0 (never the CTS byte 0xFF).
// Clock modes 1 and 2 put a sample on the edge where the other side
// changes its line, which the data sheet's setup and hold times forbid.
// Mode 3 (SCLK idle high, sampled on the rising edge) has the same edges
// as mode 0 but one falling edge more, before the first rising edge of a
// command: a transceiver that clocks SDO out on each negative edge, as 3.1
// has it, shifts there too and is one bit ahead from then on. Whether the
// Si4460 ignores a falling edge that comes before any rising edge the data
// sheet leaves open; the model takes the stricter reading, that it does
// not. So what a sampler would read: in modes 1, 2 and 3 the master reads
// each SDO bit one bit early (the byte shifted left, the transceiver's
// next bit, unknown here, taken as 1), in mode 2 the transceiver reads each
// SDI bit one bit early too (the last bit repeated); in mode 3 the
// transceiver reads SDI as in mode 0. An SCLK above 10 MHz is reported once and the transceiver
// samples nothing.
// The transceiver takes whole bytes: bits gather MSB first into its shift
// register, and every eighth bit hands it the byte (spiExchange); what it
// answers goes out on SDO over those same eight clocks. Bits of a byte it
// has not yet taken whole read as 1 on SDO (a frame that is not eight bits
// long splits the transceiver's bytes across frames). The chip select
// nSEL (PE9), a GPIO output the driver drives itself, frames its commands:
// a fall starts a command, a rise ends it and drops a partial byte.

#include <algorithm>
#include <cstdio>
#include <deque>

#include "block.h"
#include "board.h"
#include "sim_chip.h"
#include "spi_link.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

constexpr uint64_t kTransceiverMaxSclkHz = 10'000'000;
constexpr size_t kBufferFrames = 2;

GPIO_Port_TypeDef simPort(board::Pin pin) { return static_cast<GPIO_Port_TypeDef>(pin.port - 'A'); }

class RadioUsart final : public InterruptingBlock {
 public:
  explicit RadioUsart(Peripherals &owner)
      : InterruptingBlock(owner, "USARTRF0", "USART0", "USARTRF0_RX") {
    onRead("STATUS", [this] { return status(); });
    // Reading RXDATA takes the frame out of the receive buffer.
    onRead(
        "RXDATA", [this] { return pop(); }, [this] { return front(); });
    onWrite("CMD", [this](uint32_t v) { command(v); });
    onWrite("TXDATA", [this](uint32_t v) { transmit(v); });
    // Every register holds still until the next frame boundary.
    forEachRegister([this](const facts::Register &r) { onStable(r, [this] { return nextChange(); }); });
    sim::addPinListener(
        simPort(board::kRadioNsel), board::kRadioNsel.pin,
        [](void *context, GPIO_Port_TypeDef, unsigned, bool level, Nanos) {
          // At the core's time: the pin model's is that of the chunk's start.
          auto *self = static_cast<RadioUsart *>(context);
          self->chipSelect(level, self->now());
        },
        this);
  }

  ~RadioUsart() override { sim::removePinListeners(this); }
  RadioUsart(const RadioUsart &) = delete;
  RadioUsart &operator=(const RadioUsart &) = delete;

 private:
  struct Received {
    Nanos at;       // the frame's last bit is in
    uint32_t data;  // as RXDATA reads it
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
    const facts::Field *f = facts::findField(registerFact("USARTRF0", reg), name);
    if (f == nullptr) missingFact(std::string(reg) + "." + std::string(name));
    return 1U << f->bit;
  }

  // Received frames whose last bit is in by now move from the wire into
  // the receive buffer.
  void settle() {
    const Nanos t = now();
    while (!wire_.empty() && wire_.front().at <= t) {
      if (buffer_.size() < kBufferFrames) {
        buffer_.push_back(wire_.front());
      } else {
        raise(kIfRxof_);
      }
      wire_.pop_front();
      raise(kIfRxdatav_);
    }
    if (buffer_.empty()) drop(kIfRxdatav_);
  }

  uint32_t status() {
    settle();
    const Nanos t = now();
    uint32_t s = 0;
    if (rxEnabled_) s |= kStatusRxens_;
    if (txEnabled_) s |= kStatusTxens_;
    if (master_) s |= kStatusMaster_;
    if (t >= shifterFreeAt_ && sentAny_) s |= kStatusTxc_;
    if (waiting(t) == 0) s |= kStatusTxbl_;
    if (!buffer_.empty()) s |= kStatusRxdatav_;
    if (buffer_.size() == kBufferFrames) s |= kStatusRxfull_;
    return s;
  }

  uint32_t front() {
    settle();
    return buffer_.empty() ? last_ : buffer_.front().data;
  }

  uint32_t pop() {
    settle();
    if (buffer_.empty()) {
      raise(kIfRxuf_);
      return last_;
    }
    last_ = buffer_.front().data;
    buffer_.pop_front();
    if (buffer_.empty()) drop(kIfRxdatav_);
    return last_;
  }

  void command(uint32_t v) {
    if (v & kCmdRxen_) rxEnabled_ = true;
    if (v & kCmdRxdis_) rxEnabled_ = false;
    if (v & kCmdTxen_) txEnabled_ = true;
    if (v & kCmdTxdis_) txEnabled_ = false;
    if (v & kCmdMasteren_) master_ = true;
    if (v & kCmdMasterdis_) master_ = false;
    if (v & kCmdClearrx_) {
      settle();
      buffer_.clear();
      drop(kIfRxdatav_);
    }
  }

  // Frames written but not yet in the shift register at t.
  [[nodiscard]] size_t waiting(Nanos t) const {
    return static_cast<size_t>(std::count_if(starts_.begin(), starts_.end(),
                                             [t](Nanos s) { return s > t; }));
  }

  [[nodiscard]] Nanos nextChange() const {
    const Nanos t = now();
    Nanos next = sim::kNever;
    if (shifterFreeAt_ > t) next = shifterFreeAt_;
    for (const Nanos s : starts_)
      if (s > t) next = std::min(next, s);
    if (!wire_.empty() && wire_.front().at > t) next = std::min(next, wire_.front().at);
    return next;
  }

  void transmit(uint32_t v) {
    if (!txEnabled_ || !master_) return;  // the transmitter is off: the frame is dropped
    const Nanos t = now();
    std::erase_if(starts_, [t](Nanos s) { return s <= t; });
    if (starts_.size() >= kBufferFrames) {
      raise(kIfTxof_);
      return;
    }
    const Nanos start = std::max(t, shifterFreeAt_);
    const unsigned bits = std::clamp<unsigned>(get(frameDatabits_) + 3U, 4U, 16U);
    const uint32_t hz = owner_.hfperHz();
    const uint64_t divider = 256 + (get(clkdivDiv_) << 6);
    // One bit: 2 * divider / 256 cycles of HFPERCLK.
    const auto bitAt = [&](unsigned k) {
      return start + static_cast<Nanos>((static_cast<unsigned __int128>(k) * 2 * divider *
                                             kNanosPerSecond + 256ULL * hz - 1) /
                                        (256ULL * hz));
    };
    const Nanos end = bitAt(bits);
    const uint32_t received = clockFrame(v, bits, start, bitAt(8) - start, hz, divider);
    starts_.push_back(start);
    shifterFreeAt_ = end;
    sentAny_ = true;
    // Asynchronous, the receiver waits for a start bit on its own line,
    // which nothing of this link sends: no frame comes in.
    if (rxEnabled_ && get(ctrlSync_) != 0) wire_.push_back({end, received});
  }

  // The frame's bits on the wires: what the transceiver samples, and what
  // the master's receiver reads (returned).
  uint32_t clockFrame(uint32_t data, unsigned bits, Nanos start, Nanos byteTime, uint32_t hz,
                      uint64_t divider) {
    const bool sync = get(ctrlSync_) != 0;
    const bool msbFirst = get(ctrlMsbf_) != 0;
    const uint32_t mode = get(ctrlClkpol_) << 1 | get(ctrlClkpha_);
    const bool here = get(routeLocation_) == board::kRadioLocation;
    const Peripherals &p = owner_;
    const bool clocked = sync && here && get(routeClkpen_) != 0 &&
                         board::drivesBothLevels(p, board::kRadioSclk);
    const bool mosiDriven = here && get(routeTxpen_) != 0 &&
                            board::drivesBothLevels(p, board::kRadioMosi);
    const bool misoRouted = here && get(routeRxpen_) != 0;
    const bool misoReads = board::reads(p, board::kRadioMiso);
    const bool selected = !sim::pinLevel(simPort(board::kRadioNsel), board::kRadioNsel.pin);
    // SCLK = HFPERCLK / (2 * divider / 256).
    const uint64_t sclkHz = static_cast<uint64_t>(hz) * 128U / divider;
    if (clocked && sclkHz > kTransceiverMaxSclkHz && !reportedFast_) {
      reportedFast_ = true;
      std::fprintf(stderr,
                   "velkor-chip: USARTRF0: SCLK at %.3f MHz, above the Si4460's 10 MHz "
                   "(Si446x data sheet, 3.1): the transceiver samples nothing\n",
                   static_cast<double>(sclkHz) / 1e6);
    }
    const bool deviceSees = clocked && selected && sclkHz <= kTransceiverMaxSclkHz;
    if (selected && !reportedSdn_ && owner_.transceiverHeldOff()) {
      reportedSdn_ = true;
      std::fprintf(stderr,
                   "velkor-chip: USARTRF0: a frame to the transceiver while its SDN, %s, "
                   "floats: the transceiver is taken as held in shutdown and does not answer\n",
                   board::describe(p, board::kRadioSdn).c_str());
    }

    // The bits in the order they leave, and what the transceiver samples.
    bool wire[16];
    for (unsigned i = 0; i < bits; ++i)
      wire[i] = ((data >> (msbFirst ? bits - 1 - i : i)) & 1U) != 0;
    const bool lineIdle = pinLevelIdle(p);
    bool sdo[17];
    for (bool &b : sdo) b = true;
    for (unsigned i = 0; i < bits && deviceSees; ++i) {
      const bool in = !mosiDriven ? false
                      : mode == 2 ? wire[std::min(i + 1, bits - 1)]
                                  : wire[i];
      if (deviceBits_ == 0) byteAt_ = start + byteTime * static_cast<Nanos>(i) / 8;
      in_ = static_cast<uint8_t>(in_ << 1 | (in ? 1U : 0U));
      if (++deviceBits_ < 8) continue;
      sim::SpiDevice *device = sim::spiAttachedDevice();
      const uint8_t reply = device != nullptr ? device->spiExchange(in_, byteAt_) : 0xFF;
      // Its reply went out over the same eight clocks (those of them in
      // this frame).
      for (unsigned back = 0; back < 8 && back <= i; ++back) sdo[i - back] = ((reply >> back) & 1U) != 0;
      deviceBits_ = 0;
      in_ = 0;
    }
    sdo[bits] = true;  // the transceiver's next bit, not known yet
    uint32_t received = 0;
    for (unsigned i = 0; i < bits; ++i) {
      bool line;
      if (!misoRouted || !misoReads) {
        line = false;
      } else if (deviceSees) {
        line = sdo[mode == 0 ? i : i + 1];
      } else {
        line = lineIdle;
      }
      if (line) received |= 1U << (msbFirst ? bits - 1 - i : i);
    }
    return received & 0xFFU;
  }

  // MISO with the transceiver not driving it: the pin's pull, or 0.
  [[nodiscard]] bool pinLevelIdle(const Peripherals &p) const {
    const std::string_view mode = board::pinMode(p, board::kRadioMiso);
    return mode.starts_with("INPUTPULL") && board::latch(p, board::kRadioMiso);
  }

  void chipSelect(bool high, Nanos at) {
    deviceBits_ = 0;
    in_ = 0;
    if (sim::SpiDevice *device = sim::spiAttachedDevice()) {
      if (high) {
        device->spiDeselect(at);
      } else {
        device->spiSelect(at);
      }
    }
  }

  const facts::Register *ctrl_ = &reg("CTRL");
  const facts::Register *frame_ = &reg("FRAME");
  const facts::Register *clkdiv_ = &reg("CLKDIV");
  const facts::Register *route_ = &reg("ROUTE");
  uint32_t kCmdClearrx_ = bitOf("CMD", "CLEARRX");
  uint32_t kCmdMasterdis_ = bitOf("CMD", "MASTERDIS");
  uint32_t kCmdMasteren_ = bitOf("CMD", "MASTEREN");
  uint32_t kCmdRxdis_ = bitOf("CMD", "RXDIS");
  uint32_t kCmdRxen_ = bitOf("CMD", "RXEN");
  uint32_t kCmdTxdis_ = bitOf("CMD", "TXDIS");
  uint32_t kCmdTxen_ = bitOf("CMD", "TXEN");
  uint32_t kIfRxdatav_ = bitOf("IF", "RXDATAV");
  uint32_t kIfRxof_ = bitOf("IF", "RXOF");
  uint32_t kIfRxuf_ = bitOf("IF", "RXUF");
  uint32_t kIfTxof_ = bitOf("IF", "TXOF");
  uint32_t kStatusMaster_ = bitOf("STATUS", "MASTER");
  uint32_t kStatusRxdatav_ = bitOf("STATUS", "RXDATAV");
  uint32_t kStatusRxens_ = bitOf("STATUS", "RXENS");
  uint32_t kStatusRxfull_ = bitOf("STATUS", "RXFULL");
  uint32_t kStatusTxbl_ = bitOf("STATUS", "TXBL");
  uint32_t kStatusTxc_ = bitOf("STATUS", "TXC");
  uint32_t kStatusTxens_ = bitOf("STATUS", "TXENS");
  const facts::Field *clkdivDiv_ = fieldIn(clkdiv_, "DIV");
  const facts::Field *ctrlClkpha_ = fieldIn(ctrl_, "CLKPHA");
  const facts::Field *ctrlClkpol_ = fieldIn(ctrl_, "CLKPOL");
  const facts::Field *ctrlMsbf_ = fieldIn(ctrl_, "MSBF");
  const facts::Field *ctrlSync_ = fieldIn(ctrl_, "SYNC");
  const facts::Field *frameDatabits_ = fieldIn(frame_, "DATABITS");
  const facts::Field *routeClkpen_ = fieldIn(route_, "CLKPEN");
  const facts::Field *routeLocation_ = fieldIn(route_, "LOCATION");
  const facts::Field *routeRxpen_ = fieldIn(route_, "RXPEN");
  const facts::Field *routeTxpen_ = fieldIn(route_, "TXPEN");
  bool rxEnabled_ = false;
  bool txEnabled_ = false;
  bool master_ = false;
  bool sentAny_ = false;
  bool reportedFast_ = false;
  bool reportedSdn_ = false;
  std::deque<Nanos> starts_;       // of the frames written, until they are shifting
  Nanos shifterFreeAt_ = 0;
  std::deque<Received> wire_;      // frames still being clocked in
  std::deque<Received> buffer_;    // the receive buffer
  uint32_t last_ = 0;              // RXDATA of an empty buffer
  // The transceiver's side.
  uint8_t in_ = 0;
  unsigned deviceBits_ = 0;
  Nanos byteAt_ = 0;
};

}  // namespace

VELKOR_CHIP_BLOCK("USARTRF0", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<RadioUsart>(p);
})

}  // namespace velkor::chip
