// The simulated chip's core: virtual time, the one event queue, the NVIC,
// interrupt masking, the energy modes and the end of a run.
//
// One thread, one queue, virtual time in nanoseconds. Firmware code between
// platform calls costs no time; platform calls that take time (a busy wait,
// a console character, a bus transfer) call spend(), and sleeps jump to the
// next event that can wake the core. Interrupts are delivered at safe
// points: on entry to and exit from platform calls and while the core
// waits. A handler runs to its end before the next one (all interrupts of
// this system share one priority).
#pragma once

#include "velkor_per_chip.h"
#include <cstdint>
#include <string>
#include <vector>

#include "em_device.h"

namespace velkor::sim {

using Nanos = int64_t;
inline constexpr Nanos kNanosPerMicro = 1'000;
inline constexpr Nanos kNanosPerMilli = 1'000'000;
inline constexpr Nanos kNanosPerSecond = 1'000'000'000;
inline constexpr Nanos kNever = INT64_MAX;

enum class EnergyMode : uint8_t { EM0 = 0, EM1 = 1, EM2 = 2 };

// Clock domain of an event source. High-frequency peripherals (I2C, TIMER0,
// USART) stop in EM2: their events are held back while the core is in EM2.
// Low-frequency (RTC) and external (other chips, the radio medium, peers)
// events run in every mode.
enum class Domain : uint8_t { LowFrequency, HighFrequency, External };

using EventFn = void (*)(void *context);

// Handle of a scheduled event; a default handle names no event.
struct EventId {
  uint32_t slot = UINT32_MAX;
  uint32_t generation = 0;
  [[nodiscard]] bool valid() const { return slot != UINT32_MAX; }
};

// How a run ended, reported as the process exit status (the programs' one
// table of statuses, sim/exit_status.h, holds the same numbers).
enum class RunEnd : int {
  ReachedEnd = 0,    // virtual time reached the scenario's end
  Halted = 2,        // the node stopped in a fatal halt (it ran on to the end)
  SimulationError = 3,  // the firmware misused the simulated chip
  Stuck = 4,         // the core sleeps and nothing can ever wake it
  Interrupted = 5,   // a stop was requested from outside (SIGINT, SIGTERM)
  Fault = 6,         // the firmware faulted on the register-level chip (velkor-chip)
  Hang = 7,          // the firmware hung on the register-level chip (velkor-chip)
};

namespace detail {
union KernelStorage;
}

class Kernel {
 public:
  // The kernel of the running node (one per process, but in a network one
  // per node's thread, sim_network.h). It is built at compile time and never
  // destroyed, so code that runs while the process exits (destructors of
  // other statics) may still use it.
  static Kernel &instance();

  [[nodiscard]] Nanos now() const { return now_; }

  // Schedules fn(context) at absolute time at (>= now). Events at the same
  // time run in the order they were scheduled.
  EventId schedule(Nanos at, Domain domain, EventFn fn, void *context);
  // Cancels a pending event; a stale or default handle is ignored. The
  // handle is reset either way. (Most calls pass a handle whose event has
  // already run: that case costs no call.)
  void cancel(EventId &id) {
    if (id.valid()) {
      cancelHandle(id);
    } else {
      id = EventId{};
    }
  }
  [[nodiscard]] bool pending(const EventId &id) const;

  // One low-frequency event kept beside the queue: the RTC's compare
  // channel, re-armed every time it fires (once a second on the node), costs
  // no queue entry. setAlarm() is schedule(at, Domain::LowFrequency, fn,
  // context) for this one event and replaces the alarm set before, which is
  // cancelled; clearAlarm() cancels it. It runs in the same order among the
  // queue's events as a scheduled event would (its place at the same time
  // is the one of its setAlarm() call).
  void setAlarm(Nanos at, EventFn fn, void *context);
  void clearAlarm() {
    if (alarmAt_ != kNever) {
      alarmAt_ = kNever;
      refreshQuietUntil();
    }
    if (alarmSpilled_.valid()) cancelHandle(alarmSpilled_);
  }

