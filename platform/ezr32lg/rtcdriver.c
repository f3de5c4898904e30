// RTC driver: four software timers on the real-time counter.
//
// The RTC counts LFACLK / 8 = 4096 ticks per second from the 32.768 kHz
// crystal, in a 24-bit counter that wraps every 4096 s, with one compare
// channel (COMP0) whose match raises the RTC interrupt; it counts and
// interrupts in EM2. The driver extends the counter to 64 bits: every read
// adds the ticks since the previous read, modulo 2^24, to a running count.
// That is exact as long as reads come less than 4096 s apart; the compare
// is never set more than 2048 s ahead, so the interrupt itself guarantees
// a read at least that often while a timer runs.
//
// Timers: handles 0..3. Each running timer holds the absolute tick at which
// it expires; the compare is set to the earliest. A time-out of t ms is
// (t * 32768 + 4000) / 8000 ticks, and a timer started at count c expires
// when the count reaches c + ticks + 1, one tick after that many ticks have
// passed. A periodic timer is re-armed from its expiry tick, so its period
// is exactly its tick count and it never drifts.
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
//
// COMP0 lives in the RTC's clock domain: a write takes effect a few RTC
// cycles later (SYNCBUSY.COMP0 meanwhile), and the match fires only when
// the counter steps onto the compare value. A compare set for a tick that
// the counter may reach before the write has crossed is therefore checked
// once the write has landed; if the counter is already there, the
// interrupt is raised by hand (IFS).
#include "rtcdriver.h"

#include <stddef.h>

#include "em_cmu.h"
#include "em_device.h"
#include "ezr32lg_registers.h"

#define VELKOR_TIMERS EMDRV_RTCDRV_NUM_TIMERS
// Farthest the compare is set ahead of the count: half the counter's range.
#define VELKOR_COMPARE_REACH 0x800000ULL
// Ticks within which a compare write may land too late to match.
#define VELKOR_COMPARE_SYNC_MARGIN 4ULL

typedef struct {
  bool allocated;
  bool running;
  bool periodic;
  bool due;  // expired, callback not yet run (captured at the expiry)
  uint64_t ticks;
  uint64_t expiry;  // absolute tick
  RTCDRV_Callback_t callback;
  void *user;
  RTCDRV_Callback_t dueCallback;
  void *dueUser;
} Timer;

static Timer timers[VELKOR_TIMERS];
static bool initialised;
static bool dispatching;
// The extended count: equal to RTC->CNT modulo 2^24, so that a tick of it
// is written to COMP0 as its low 24 bits.
static uint64_t countExtended;
static uint32_t countLast;  // RTC->CNT at the last read

// Interrupts masked; returns whether they were masked before.
static uint32_t maskInterrupts(void) {
  const uint32_t was = __get_PRIMASK();
  __disable_irq();
  return was;
}

static void restoreInterrupts(uint32_t was) {
  if (was == 0U) __enable_irq();
}

// The 64-bit count. Called with interrupts masked. The counter is read
// until two reads agree, so that a read meeting the counter's step in the
// low-frequency domain is never used.
static uint64_t ticksNow(void) {
  uint32_t count = RTC->CNT & RTC_CNT_MASK;
  for (;;) {
    const uint32_t again = RTC->CNT & RTC_CNT_MASK;
    if (again == count) break;
    count = again;
  }
  countExtended += (count - countLast) & RTC_CNT_MASK;
  countLast = count;
  return countExtended;
}

static uint64_t millisecondsToTicks(uint32_t ms) {
  return ((uint64_t)ms * 32768U + 4000U) / 8000U;
}

static void waitCompareSync(void) {
  while ((RTC->SYNCBUSY & RTC_SYNCBUSY_COMP0) != 0U) {
  }
}

// The compare at the earliest expiry of the running timers (or at the
// farthest reach when none runs, to keep the count extended).
static void reprogramCompare(void) {
  const uint64_t now = ticksNow();
  uint64_t target = now + VELKOR_COMPARE_REACH;
  for (unsigned id = 0; id < VELKOR_TIMERS; ++id) {
    const Timer *t = &timers[id];
    if (t->running && t->expiry < target) target = t->expiry;
  }
  waitCompareSync();
  RTC->COMP0 = (uint32_t)target & RTC_CNT_MASK;
  if (target > ticksNow() + VELKOR_COMPARE_SYNC_MARGIN) return;
  waitCompareSync();
  if (ticksNow() >= target) RTC->IFS = RTC_IF_COMP0;
}

