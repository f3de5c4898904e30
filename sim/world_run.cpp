// The run of the firmware linked into the host program (velkor-sim): kept
// apart from the world, so that a program that runs the firmware otherwise
// (the register-level chip) links the world without the firmware.
#include "code_time.h"
#include "sim_chip.h"
#include "sim_kernel.h"
#include "world.h"

// The firmware's entry point, renamed on the host (see CMakeLists.txt).
int velkor_firmware_main();

namespace velkor::world {

void World::run() {
  startPeers();
  // Plain code costs what the image spends on it, from reset on, and the
  // clocks take their start-up.
  sim::setClockStartUpTimed(true);
  sim::setCodeTimeCharged(true, options_.programImage.empty() ? nullptr
                                                              : options_.programImage.c_str());
  sim::chargeStartUp();
  velkor_firmware_main();
  sim::Kernel::instance().finish(sim::RunEnd::SimulationError, "the firmware's main returned");
}

}  // namespace velkor::world
