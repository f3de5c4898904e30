// I2C0 as the bus master. CMD START sends a START (a repeated START while
// the master holds the bus) and the byte in TXDATA then goes out as the
// address; each address or written byte ends with the device's acknowledge
// (IF.ACK / IF.NACK), after which the master holds SCL low until software
// writes the next byte or a command. An acknowledged read address makes the
// master clock the first byte in by itself (RXDATAV); CMD ACK asks for the
// next, CMD NACK ends the read; CMD STOP sends a STOP (IF.MSTOP). Each
// element costs SCL periods at the rate CTRL.CLHR and CLKDIV give (START,
// STOP and the acknowledge one each, a byte eight), plus the time a device
// holds SCL low.
//
// The bus clock (EFM32GG Reference Manual, d0053 rev. 0.96, 16.3.4 "Clock
// Generation", equation 16.2 and table 16.2: the same I2C block as this
// part's): f_SCL = f_HFPERCLK / ((Nlow + Nhigh) x (DIV + 1) + 4), with
// Nlow:Nhigh 4:4 (CLHR STANDARD), 6:3 (ASYMMETRIC) or 14:9 (FAST). The
// manual's worst-case half periods add 3 cycles each instead (6 a period);
// the model takes the 4, the fastest the bus can run, for both the time a
// bit takes and the check against the sensor's limit (the stricter reading
// of the two for the check). A CLHR value the table does not name counts
// as STANDARD.
//
// What a board needs for the Si7013 to answer, each reported once on stderr
// when it is missing: CTRL.EN set (without it the peripheral sends nothing,
// a START stays pending); the route on (ROUTE SDAPEN and SCLPEN) at the
// board's location onto SDA and SCL (board.h), both open-drain with the
// pin's pull-up (the board has no other); SCL at most 400 kHz, the
// Si7013's limit (Si7013 data sheet, I2C interface timing: fast mode). A
// bus that does not reach the sensor, or runs faster, gets no acknowledge
// from it: every address goes unanswered.

#include <cstdio>
#include <string>

#include "block.h"
#include "board.h"
#include "sim_i2c.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

using sim::Kernel;

class I2cMaster final : public InterruptingBlock {
 public:
  explicit I2cMaster(Peripherals &owner)
      : InterruptingBlock(owner, "I2C0", "I2C0", "I2C0") {
    ctrl_ = offsetOf("CTRL");
    clkdiv_ = offsetOf("CLKDIV");
    route_ = offsetOf("ROUTE");
    clhr_ = &fieldOf("CTRL", "CLHR");
    divider_ = &fieldOf("CLKDIV", "DIV");
    clhrAsymmetric_ = valueOf("CTRL", "CLHR", "ASYMMETRIC");
    clhrFast_ = valueOf("CTRL", "CLHR", "FAST");
    routePins_ = maskOf("ROUTE", "SDAPEN") | maskOf("ROUTE", "SCLPEN");
    location_ = &fieldOf("ROUTE", "LOCATION");
    en_ = maskOf("CTRL", "EN");
    ifTxbl_ = maskOf("IF", "TXBL");
    ifRxdatav_ = maskOf("IF", "RXDATAV");
    ifAck_ = maskOf("IF", "ACK");
    ifNack_ = maskOf("IF", "NACK");
    ifMstop_ = maskOf("IF", "MSTOP");
    cmdStart_ = maskOf("CMD", "START");
    cmdStop_ = maskOf("CMD", "STOP");
    cmdAck_ = maskOf("CMD", "ACK");
    cmdNack_ = maskOf("CMD", "NACK");
    cmdAbort_ = maskOf("CMD", "ABORT");
    cmdClearTx_ = maskOf("CMD", "CLEARTX");
    const uint32_t stateBusy = maskOf("STATE", "BUSY");
    const uint32_t txbl = maskOf("STATUS", "TXBL"), rxdatav = maskOf("STATUS", "RXDATAV");
    onRead("STATE", [this, stateBusy] { return busy_ ? stateBusy : 0U; });
    onRead("STATUS", [this, txbl, rxdatav] {
      uint32_t s = 0;
      if (!txFull_) s |= txbl;
      if (rxValid_) s |= rxdatav;
      return s;
    });
    // Reading RXDATA takes the byte out of the receive buffer.
    onRead(
        "RXDATA",
        [this] {
          const uint32_t v = rxByte_;
          rxValid_ = false;
          drop(ifRxdatav_);
          return v;
        },
        [this] { return static_cast<uint32_t>(rxByte_); });
    onWrite("CMD", [this](uint32_t v) { command(v); });
    onWrite("TXDATA", [this](uint32_t v) {
      txFull_ = true;
      txByte_ = static_cast<uint8_t>(v);
      drop(ifTxbl_);
      proceed();
    });
  }

