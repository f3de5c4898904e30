// Observation hooks on the chip: nothing observes the node here, so each
// hook is an empty function. VELKOR_TraceHalt returns, and the firmware's
// halt loop goes on spinning with the core awake.
#include "velkor_trace.h"

void VELKOR_TracePassBegin(void) {}

void VELKOR_TracePassLevel(float battery, uint8_t duty_cycle, uint8_t active_period) {
  (void)battery;
  (void)duty_cycle;
  (void)active_period;
}

void VELKOR_TracePassOutcome(bool sent, bool aggregated) {
  (void)sent;
  (void)aggregated;
}

void VELKOR_TraceI2cTransferAbandoned(VELKOR_I2cGuard_t guard) { (void)guard; }

void VELKOR_TraceHalt(void) {}
