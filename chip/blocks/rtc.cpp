// RTC: the 24-bit real-time counter on LFACLK (the 32.768 kHz crystal).
//
// The counter counts LFACLK / 2^presc from the moment CTRL.EN is set with
// its clock running. Tick n comes at origin + (n << presc) cycles of the
// crystal, computed from n each time, so nothing drifts. COMP0 raises
// IF.COMP0 on the tick the counter reaches it.

#include <algorithm>

#include "block.h"
#include "cmu.h"
#include "lf_sync.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

using sim::Kernel;

class Rtc final : public InterruptingBlock {
 public:
  explicit Rtc(Peripherals &owner)
      : InterruptingBlock(owner, "RTC", "LE", "RTC"),
        sync_(chip_, [this] { return cmu_ != nullptr ? cmu_->rtcClockFrom() : sim::kNever; }) {
    enable_ = maskOf("CTRL", "EN");
    counterMask_ = maskOf("CNT", "CNT");
    compareMask_ = maskOf("COMP0", "COMP0");
    compare0Flag_ = maskOf("IF", "COMP0");
    onRead("CNT", [this] { return static_cast<uint32_t>(ticksAt(now()) & counterMask_); });
    onStable("CNT", [this] { return running_ ? tickTime(ticksAt(now()) + 1) : sim::kNever; });
    onRead("SYNCBUSY", [this] { return sync_.syncbusy(); });
    onStable("SYNCBUSY", [this] { return sync_.stableUntil(); });
    // CTRL, COMP0 and COMP1 take effect once they have crossed into the
    // RTC's clock domain (lf_sync.h); a read returns the written value at
    // once. CNT restarts the count from the written value.
    sync_.add(reg("CTRL"), maskOf("SYNCBUSY", "CTRL"), [this](uint32_t v) {
      ctrlLanded_ = v;
      leaveSleep(false);
    });
    // COMP0 counts from its crossing; until then the comparator still
    // holds the value before.
    comp0_ = &reg("COMP0");
    sync_.add(*comp0_, maskOf("SYNCBUSY", "COMP0"), [this](uint32_t v) {
      const Nanos t = now();
      if (t >= compareCrossesAt_) compareBefore_ = compareWritten_;
      compareWritten_ = v;
      compareCrossesAt_ = sync_.crossesAt(*comp0_);
      armCompare();
    });
    sync_.add(reg("COMP1"), maskOf("SYNCBUSY", "COMP1"), [](uint32_t) {});
    for (const char *name : {"CTRL", "COMP0", "COMP1"}) {
      const facts::Register &r = reg(name);
      onWrite(r, [this, which = &r](uint32_t v) {
        if (sync_.write(*which, v)) store(*which, v);
      });
    }
    const facts::Register &cnt = reg("CNT");
    onWrite(cnt, [this, which = &cnt](uint32_t v) {
      store(*which, v);
      if (running_) {
        origin_ = now();
        originTicks_ = v & counterMask_;
        armCompare();
      }
    });
  }

  void connect() override { cmu_ = static_cast<Cmu *>(owner_.block("CMU")); }

  // Start or stop counting as CTRL.EN (as landed) and the clock say
  // (called on changes of either).
  void leaveSleep(bool) override {
    sync_.clockChanged();
    // A COMP0 write that waited for the clock crosses now.
    if (sync_.crossesAt(*comp0_) != compareCrossesAt_) {
      compareCrossesAt_ = sync_.crossesAt(*comp0_);
      armCompare();
    }
    const bool run = (ctrlLanded_ & enable_) != 0 && cmu_->rtcClockRuns();
    const Nanos t = now();
    if (run && !running_) {
      running_ = true;
      presc_ = cmu_->rtcPrescalerExponent();
      origin_ = t;
      originTicks_ = stopped_;
      armCompare();
    } else if (!run && running_) {
      stopped_ = ticksAt(t);
      running_ = false;
      Kernel::instance().cancel(compareEvent_);
    }
  }

  ~Rtc() override { sim::Kernel::instance().cancel(compareEvent_); }
  Rtc(const Rtc &) = delete;
  Rtc &operator=(const Rtc &) = delete;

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
  // The first tick after `after` on which the counter steps onto compare.
  [[nodiscard]] uint64_t nextMatch(uint32_t compare, uint64_t after) const {
    const uint64_t mask = counterMask_;
    uint64_t next = (after & ~mask) | (compare & compareMask_);
    if (next <= after) next += mask + 1;
    return next;
  }
  void armCompare() {
    Kernel &k = Kernel::instance();
    k.cancel(compareEvent_);
    if (!running_) return;
    const Nanos t = now();
    const uint64_t current = ticksAt(t);
    uint64_t next = 0;
    if (t >= compareCrossesAt_) {
      next = nextMatch(compareWritten_, current);
    } else {
      // The value before matches up to the crossing, the written one on
      // the ticks after it.
      next = nextMatch(compareBefore_, current);
      if (compareCrossesAt_ != sim::kNever && tickTime(next) > compareCrossesAt_)
        next = nextMatch(compareWritten_, std::max(current, ticksAt(compareCrossesAt_)));
    }
    compareEvent_ = k.schedule(tickTime(next), sim::Domain::LowFrequency, onCompare, this);
  }
  static void onCompare(void *context) {
    auto *self = static_cast<Rtc *>(context);
    self->compareEvent_ = sim::EventId{};
    self->raise(self->compare0Flag_);
    self->armCompare();
  }

  uint32_t enable_ = 0, counterMask_ = 0, compareMask_ = 0, compare0Flag_ = 0;
  LowFrequencySync sync_;
  // CTRL as it has landed in the RTC's clock domain.
  uint32_t ctrlLanded_ = 0;
  // COMP0: the last value written, when it crosses, and the value the
  // comparator holds until then.
  const facts::Register *comp0_ = nullptr;
  uint32_t compareWritten_ = 0;
  uint32_t compareBefore_ = 0;
  Nanos compareCrossesAt_ = 0;

  Cmu *cmu_ = nullptr;
  bool running_ = false;
  uint32_t presc_ = 0;
  Nanos origin_ = 0;
  uint64_t originTicks_ = 0;
  uint64_t stopped_ = 0;
  sim::EventId compareEvent_;
};

}  // namespace

VELKOR_CHIP_BLOCK("RTC", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<Rtc>(p);
})

}  // namespace velkor::chip
