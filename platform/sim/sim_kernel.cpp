#include "velkor_per_chip.h"
#include "sim_kernel.h"

#include "sim_network.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>

// One vector per external interrupt line; defined in vectors.cpp.
extern "C" void (*const velkor_sim_vectors[VELKOR_IRQ_LINES])(void);

namespace velkor::sim {
namespace {

constexpr uint64_t bit(int irq) { return uint64_t{1} << static_cast<unsigned>(irq); }
constexpr uint64_t kEm2WakeSources = bit(RTC_IRQn) | bit(GPIO_EVEN_IRQn) | bit(GPIO_ODD_IRQn);

// Set from a signal handler, read before every event: a plain flag of the
// type the C library guarantees a handler may write.
volatile std::sig_atomic_t stopFlag = 0;
}  // namespace

void Kernel::requestStop() { stopFlag = 1; }

namespace detail {
constinit VELKOR_PER_CHIP KernelStorage kernelStorage;
}  // namespace detail

// ------------------------------------------------------------ events ----

// a runs before b: earlier, or at the same time and scheduled first.
[[gnu::always_inline]] inline bool Kernel::runsBefore(const Event &a, const Event &b) {
  return a.at < b.at || (a.at == b.at && a.sequence < b.sequence);
}

[[gnu::always_inline]] inline void Kernel::heapPush(const Event &e) {
  size_t i = heap_.size();
  heap_.push_back(e);
  Event *heap = heap_.data();
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    if (runsBefore(heap[parent], e)) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = e;
  if (i == 0) refreshQuietUntil();
}

// Removes the front entry.
[[gnu::always_inline]] inline void Kernel::heapPopFront() {
  const Event last = heap_.back();
  heap_.pop_back();
  const size_t n = heap_.size();
  if (n == 0) {
    refreshQuietUntil();
    return;
  }
  Event *heap = heap_.data();
  size_t i = 0;
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && runsBefore(heap[child + 1], heap[child])) ++child;
    if (runsBefore(last, heap[child])) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = last;
  refreshQuietUntil();
}

EventId Kernel::schedule(Nanos at, Domain domain, EventFn fn, void *context) {
  if (fn == nullptr) {
    diagnostic("an event was scheduled without a function");
    return EventId{};
  }
  if (at < now_) at = now_;
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    if (slots_.capacity() == 0) {
      // First event of the run: room for a node's worth of events at once.
      heap_.reserve(64);
      slots_.reserve(64);
    }
    slot = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot &s = slots_[slot];
  s.fn = fn;
  s.context = context;
  s.domain = domain;
  s.live = true;
  if (domain == Domain::HighFrequency) ++liveHighFrequency_;
  heapPush(Event{at, sequence_++, slot, s.generation});
  return EventId{slot, s.generation};
}

