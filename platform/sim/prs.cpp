// Peripheral reflex system of the simulated chip: the channel registers.
// What a channel carries onto a pin is evaluated by the GPIO model (the only
// producer and consumer modelled is the GPIO itself, see gpio.cpp).
#include "code_time.h"
#include <string>

#include "em_device.h"
#include "em_prs.h"
#include "sim_chip.h"
#include "sim_internal.h"
#include "sim_kernel.h"

constinit VELKOR_PER_CHIP PRS_TypeDef PRS_Registers{};

extern "C" {

void PRS_SourceAsyncSignalSet(unsigned int ch, uint32_t source, uint32_t signal) {
  VELKOR_PLATFORM_CALL("PRS_SourceAsyncSignalSet");
  velkor::sim::notePlatformCall();
  constexpr unsigned kChannels = sizeof(PRS_Registers.CH) / sizeof(PRS_Registers.CH[0]);
  if (ch >= kChannels) {
    velkor::sim::Kernel::instance().diagnostic("PRS_SourceAsyncSignalSet: no PRS channel " +
                                               std::to_string(ch));
    return;
  }
  if (!velkor::sim::requireClock(cmuClock_PRS, "PRS_SourceAsyncSignalSet")) return;
  PRS->CH[ch].CTRL = PRS_CH_CTRL_ASYNC | source | signal;
  velkor::sim::settlePins();
  velkor::sim::Kernel::instance().safePoint();
}

}  // extern "C"
