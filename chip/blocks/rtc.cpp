// RTC: the 24-bit real-time counter on LFACLK (the 32.768 kHz crystal).
//
// The counter counts LFACLK / 2^presc from the moment CTRL.EN is set with
// its clock running. Tick n comes at origin + (n << presc) cycles of the
// crystal, computed from n each time, so nothing drifts. COMP0 raises
// IF.COMP0 on the tick the counter reaches it.

#include "block.h"
#include "cmu.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

using sim::Kernel;

// A write of CTRL, COMP0 or COMP1 crosses into the low-frequency domain in
// about two cycles of that clock (SYNCBUSY meanwhile).
constexpr uint64_t kSyncLowFrequencyCycles = 2;

class Rtc final : public InterruptingBlock {
 public:
  explicit Rtc(Peripherals &owner) : InterruptingBlock(owner, "RTC", "LE", "RTC") {
    ctrl_ = offsetOf("CTRL");
    cnt_ = offsetOf("CNT");
    comp0_ = offsetOf("COMP0");
    comp1_ = offsetOf("COMP1");
    enable_ = maskOf("CTRL", "EN");
    counterMask_ = maskOf("CNT", "CNT");
    compareMask_ = maskOf("COMP0", "COMP0");
    compare0Flag_ = maskOf("IF", "COMP0");
    busyCtrl_ = maskOf("SYNCBUSY", "CTRL");
    busyComp0_ = maskOf("SYNCBUSY", "COMP0");
    busyComp1_ = maskOf("SYNCBUSY", "COMP1");
    onRead("CNT", [this] { return static_cast<uint32_t>(ticksAt(now()) & counterMask_); });
    onStable("CNT", [this] { return running_ ? tickTime(ticksAt(now()) + 1) : sim::kNever; });
    onRead("SYNCBUSY", [this] {
      const Nanos t = now();
      uint32_t s = 0;
      if (t < busyUntil_[0]) s |= busyCtrl_;
      if (t < busyUntil_[1]) s |= busyComp0_;
      if (t < busyUntil_[2]) s |= busyComp1_;
      return s;
    });
    onStable("SYNCBUSY", [this] {
      const Nanos t = now();
      Nanos next = sim::kNever;
      for (const Nanos b : busyUntil_)
        if (b > t && b < next) next = b;
      return next;
    });
    // Every write is stored first; the synchronised registers then mark
    // their SYNCBUSY bit.
    forEachRegister([this](const facts::Register &r) {
      onWrite(r, [this, which = &r](uint32_t v) { written(*which, v); });
    });
  }

  void connect() override { cmu_ = static_cast<Cmu *>(owner_.block("CMU")); }

  // Start or stop counting as CTRL.EN and the clock say (called on changes
  // of either).
  void leaveSleep(bool) override {
    const bool run = (value(ctrl_) & enable_) != 0 && cmu_->rtcClockRuns();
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

 private:
  void written(const facts::Register &r, uint32_t v) {
    const Nanos t = now();
    const Nanos sync = t + lfCyclesToNanos(kSyncLowFrequencyCycles);
    store(r, v);
    if (r.offset == ctrl_) {
      busyUntil_[0] = sync;
      leaveSleep(false);
    } else if (r.offset == comp0_) {
      busyUntil_[1] = sync;
      armCompare();
    } else if (r.offset == comp1_) {
      busyUntil_[2] = sync;
    } else if (r.offset == cnt_ && running_) {
      // Counting restarts from the written value.
      origin_ = t;
      originTicks_ = v & counterMask_;
      armCompare();
    }
  }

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
    const uint64_t mask = counterMask_;
    const uint64_t compare = value(comp0_) & compareMask_;
    uint64_t next = (current & ~mask) | compare;
    if (next <= current) next += mask + 1;
    compareEvent_ = k.schedule(tickTime(next), sim::Domain::LowFrequency, onCompare, this);
  }
  static void onCompare(void *context) {
    auto *self = static_cast<Rtc *>(context);
    self->compareEvent_ = sim::EventId{};
    self->raise(self->compare0Flag_);
    self->armCompare();
  }

  uint32_t ctrl_ = 0, cnt_ = 0, comp0_ = 0, comp1_ = 0;
  uint32_t enable_ = 0, counterMask_ = 0, compareMask_ = 0, compare0Flag_ = 0;
  uint32_t busyCtrl_ = 0, busyComp0_ = 0, busyComp1_ = 0;

  Cmu *cmu_ = nullptr;
  bool running_ = false;
  uint32_t presc_ = 0;
  Nanos origin_ = 0;
  uint64_t originTicks_ = 0;
  uint64_t stopped_ = 0;
  sim::EventId compareEvent_;
  Nanos busyUntil_[3] = {0, 0, 0};
};

}  // namespace

VELKOR_CHIP_BLOCK("RTC", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<Rtc>(p);
})

}  // namespace velkor::chip
