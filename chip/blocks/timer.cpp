// TIMER0: counts HFPERCLK cycles up from CNT to TOP; the step past TOP is
// the overflow (IF.OF), after which a one-shot timer (CTRL.OSMEN) stops at
// 0. In EM2 its clock stops and the count holds.

#include <algorithm>

#include "block.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

using sim::Kernel;

class Timer final : public InterruptingBlock {
 public:
  explicit Timer(Peripherals &owner) : InterruptingBlock(owner, "TIMER0", "TIMER0", "TIMER0") {
    ctrl_ = offsetOf("CTRL");
    top_ = offsetOf("TOP");
    cnt_ = offsetOf("CNT");
    oneShot_ = maskOf("CTRL", "OSMEN");
    start_ = maskOf("CMD", "START");
    stop_ = maskOf("CMD", "STOP");
    runningFlag_ = maskOf("STATUS", "RUNNING");
    overflowFlag_ = maskOf("IF", "OF");
    topMask_ = maskOf("TOP", "TOP");
    cntMask_ = maskOf("CNT", "CNT");
    onRead("CNT", [this] { return counter(now()); });
    onStable("CNT", [this] { return running_ ? now() : sim::kNever; });
    onRead("STATUS", [this] { return running_ ? runningFlag_ : 0U; });
    onWrite("CMD", [this](uint32_t v) {
      if ((v & stop_) != 0) stop();
      if ((v & start_) != 0) start();
    });
    const facts::Register &cnt = reg("CNT");
    onWrite(cnt, [this, which = &cnt](uint32_t v) {
      if (running_) {
        value(cnt_) = v & cntMask_;
        start();
        return;
      }
      store(*which, v);
    });
    const facts::Register &top = reg("TOP");
    onWrite(top, [this, which = &top](uint32_t v) {
      store(*which, v);
      if (running_) {
        value(cnt_) = counter(now());
        start();
      }
    });
  }

  // In EM2 HFPERCLK stops: the count holds where the sleep began (its
  // overflow event is held back by the kernel for as long), and counts on
  // from there after the wake-up.
  void enterSleep(bool deep) override {
    if (!deep || !running_) return;
    value(cnt_) = counter(now());
    frozen_ = true;
  }
  void leaveSleep(bool deep) override {
    if (!deep || !frozen_) return;
    frozen_ = false;
    startedAt_ = now();
    startCount_ = value(cnt_) & cntMask_;
  }

  ~Timer() override { sim::Kernel::instance().cancel(overflow_); }
  Timer(const Timer &) = delete;
  Timer &operator=(const Timer &) = delete;

 private:
  [[nodiscard]] uint32_t counter(Nanos t) const {
    if (!running_ || frozen_) return value(cnt_) & cntMask_;
    const auto cycles = static_cast<uint64_t>((static_cast<unsigned __int128>(t - startedAt_) *
                                               owner_.hfperHz()) / kNanosPerSecond);
    const uint64_t top = value(top_) & topMask_;
    return static_cast<uint32_t>((startCount_ + cycles) % (top + 1));
  }
  void start() {
    Kernel &k = Kernel::instance();
    k.cancel(overflow_);
    running_ = true;
    startedAt_ = now();
    startCount_ = value(cnt_) & cntMask_;
    const uint64_t top = value(top_) & topMask_;
    const uint64_t cycles = top + 1 - std::min<uint64_t>(startCount_, top);
    const uint32_t hz = owner_.hfperHz();
    const Nanos at = startedAt_ + static_cast<Nanos>((static_cast<unsigned __int128>(cycles) *
                                                           kNanosPerSecond + hz - 1) / hz);
    overflow_ = k.schedule(at, sim::Domain::HighFrequency, onOverflow, this);
    chip_.endChunk();
  }
  void stop() {
    if (!running_) return;
    value(cnt_) = counter(now());
    running_ = false;
    Kernel::instance().cancel(overflow_);
  }
  static void onOverflow(void *context) {
    auto *self = static_cast<Timer *>(context);
    self->overflow_ = sim::EventId{};
    self->raise(self->overflowFlag_);
    if ((self->value(self->ctrl_) & self->oneShot_) != 0) {
      self->running_ = false;
      self->value(self->cnt_) = 0;
    } else {
      self->value(self->cnt_) = 0;
      self->start();
    }
  }

  uint32_t ctrl_ = 0, top_ = 0, cnt_ = 0;
  uint32_t oneShot_ = 0, start_ = 0, stop_ = 0, runningFlag_ = 0, overflowFlag_ = 0;
  uint32_t topMask_ = 0, cntMask_ = 0;
  bool running_ = false;
  bool frozen_ = false;  // in EM2, its clock stopped
  Nanos startedAt_ = 0;
  uint64_t startCount_ = 0;
  sim::EventId overflow_;
};

}  // namespace

VELKOR_CHIP_BLOCK("TIMER0", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<Timer>(p);
})

}  // namespace velkor::chip