  ~I2cMaster() override { sim::Kernel::instance().cancel(event_); }
  I2cMaster(const I2cMaster &) = delete;
  I2cMaster &operator=(const I2cMaster &) = delete;

 private:
  enum class Phase : uint8_t { Idle, Start, Address, AddressAck, Holding, Writing, Reading,
                               ReadHolding, Acking, Stopping };

  // HFPERCLK cycles of one SCL period (see the top).
  [[nodiscard]] uint32_t cyclesPerBit() const {
    const uint32_t clhr = get(*clhr_, value(ctrl_));
    const uint32_t lowHigh = clhr == clhrAsymmetric_ ? 6 + 3 : clhr == clhrFast_ ? 14 + 9 : 4 + 4;
    return lowHigh * (get(*divider_, value(clkdiv_)) + 1) + kSynchronisationCycles;
  }
  static constexpr uint32_t kSynchronisationCycles = 4;

  [[nodiscard]] Nanos bits(unsigned count) {
    const uint32_t cycles = cyclesPerBit();
    const uint32_t hz = owner_.hfperHz();
    return static_cast<Nanos>((static_cast<unsigned __int128>(cycles) * count * kNanosPerSecond +
                               hz - 1) / hz);
  }
  // Whether the bus reaches the sensor as the board wires it (see the top).
  [[nodiscard]] bool routed() {
    std::string why;
    if ((value(route_) & routePins_) != routePins_) {
      why = "ROUTE has SDAPEN or SCLPEN clear: the bus is not on any pin";
    } else if (get(*location_, value(route_)) != board::kSensorLocation) {
      why = "ROUTE.LOCATION is " + std::to_string(get(*location_, value(route_))) +
            ", not the sensor's location " + std::to_string(board::kSensorLocation);
    } else if (!board::openDrainWithPullUp(owner_, board::kSensorSda) ||
               !board::openDrainWithPullUp(owner_, board::kSensorScl)) {
      why = "SDA " + board::describe(owner_, board::kSensorSda) + " and SCL " +
            board::describe(owner_, board::kSensorScl) +
            " must be open-drain with their pull-ups (WIREDANDPULLUP)";
    } else {
      // Exactly: f_HFPERCLK / cycles <= 400 kHz.
      const uint64_t cycles = cyclesPerBit();
      if (uint64_t{owner_.hfperHz()} <= kSensorMaxScl * cycles) return true;
      const uint64_t scl = owner_.hfperHz() / cycles;
      why = "SCL at " + std::to_string(scl / 1000) +
            " kHz, above the Si7013's 400 kHz (Si7013 data sheet, I2C interface)";
    }
    report(why + ": the sensor does not answer");
    return false;
  }
  [[nodiscard]] bool enabled() const { return (value(ctrl_) & en_) != 0; }
  void report(const std::string &what) {
    if (what == reported_) return;
    reported_ = what;
    std::fprintf(stderr, "velkor-chip: I2C0: %s\n", what.c_str());
  }
  static constexpr uint64_t kSensorMaxScl = 400'000;