// Marks every timer whose expiry the count has reached; re-arms periodic
// ones from their expiry.
static void bringUpToDate(void) {
  const uint64_t now = ticksNow();
  for (unsigned id = 0; id < VELKOR_TIMERS; ++id) {
    Timer *t = &timers[id];
    if (!t->running || t->expiry > now) continue;
    t->due = true;
    t->dueCallback = t->callback;
    t->dueUser = t->user;
    if (t->periodic) {
      // A zero-tick period would expire on every tick without end; the
      // shortest period the counter can give is one tick.
      t->expiry += t->ticks > 0U ? t->ticks : 1U;
    } else {
      t->running = false;
    }
  }
}

// Runs the callbacks of the expired timers in handle order, round after
// round until no timer is due. Interrupts are masked by the caller.
static void dispatchExpired(void) {
  if (dispatching) return;
  dispatching = true;
  for (;;) {
    bringUpToDate();
    bool ran = false;
    for (unsigned id = 0; id < VELKOR_TIMERS; ++id) {
      Timer *t = &timers[id];
      if (!t->due) continue;
      t->due = false;
      ran = true;
      if (t->dueCallback != NULL) t->dueCallback((RTCDRV_TimerID_t)id, t->dueUser);
    }
    if (!ran) break;
  }
  dispatching = false;
  reprogramCompare();
}

static Ecode_t checkHandle(RTCDRV_TimerID_t id) {
  if (id >= VELKOR_TIMERS) return ECODE_EMDRV_RTCDRV_ILLEGAL_TIMER_ID;
  if (!timers[id].allocated) return ECODE_EMDRV_RTCDRV_TIMER_NOT_ALLOCATED;
  return ECODE_EMDRV_RTCDRV_OK;
}

static void clearTimer(Timer *t) {
  t->allocated = false;
  t->running = false;
  t->periodic = false;
  t->due = false;
  t->ticks = 0U;
  t->expiry = 0U;
  t->callback = NULL;
  t->user = NULL;
  t->dueCallback = NULL;
  t->dueUser = NULL;
}

Ecode_t RTCDRV_Init(void) {
  if (initialised) return ECODE_EMDRV_RTCDRV_OK;
  // Low-frequency branch A from the crystal, RTC prescaler 8: 4096 Hz. The
  // RTC's registers need the low-energy interface clock.
  CMU_ClockEnable(cmuClock_CORELE, true);
  CMU_OscillatorEnable(cmuOsc_LFXO, true, true);
  CMU_ClockSelectSet(cmuClock_LFA, cmuSelect_LFXO);
  CMU_ClockDivSet(cmuClock_RTC, cmuClkDiv_8);
  CMU_ClockEnable(cmuClock_RTC, true);

  const uint32_t was = maskInterrupts();
  // Counting over the whole 24 bits (COMP0 is not the top value), stopped
  // in debug halt. The counter is 0 after reset; the driver's count starts
  // from wherever it stands.
  while ((RTC->SYNCBUSY & RTC_SYNCBUSY_CTRL) != 0U) {
  }
  RTC->CTRL = RTC_CTRL_EN;
  while ((RTC->SYNCBUSY & RTC_SYNCBUSY_CTRL) != 0U) {
  }
  countLast = RTC->CNT & RTC_CNT_MASK;
  countExtended = countLast;
  RTC->IFC = RTC_IF_MASK;
  RTC->IEN = RTC_IF_COMP0;
  initialised = true;
  reprogramCompare();
  NVIC_ClearPendingIRQ(RTC_IRQn);
  NVIC_EnableIRQ(RTC_IRQn);
  restoreInterrupts(was);
  return ECODE_EMDRV_RTCDRV_OK;
}

