// Observers of the firmware's trace hooks (velkor_trace.h): recorders and
// tests register here to learn the figures of every pass and of a halt.
#pragma once

#include <cstdint>

#include "sim_kernel.h"

namespace velkor::sim {

struct TraceObserver {
  void *context = nullptr;
  void (*passBegin)(void *context, Nanos at) = nullptr;
  void (*passLevel)(void *context, Nanos at, float battery, uint8_t dutyCycle,
                    uint8_t activePeriod) = nullptr;
  void (*passOutcome)(void *context, Nanos at, bool sent, bool aggregated) = nullptr;
  // The I2C master gave up on a transfer (guard: VELKOR_I2cGuard_t).
  void (*i2cTransferAbandoned)(void *context, Nanos at, int guard) = nullptr;
  // The node halts; called before time runs on to the end of the run.
  void (*halt)(void *context, Nanos at) = nullptr;
};

// Observers are called in the order they were added; members left null are
// skipped.
void addTraceObserver(const TraceObserver &observer);
// Tells the observers that the node halted, without the halt itself (for a
// core that runs the halt loop on its own: the register-level chip).
void notifyHaltObservers();

}  // namespace velkor::sim