  // Time passes with the core awake in EM0 (busy wait, synchronous I/O):
  // events due in the interval run at their times and unmasked interrupts
  // are delivered as they become pending.
  void spend(Nanos duration) {
    const Nanos target = now_ + (duration > 0 ? duration : 0);
    if (target <= quietUntil_) {
      // No event is due in the interval and the run does not end in it.
      now_ = target;
      deliverAll();
      return;
    }
    spendUntil(target);
  }
  // spend() for a stretch in which nothing can happen: when no event is
  // due by `target`, no interrupt is waiting to be taken and the run does
  // not end before it, time moves on to `target` and the result is true;
  // otherwise nothing changes and the result is false (spend() is then the
  // way on). What the caller does between two such stretches (recording a
  // console byte, say) needs no event or handler to be taken in between.
  bool passQuietly(Nanos target) {
    if (target > quietUntil_ || deliverable()) return false;
    if (target > now_) now_ = target;
    return true;
  }
  // The latest target for which passQuietly() holds now (below now when an
  // interrupt waits to be taken). It stays so while nothing but
  // passQuietly() moves time: a run of quiet stretches may be checked
  // against it and time moved once at the end.
  [[nodiscard]] Nanos quietBound() const { return deliverable() ? INT64_MIN : quietUntil_; }
  // Busy-waits in EM0 until done(context) is true, checked after every
  // event. Used for driver waits on a counter. Time advances event by event.
  void spinUntil(bool (*done)(void *context), void *context);
  // WFI in EM1 / EM2: time jumps to the next event and on until an enabled
  // interrupt that can wake the core from mode is pending (in EM2 only the
  // RTC and GPIO lines; high-frequency events are held back and resume
  // afterwards, shifted by the time spent in EM2). Returns after the
  // pending handlers have run (not with PRIMASK set: then it returns with
  // the interrupt still pending, as WFI does). Ends the run as Stuck when
  // nothing is left that could wake the core.
  void sleep(EnergyMode mode);
  // Entry or exit of a platform call: deliver what is pending and unmasked.
  void safePoint() { deliverAll(); }

  // For a core that keeps its own interrupt controller (the register-level
  // chip, whose firmware runs in a CPU emulator): WFI in EM1 / EM2 as
  // sleep(), but woken(context), asked before the first event and after
  // every one, says whether an interrupt that wakes the core from mode is
  // pending. Ends the run as Stuck when nothing is left that could wake it.
  void sleepUntil(EnergyMode mode, bool (*woken)(void *context), void *context);
  // No event is due before this time (kNever: the queue is empty). A
  // cancelled event may still hold the place, so the next event may come
  // later, never earlier.
  [[nodiscard]] Nanos nextEventBound() const {
    const Nanos front = heap_.empty() ? kNever : heap_.front().at;
    const Nanos next = front < alarmAt_ ? front : alarmAt_;
    // In a network: the other nodes' next moments bound it too.
    return runGrant_ < next ? runGrant_ + 1 : next;
  }

