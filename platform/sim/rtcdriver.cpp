// Real-time counter of the simulated chip and the RTC driver (RTCDRV) on it.
//
// The RTC: a counter clocked from the 32.768 kHz crystal through the
// divide-by-8 prescaler, 4096 ticks per second, with one compare channel
// whose match raises the RTC interrupt. Its events are low-frequency ones:
// it counts and interrupts in EM2. The model keeps the count as a 64-bit
// number of ticks since the start and maps ticks to virtual time exactly
// (sim_rtc.h); the 24-bit register value is its low 24 bits.
//
// The driver: four timers with handles 0..3 on the one compare channel.
// Each running timer holds the absolute tick at which it expires; the
// compare is set to the earliest. A time-out of t ms is
// (t * 32768 + 4000) / 8000 ticks, and a timer started at count c expires
// when the count reaches c + ticks + 1, one tick after that many ticks have
// passed. A periodic timer is re-armed from its expiry tick, so its period
// is exactly its tick count and it never drifts. Counts are 64-bit, so the
// wrap of the 24-bit counter every 4096 s needs no special case.
//
// Expiries are handled with interrupts masked, in RTC_IRQHandler or in a
// StartTimer call made at main level: first every timer is brought up to
// date, then the callbacks of all expired timers run in handle order. A
// callback may start and stop timers; a start made from inside a callback
// only arms the timer, and the dispatch loop takes any expiry that comes due
// meanwhile in its next round. Once StopTimer, StartTimer or FreeTimer has
// returned, the callback of the timer's earlier run is not called any more,
// even if that run expired in the same tick and its callback had not yet
// had its turn.
#include <algorithm>
#include "velkor_per_chip.h"
#include <cmath>
#include <string>

#include "code_time.h"
#include "em_cmu.h"
#include "em_device.h"
#include "rtcdriver.h"
#include "sim_chip.h"
#include "sim_internal.h"
#include "sim_kernel.h"
#include "sim_rtc.h"

namespace velkor::sim {

// ------------------------------------------------------- arithmetic ----
namespace detail {

uint64_t mulDivFloorPortable(uint64_t a, uint64_t b, uint64_t c) {
  // 128-bit product from 32-bit halves.
  const uint64_t a0 = a & 0xFFFFFFFFU;
  const uint64_t a1 = a >> 32;
  const uint64_t b0 = b & 0xFFFFFFFFU;
  const uint64_t b1 = b >> 32;
  const uint64_t p00 = a0 * b0;
  const uint64_t p01 = a0 * b1;
  const uint64_t p10 = a1 * b0;
  const uint64_t p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFU) + (p10 & 0xFFFFFFFFU);
  const uint64_t lo = (p00 & 0xFFFFFFFFU) | (middle << 32);
  const uint64_t hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
  if (hi == 0) return lo / c;
  // Shift-and-subtract division; hi < c because the quotient fits 64 bits.
  uint64_t remainder = hi;
  uint64_t quotient = 0;
  for (int i = 63; i >= 0; --i) {
    const bool carry = (remainder >> 63) != 0;
    remainder = (remainder << 1) | ((lo >> i) & 1U);
    quotient <<= 1;
    if (carry || remainder >= c) {
      remainder -= c;
      quotient |= 1U;
    }
  }
  return quotient;
}

uint64_t mulDivCeilPortable(uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t q = mulDivFloorPortable(a, b, c);
  // a*b - q*c is the remainder; it is below c, so its low 64 bits decide.
  const uint64_t remainder = a * b - q * c;
  return q + (remainder != 0 ? 1U : 0U);
}

// A product that fits 64 bits (the common case: the counter's fraction is
// kept in lowest terms, 8 / 1953125 on a nominal crystal) is divided in 64
// bits; the wide forms give the same quotient.
uint64_t mulDivFloor(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product / c;
#ifdef __SIZEOF_INT128__
  return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b / c);
#else
  return mulDivFloorPortable(a, b, c);
#endif
}

uint64_t mulDivCeil(uint64_t a, uint64_t b, uint64_t c) {
  uint64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product / c + (product % c != 0 ? 1U : 0U);
#ifdef __SIZEOF_INT128__
  const unsigned __int128 wide = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>((wide + c - 1) / c);
#else
  return mulDivCeilPortable(a, b, c);
#endif
}

}  // namespace detail