  // The element as the bus log and its listeners see it.
  void emit(sim::I2cEventKind kind, Nanos at, Nanos end, uint8_t data = 0, bool ack = false) {
    sim::I2cBusEvent e;
    e.at = at;
    e.end = end;
    e.port = 0;
    e.kind = kind;
    e.address = static_cast<uint8_t>(address_ >> 1);
    e.read = (address_ & 1U) != 0;
    e.data = data;
    e.ack = ack;
    sim::recordI2cBusEvent(I2C0, e);
  }

  void command(uint32_t v) {
    if (v & cmdAbort_) {
      if (phase_ != Phase::Idle) emit(sim::I2cEventKind::Abort, now(), now());
      Kernel::instance().cancel(event_);
      if (device_ != nullptr) device_->stopped(now());
      device_ = nullptr;
      busy_ = false;
      phase_ = Phase::Idle;
      startWanted_ = stopWanted_ = false;
    }
    if (v & cmdClearTx_) txFull_ = false;
    if (v & cmdStart_) startWanted_ = true;
    if (v & cmdStop_) stopWanted_ = true;
    if (v & cmdAck_) ackWanted_ = 1;
    if (v & cmdNack_) ackWanted_ = 2;
    proceed();
  }

  // The next element, when the bus is waiting for software.
  void proceed() {
    const Nanos t = now();
    if (phase_ == Phase::Idle || phase_ == Phase::Holding) {
      if (startWanted_ && txFull_ && !enabled()) {
        report("START with CTRL.EN clear: the peripheral is off and sends nothing");
        return;
      }
      if (startWanted_ && txFull_) {
        startWanted_ = false;
        busy_ = true;
        phase_ = Phase::Address;
        txFull_ = false;
        raise(ifTxbl_);
        const bool repeated = busy_ && phase_ == Phase::Holding;
        address_ = txByte_;
        elementStart_ = t + bits(1);
        emit(repeated ? sim::I2cEventKind::RepeatedStart : sim::I2cEventKind::Start, t,
             elementStart_);
        if (device_ != nullptr) device_->stopped(t);
        device_ = routed() ? sim::i2cDeviceAt(I2C0, static_cast<uint8_t>(address_ >> 1)) : nullptr;
        // START, then eight address bits.
        after(bits(1 + 8));
        return;
      }
      if (phase_ == Phase::Holding && stopWanted_) {
        stopWanted_ = false;
        phase_ = Phase::Stopping;
        elementStart_ = t;
        if (device_ != nullptr) device_->stopped(t);
        device_ = nullptr;
        after(bits(1));
        return;
      }
      if (phase_ == Phase::Holding && txFull_ && !reading_) {
        txFull_ = false;
        raise(ifTxbl_);
        phase_ = Phase::Writing;
        elementStart_ = t;
        after(bits(8));
        return;
      }
    }
    if (phase_ == Phase::ReadHolding && ackWanted_ != 0) {
      const bool ack = ackWanted_ == 1;
      ackWanted_ = 0;
      if (device_ != nullptr) device_->readAcknowledged(ack, t);
      emit(sim::I2cEventKind::Read, elementStart_, t + bits(1), rxByte_, ack);
      if (ack) {
        phase_ = Phase::Acking;
        after(bits(1));
      } else {
        phase_ = Phase::Holding;  // a STOP or START follows
        reading_ = false;
        nackPendingBit_ = true;
        proceed();
      }
      return;
    }
  }

  void after(Nanos delay) {
    Kernel &k = Kernel::instance();
    k.cancel(event_);
    if (nackPendingBit_) {
      delay += bits(1);
      nackPendingBit_ = false;
    }
    if (delay >= sim::kNever / 4) return;  // a device holds the bus for ever
    event_ = k.schedule(now() + delay, sim::Domain::HighFrequency, onElement, this);
    chip_.endChunk();
  }

  static void onElement(void *context) { static_cast<I2cMaster *>(context)->element(); }