  // ------------------------------------------------ in a network (sim_network.h)
  // This kernel is one node's (or the world's) among several, each in a
  // thread of its own: time moves on only within what the network grants.
  void joinNetwork();
  [[nodiscard]] bool networked() const { return networked_; }
  // From the network: events may run up to `events` (inclusive), time may
  // go on to `run`.
  void setGrants(Nanos events, Nanos run) {
    eventGrant_ = events;
    runGrant_ = run;
    refreshQuietUntil();
  }
  // The earliest event that can run in the core's present energy mode
  // (a cancelled entry may hold the place: never later than the real one).
  [[nodiscard]] Nanos nextOwnEvent() const;
  // Something from another node reaches this one at `at`: its clock, behind
  // while it slept, moves there.
  void catchUp(Nanos at) {
    if (at > now_) now_ = at;
  }
  // A node whose supply comes up at `at`: its time, and its first energy
  // mode's residency, start there.
  void powerUpAt(Nanos at) {
    now_ = at;
    modeSince_ = at;
  }
  // The network's end of the run, in this node's thread: the end hooks
  // run (the node halted: as Halted); returns the node's exit status.
  int endHere(RunEnd how);
  // The node has stopped in its fatal halt loop, which the core executes
  // itself: the run goes on and ends as Halted.
  void noteHalted() {
    halted_ = true;
    haltedAt_ = now_;
  }
  // The program's name in the run's closing messages.
  void setProgramName(const char *name) { programName_ = name; }
  [[nodiscard]] const char *programName() const { return programName_; }
  // Shortcuts: work that the simulation leaves out where nothing can
  // observe it (frames on the transceiver link that nothing sees, run as a
  // block), giving the same outputs and virtual times with less host time.
  // On by default; off, every such step runs one by one (the exact path,
  // which the shortcuts are checked against).
  void setShortcuts(bool on) { shortcuts_ = on; }
  [[nodiscard]] bool shortcuts() const { return shortcuts_; }
  // Number of spans of `span` (> 0), at most `limit`, that can pass one
  // after another from now with nothing happening in any of them: no event
  // due, no interrupt to deliver, the run not ending. Spending them one by
  // one is then the same as spending them at once. 0 with shortcuts off.
  [[nodiscard]] uint64_t quietSpans(Nanos span, uint64_t limit) const {
    if (!shortcuts_ || span <= 0 || limit == 0) return 0;
    if (deliverable()) return 0;
    // Spans that end at the end of the run or before it, and before the
    // next entry of the queue (a cancelled entry counts: conservative).
    const Nanos horizon = quietUntil_ - now_;
    if (horizon < span) return 0;
    const auto spans = static_cast<uint64_t>(horizon / span);
    return spans < limit ? spans : limit;
  }
  // quietSpans(span, 1) != 0 without counting spans: one span of `span`
  // can pass from now with nothing happening in it. False with shortcuts
  // off.
  [[nodiscard]] bool quietFor(Nanos span) const {
    return shortcuts_ && span > 0 && !deliverable() && quietUntil_ - now_ >= span;
  }

  // NVIC.
  void enableIrq(int irq);
  void disableIrq(int irq);
  void setPendingIrq(int irq);
  void clearPendingIrq(int irq);
  [[nodiscard]] bool irqPending(int irq) const;
  [[nodiscard]] bool irqEnabled(int irq) const;
  // PRIMASK.
  void maskInterrupts() {
    primask_ = true;
    deliverMask_ = 0;  // refreshDeliverMask() with PRIMASK set
  }
  void unmaskInterrupts() {
    primask_ = false;
    refreshDeliverMask();
    deliverAll();
  }
  [[nodiscard]] bool interruptsMasked() const { return primask_; }
  // Events run and interrupt handlers taken so far: unchanged across a
  // stretch of platform code, nothing but that code ran in it.
  [[nodiscard]] uint64_t activity() const { return activity_; }
  [[nodiscard]] bool inHandler() const { return activeIrq_ >= 0; }
  [[nodiscard]] int activeIrq() const { return activeIrq_; }

  // Energy-mode residency (time spent in each mode so far).
  [[nodiscard]] EnergyMode mode() const { return mode_; }
  [[nodiscard]] Nanos residency(EnergyMode m) const;
  // Called on every change of energy mode (recorders).
  using ModeListener = void (*)(void *context, Nanos at, EnergyMode mode);
  void addModeListener(ModeListener fn, void *context);

  // End of the run. At endTime the run stops from inside whatever platform
  // call is advancing time: the end hooks run (recorders flush), then the
  // process exits with the RunEnd status. kNever: no end (unit tests).
  void setEndTime(Nanos end) {
    endTime_ = end;
    refreshQuietUntil();
  }
  [[nodiscard]] Nanos endTime() const { return endTime_; }
  using EndHook = void (*)(void *context, RunEnd how);
  void addEndHook(EndHook fn, void *context);
  [[noreturn]] void finish(RunEnd how, const std::string &reason);
  // The same with an exit status of the program's own (the end hooks see
  // the run as a SimulationError).
  [[noreturn]] void finishWith(int status, const std::string &reason);

