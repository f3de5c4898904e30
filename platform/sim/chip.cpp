// Chip-level start-up of the simulated chip. The real part needs register
// corrections for early silicon revisions; the simulated one has none to
// make, so CHIP_Init only records that it ran and whether it ran before any
// other configuration of the platform (the start-up code must call it
// first).
#include "code_time.h"
#include "velkor_per_chip.h"
#include "em_chip.h"
#include "em_device.h"
#include "sim_chip.h"
#include "sim_internal.h"

namespace velkor::sim {
namespace {

struct ChipState {
  uint64_t platformCalls = 0;
  unsigned chipInitCalls = 0;
  bool chipInitFirst = false;
};

ChipState &chip() {
  // One per thread (per simulated chip), never destroyed: models may
  // still use it while the process exits.
  VELKOR_PER_CHIP_LOCAL ChipState *state = new ChipState;
  return *state;
}

}  // namespace

void notePlatformCall() { ++chip().platformCalls; }

void notePlatformCalls(uint64_t calls) { chip().platformCalls += calls; }

unsigned chipInitCalls() { return chip().chipInitCalls; }

bool chipInitCameFirst() { return chip().chipInitFirst; }

}  // namespace velkor::sim

extern "C" {

void CHIP_Init(void) {
  VELKOR_PLATFORM_CALL("CHIP_Init");
  auto &state = velkor::sim::chip();
  if (state.chipInitCalls == 0) state.chipInitFirst = state.platformCalls == 0;
  ++state.chipInitCalls;
  velkor::sim::notePlatformCall();
}

// DMA is not used by this system and its interrupt is never enabled; the
// platform still owns the vector, as the chip maker's DMA driver does.
void DMA_IRQHandler(void);
void DMA_IRQHandler(void) {}

}  // extern "C"