  void element() {
    event_ = sim::EventId{};
    const Nanos t = Kernel::instance().now();
    switch (phase_) {
      case Phase::Address:
      case Phase::Writing: {
        sim::I2cReply reply;
        reply.line = sim::I2cLine::Nack;
        if (device_ != nullptr) {
          reply = phase_ == Phase::Address ? device_->addressed((address_ & 1U) != 0, t)
                                           : device_->written(txByte_, t);
        }
        lastAck_ = reply.line == sim::I2cLine::Ack;
        reading_ = phase_ == Phase::Address && (address_ & 1U) != 0 && lastAck_;
        elementKind_ = phase_ == Phase::Address ? sim::I2cEventKind::Address : sim::I2cEventKind::Write;
        phase_ = Phase::AddressAck;
        if (reply.stretch > 0)
          emit(sim::I2cEventKind::Stretch, t,
               reply.stretch == sim::kI2cHoldForever ? sim::kI2cHoldForever : t + reply.stretch);
        if (reply.stretch == sim::kI2cHoldForever) return;
        after(reply.stretch + bits(1));
        return;
      }
      case Phase::AddressAck:
        emit(elementKind_, elementStart_, t, elementKind_ == sim::I2cEventKind::Write ? txByte_ : 0,
             lastAck_);
        raise(lastAck_ ? ifAck_ : ifNack_);
        if (reading_) {
          readByte();
          return;
        }
        phase_ = Phase::Holding;
        proceed();
        return;
      case Phase::Acking: readByte(); return;
      case Phase::Reading:
        rxByte_ = pendingRead_;
        rxValid_ = true;
        raise(ifRxdatav_);
        phase_ = Phase::ReadHolding;
        proceed();
        return;
      case Phase::Stopping:
        emit(sim::I2cEventKind::Stop, elementStart_, t);
        busy_ = false;
        phase_ = Phase::Idle;
        raise(ifMstop_);
        proceed();
        return;
      default: return;
    }
  }

  void readByte() {
    sim::I2cReadReply reply;
    const Nanos t = Kernel::instance().now();
    if (device_ != nullptr) reply = device_->read(t);
    pendingRead_ = reply.data;
    phase_ = Phase::Reading;
    elementStart_ = t;
    if (reply.stretch > 0)
      emit(sim::I2cEventKind::Stretch, t,
           reply.stretch == sim::kI2cHoldForever ? sim::kI2cHoldForever : t + reply.stretch);
    if (reply.stretch == sim::kI2cHoldForever) return;
    after(reply.stretch + bits(8));
  }

  uint32_t ctrl_ = 0, clkdiv_ = 0, route_ = 0;
  const facts::Field *location_ = nullptr;
  uint32_t en_ = 0;
  std::string reported_;
  const facts::Field *clhr_ = nullptr;
  const facts::Field *divider_ = nullptr;
  uint32_t clhrAsymmetric_ = 0, clhrFast_ = 0;
  uint32_t routePins_ = 0;
  uint32_t ifTxbl_ = 0, ifRxdatav_ = 0, ifAck_ = 0, ifNack_ = 0, ifMstop_ = 0;
  uint32_t cmdStart_ = 0, cmdStop_ = 0, cmdAck_ = 0, cmdNack_ = 0, cmdAbort_ = 0, cmdClearTx_ = 0;
  Phase phase_ = Phase::Idle;
  bool busy_ = true;  // from reset until the bus is seen idle (or ABORT)
  bool txFull_ = false;
  bool rxValid_ = false;
  bool startWanted_ = false;
  bool stopWanted_ = false;
  int ackWanted_ = 0;
  bool reading_ = false;
  bool lastAck_ = false;
  bool nackPendingBit_ = false;
  uint8_t txByte_ = 0;
  uint8_t rxByte_ = 0;
  uint8_t pendingRead_ = 0;
  uint8_t address_ = 0;
  sim::I2cDevice *device_ = nullptr;
  sim::EventId event_;
  Nanos elementStart_ = 0;
  sim::I2cEventKind elementKind_ = sim::I2cEventKind::Address;
};


}  // namespace

VELKOR_CHIP_BLOCK("I2C0", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<I2cMaster>(p);
})

}  // namespace velkor::chip