  // Asks the run to stop at the next event (a safe point: no platform call
  // half done, no handler half run); the run then ends as
  // RunEnd::Interrupted with its end hooks run. Async-signal-safe: a
  // SIGINT or SIGTERM handler may call it.
  static void requestStop();

  // The node halted: time runs on, interrupts are delivered, until the end
  // (at once when no end time is set).
  [[noreturn]] void haltForever();
  [[nodiscard]] bool halted() const { return halted_; }
  // When the node halted (valid when halted()).
  [[nodiscard]] Nanos haltedAt() const { return haltedAt_; }

  // A misuse of the simulated chip (peripheral without clock, bad handle,
  // interrupt without handler). Printed on stderr and counted; when
  // strictDiagnostics() is on (the default) the run ends with
  // RunEnd::SimulationError.
  void diagnostic(const std::string &message);
  void setStrictDiagnostics(bool strict) { strict_ = strict; }
  [[nodiscard]] const std::vector<std::string> &diagnostics() const { return diagnostics_; }

  // Number of interrupt handlers run so far, per line.
  [[nodiscard]] uint64_t deliveredCount(int irq) const;

 private:
  friend union detail::KernelStorage;
  constexpr Kernel() = default;
  struct Event {
    Nanos at;
    uint64_t sequence;
    uint32_t slot;
    uint32_t generation;
  };
  struct Slot {
    EventFn fn = nullptr;
    void *context = nullptr;
    Domain domain = Domain::External;
    uint32_t generation = 0;
    bool live = false;
  };

  // True when the queue holds an entry (live or cancelled) at or before
  // limit; false means that no event is due by then.
  [[nodiscard]] bool dueBy(Nanos limit) const {
    return !heap_.empty() && heap_.front().at <= limit;
  }
  bool popDue(Nanos limit, bool includeHighFrequency, Event &out) {
    if (alarmAt_ <= limit && alarmAt_ != kNever) {
      // The alarm is due by limit; it goes first when every queue entry
      // (live or cancelled) is later.
      if (heap_.empty() || heap_.front().at > alarmAt_) {
        takeAlarm(out);
        return true;
      }
      // A live event due before it runs first. Otherwise (cancelled
      // entries dropped, or only frozen ones before it) it goes first if
      // the queue is later still, and on a tie the queue decides.
      if (heap_.front().at < alarmAt_ &&
          popDueFromQueue(alarmAt_ - 1, includeHighFrequency, out)) {
        return true;
      }
      if (heap_.empty() || heap_.front().at > alarmAt_) {
        takeAlarm(out);
        return true;
      }
      spillAlarm();
    }
    return dueBy(limit) && popDueFromQueue(limit, includeHighFrequency, out);
  }
  void takeAlarm(Event &out) {
    out = Event{alarmAt_, alarmSequence_, alarmSlot_, 0};
    alarmAt_ = kNever;
    refreshQuietUntil();
  }
  void spillAlarm();
  bool popDueFromQueue(Nanos limit, bool includeHighFrequency, Event &out);
  bool popFrozen(Nanos limit, Event &out);
  void cancelHandle(EventId &id);
  void spendUntil(Nanos target);
  void release(uint32_t slot);
  void runEvent(const Event &e);
  void advanceTo(Nanos t) {
    if (t < now_) return;
    if (t > endTime_) reachEnd();
    now_ = t;
  }
  [[noreturn]] void reachEnd();
  [[noreturn]] void finishWithStatus(RunEnd how, int status, const std::string &reason);
  [[noreturn]] void interrupt();
  void setMode(EnergyMode m);
  void shiftHighFrequency(Nanos frozen);
  template <typename Woken>
  void sleepWhileNot(EnergyMode mode, Woken woken);
  // Nothing to deliver (no pending line enabled, PRIMASK set or a handler
  // running) is the common case and is decided here.
  // A pending line is enabled, PRIMASK is clear and no handler runs.
  [[nodiscard]] bool deliverable() const { return (pendingMask_ & deliverMask_) != 0; }
  void refreshDeliverMask() { deliverMask_ = primask_ || activeIrq_ >= 0 ? 0 : enabledMask_; }
  // The last time that spend() can reach with no queue entry due and the
  // run not ending: the front entry's time less one, or the end.
  void refreshQuietUntil() {
    const Nanos front = heap_.empty() ? kNever : heap_.front().at;
    const Nanos next = front < alarmAt_ ? front : alarmAt_;
    const Nanos beforeNext = next == kNever ? kNever : next - 1;
    quietUntil_ = beforeNext < endTime_ ? beforeNext : endTime_;
    if (runGrant_ < quietUntil_) quietUntil_ = runGrant_;
  }
  void deliverAll() {
    if (!deliverable()) return;
    deliverPending();
  }
  void deliverPending();
  void checkEnd();
  static bool runsBefore(const Event &a, const Event &b);
  void heapPush(const Event &e);
  void heapPopFront();

