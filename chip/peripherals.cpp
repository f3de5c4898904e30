#include "peripherals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "em_device.h"
#include "em_gpio.h"
#include "ezr32lg_register_table.h"
#include "i2c_bus_clock.h"
#include "sim_chip.h"
#include "sim_i2c.h"
#include "sim_internal.h"
#include "sim_rtc.h"
#include "spi_link.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace facts = ezr32lg::facts;
using sim::Kernel;

namespace {

constexpr uint32_t kBlockShift = 10;
// The transceiver's chip select (PE9; its wiring is the board's, see
// platform/ezr32lg/ezradio_hal.c).
constexpr unsigned kNselPin = 9;  // every block starts on a 1 KB boundary
constexpr Nanos kNanosPerSecond = 1'000'000'000;

// HFRCO band frequencies (data sheet; the "1 MHz" band runs at 1.2 MHz and
// the "7 MHz" one at 6.6 MHz), indexed by CMU HFRCOCTRL.BAND. Not in the
// register table.
constexpr uint32_t kHfrcoBandHz[8] = {1'200'000, 6'600'000, 11'000'000, 14'000'000,
                                      21'000'000, 28'000'000, 0, 0};

// Start-up times of the oscillators after their enable command. Assumed
// figures of the right order (the part's data sheet gives the crystal's
// start-up as a matter of the crystal and the board): the RC oscillators
// settle within microseconds, the 32.768 kHz crystal is given a
// millisecond.
constexpr Nanos kRcStartup = 2'000;
constexpr Nanos kLfxoStartup = 1'000'000;
// A write into the low-frequency domain (CMU LFACLKEN0 / LFAPRESC0, RTC
// CTRL / COMP0 / COMP1) crosses over in about two cycles of that clock
// (SYNCBUSY meanwhile).
constexpr uint64_t kSyncLowFrequencyCycles = 2;
// One cycle of the 32.768 kHz clock is 1e9 / 32768 ns = 30517578125 / 1e6;
// at a deviation of p ppb it lasts kLfCycleScaled / (1e9 + p) ns.
constexpr uint64_t kLfCycleScaled = 30'517'578'125'000ULL;

Nanos lfCyclesToNanos(uint64_t cycles) {
  const auto ppb = static_cast<int64_t>(sim::crystalPpm() * 1000.0 + (sim::crystalPpm() >= 0 ? 0.5 : -0.5));
  return static_cast<Nanos>(sim::detail::mulDivFloor(cycles, kLfCycleScaled,
                                                     static_cast<uint64_t>(1'000'000'000 + ppb)));
}

// A block or register the models are built on that the table lacks: the
// models and the table disagree, which no run can survive.
[[noreturn]] void missingFact(std::string_view what) {
  std::fprintf(stderr, "velkor-chip: the register table has no %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
}

const facts::Peripheral &peripheralFact(std::string_view name) {
  const facts::Peripheral *p = facts::findPeripheral(name);
  if (p == nullptr) missingFact(name);
  return *p;
}

const facts::Register &registerFact(std::string_view peripheral, std::string_view name) {
  const facts::Register *r = facts::findRegister(peripheral, name);
  if (r == nullptr) missingFact(name);
  return *r;
}

uint32_t field(uint32_t value, unsigned bit, unsigned width) {
  return (value >> bit) & ((width >= 32 ? 0xFFFFFFFFU : (1U << width) - 1U));
}

}  // namespace

// ------------------------------------------------------------ a block ----

class Block {
 public:
  Block(Peripherals &owner, std::string_view name, const char *gate = nullptr)
      : owner_(owner), chip_(owner.chip()), gate_(gate), gateBit_(gateBitOf(gate)) {
    info_ = &peripheralFact(name);
    values_.assign((info_->end - info_->base + 3) / 4, 0U);
    for (const facts::Register &r : facts::registers) {
      if (r.peripheral == name) values_[r.offset / 4] = r.reset;
    }
  }
  virtual ~Block() = default;
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;

  [[nodiscard]] const facts::Peripheral &info() const { return *info_; }
  [[nodiscard]] const char *gate() const { return gate_; }
  // The gate's bit in CMU HFPERCLKEN0, or kLowEnergyGate / kDmaGate.
  [[nodiscard]] int gateBit() const { return gateBit_; }
  static constexpr int kLowEnergyGate = -1;
  static constexpr int kDmaGate = -2;
  static constexpr int kNoGate = -3;

  virtual uint32_t read(const facts::Register &r) { return value(r.offset); }
  // Until when a read of r returns what it returns now, as far as time
  // alone goes (kernel events and writes aside, which the poll skipping
  // bounds by other means). kNever: time alone never changes it.
  [[nodiscard]] virtual Nanos stableUntil(const facts::Register &) { return sim::kNever; }
  virtual void write(const facts::Register &r, uint32_t v) { store(r, v); }
  virtual void enterSleep(bool) {}
  virtual void leaveSleep(bool) {}

  uint32_t &value(uint32_t offset) { return values_[offset / 4]; }

 protected:
  // The write as storage with the flag registers' roles; IF sits at the
  // offset of the IFS / IFC register less 4 / 8.
  void store(const facts::Register &r, uint32_t v) {
    switch (r.role) {
      case facts::Role::InterruptFlagSet: value(r.offset - 4) |= v; break;
      case facts::Role::InterruptFlagClear: value(r.offset - 8) &= ~v; break;
      default: value(r.offset) = v; break;
    }
    interruptsChanged();
  }
  virtual void interruptsChanged() {}
  [[nodiscard]] uint32_t offsetOf(std::string_view name) const {
    return registerFact(info_->name, name).offset;
  }
  [[nodiscard]] Nanos now() const { return chip_.now(); }

  Peripherals &owner_;
  VirtualChip &chip_;
  const facts::Peripheral *info_ = nullptr;
  const char *gate_;
  int gateBit_;
  std::vector<uint32_t> values_;

 private:
  static int gateBitOf(const char *gate) {
    if (gate == nullptr) return kNoGate;
    const std::string_view name(gate);
    if (name == "LE") return kLowEnergyGate;
    if (name == "DMA") return kDmaGate;
    for (const facts::Field &f : facts::fieldsOf(registerFact("CMU", "HFPERCLKEN0"))) {
      if (f.name == name) return f.bit;
    }
    missingFact(name);
  }
};

namespace {

// A block with IF / IEN onto one interrupt line.
class InterruptingBlock : public Block {
 public:
  InterruptingBlock(Peripherals &owner, std::string_view name, const char *gate, int irq)
      : Block(owner, name, gate), irq_(irq) {
    if_ = offsetOf("IF");
    ien_ = offsetOf("IEN");
  }

 protected:
  void interruptsChanged() override {
    chip_.setInterruptLine(irq_, (value(if_) & value(ien_)) != 0);
  }
  void raise(uint32_t flags) {
    value(if_) |= flags;
    interruptsChanged();
  }
  void drop(uint32_t flags) {
    value(if_) &= ~flags;
    interruptsChanged();
  }
  int irq_;
  uint32_t if_ = 0;
  uint32_t ien_ = 0;
};

// ------------------------------------------------------------------ CMU --

class Cmu final : public Block {
 public:
  explicit Cmu(Peripherals &owner) : Block(owner, "CMU") {}

  uint32_t hfclkHz() {
    return kHfrcoBandHz[field(value(kHfrcoCtrl), 8, 3)];
  }
  uint32_t coreHz() { return hfclkHz() >> field(value(kHfcoreclkDiv), 0, 4); }
  uint32_t hfperHz() { return hfclkHz() >> field(value(kHfperclkDiv), 0, 4); }
  bool hfperGate(unsigned bit) {
    return field(value(kHfperclkDiv), 8, 1) != 0 && field(value(kHfperclken0), bit, 1) != 0;
  }
  bool leGate() { return field(value(kHfcoreclken0), 4, 1) != 0; }
  bool rtcClockRuns() {
    return field(value(kLfaclken0), 1, 1) != 0 && lfxoReady() && field(value(kLfclksel), 0, 2) == 2;
  }
  uint32_t rtcPrescalerExponent() { return field(value(kLfapresc0), 4, 4); }
  bool lfxoReady() { return lfxoOn_ && now() >= lfxoReadyAt_; }

  uint32_t read(const facts::Register &r) override {
    if (r.offset == kStatus) {
      const Nanos t = now();
      uint32_t s = 1U << 10;  // HFCLK from the HFRCO
      if (hfrcoOn_) s |= 1U << 0;
      if (hfrcoOn_ && t >= hfrcoReadyAt_) s |= 1U << 1;
      if (auxOn_) s |= 1U << 4;
      if (auxOn_ && t >= auxReadyAt_) s |= 1U << 5;
      if (lfrcoOn_) s |= 1U << 6;
      if (lfrcoOn_ && t >= lfrcoReadyAt_) s |= 1U << 7;
      if (lfxoOn_) s |= 1U << 8;
      if (lfxoReady()) s |= 1U << 9;
      if (field(value(kLfclksel), 0, 2) == 2) s |= 1U << 13;
      if (field(value(kLfclksel), 0, 2) == 1) s |= 1U << 12;
      return s;
    }
    if (r.offset == kSyncbusy) {
      uint32_t s = 0;
      if (now() < lfaclkenBusyUntil_) s |= 1U << 0;
      if (now() < lfaprescBusyUntil_) s |= 1U << 2;
      return s;
    }
    return Block::read(r);
  }

  Nanos stableUntil(const facts::Register &r) override {
    const Nanos t = now();
    Nanos next = sim::kNever;
    const auto consider = [&](Nanos at) {
      if (at > t && at < next) next = at;
    };
    if (r.offset == kStatus) {
      if (hfrcoOn_) consider(hfrcoReadyAt_);
      if (auxOn_) consider(auxReadyAt_);
      if (lfrcoOn_) consider(lfrcoReadyAt_);
      if (lfxoOn_) consider(lfxoReadyAt_);
    }
    if (r.offset == kSyncbusy) {
      consider(lfaclkenBusyUntil_);
      consider(lfaprescBusyUntil_);
    }
    return next;
  }

  void write(const facts::Register &r, uint32_t v) override {
    const Nanos t = now();
    if (r.offset == kOscencmd) {
      if (v & (1U << 0)) startRc(hfrcoOn_, hfrcoReadyAt_, t);
      if (v & (1U << 1)) hfrcoOn_ = false;
      if (v & (1U << 4)) startRc(auxOn_, auxReadyAt_, t);
      if (v & (1U << 5)) auxOn_ = false;
      if (v & (1U << 6)) startRc(lfrcoOn_, lfrcoReadyAt_, t);
      if (v & (1U << 7)) lfrcoOn_ = false;
      if ((v & (1U << 8)) && !lfxoOn_) {
        lfxoOn_ = true;
        lfxoReadyAt_ = t + kLfxoStartup;
      }
      if (v & (1U << 9)) lfxoOn_ = false;
      owner_.block("RTC")->leaveSleep(false);  // the RTC follows its clock
      return;
    }
    if (r.offset == kCmd) return;  // HFCLK stays on the HFRCO on this node
    Block::write(r, v);
    if (r.offset == kHfrcoCtrl || r.offset == kHfcoreclkDiv) chip_.setCoreClock(coreHz());
    if (r.offset == kLfaclken0) lfaclkenBusyUntil_ = t + lfCyclesToNanos(kSyncLowFrequencyCycles);
    if (r.offset == kLfapresc0) lfaprescBusyUntil_ = t + lfCyclesToNanos(kSyncLowFrequencyCycles);
    if (r.offset == kLfaclken0 || r.offset == kLfapresc0 || r.offset == kLfclksel)
      owner_.block("RTC")->leaveSleep(false);
  }

 private:
  static void startRc(bool &on, Nanos &readyAt, Nanos t) {
    if (on) return;
    on = true;
    readyAt = t + kRcStartup;
  }
  static constexpr uint32_t kHfcoreclkDiv = 0x004;
  static constexpr uint32_t kHfperclkDiv = 0x008;
  static constexpr uint32_t kHfrcoCtrl = 0x00C;
  static constexpr uint32_t kOscencmd = 0x020;
  static constexpr uint32_t kCmd = 0x024;
  static constexpr uint32_t kLfclksel = 0x028;
  static constexpr uint32_t kStatus = 0x02C;
  static constexpr uint32_t kHfcoreclken0 = 0x040;
  static constexpr uint32_t kHfperclken0 = 0x044;
  static constexpr uint32_t kSyncbusy = 0x050;
  static constexpr uint32_t kLfaclken0 = 0x058;
  static constexpr uint32_t kLfapresc0 = 0x068;

  bool hfrcoOn_ = true;
  Nanos hfrcoReadyAt_ = 0;
  bool auxOn_ = false;
  Nanos auxReadyAt_ = 0;
  bool lfrcoOn_ = false;
  Nanos lfrcoReadyAt_ = 0;
  bool lfxoOn_ = false;
  Nanos lfxoReadyAt_ = 0;
  Nanos lfaclkenBusyUntil_ = 0;
  Nanos lfaprescBusyUntil_ = 0;
};

// ------------------------------------------------------------------ RTC --

// The 24-bit counter counts LFACLK / 2^presc from the moment CTRL.EN is set
// with its clock running. Tick n comes at origin + (n << presc) cycles of
// the crystal, computed from n each time, so nothing drifts.
class Rtc final : public InterruptingBlock {
 public:
  Rtc(Peripherals &owner, Cmu &cmu) : InterruptingBlock(owner, "RTC", "LE", RTC_IRQn), cmu_(cmu) {}

  uint32_t read(const facts::Register &r) override {
    switch (r.offset) {
      case kCnt: return static_cast<uint32_t>(ticksAt(now()) & kMask);
      case kSyncbusy: {
        uint32_t s = 0;
        for (unsigned i = 0; i < 3; ++i)
          if (now() < busyUntil_[i]) s |= 1U << i;
        return s;
      }
      default: return Block::read(r);
    }
  }

  Nanos stableUntil(const facts::Register &r) override {
    const Nanos t = now();
    if (r.offset == kCnt) return running_ ? tickTime(ticksAt(t) + 1) : sim::kNever;
    if (r.offset == kSyncbusy) {
      Nanos next = sim::kNever;
      for (const Nanos b : busyUntil_)
        if (b > t && b < next) next = b;
      return next;
    }
    return sim::kNever;
  }

  void write(const facts::Register &r, uint32_t v) override {
    const Nanos t = now();
    const Nanos sync = t + lfCyclesToNanos(kSyncLowFrequencyCycles);
    Block::write(r, v);
    switch (r.offset) {
      case kCtrl:
        busyUntil_[0] = sync;
        leaveSleep(false);
        break;
      case kComp0:
        busyUntil_[1] = sync;
        armCompare();
        break;
      case kComp1: busyUntil_[2] = sync; break;
      case kCnt: {
        // Counting restarts from the written value.
        if (running_) {
          origin_ = t;
          originTicks_ = v & kMask;
          armCompare();
        }
        break;
      }
      default: break;
    }
  }

  // Start or stop counting as CTRL.EN and the clock say (called on changes
  // of either).
  void leaveSleep(bool) override {
    const bool run = (value(kCtrl) & 1U) != 0 && cmu_.rtcClockRuns();
    const Nanos t = now();
    if (run && !running_) {
      running_ = true;
      presc_ = cmu_.rtcPrescalerExponent();
      origin_ = t;
      originTicks_ = stopped_;
      armCompare();
    } else if (!run && running_) {
      stopped_ = ticksAt(t);
      running_ = false;
      Kernel::instance().cancel(compareEvent_);
    }
  }

 private:
  [[nodiscard]] Nanos tickTime(uint64_t tick) const {
    return origin_ + lfCyclesToNanos((tick - originTicks_) << presc_);
  }
  [[nodiscard]] uint64_t ticksAt(Nanos t) const {
    if (!running_) return stopped_;
    if (t <= origin_) return originTicks_;
    // An estimate from the nominal rate, then corrected to the exact ticks.
    const uint64_t cycles = static_cast<uint64_t>(t - origin_) * 32768ULL / 1'000'000'000ULL;
    uint64_t n = originTicks_ + (cycles >> presc_);
    while (n > originTicks_ && tickTime(n) > t) --n;
    while (tickTime(n + 1) <= t) ++n;
    return n;
  }
  void armCompare() {
    Kernel &k = Kernel::instance();
    k.cancel(compareEvent_);
    if (!running_) return;
    const uint64_t current = ticksAt(now());
    const uint64_t compare = value(kComp0) & kMask;
    uint64_t next = (current & ~kMask) | compare;
    if (next <= current) next += kMask + 1;
    compareTick_ = next;
    compareEvent_ = k.schedule(tickTime(next), sim::Domain::LowFrequency, onCompare, this);
  }
  static void onCompare(void *context) {
    auto *self = static_cast<Rtc *>(context);
    self->compareEvent_ = sim::EventId{};
    self->raise(1U << 1);  // COMP0
    self->armCompare();
  }

  static constexpr uint32_t kCtrl = 0x000;
  static constexpr uint32_t kCnt = 0x004;
  static constexpr uint32_t kComp0 = 0x008;
  static constexpr uint32_t kComp1 = 0x00C;
  static constexpr uint32_t kSyncbusy = 0x024;
  static constexpr uint64_t kMask = 0xFFFFFF;

  Cmu &cmu_;
  bool running_ = false;
  uint32_t presc_ = 0;
  Nanos origin_ = 0;
  uint64_t originTicks_ = 0;
  uint64_t stopped_ = 0;
  uint64_t compareTick_ = 0;
  sim::EventId compareEvent_;
  Nanos busyUntil_[3] = {0, 0, 0};
};

// --------------------------------------------------------------- TIMER0 --

// Counts HFPERCLK cycles up from CNT to TOP; the step past TOP is the
// overflow (IF.OF), after which a one-shot timer (CTRL.OSMEN) stops at 0.
class Timer final : public InterruptingBlock {
 public:
  explicit Timer(Peripherals &owner)
      : InterruptingBlock(owner, "TIMER0", "TIMER0", TIMER0_IRQn) {}

  uint32_t read(const facts::Register &r) override {
    if (r.offset == kCnt) return counter(now());
    if (r.offset == kStatus) return running_ ? 1U : 0U;
    return Block::read(r);
  }

  Nanos stableUntil(const facts::Register &r) override {
    return r.offset == kCnt && running_ ? now() : sim::kNever;
  }

  void write(const facts::Register &r, uint32_t v) override {
    if (r.offset == kCmd) {
      if ((v & 2U) != 0) stop();
      if ((v & 1U) != 0) start();
      return;
    }
    if (r.offset == kCnt && running_) {
      value(kCnt) = v & 0xFFFF;
      start();
      return;
    }
    Block::write(r, v);
    if (r.offset == kTop && running_) {
      value(kCnt) = counter(now());
      start();
    }
  }

  void enterSleep(bool deep) override {
    if (deep && running_) value(kCnt) = counter(now());
  }

 private:
  [[nodiscard]] uint32_t counter(Nanos t) const {
    if (!running_) return value(kCnt) & 0xFFFF;
    const auto cycles = static_cast<uint64_t>((static_cast<unsigned __int128>(t - startedAt_) *
                                               owner_.hfperHz()) / kNanosPerSecond);
    const uint64_t top = value(kTop) & 0xFFFF;
    return static_cast<uint32_t>((startCount_ + cycles) % (top + 1));
  }
  [[nodiscard]] uint32_t value(uint32_t offset) const {
    return const_cast<Timer *>(this)->Block::value(offset);
  }
  uint32_t &value(uint32_t offset) { return Block::value(offset); }
  void start() {
    Kernel &k = Kernel::instance();
    k.cancel(overflow_);
    running_ = true;
    startedAt_ = now();
    startCount_ = value(kCnt) & 0xFFFF;
    const uint64_t top = value(kTop) & 0xFFFF;
    const uint64_t cycles = top + 1 - std::min<uint64_t>(startCount_, top);
    const uint32_t hz = owner_.hfperHz();
    const Nanos at = startedAt_ + static_cast<Nanos>((static_cast<unsigned __int128>(cycles) *
                                                           kNanosPerSecond + hz - 1) / hz);
    overflow_ = k.schedule(at, sim::Domain::HighFrequency, onOverflow, this);
    chip_.endChunk();
  }
  void stop() {
    if (!running_) return;
    value(kCnt) = counter(now());
    running_ = false;
    Kernel::instance().cancel(overflow_);
  }
  static void onOverflow(void *context) {
    auto *self = static_cast<Timer *>(context);
    self->overflow_ = sim::EventId{};
    self->raise(1U << 0);  // OF
    if ((self->value(kCtrl) & (1U << 4)) != 0) {
      self->running_ = false;
      self->value(kCnt) = 0;
    } else {
      self->value(kCnt) = 0;
      self->start();
    }
  }

  static constexpr uint32_t kCtrl = 0x000;
  static constexpr uint32_t kCmd = 0x004;
  static constexpr uint32_t kStatus = 0x008;
  static constexpr uint32_t kTop = 0x01C;
  static constexpr uint32_t kCnt = 0x024;
  bool running_ = false;
  Nanos startedAt_ = 0;
  uint64_t startCount_ = 0;
  sim::EventId overflow_;
};

// ---------------------------------------------------------------- USART --

constexpr uint32_t kUsartCmd = 0x00C;
constexpr uint32_t kUsartStatus = 0x010;
constexpr uint32_t kUsartClkdiv = 0x014;
constexpr uint32_t kUsartRxdata = 0x01C;
constexpr uint32_t kUsartTxdata = 0x034;
constexpr uint32_t kUsartFrame = 0x004;

// USART2 as the console: asynchronous, 16 times oversampling. A byte
// written to TXDATA moves into the shift register at once when it is idle
// (TXBL stays set), otherwise it waits in the buffer (TXBL clear). Each
// character takes start, data, parity and stop bits at HFPERCLK /
// (16 * (1 + CLKDIV / 256)); when its stop bit ends the console listeners
// get it, and TXC is set once nothing is left to send.
class ConsoleUsart final : public InterruptingBlock {
 public:
  explicit ConsoleUsart(Peripherals &owner)
      : InterruptingBlock(owner, "USART2", "USART2", USART2_RX_IRQn) {}

  uint32_t read(const facts::Register &r) override {
    if (r.offset == kUsartStatus) {
      uint32_t s = 0;
      if (rxEnabled_) s |= 1U << 0;
      if (txEnabled_) s |= 1U << 1;
      if (!shifting_ && txEnabled_ && sentAny_) s |= 1U << 5;  // TXC
      if (!buffered_) s |= 1U << 6;                             // TXBL
      return s;
    }
    if (r.offset == kUsartRxdata) return 0;
    return Block::read(r);
  }

  void write(const facts::Register &r, uint32_t v) override {
    if (r.offset == kUsartCmd) {
      if (v & (1U << 0)) rxEnabled_ = true;
      if (v & (1U << 1)) rxEnabled_ = false;
      if (v & (1U << 2)) txEnabled_ = true;
      if (v & (1U << 3)) txEnabled_ = false;
      if (v & (1U << 10)) buffered_ = false;
      return;
    }
    if (r.offset == kUsartTxdata) {
      if (!txEnabled_) return;  // the transmitter is off: the byte is dropped
      if (!shifting_) {
        shift(static_cast<uint8_t>(v));
      } else if (!buffered_) {
        buffered_ = true;
        buffer_ = static_cast<uint8_t>(v);
      }
      return;
    }
    Block::write(r, v);
  }

 private:
  [[nodiscard]] Nanos characterTime() {
    const uint32_t frame = value(kUsartFrame);
    const uint32_t dataBits = field(frame, 0, 4) + 3;  // DATABITS 5 = eight
    const uint32_t parityBits = field(frame, 8, 2) != 0 ? 1 : 0;
    const uint32_t stop = field(frame, 12, 2);           // 0 half, 1 one, 2 one and a half, 3 two
    const uint64_t halfBits = 2 * (1 + dataBits + parityBits) + (stop == 0 ? 1 : stop == 1 ? 2 : stop == 2 ? 3 : 4);
    const uint64_t divider = 256 + (value(kUsartClkdiv) & 0x1FFFC0U);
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

  bool rxEnabled_ = false;
  bool txEnabled_ = false;
  bool shifting_ = false;
  bool buffered_ = false;
  bool sentAny_ = false;
  uint8_t shifted_ = 0;
  uint8_t buffer_ = 0;
  uint64_t remainder_ = 0;
};

// USARTRF0 as the synchronous master of the transceiver link: a byte
// written to TXDATA is clocked out while the device's answer is clocked in,
// eight bits at HFPERCLK / (2 * (1 + CLKDIV / 256)); RXDATAV (and TXC) once
// the eighth bit is in. The chip select nSEL (PE9) is a GPIO pin that the
// driver drives itself; its edges frame the device's transfers.
class RadioUsart final : public InterruptingBlock {
 public:
  explicit RadioUsart(Peripherals &owner)
      : InterruptingBlock(owner, "USARTRF0", "USART0", USARTRF0_RX_IRQn) {}

  uint32_t read(const facts::Register &r) override {
    const Nanos t = now();
    if (r.offset == kUsartStatus) {
      uint32_t s = 0;
      if (rxEnabled_) s |= 1U << 0;
      if (txEnabled_) s |= 1U << 1;
      if (master_) s |= 1U << 2;
      if (t >= busyUntil_ && sentAny_) s |= 1U << 5;  // TXC
      s |= 1U << 6;                                    // TXBL: the byte went to the shifter
      if (rxValid_ && t >= busyUntil_) s |= 1U << 7;   // RXDATAV
      return s;
    }
    if (r.offset == kUsartRxdata) {
      if (rxValid_ && t >= busyUntil_) {
        rxValid_ = false;
        return received_;
      }
      return received_;
    }
    return Block::read(r);
  }

  void write(const facts::Register &r, uint32_t v) override {
    if (r.offset == kUsartCmd) {
      if (v & (1U << 0)) rxEnabled_ = true;
      if (v & (1U << 1)) rxEnabled_ = false;
      if (v & (1U << 2)) txEnabled_ = true;
      if (v & (1U << 3)) txEnabled_ = false;
      if (v & (1U << 4)) master_ = true;
      if (v & (1U << 5)) master_ = false;
      if (v & (1U << 11)) rxValid_ = false;
      return;
    }
    if (r.offset == kUsartTxdata) {
      if (!txEnabled_ || !master_) return;
      const Nanos start = std::max(now(), busyUntil_);
      sim::SpiDevice *device = sim::spiAttachedDevice();
      received_ = device != nullptr ? device->spiExchange(static_cast<uint8_t>(v), start) : 0xFF;
      if (!rxEnabled_) received_ = 0;
      const uint32_t hz = owner_.hfperHz();
      const uint64_t divider = 256 + (value(kUsartClkdiv) & 0x1FFFC0U);
      busyUntil_ = start + static_cast<Nanos>((static_cast<unsigned __int128>(8) * 2 * divider *
                                                   kNanosPerSecond + 256ULL * hz - 1) /
                                              (256ULL * hz));
      rxValid_ = rxEnabled_;
      sentAny_ = true;
      return;
    }
    Block::write(r, v);
  }

  Nanos stableUntil(const facts::Register &) override {
    return now() < busyUntil_ ? busyUntil_ : sim::kNever;
  }

 private:
  bool rxEnabled_ = false;
  bool txEnabled_ = false;
  bool master_ = false;
  bool rxValid_ = false;
  bool sentAny_ = false;
  uint8_t received_ = 0;
  Nanos busyUntil_ = 0;
};

// ------------------------------------------------------------ GPIO, PRS --

// The registers live in the simulation backend's GPIO (or PRS) record,
// whose pin model derives the pin levels, DIN and the edge flags from them.
class PinBlock final : public Block {
 public:
  PinBlock(Peripherals &owner, std::string_view name, const char *gate, volatile uint32_t *record,
           size_t words)
      : Block(owner, name, gate), record_(record), words_(words) {
    for (size_t i = 0; i < words_ && i < values_.size(); ++i) record_[i] = values_[i];
  }

  uint32_t read(const facts::Register &r) override { return record_[r.offset / 4]; }

  void write(const facts::Register &r, uint32_t v) override {
    const uint32_t i = r.offset / 4;
    const std::string_view name = r.name;
    if (name.size() > 3 && name[0] == 'P' && name[2] == '_') {
      const std::string_view reg = name.substr(3);
      volatile uint32_t &dout = record_[(r.offset - (reg == "DOUTSET"   ? 0x010
                                                     : reg == "DOUTCLR" ? 0x014
                                                     : reg == "DOUTTGL" ? 0x018
                                                                        : 0x000) +
                                         0x00C) /
                                        4];
      if (reg == "DOUTSET") {
        dout = dout | (v & 0xFFFF);
      } else if (reg == "DOUTCLR") {
        dout = dout & ~(v & 0xFFFF);
      } else if (reg == "DOUTTGL") {
        dout = dout ^ (v & 0xFFFF);
      } else {
        record_[i] = v;
      }
    } else if (r.role == facts::Role::InterruptFlagSet) {
      record_[i - 1] = record_[i - 1] | v;
    } else if (r.role == facts::Role::InterruptFlagClear) {
      record_[i - 2] = record_[i - 2] & ~v;
    } else {
      record_[i] = v;
    }
    sim::settlePins();
    owner_.syncInterrupts();
  }

 private:
  volatile uint32_t *record_;
  size_t words_;
};

// ------------------------------------------------------------------ I2C --

// I2C0 as the bus master. CMD START sends a START (a repeated START while
// the master holds the bus) and the byte in TXDATA then goes out as the
// address; each address or written byte ends with the device's acknowledge
// (IF.ACK / IF.NACK), after which the master holds SCL low until software
// writes the next byte or a command. An acknowledged read address makes the
// master clock the first byte in by itself (RXDATAV); CMD ACK asks for the
// next, CMD NACK ends the read; CMD STOP sends a STOP (IF.MSTOP). Each
// element costs SCL periods at the rate CTRL.CLHR and CLKDIV give (START,
// STOP and the acknowledge one each, a byte eight), plus the time a device
// holds SCL low. The route (ROUTE SDAPEN and SCLPEN) must be on for the bus
// to reach the devices; without it every address goes unanswered.
class I2cMaster final : public InterruptingBlock {
 public:
  explicit I2cMaster(Peripherals &owner) : InterruptingBlock(owner, "I2C0", "I2C0", I2C0_IRQn) {
    state_ = offsetOf("STATE");
    status_ = offsetOf("STATUS");
    rxdata_ = offsetOf("RXDATA");
    txdata_ = offsetOf("TXDATA");
    cmd_ = offsetOf("CMD");
    ctrl_ = offsetOf("CTRL");
    clkdiv_ = offsetOf("CLKDIV");
    route_ = offsetOf("ROUTE");
  }

  uint32_t read(const facts::Register &r) override {
    if (r.offset == state_) return busy_ ? 1U : 0U;
    if (r.offset == status_) {
      uint32_t s = 0;
      if (!txFull_) s |= 1U << 7;   // TXBL
      if (rxValid_) s |= 1U << 8;   // RXDATAV
      return s;
    }
    if (r.offset == rxdata_) {
      const uint32_t v = rxByte_;
      rxValid_ = false;
      drop(kIfRxdatav);
      return v;
    }
    return Block::read(r);
  }

  void write(const facts::Register &r, uint32_t v) override {
    if (r.offset == cmd_) {
      command(v);
      return;
    }
    if (r.offset == txdata_) {
      txFull_ = true;
      txByte_ = static_cast<uint8_t>(v);
      drop(kIfTxbl);
      proceed();
      return;
    }
    Block::write(r, v);
  }

 private:
  enum class Phase : uint8_t { Idle, Start, Address, AddressAck, Holding, Writing, Reading,
                               ReadHolding, Acking, Stopping };
  static constexpr uint32_t kIfTxbl = 1U << 4;
  static constexpr uint32_t kIfRxdatav = 1U << 5;
  static constexpr uint32_t kIfAck = 1U << 6;
  static constexpr uint32_t kIfNack = 1U << 7;
  static constexpr uint32_t kIfMstop = 1U << 8;

  [[nodiscard]] Nanos bits(unsigned count) {
    const uint32_t clhr = field(value(ctrl_), 8, 2);
    const uint32_t cycles = i2c_clock::cyclesPerBit(clhr, value(clkdiv_) & 0x1FF);
    const uint32_t hz = owner_.hfperHz();
    return static_cast<Nanos>((static_cast<unsigned __int128>(cycles) * count * kNanosPerSecond +
                               hz - 1) / hz);
  }
  [[nodiscard]] bool routed() { return (value(route_) & 3U) == 3U; }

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
    if (v & (1U << 5)) {  // ABORT
      if (phase_ != Phase::Idle) emit(sim::I2cEventKind::Abort, now(), now());
      Kernel::instance().cancel(event_);
      if (device_ != nullptr) device_->stopped(now());
      device_ = nullptr;
      busy_ = false;
      phase_ = Phase::Idle;
      startWanted_ = stopWanted_ = false;
    }
    if (v & (1U << 6)) txFull_ = false;   // CLEARTX
    if (v & (1U << 0)) startWanted_ = true;
    if (v & (1U << 1)) stopWanted_ = true;
    if (v & (1U << 2)) ackWanted_ = 1;   // ACK
    if (v & (1U << 3)) ackWanted_ = 2;   // NACK
    proceed();
  }

  // The next element, when the bus is waiting for software.
  void proceed() {
    const Nanos t = now();
    if (phase_ == Phase::Idle || phase_ == Phase::Holding) {
      if (startWanted_ && txFull_) {
        startWanted_ = false;
        busy_ = true;
        phase_ = Phase::Address;
        txFull_ = false;
        raise(kIfTxbl);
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
        raise(kIfTxbl);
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
        raise(lastAck_ ? kIfAck : kIfNack);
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
        raise(kIfRxdatav);
        phase_ = Phase::ReadHolding;
        proceed();
        return;
      case Phase::Stopping:
        emit(sim::I2cEventKind::Stop, elementStart_, t);
        busy_ = false;
        phase_ = Phase::Idle;
        raise(kIfMstop);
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

  uint32_t state_ = 0, status_ = 0, rxdata_ = 0, txdata_ = 0, cmd_ = 0, ctrl_ = 0, clkdiv_ = 0,
           route_ = 0;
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

// ------------------------------------------------- device information ----

std::vector<uint8_t> deviceInformationPage() {
  // The factory calibration words at 0x0FE081B0 (the Series 0 layout the
  // chip's drivers assume; see ezr32lg_registers.h): plausible values, as
  // the page of a part would hold them. ADC: gain 14:8 around its middle,
  // offset 6:0 near zero. HFRCO and AUXHFRCO tuning per band: the middle
  // of the tuning range.
  std::vector<uint8_t> page(kDevinfoSize, 0xFF);
  const auto put16 = [&](uint32_t address, uint16_t v) {
    page[address - kDevinfoBase] = static_cast<uint8_t>(v);
    page[address - kDevinfoBase + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0x0FE081B4, 0x3F00);  // ADC0CAL 1.25 V
  put16(0x0FE081B6, 0x3E00);  // ADC0CAL 2.5 V
  put16(0x0FE081B8, 0x3D00);  // ADC0CAL VDD
  put16(0x0FE081BA, 0x3F00);  // ADC0CAL 5 V differential
  put16(0x0FE081BC, 0x3C00);  // ADC0CAL 2 x VDD
  put16(0x0FE081BE, 0x0800);  // ADC0TEMP
  for (uint32_t band = 0; band < 8; ++band) {
    page[0x0FE081D4 + band - kDevinfoBase] = static_cast<uint8_t>(0x70 + band);
    page[0x0FE081DC + band - kDevinfoBase] = static_cast<uint8_t>(0x78 + band);
  }
  return page;
}

// ---------------------------------------------------------- the blocks ----

Peripherals::Peripherals(VirtualChip &chip) : chip_(chip) {
  byAddress_.assign(kPeripheralSize >> kBlockShift, nullptr);
  auto cmu = std::make_unique<Cmu>(*this);
  Cmu *cmuModel = cmu.get();
  blocks_.push_back(std::move(cmu));
  blocks_.push_back(std::make_unique<Rtc>(*this, *cmuModel));
  blocks_.push_back(std::make_unique<Timer>(*this));
  blocks_.push_back(std::make_unique<ConsoleUsart>(*this));
  blocks_.push_back(std::make_unique<RadioUsart>(*this));
  blocks_.push_back(std::make_unique<I2cMaster>(*this));
  blocks_.push_back(std::make_unique<PinBlock>(
      *this, "GPIO", "GPIO", reinterpret_cast<volatile uint32_t *>(&GPIO_Registers),
      sizeof(GPIO_Registers) / 4));
  blocks_.push_back(std::make_unique<PinBlock>(
      *this, "PRS", "PRS", reinterpret_cast<volatile uint32_t *>(&PRS_Registers),
      sizeof(PRS_Registers) / 4));
  // Blocks without behaviour of their own in this node: registers only.
  struct Plain {
    const char *name;
    const char *gate;
  };
  const Plain plain[] = {{"EMU", nullptr},     {"MSC", nullptr},      {"RMU", nullptr},
                         {"WDOG", "LE"},       {"DMA", "DMA"},        {"LETIMER0", "LE"},
                         {"TIMER1", "TIMER1"}, {"USART1", "USART1"},  {"I2C1", "I2C1"},
                         {"ADC0", "ADC0"}};
  for (const Plain &p : plain) blocks_.push_back(std::make_unique<Block>(*this, p.name, p.gate));
  for (const auto &b : blocks_) {
    const uint32_t first = (b->info().base - kPeripheralBase) >> kBlockShift;
    const uint32_t last = (b->info().end - 1 - kPeripheralBase) >> kBlockShift;
    for (uint32_t i = first; i <= last; ++i) byAddress_[i] = b.get();
  }
  // Edges that the world drives onto pins (the transceiver's nIRQ) raise
  // the GPIO flags in the backend's pin model; the chip's lines follow.
  // nSEL (PE9), a plain output of the driver's, frames the transceiver
  // link's transfers.
  sim::addPinListener(
      [](void *context, GPIO_Port_TypeDef port, unsigned pin, bool level, Nanos) {
        auto *self = static_cast<Peripherals *>(context);
        if (port == gpioPortE && pin == kNselPin) {
          if (sim::SpiDevice *device = sim::spiAttachedDevice()) {
            if (level) {
              device->spiDeselect(self->chip_.now());
            } else {
              device->spiSelect(self->chip_.now());
            }
          }
        }
        self->syncInterrupts();
      },
      this);
}

Peripherals::~Peripherals() = default;

Block *Peripherals::block(const char *name) const {
  for (const auto &b : blocks_) {
    if (b->info().name == name) return b.get();
  }
  return nullptr;
}

uint32_t Peripherals::hfclkHz() const { return static_cast<Cmu *>(blocks_[0].get())->hfclkHz(); }

uint32_t Peripherals::hfperHz() const { return static_cast<Cmu *>(blocks_[0].get())->hfperHz(); }

bool Peripherals::clockRuns(const Block &b) const {
  auto *cmu = static_cast<Cmu *>(blocks_[0].get());
  switch (b.gateBit()) {
    case Block::kNoGate: return true;
    case Block::kLowEnergyGate: return cmu->leGate();
    case Block::kDmaGate: return (cmu->value(0x040) & 1U) != 0;
    default: return cmu->hfperGate(static_cast<unsigned>(b.gateBit()));
  }
}

void Peripherals::syncInterrupts() {
  const uint32_t active = GPIO_Registers.IF & GPIO_Registers.IEN;
  chip_.setInterruptLine(GPIO_EVEN_IRQn, (active & 0x5555U) != 0);
  chip_.setInterruptLine(GPIO_ODD_IRQn, (active & 0xAAAAU) != 0);
}

void Peripherals::enterSleep(bool deep) {
  for (const auto &b : blocks_) b->enterSleep(deep);
}

void Peripherals::leaveSleep(bool deep) {
  for (const auto &b : blocks_) b->leaveSleep(deep);
}

std::string Peripherals::registerName(uint32_t address) const {
  if (const facts::Register *r = facts::findRegister(address)) {
    return std::string(r->peripheral) + "." + std::string(r->name);
  }
  if (address >= kSystemControlBase && address < kSystemControlBase + kSystemControlSize) {
    const uint32_t o = address - kSystemControlBase;
    if (o >= 0x100 && o < 0x108) return "NVIC.ISER";
    if (o >= 0x180 && o < 0x188) return "NVIC.ICER";
    if (o >= 0x200 && o < 0x208) return "NVIC.ISPR";
    if (o >= 0x280 && o < 0x288) return "NVIC.ICPR";
    if (o >= 0x300 && o < 0x308) return "NVIC.IABR";
    if (o >= 0x400 && o < 0x440) return "NVIC.IPR";
    if (o == 0xD10) return "SCB.SCR";
    if (o >= 0xD00 && o < 0xD40) return "SCB";
    return "SCS";
  }
  if (const facts::Peripheral *p = facts::peripheralAt(address)) return std::string(p->name);
  return "";
}

uint32_t Peripherals::read(uint32_t address) {
  const facts::Register *r = facts::findRegister(address);
  if (r == nullptr) {
    chip_.fault("read where the register table has no register", address);
    return 0;
  }
  Block *b = byAddress_[(address - kPeripheralBase) >> kBlockShift];
  if (!clockRuns(*b)) {
    chip_.fault("read of " + std::string(r->peripheral) + " while its clock is off", address);
    return 0;
  }
  if (!r->readable()) {
    chip_.fault("read of the write-only register " + registerName(address), address);
    return 0;
  }
  return b->read(*r);
}

Nanos Peripherals::stableUntil(uint32_t address) {
  const facts::Register *r = facts::findRegister(address);
  if (r == nullptr) return chip_.now();
  return byAddress_[(address - kPeripheralBase) >> kBlockShift]->stableUntil(*r);
}

void Peripherals::write(uint32_t address, uint32_t value) {
  const facts::Register *r = facts::findRegister(address);
  if (r == nullptr) {
    chip_.fault("write where the register table has no register", address);
    return;
  }
  Block *b = byAddress_[(address - kPeripheralBase) >> kBlockShift];
  if (!clockRuns(*b)) {
    chip_.fault("write to " + std::string(r->peripheral) + " while its clock is off", address);
    return;
  }
  if (!r->writable()) {
    chip_.fault("write to the read-only register " + registerName(address), address);
    return;
  }
  b->write(*r, value);
}

}  // namespace velkor::chip