namespace {

// ------------------------------------------------------------- RTC -----
// 1e18 / 4096: ns per tick times 1e9, so that a tick of a crystal running
// at (1e9 + ppb) / 1e9 of nominal lasts kTickScaled / (1e9 + ppb) ns.
constexpr uint64_t kTickScaled = 244'140'625'000'000ULL;
constexpr uint64_t kBillion = 1'000'000'000ULL;
constexpr int64_t kMaxDeviationPpb = 1'000'000;  // 1000 ppm

constexpr uint64_t greatestCommonDivisor(uint64_t a, uint64_t b) {
  while (b != 0) {
    const uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

class RealTimeCounter {
 public:
  void setDeviationPpb(int64_t ppb) {
    if (started_) {
      // Continue from the tick now reached at the old rate.
      const uint64_t reached = ticks();
      originTime_ = tickTime(reached);
      originTick_ = reached;
    }
    ppb_ = ppb;
    reduceRate();
    if (started_) reprogram();
  }
  [[nodiscard]] int64_t deviationPpb() const { return ppb_; }

  void start() {
    started_ = true;
    originTime_ = Kernel::instance().now();
    originTick_ = 0;
    reduceRate();
  }
  [[nodiscard]] bool started() const { return started_; }

  [[nodiscard]] uint64_t ticks() const {
    if (!started_) return 0;
    const Nanos now = Kernel::instance().now();
    // Asked again at the same time (a dispatch round, a timer start).
    if (now == countedAt_) return counted_;
    // The largest n with tickTime(n) <= now.
    const uint64_t elapsed = static_cast<uint64_t>(now - originTime_) + 1;
    counted_ = originTick_ + detail::mulDivCeil(elapsed, rateReduced_, tickReduced_) - 1;
    countedAt_ = now;
    return counted_;
  }

  [[nodiscard]] Nanos tickTime(uint64_t tick) const {
    if (!started_) return kNever;
    if (tick >= originTick_)
      return originTime_ + static_cast<Nanos>(detail::mulDivFloor(tick - originTick_,
                                                                  tickReduced_, rateReduced_));
    return originTime_ - static_cast<Nanos>(detail::mulDivCeil(originTick_ - tick, tickReduced_,
                                                               rateReduced_));
  }

  // Compare channel: raise the RTC interrupt when the count reaches tick.
  void setCompare(uint64_t tick) {
    compareArmed_ = true;
    compareTick_ = tick;
    reprogram();
  }
  void enableInterrupt() { interruptEnabled_ = true; }
  void clearFlag() { flag_ = false; }

 private:
  [[nodiscard]] uint64_t rate() const {
    return static_cast<uint64_t>(static_cast<int64_t>(kBillion) + ppb_);
  }
  // rate / kTickScaled in lowest terms (the same floors and ceilings, with
  // products that fit 64 bits far more often); forgets the count asked
  // last, which was at the old rate or origin.
  void reduceRate() {
    const uint64_t divisor = greatestCommonDivisor(rate(), kTickScaled);
    rateReduced_ = rate() / divisor;
    tickReduced_ = kTickScaled / divisor;
    countedAt_ = kNever;
  }

  // The match is the kernel's alarm (an event beside its queue), or with
  // shortcuts off an ordinary event: the same time and the same order.
  void reprogram() {
    Kernel &kernel = Kernel::instance();
    kernel.cancel(compareEvent_);
    if (!compareArmed_) {
      kernel.clearAlarm();
      return;
    }
    Nanos at = tickTime(compareTick_);
    if (at < kernel.now()) at = kernel.now();
    if (kernel.shortcuts()) {
      kernel.setAlarm(at, &RealTimeCounter::match, this);
    } else {
      kernel.clearAlarm();
      compareEvent_ = kernel.schedule(at, Domain::LowFrequency, &RealTimeCounter::match, this);
    }
  }

  static void match(void *context) {
    auto *self = static_cast<RealTimeCounter *>(context);
    self->compareEvent_ = EventId{};
    self->flag_ = true;
    if (self->interruptEnabled_) Kernel::instance().setPendingIrq(RTC_IRQn);
  }

  bool started_ = false;
  int64_t ppb_ = 0;
  uint64_t rateReduced_ = kBillion;
  uint64_t tickReduced_ = kTickScaled;
  // The count at countedAt_ (kNever: none kept).
  mutable Nanos countedAt_ = kNever;
  mutable uint64_t counted_ = 0;
  Nanos originTime_ = 0;
  uint64_t originTick_ = 0;
  bool compareArmed_ = false;
  uint64_t compareTick_ = 0;
  EventId compareEvent_{};
  bool interruptEnabled_ = false;
  bool flag_ = false;
};

RealTimeCounter &rtc() {
  // One per thread (per simulated chip), never destroyed: models may
  // still use it while the process exits.
  VELKOR_PER_CHIP_LOCAL RealTimeCounter *counter = new RealTimeCounter;
  return *counter;
}

// ---------------------------------------------------------- RTCDRV -----
constexpr unsigned kTimers = EMDRV_RTCDRV_NUM_TIMERS;
static_assert(kTimers <= 32, "one bit of Driver::dueMask and Driver::runningMask per timer");

struct Timer {
  bool allocated = false;
  bool periodic = false;
  uint64_t ticks = 0;
  uint64_t expiry = 0;  // absolute tick
  RTCDRV_Callback_t callback = nullptr;
  void *user = nullptr;
  // Waiting for its callback after an expiry (Driver::dueMask has its bit):
  // the callback and argument captured at the expiry.
  RTCDRV_Callback_t dueCallback = nullptr;
  void *dueUser = nullptr;
};

struct Driver {
  bool initialised = false;
  bool dispatching = false;
  Timer timers[kTimers];
  // The earliest expiry of the running timers (kNoExpiry: none runs), kept
  // by noteTimersChanged() after every change of a timer.
  uint64_t earliest = UINT64_MAX;
  // Bit n: timer n has expired and waits for its callback.
  uint32_t dueMask = 0;
  // Bit n: timer n runs (started and neither expired as a one-shot nor
  // stopped).
  uint32_t runningMask = 0;
  // When the compare's last write has crossed into the low-frequency domain.
  Nanos compareSyncedAt = 0;
};

constexpr uint64_t kNoExpiry = UINT64_MAX;

Driver &driver() {
  // One per thread (per simulated chip), never destroyed: models may
  // still use it while the process exits.
  VELKOR_PER_CHIP_LOCAL Driver *state = new Driver;
  return *state;
}

// Interrupts masked for the life of the object; the previous mask state is
// restored at the end (and what became pending is taken then).
class MaskedSection {
 public:
  MaskedSection() : wasMasked_(Kernel::instance().interruptsMasked()) {
    Kernel::instance().maskInterrupts();
  }
  ~MaskedSection() {
    if (!wasMasked_) Kernel::instance().unmaskInterrupts();
  }
  MaskedSection(const MaskedSection &) = delete;
  MaskedSection &operator=(const MaskedSection &) = delete;

 private:
  bool wasMasked_;
};

uint64_t millisecondsToTicks(uint32_t ms) {
  return (static_cast<uint64_t>(ms) * 32768U + 4000U) / 8000U;
}

void noteTimersChanged() {
  Driver &d = driver();
  uint64_t earliest = kNoExpiry;
  for (uint32_t running = d.runningMask; running != 0; running &= running - 1) {
    const Timer &t = d.timers[__builtin_ctz(running)];
    if (t.expiry < earliest) earliest = t.expiry;
  }
  d.earliest = earliest;
}

// Marks every timer whose expiry the count has reached; re-arms periodic
// ones from their expiry. Returns whether any timer came due.
[[gnu::always_inline]] inline bool bringUpToDate() {
  const uint64_t now = rtc().ticks();
  // No running timer has expired yet.
  if (driver().earliest > now) return false;
  Driver &d = driver();
  bool any = false;
  uint64_t earliest = kNoExpiry;
  for (uint32_t running = d.runningMask; running != 0; running &= running - 1) {
    const auto id = static_cast<unsigned>(__builtin_ctz(running));
    Timer &t = d.timers[id];
    if (t.expiry <= now) {
      d.dueMask |= 1U << id;
      t.dueCallback = t.callback;
      t.dueUser = t.user;
      any = true;
      if (t.periodic) {
        // A zero-tick period would expire on every tick without end; the
        // shortest period the counter can give is one tick.
        t.expiry += t.ticks > 0 ? t.ticks : 1;
      } else {
        d.runningMask &= ~(1U << id);
        continue;
      }
    }
    if (t.expiry < earliest) earliest = t.expiry;
  }
  d.earliest = earliest;  // as noteTimersChanged() would find it
  return any;
}

// The compare at the earliest expiry of the running timers, but never
// farther ahead than half the 24-bit counter's range, as the chip's driver
// sets it: that driver extends the counter at every read, which is exact
// only while reads come less than a wrap (4096 s) apart, so with no timer
// near it still takes an RTC interrupt every 2048 s. That interrupt wakes
// the core from any sleep, here as on the chip.
constexpr uint64_t kCompareReach = 0x800000;

// The compare lies in the low-frequency domain too: the chip's driver
// writes it only once its earlier write has crossed (SYNCBUSY), which a
// timer call right after another waits out (time passes only with the
// clocks' timing on, sim_chip.h).
[[gnu::always_inline]] inline void reprogramCompare() {
  const uint64_t earliest = driver().earliest;
  const uint64_t reach = rtc().ticks() + kCompareReach;
  if (clockStartUpTimed()) {
    Kernel &kernel = Kernel::instance();
    Nanos &synced = driver().compareSyncedAt;
    if (kernel.now() < synced) kernel.spend(synced - kernel.now());
    synced = kernel.now() + lowFrequencyCyclesToNanos(kLowFrequencySyncCycles);
  }
  rtc().setCompare(earliest < reach ? earliest : reach);
}

// Runs the callbacks of the expired timers in handle order, round after
// round until no timer is due. Interrupts are masked by the caller.
[[gnu::always_inline]] inline void dispatch() {
  Driver &d = driver();
  if (d.dispatching) return;
  d.dispatching = true;
  for (;;) {
    bringUpToDate();
    if (d.dueMask == 0) break;
    // In handle order; a callback may stop or restart a timer later in the
    // order (its bit goes) or bring one up to date (its bit comes, and a
    // later one is still taken in this round).
    for (unsigned id = 0; id < kTimers; ++id) {
      const uint32_t ahead = d.dueMask & (~0U << id);
      if (ahead == 0) break;
      id = static_cast<unsigned>(__builtin_ctz(ahead));
      d.dueMask &= ~(1U << id);
      Timer &t = d.timers[id];
      if (t.dueCallback != nullptr) t.dueCallback(id, t.dueUser);
    }
  }
  d.dispatching = false;
  reprogramCompare();
}

Ecode_t checkHandle(RTCDRV_TimerID_t id) {
  if (id >= kTimers) return ECODE_EMDRV_RTCDRV_ILLEGAL_TIMER_ID;
  if (!driver().timers[id].allocated) return ECODE_EMDRV_RTCDRV_TIMER_NOT_ALLOCATED;
  return ECODE_EMDRV_RTCDRV_OK;
}

bool requireInit(const char *operation) {
  if (driver().initialised) return true;
  Kernel::instance().diagnostic(std::string(operation) + " called before RTCDRV_Init");
  return false;
}

}  // namespace

// ------------------------------------------------------- sim_rtc.h -----
void setCrystalPpm(double ppm) {
  const double ppb = std::round(ppm * 1000.0);
  if (!(std::fabs(ppb) <= static_cast<double>(kMaxDeviationPpb))) {
    Kernel::instance().diagnostic("setCrystalPpm: " + std::to_string(ppm) +
                                  " ppm is beyond +-1000 ppm");
    return;
  }
  rtc().setDeviationPpb(static_cast<int64_t>(ppb));
}

double crystalPpm() { return static_cast<double>(rtc().deviationPpb()) / 1000.0; }

Nanos lowFrequencyCyclesToNanos(uint64_t cycles) {
  // One cycle is 1e9 / 32768 ns = 30517578125 / 1e6 ns at nominal.
  constexpr uint64_t kLfCycleScaled = 30'517'578'125'000ULL;
  return static_cast<Nanos>(detail::mulDivFloor(
      cycles, kLfCycleScaled, static_cast<uint64_t>(1'000'000'000 + rtc().deviationPpb())));
}

bool rtcStarted() { return rtc().started(); }

uint64_t rtcTicks() { return rtc().ticks(); }

uint32_t rtcCounter() { return static_cast<uint32_t>(rtc().ticks() & kRtcCounterMask); }

Nanos rtcTickTime(uint64_t tick) { return rtc().tickTime(tick); }

}  // namespace velkor::sim

// ---------------------------------------------------------- RTCDRV -----
using velkor::sim::Kernel;
using velkor::sim::MaskedSection;
using velkor::sim::driver;
using velkor::sim::rtc;

extern "C" {

// Of the image's RTCDRV_Init, the cycles after the RTC's enable has
// crossed into the low-frequency domain (its SYNCBUSY read clear): the
// counter's read, the flags, the compare, the NVIC (velkor-chip, cycle
// model: 8786 ns from that read to the NVIC's ISER write at 28 MHz). They
// run while the counter counts, so they are charged there.
constexpr uint32_t kRtcInitCyclesCounting = 246;

Ecode_t RTCDRV_Init(void) {
  static const uint32_t cycles = velkor::sim::platformCycles("RTCDRV_Init");
  const uint32_t counting = std::min(cycles, kRtcInitCyclesCounting);
  const velkor::sim::PlatformCall call(cycles - counting);
  velkor::sim::notePlatformCall();
  if (driver().initialised) return ECODE_EMDRV_RTCDRV_OK;
  // Low-frequency branch A from the crystal, RTC prescaler 8: 4096 Hz.
  CMU_ClockEnable(cmuClock_CORELE, true);
  CMU_OscillatorEnable(cmuOsc_LFXO, true, true);
  CMU_ClockSelectSet(cmuClock_LFA, cmuSelect_LFXO);
  CMU_ClockDivSet(cmuClock_RTC, cmuClkDiv_8);
  CMU_ClockEnable(cmuClock_RTC, true);
  // The counter runs from the enable's write on; the driver waits for the
  // write to cross into the low-frequency domain.
  rtc().start();
  velkor::sim::spendLowFrequencySync();
  call.chargeRest(counting);
  rtc().enableInterrupt();
  driver().initialised = true;
  velkor::sim::reprogramCompare();
  NVIC_ClearPendingIRQ(RTC_IRQn);
  NVIC_EnableIRQ(RTC_IRQn);
  return ECODE_EMDRV_RTCDRV_OK;
}

Ecode_t RTCDRV_AllocateTimer(RTCDRV_TimerID_t *id) {
  VELKOR_PLATFORM_CALL("RTCDRV_AllocateTimer");
  velkor::sim::notePlatformCall();
  if (id == nullptr) return ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  MaskedSection masked;
  for (RTCDRV_TimerID_t i = 0; i < velkor::sim::kTimers; ++i) {
    velkor::sim::Timer &t = driver().timers[i];
    if (t.allocated) continue;
    t = velkor::sim::Timer{};
    driver().dueMask &= ~(1U << i);
    driver().runningMask &= ~(1U << i);
    t.allocated = true;
    *id = i;
    return ECODE_EMDRV_RTCDRV_OK;
  }
  return ECODE_EMDRV_RTCDRV_ALL_TIMERS_USED;
}

Ecode_t RTCDRV_FreeTimer(RTCDRV_TimerID_t id) {
  VELKOR_PLATFORM_CALL("RTCDRV_FreeTimer");
  const Ecode_t check = velkor::sim::checkHandle(id);
  if (check != ECODE_EMDRV_RTCDRV_OK) return check;
  MaskedSection masked;
  driver().timers[id] = velkor::sim::Timer{};
  driver().dueMask &= ~(1U << id);
  driver().runningMask &= ~(1U << id);
  velkor::sim::noteTimersChanged();
  velkor::sim::reprogramCompare();
  return ECODE_EMDRV_RTCDRV_OK;
}

Ecode_t RTCDRV_StartTimer(RTCDRV_TimerID_t id, RTCDRV_TimerType_t type, uint32_t timeout,
                          RTCDRV_Callback_t callback, void *user) {
  VELKOR_PLATFORM_CALL("RTCDRV_StartTimer");
  velkor::sim::notePlatformCall();
  const Ecode_t check = velkor::sim::checkHandle(id);
  if (check != ECODE_EMDRV_RTCDRV_OK) return check;
  if (type != rtcdrvTimerTypeOneshot && type != rtcdrvTimerTypePeriodic)
    return ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  if (!velkor::sim::requireInit("RTCDRV_StartTimer")) return ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  MaskedSection masked;
  const uint64_t now = rtc().ticks();
  velkor::sim::bringUpToDate();
  velkor::sim::Timer &t = driver().timers[id];
  const uint64_t ticks = velkor::sim::millisecondsToTicks(timeout);
  driver().runningMask |= 1U << id;
  t.periodic = type == rtcdrvTimerTypePeriodic;
  t.ticks = ticks;
  t.expiry = now + ticks + 1;
  t.callback = callback;
  t.user = user;
  // The new start supersedes an expiry not yet handled.
  driver().dueMask &= ~(1U << id);
  velkor::sim::noteTimersChanged();
  velkor::sim::dispatch();
  velkor::sim::reprogramCompare();
  return ECODE_EMDRV_RTCDRV_OK;
}

Ecode_t RTCDRV_StopTimer(RTCDRV_TimerID_t id) {
  VELKOR_PLATFORM_CALL("RTCDRV_StopTimer");
  velkor::sim::notePlatformCall();
  const Ecode_t check = velkor::sim::checkHandle(id);
  if (check != ECODE_EMDRV_RTCDRV_OK) return check;
  MaskedSection masked;
  driver().runningMask &= ~(1U << id);
  driver().dueMask &= ~(1U << id);
  velkor::sim::noteTimersChanged();
  velkor::sim::reprogramCompare();
  return ECODE_EMDRV_RTCDRV_OK;
}

Ecode_t RTCDRV_IsRunning(RTCDRV_TimerID_t id, bool *isRunning) {
  VELKOR_PLATFORM_CALL("RTCDRV_IsRunning");
  const Ecode_t check = velkor::sim::checkHandle(id);
  if (check != ECODE_EMDRV_RTCDRV_OK) return check;
  if (isRunning == nullptr) return ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  *isRunning = (driver().runningMask & (1U << id)) != 0;
  return ECODE_EMDRV_RTCDRV_OK;
}

Ecode_t RTCDRV_Delay(uint32_t ms) {
  velkor::sim::notePlatformCall();
  if (!velkor::sim::requireInit("RTCDRV_Delay")) return ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  Kernel &kernel = Kernel::instance();
  kernel.safePoint();
  const uint64_t target = rtc().ticks() + velkor::sim::millisecondsToTicks(ms);
  // Busy wait with the core awake: timer callbacks and other interrupts
  // run as they come due. The loop follows the count itself, so a change
  // of crystal rate during the wait is honoured.
  while (rtc().ticks() < target) kernel.spend(rtc().tickTime(target) - kernel.now());
  return ECODE_EMDRV_RTCDRV_OK;
}

uint32_t RTCDRV_GetWallClockTicks32(void) {
  VELKOR_PLATFORM_CALL("RTCDRV_GetWallClockTicks32");
  if (!driver().initialised) return 0;
  return static_cast<uint32_t>(rtc().ticks());
}

uint32_t RTCDRV_MsecsToTicks(uint32_t ms) {
  VELKOR_PLATFORM_CALL("RTCDRV_MsecsToTicks");
  return static_cast<uint32_t>(velkor::sim::millisecondsToTicks(ms));
}

void RTC_IRQHandler(void) {
  VELKOR_PLATFORM_CALL("RTC_IRQHandler");
  MaskedSection masked;
  rtc().clearFlag();
  velkor::sim::dispatch();
}

}  // extern "C"