  Nanos now_ = 0;
  Nanos endTime_ = kNever;
  uint64_t sequence_ = 0;
  std::vector<Event> heap_;
  std::vector<Slot> slots_;
  std::vector<uint32_t> freeSlots_;
  uint32_t liveHighFrequency_ = 0;
  // The alarm: due at alarmAt_ (kNever: not set), its place among events
  // of the same time alarmSequence_, its function and context in the slot
  // alarmSlot_ (kept for it, never on the free list, never live). When an
  // entry of the queue comes at or before it, it moves into the queue as an
  // ordinary event (alarmSpilled_) with its sequence number.
  Nanos alarmAt_ = kNever;
  uint64_t alarmSequence_ = 0;
  uint32_t alarmSlot_ = UINT32_MAX;
  EventId alarmSpilled_{};

  uint64_t pendingMask_ = 0;
  uint64_t enabledMask_ = 0;
  // enabledMask_ while an interrupt can be taken (PRIMASK clear, no
  // handler running), else 0: kept by refreshDeliverMask().
  uint64_t deliverMask_ = 0;
  // Kept by refreshQuietUntil() whenever the queue's front or the end
  // time changes.
  Nanos quietUntil_ = kNever;
  bool primask_ = false;
  int activeIrq_ = -1;
  uint64_t delivered_[VELKOR_IRQ_LINES] = {};
  uint64_t handlersRun_ = 0;
  // Events run plus handlers run: what activity() reports.
  uint64_t activity_ = 0;
  // Consecutive sleeps that returned without time passing or a handler
  // running (see sleep()).
  static constexpr uint32_t kIdleWakeupLimit = 1'000'000;
  uint32_t idleWakeups_ = 0;

  EnergyMode mode_ = EnergyMode::EM0;
  Nanos modeSince_ = 0;
  Nanos residency_[3] = {};
  std::vector<std::pair<ModeListener, void *>> modeListeners_;
  std::vector<std::pair<EndHook, void *>> endHooks_;

  bool shortcuts_ = true;
  bool halted_ = false;
  Nanos haltedAt_ = 0;
  bool finishing_ = false;
  const char *programName_ = "velkor-sim";
  bool strict_ = true;
  std::vector<std::string> diagnostics_;

  // In a network: the grants of the network (kNever alone).
  bool networked_ = false;
  Nanos eventGrant_ = kNever;
  Nanos runGrant_ = kNever;
  void spendNetworked(Nanos target);
  template <typename Woken>
  void sleepNetworked(Woken woken, bool (*probe)(void *), void *context);
};

namespace detail {
// Storage of the kernel: constant-initialised, and its destructor leaves
// the kernel alone.
union KernelStorage {
  Kernel kernel;
  constexpr KernelStorage() : kernel() {}
  ~KernelStorage() {}
};
// One per thread: in a network each node's thread has its own kernel.
extern constinit VELKOR_PER_CHIP KernelStorage kernelStorage;
}  // namespace detail

inline Kernel &Kernel::instance() { return detail::kernelStorage.kernel; }

// Name of an interrupt line for diagnostics ("RTC", "I2C0", ...).
const char *irqName(int irq);

}  // namespace velkor::sim
