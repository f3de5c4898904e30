// TIMER0 of the simulated chip and the microsecond delay driver (USTIMER)
// on it.
//
// USTIMER_Delay(us) starts TIMER0 to overflow us microseconds from now and
// waits in EM1 until TIMER0's interrupt ends the wait. TIMER0 runs from the
// HFPER clock: its overflow is a high-frequency event, which stands still
// while the core is in EM2. Other interrupts are taken during the wait.
#include "velkor_per_chip.h"
#include <string>

#include "code_time.h"
#include "em_cmu.h"
#include "em_device.h"
#include "sim_chip.h"
#include "sim_internal.h"
#include "sim_kernel.h"
#include "ustimer.h"

namespace {

using velkor::sim::Kernel;

struct Timer0 {
  bool initialised = false;
  bool overflowFlag = false;
  velkor::sim::EventId overflow{};
};

Timer0 &timer0() {
  // One per thread (per simulated chip), never destroyed: models may
  // still use it while the process exits.
  VELKOR_PER_CHIP_LOCAL Timer0 *state = new Timer0;
  return *state;
}

void overflowEvent(void *) {
  Timer0 &t = timer0();
  t.overflow = velkor::sim::EventId{};
  t.overflowFlag = true;
  Kernel::instance().setPendingIrq(TIMER0_IRQn);
}

}  // namespace

extern "C" {

Ecode_t USTIMER_Init(void) {
  VELKOR_PLATFORM_CALL("USTIMER_Init");
  velkor::sim::notePlatformCall();
  CMU_ClockEnable(cmuClock_HFPER, true);
  CMU_ClockEnable(cmuClock_TIMER0, true);
  timer0().initialised = true;
  timer0().overflowFlag = false;
  NVIC_ClearPendingIRQ(TIMER0_IRQn);
  NVIC_EnableIRQ(TIMER0_IRQn);
  return ECODE_EMDRV_USTIMER_OK;
}

Ecode_t USTIMER_DeInit(void) {
  VELKOR_PLATFORM_CALL("USTIMER_DeInit");
  velkor::sim::notePlatformCall();
  Timer0 &t = timer0();
  NVIC_DisableIRQ(TIMER0_IRQn);
  NVIC_ClearPendingIRQ(TIMER0_IRQn);
  Kernel::instance().cancel(t.overflow);
  t.overflowFlag = false;
  t.initialised = false;
  CMU_ClockEnable(cmuClock_TIMER0, false);
  return ECODE_EMDRV_USTIMER_OK;
}

Ecode_t USTIMER_Delay(uint32_t usec) {
  VELKOR_PLATFORM_CALL("USTIMER_Delay");
  velkor::sim::notePlatformCall();
  Kernel &kernel = Kernel::instance();
  Timer0 &t = timer0();
  if (!t.initialised) {
    kernel.diagnostic("USTIMER_Delay called before USTIMER_Init");
    return ECODE_EMDRV_USTIMER_OK;
  }
  if (!velkor::sim::requireClock(cmuClock_TIMER0, "USTIMER_Delay")) return ECODE_EMDRV_USTIMER_OK;
  kernel.safePoint();
  if (usec == 0) return ECODE_EMDRV_USTIMER_OK;
  t.overflowFlag = false;
  kernel.cancel(t.overflow);
  t.overflow = kernel.schedule(kernel.now() + static_cast<velkor::sim::Nanos>(usec) *
                                                  velkor::sim::kNanosPerMicro,
                               velkor::sim::Domain::HighFrequency, overflowEvent, nullptr);
  if (kernel.interruptsMasked()) {
    // With interrupts masked TIMER0's handler cannot run; WFI would return
    // at once for ever. Wait for the overflow flag with the core awake.
    kernel.spinUntil([](void *) { return timer0().overflowFlag; }, nullptr);
    kernel.clearPendingIrq(TIMER0_IRQn);
    t.overflowFlag = false;
    return ECODE_EMDRV_USTIMER_OK;
  }
  // The overflow handler clears the flag: the wait ends once it has run.
  while (t.overflow.valid() || t.overflowFlag) {
    kernel.sleep(velkor::sim::EnergyMode::EM1);
  }
  return ECODE_EMDRV_USTIMER_OK;
}

void TIMER0_IRQHandler(void) {
  VELKOR_PLATFORM_CALL("TIMER0_IRQHandler");
  Timer0 &t = timer0();
  t.overflowFlag = false;
}

}  // extern "C"