Ecode_t RTCDRV_AllocateTimer(RTCDRV_TimerID_t *id) {
  if (id == NULL) return ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  const uint32_t was = maskInterrupts();
  for (RTCDRV_TimerID_t i = 0; i < VELKOR_TIMERS; ++i) {
    Timer *t = &timers[i];
    if (t->allocated) continue;
    clearTimer(t);
    t->allocated = true;
    *id = i;
    restoreInterrupts(was);
    return ECODE_EMDRV_RTCDRV_OK;
  }
  restoreInterrupts(was);
  return ECODE_EMDRV_RTCDRV_ALL_TIMERS_USED;
}

Ecode_t RTCDRV_FreeTimer(RTCDRV_TimerID_t id) {
  const uint32_t was = maskInterrupts();
  const Ecode_t check = checkHandle(id);
  if (check == ECODE_EMDRV_RTCDRV_OK) {
    clearTimer(&timers[id]);
    if (initialised) reprogramCompare();
  }
  restoreInterrupts(was);
  return check;
}

Ecode_t RTCDRV_StartTimer(RTCDRV_TimerID_t id, RTCDRV_TimerType_t type, uint32_t timeout,
                          RTCDRV_Callback_t callback, void *user) {
  const uint32_t was = maskInterrupts();
  Ecode_t result = checkHandle(id);
  if (result == ECODE_EMDRV_RTCDRV_OK &&
      ((type != rtcdrvTimerTypeOneshot && type != rtcdrvTimerTypePeriodic) || !initialised))
    result = ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  if (result == ECODE_EMDRV_RTCDRV_OK) {
    const uint64_t now = ticksNow();
    bringUpToDate();
    Timer *t = &timers[id];
    const uint64_t ticks = millisecondsToTicks(timeout);
    t->running = true;
    t->periodic = type == rtcdrvTimerTypePeriodic;
    t->ticks = ticks;
    t->expiry = now + ticks + 1U;
    t->callback = callback;
    t->user = user;
    t->due = false;  // the new start supersedes an expiry not yet handled
    dispatchExpired();
    reprogramCompare();
  }
  restoreInterrupts(was);
  return result;
}

Ecode_t RTCDRV_StopTimer(RTCDRV_TimerID_t id) {
  const uint32_t was = maskInterrupts();
  const Ecode_t check = checkHandle(id);
  if (check == ECODE_EMDRV_RTCDRV_OK) {
    timers[id].running = false;
    timers[id].due = false;
    if (initialised) reprogramCompare();
  }
  restoreInterrupts(was);
  return check;
}

Ecode_t RTCDRV_IsRunning(RTCDRV_TimerID_t id, bool *isRunning) {
  const uint32_t was = maskInterrupts();
  Ecode_t result = checkHandle(id);
  if (result == ECODE_EMDRV_RTCDRV_OK && isRunning == NULL) result = ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  if (result == ECODE_EMDRV_RTCDRV_OK) *isRunning = timers[id].running;
  restoreInterrupts(was);
  return result;
}

uint32_t RTCDRV_GetWallClockTicks32(void) {
  if (!initialised) return 0U;
  const uint32_t was = maskInterrupts();
  const uint64_t now = ticksNow();
  restoreInterrupts(was);
  return (uint32_t)now;
}

uint32_t RTCDRV_MsecsToTicks(uint32_t ms) { return (uint32_t)millisecondsToTicks(ms); }

Ecode_t RTCDRV_Delay(uint32_t ms) {
  if (!initialised) return ECODE_EMDRV_RTCDRV_PARAM_ERROR;
  uint32_t was = maskInterrupts();
  const uint64_t target = ticksNow() + millisecondsToTicks(ms);
  restoreInterrupts(was);
  // Busy wait with the core awake and interrupts as the caller has them:
  // timer callbacks and other interrupts run as they come due.
  for (;;) {
    was = maskInterrupts();
    const uint64_t now = ticksNow();
    restoreInterrupts(was);
    if (now >= target) break;
  }
  return ECODE_EMDRV_RTCDRV_OK;
}

void RTC_IRQHandler(void) {
  const uint32_t was = maskInterrupts();
  RTC->IFC = RTC_IF_MASK;
  dispatchExpired();
  restoreInterrupts(was);
}