void Kernel::setAlarm(Nanos at, EventFn fn, void *context) {
  if (alarmSlot_ == UINT32_MAX || alarmSpilled_.valid() || slots_[alarmSlot_].fn != fn ||
      slots_[alarmSlot_].context != context) {
    // Not the common case of the same alarm re-armed from outside the queue.
    if (fn == nullptr) {
      diagnostic("an alarm was set without a function");
      return;
    }
    if (alarmSpilled_.valid()) cancelHandle(alarmSpilled_);
    if (alarmSlot_ == UINT32_MAX) {
      alarmSlot_ = static_cast<uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    Slot &s = slots_[alarmSlot_];
    s.fn = fn;
    s.context = context;
    s.domain = Domain::LowFrequency;
  }
  alarmAt_ = at < now_ ? now_ : at;
  alarmSequence_ = sequence_++;
  refreshQuietUntil();
}

// The alarm becomes an ordinary queue entry with the sequence number of its
// setAlarm() call, so that the queue orders it among entries at the same
// time (or runs them first) exactly as if it had been scheduled.
void Kernel::spillAlarm() {
  const Slot &alarm = slots_[alarmSlot_];
  const EventFn fn = alarm.fn;
  void *const context = alarm.context;
  const Nanos at = alarmAt_;
  const uint64_t sequence = alarmSequence_;
  alarmAt_ = kNever;
  const uint64_t next = sequence_;
  sequence_ = sequence;
  alarmSpilled_ = schedule(at, Domain::LowFrequency, fn, context);
  sequence_ = next;
  refreshQuietUntil();
}

void Kernel::cancelHandle(EventId &id) {
  if (pending(id)) release(id.slot);
  id = EventId{};
}

[[gnu::always_inline]] inline void Kernel::release(uint32_t slot) {
  Slot &s = slots_[slot];
  if (s.domain == Domain::HighFrequency) --liveHighFrequency_;
  s.live = false;
  ++s.generation;
  freeSlots_.push_back(slot);
}

bool Kernel::pending(const EventId &id) const {
  return id.valid() && id.slot < slots_.size() && slots_[id.slot].live &&
         slots_[id.slot].generation == id.generation;
}

// Takes the earliest live event due at or before limit. High-frequency
// events are skipped (left in place) when includeHighFrequency is false.
// popDue() has checked that an entry is due.
[[gnu::always_inline]] inline bool Kernel::popDueFromQueue(Nanos limit, bool includeHighFrequency,
                                                            Event &out) {
  while (!heap_.empty()) {
    const Event &top = heap_.front();
    const Slot &s = slots_[top.slot];
    if (!s.live || s.generation != top.generation) {
      heapPopFront();
      continue;
    }
    if (top.at > limit) return false;
    if (!includeHighFrequency && s.domain == Domain::HighFrequency) return popFrozen(limit, out);
    out = top;
    heapPopFront();
    release(out.slot);
    return true;
  }
  return false;
}

// popDueFromQueue() in EM2 with a high-frequency event at the front:
// frozen, so the earliest event of another domain is taken instead. Rare
// (the firmware does not sleep in EM2 with a transfer running), so a linear
// search is fine here.
bool Kernel::popFrozen(Nanos limit, Event &out) {
  size_t best = SIZE_MAX;
  for (size_t i = 0; i < heap_.size(); ++i) {
    const Event &e = heap_[i];
    const Slot &es = slots_[e.slot];
    if (!es.live || es.generation != e.generation || es.domain == Domain::HighFrequency) continue;
    if (e.at > limit) continue;
    if (best == SIZE_MAX || e.at < heap_[best].at ||
        (e.at == heap_[best].at && e.sequence < heap_[best].sequence))
      best = i;
  }
  if (best == SIZE_MAX) return false;
  out = heap_[best];
  // Remove by releasing the slot; the stale heap entry is dropped when it
  // reaches the top.
  release(out.slot);
  return true;
}

[[gnu::always_inline]] inline void Kernel::runEvent(const Event &e) {
  if (stopFlag != 0) interrupt();
  advanceTo(e.at);
  ++activity_;
  // The slot was released by popDue; its function and context are still
  // those of this event until the slot is reused by a later schedule().
  const Slot &s = slots_[e.slot];
  EventFn fn = s.fn;
  void *context = s.context;
  fn(context);
}

void Kernel::reachEnd() {
  if (networked_) Network::instance().endRun(RunEnd::ReachedEnd);
  now_ = endTime_;
  finish(halted_ ? RunEnd::Halted : RunEnd::ReachedEnd, halted_ ? "node halted" : "");
}

void Kernel::interrupt() {
  if (networked_) {
    std::fprintf(stderr, "%s: interrupted (t=%" PRId64 " ns)\n", programName_, now_);
    Network::instance().endRun(RunEnd::Interrupted);
  }
  finish(RunEnd::Interrupted, "interrupted");
}

// ------------------------------------------------------------- waits ----

// spend() with an event due by target or the end of the run within reach.
void Kernel::spendUntil(Nanos target) {
  if (networked_) {
    spendNetworked(target);
    return;
  }
  Event e{};
  while (popDue(target, mode_ != EnergyMode::EM2, e)) {
    runEvent(e);
    deliverAll();
  }
  advanceTo(target);
  deliverAll();
}

void Kernel::spinUntil(bool (*done)(void *context), void *context) {
  Event e{};
  while (!done(context)) {
    if (!popDue(kNever, true, e)) {
      if (endTime_ != kNever) {
        advanceTo(endTime_ + 1);
      }
      diagnostics_.push_back("busy wait with no event left that could end it");
      finish(RunEnd::Stuck, diagnostics_.back());
    }
    runEvent(e);
    deliverAll();
  }
}

void Kernel::sleep(EnergyMode mode) {
  safePoint();
  const Nanos entered = now_;
  const uint64_t handlersBefore = handlersRun_;
  // The lines that wake the core from `mode` (the mode holds for the whole
  // wait: only sleep() changes it).
  const uint64_t wakeLines = mode == EnergyMode::EM2 ? kEm2WakeSources : ~uint64_t{0};
  sleepWhileNot(mode, [this, wakeLines] { return (pendingMask_ & enabledMask_ & wakeLines) != 0; });
  deliverAll();
  // WFI returns at once while an interrupt is pending, even with PRIMASK
  // set; a loop that sleeps with interrupts masked and never unmasks would
  // spin here for ever without virtual time moving.
  if (now_ == entered && handlersRun_ == handlersBefore) {
    if (++idleWakeups_ > kIdleWakeupLimit) {
      diagnostics_.push_back(
          "the core keeps sleeping with interrupts masked while an interrupt is pending: WFI "
          "returns at once and time cannot advance");
      finish(RunEnd::Stuck, diagnostics_.back());
    }
  } else {
    idleWakeups_ = 0;
  }
}

void Kernel::sleepUntil(EnergyMode mode, bool (*woken)(void *context), void *context) {
  if (networked_) {
    const Nanos entered = now_;
    setMode(mode);
    sleepNetworked([woken, context] { return woken(context); }, woken, context);
    if (mode == EnergyMode::EM2 && now_ > entered && liveHighFrequency_ > 0) {
      shiftHighFrequency(now_ - entered);
    }
    setMode(EnergyMode::EM0);
    return;
  }
  sleepWhileNot(mode, [woken, context] { return woken(context); });
}

// ------------------------------------------------------- networks ------

void Kernel::joinNetwork() {
  networked_ = true;
  // Nothing may happen before the network's first grant.
  eventGrant_ = INT64_MIN;
  runGrant_ = INT64_MIN;
  refreshQuietUntil();
}

Nanos Kernel::nextOwnEvent() const {
  Nanos next = alarmAt_;
  if (mode_ == EnergyMode::EM2 && liveHighFrequency_ > 0) {
    // High-frequency events are held in EM2: the earliest of the others.
    for (const Event &e : heap_) {
      const Slot &s = slots_[e.slot];
      if (s.live && s.generation == e.generation && s.domain != Domain::HighFrequency &&
          e.at < next)
        next = e.at;
    }
    return next;
  }
  if (!heap_.empty() && heap_.front().at < next) next = heap_.front().at;
  return next;
}

// spend() within the network's grants: the node's own events run as they
// come due, and where the grant ends the node waits for the others.
void Kernel::spendNetworked(Nanos target) {
  Event e{};
  for (;;) {
    const Nanos limit = target < eventGrant_ ? target : eventGrant_;
    while (popDue(limit, mode_ != EnergyMode::EM2, e)) {
      runEvent(e);
      deliverAll();
    }
    // As far as the grant and the node's own next event allow.
    Nanos stop = target < runGrant_ ? target : runGrant_;
    const Nanos own = nextOwnEvent();
    if (own < stop) stop = own;
    if (stop > now_) advanceTo(stop);
    if (now_ >= target) break;
    // Its next moment: its own event now, else just after now.
    Network::instance().yieldAwake(own == now_ ? now_ : now_ + 1);
  }
  deliverAll();
}

// sleepUntil() within the network's grants: the node's events run at their
// times; in between, and while nothing of its own is due, the others run.
template <typename Woken>
void Kernel::sleepNetworked(Woken woken, bool (*probe)(void *), void *context) {
  Event e{};
  while (!woken()) {
    const Nanos next = nextOwnEvent();
    if (next <= eventGrant_ && next != kNever) {
      if (popDue(eventGrant_, mode_ != EnergyMode::EM2, e)) runEvent(e);
      continue;
    }
    Network::instance().yieldAsleep(next, probe, context);
  }
}

int Kernel::endHere(RunEnd how) {
  if (how == RunEnd::ReachedEnd && endTime_ != kNever) now_ = endTime_;
  const RunEnd end = halted_ && how == RunEnd::ReachedEnd ? RunEnd::Halted : how;
  finishing_ = true;
  setMode(mode_);  // bring the residency up to now
  for (auto &[fn, context] : endHooks_) fn(context, end);
  if (end == RunEnd::Halted) {
    std::fprintf(stderr, "%s: node halted (t=%" PRId64 " ns)\n", programName_, haltedAt_);
  }
  return static_cast<int>(end);
}

// The core in `mode` until `woken()` holds: events run at their times (in
// EM2 only those of the low-frequency domain), the high-frequency ones are
// held back by the time spent in EM2, and the core is back in EM0.
template <typename Woken>
void Kernel::sleepWhileNot(EnergyMode mode, Woken woken) {
  const Nanos entered = now_;
  setMode(mode);
  Event e{};
  while (!woken()) {
    // The alarm ahead of every queue entry (the RTC's wake-up, most
    // sleeps) is taken here; anything else as popDue() decides.
    if (alarmAt_ != kNever && (heap_.empty() || heap_.front().at > alarmAt_)) {
      takeAlarm(e);
    } else if (!popDue(kNever, mode != EnergyMode::EM2, e)) {
      if (endTime_ != kNever) advanceTo(endTime_ + 1);
      diagnostics_.push_back("the core sleeps and no event is left that could wake it");
      finish(RunEnd::Stuck, diagnostics_.back());
    }
    runEvent(e);
  }
  if (mode == EnergyMode::EM2 && now_ > entered && liveHighFrequency_ > 0) {
    shiftHighFrequency(now_ - entered);
  }
  setMode(EnergyMode::EM0);
}

void Kernel::shiftHighFrequency(Nanos frozen) {
  // High-frequency peripherals were stopped: their pending events resume
  // where they stood when the core went to sleep.
  for (Event &h : heap_) {
    const Slot &s = slots_[h.slot];
    if (s.live && s.generation == h.generation && s.domain == Domain::HighFrequency)
      h.at += frozen;
  }
  // A uniform shift of a subset can break the heap order: rebuild it.
  std::vector<Event> all;
  all.swap(heap_);
  heap_.reserve(all.size());
  for (const Event &h : all) heapPush(h);
}

[[noreturn]] void Kernel::haltForever() {
  halted_ = true;
  haltedAt_ = now_;
  setMode(EnergyMode::EM0);
  // Without an end time (unit tests) nothing is left to wait for.
  if (endTime_ == kNever) finish(RunEnd::Halted, "node halted");
  Event e{};
  for (;;) {
    if (!popDue(kNever, true, e)) {
      if (endTime_ != kNever) advanceTo(endTime_ + 1);
      finish(RunEnd::Halted, "node halted");
    }
    runEvent(e);
    deliverAll();
  }
}

// -------------------------------------------------------- interrupts ----

void Kernel::enableIrq(int irq) {
  if (irq < 0 || irq >= VELKOR_IRQ_LINES) {
    diagnostic("NVIC_EnableIRQ: no interrupt line " + std::to_string(irq));
    return;
  }
  enabledMask_ |= bit(irq);
  refreshDeliverMask();
}

void Kernel::disableIrq(int irq) {
  if (irq < 0 || irq >= VELKOR_IRQ_LINES) {
    diagnostic("NVIC_DisableIRQ: no interrupt line " + std::to_string(irq));
    return;
  }
  enabledMask_ &= ~bit(irq);
  refreshDeliverMask();
}

void Kernel::setPendingIrq(int irq) {
  if (irq < 0 || irq >= VELKOR_IRQ_LINES) {
    diagnostic("NVIC_SetPendingIRQ: no interrupt line " + std::to_string(irq));
    return;
  }
  pendingMask_ |= bit(irq);
}

void Kernel::clearPendingIrq(int irq) {
  if (irq < 0 || irq >= VELKOR_IRQ_LINES) {
    diagnostic("NVIC_ClearPendingIRQ: no interrupt line " + std::to_string(irq));
    return;
  }
  pendingMask_ &= ~bit(irq);
}

bool Kernel::irqPending(int irq) const {
  return irq >= 0 && irq < VELKOR_IRQ_LINES && (pendingMask_ & bit(irq)) != 0;
}

bool Kernel::irqEnabled(int irq) const {
  return irq >= 0 && irq < VELKOR_IRQ_LINES && (enabledMask_ & bit(irq)) != 0;
}

// Takes the pending, enabled lines one by one, lowest first, while PRIMASK
// is clear and no handler runs (deliverMask_ says both).
void Kernel::deliverPending() {
  for (uint64_t ready = pendingMask_ & deliverMask_; ready != 0;
       ready = pendingMask_ & deliverMask_) {
    const int irq = __builtin_ctzll(ready);
    pendingMask_ &= ~bit(irq);
    activeIrq_ = irq;
    refreshDeliverMask();
    ++delivered_[irq];
    ++handlersRun_;
    ++activity_;
    velkor_sim_vectors[irq]();
    activeIrq_ = -1;
    refreshDeliverMask();
  }
}

uint64_t Kernel::deliveredCount(int irq) const {
  return (irq >= 0 && irq < VELKOR_IRQ_LINES) ? delivered_[irq] : 0;
}

// ------------------------------------------------------ energy modes ----

[[gnu::always_inline]] inline void Kernel::setMode(EnergyMode m) {
  residency_[static_cast<int>(mode_)] += now_ - modeSince_;
  modeSince_ = now_;
  if (m != mode_) {
    mode_ = m;
    for (auto &[fn, context] : modeListeners_) fn(context, now_, m);
  }
}

Nanos Kernel::residency(EnergyMode m) const {
  Nanos r = residency_[static_cast<int>(m)];
  if (m == mode_) r += now_ - modeSince_;
  return r;
}

void Kernel::addModeListener(ModeListener fn, void *context) {
  modeListeners_.emplace_back(fn, context);
}

// --------------------------------------------------------- run end ------

void Kernel::addEndHook(EndHook fn, void *context) { endHooks_.emplace_back(fn, context); }

void Kernel::finish(RunEnd how, const std::string &reason) {
  finishWithStatus(how, static_cast<int>(how), reason);
}

void Kernel::finishWith(int status, const std::string &reason) {
  finishWithStatus(RunEnd::SimulationError, status, reason);
}

void Kernel::finishWithStatus(RunEnd how, int status, const std::string &reason) {
  if (finishing_) std::_Exit(status);
  finishing_ = true;
  setMode(mode_);  // bring the residency up to now
  for (auto &[fn, context] : endHooks_) fn(context, how);
  if (networked_) {
    // One node's run ends here (a fault, a hang, a misuse); the others
    // run on to the end.
    std::fprintf(stderr, "%s: %s (t=%" PRId64 " ns)\n", programName_,
                 reason.empty() ? "stopped" : reason.c_str(), now_);
    Network::instance().nodeEnded(status);
  }
  if (!reason.empty() && how != RunEnd::ReachedEnd) {
    // A halted node ran on to the end of the run: its time is the halt's.
    const Nanos at = how == RunEnd::Halted ? haltedAt_ : now_;
    std::fprintf(stderr, "%s: %s (t=%" PRId64 " ns)\n", programName_, reason.c_str(), at);
  }
  // Standard output is flushed by exit() (and checked there by the
  // programs that check it).
  std::fflush(stderr);
  std::exit(status);
}

void Kernel::diagnostic(const std::string &message) {
  diagnostics_.push_back(message);
  std::fprintf(stderr, "%s: %s (t=%" PRId64 " ns)\n", programName_, message.c_str(), now_);
  if (strict_) finish(RunEnd::SimulationError, "stopped on a misuse of the simulated chip");
}

const char *irqName(int irq) {
  switch (irq) {
    case DMA_IRQn: return "DMA";
    case GPIO_EVEN_IRQn: return "GPIO_EVEN";
    case TIMER0_IRQn: return "TIMER0";
    case USARTRF0_RX_IRQn: return "USARTRF0_RX";
    case USARTRF0_TX_IRQn: return "USARTRF0_TX";
    case ADC0_IRQn: return "ADC0";
    case I2C0_IRQn: return "I2C0";
    case I2C1_IRQn: return "I2C1";
    case GPIO_ODD_IRQn: return "GPIO_ODD";
    case USART2_RX_IRQn: return "USART2_RX";
    case USART2_TX_IRQn: return "USART2_TX";
    case RTC_IRQn: return "RTC";
    case USB_IRQn: return "USB";
    case ACMP0_IRQn: return "ACMP0";
    case DAC0_IRQn: return "DAC0";
    case TIMER1_IRQn: return "TIMER1";
    case TIMER2_IRQn: return "TIMER2";
    case TIMER3_IRQn: return "TIMER3";
    case USART1_RX_IRQn: return "USART1_RX";
    case USART1_TX_IRQn: return "USART1_TX";
    case LESENSE_IRQn: return "LESENSE";
    case LEUART0_IRQn: return "LEUART0";
    case LEUART1_IRQn: return "LEUART1";
    case LETIMER0_IRQn: return "LETIMER0";
    case PCNT0_IRQn: return "PCNT0";
    case PCNT1_IRQn: return "PCNT1";
    case PCNT2_IRQn: return "PCNT2";
    case BURTC_IRQn: return "BURTC";
    case CMU_IRQn: return "CMU";
    case VCMP_IRQn: return "VCMP";
    case MSC_IRQn: return "MSC";
    case AES_IRQn: return "AES";
    case EMU_IRQn: return "EMU";
    default: return "unnamed";
  }
}

}  // namespace velkor::sim
