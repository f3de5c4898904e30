// velkor-sim: runs the node's firmware in a simulated world, in virtual
// time, and writes what a bench would have captured: the host engine (the
// firmware linked with the simulated chip). Its command line is the one of
// every engine (front_end.h); --exact is its own.
#include "exit_status.h"
#include "front_end.h"
#include "sim_kernel.h"
#include "world.h"

#ifndef VELKOR_SIM_CONTROLLER
#define VELKOR_SIM_CONTROLLER "duty_cycling"
#endif
#ifndef VELKOR_SIM_PROGRAM
#define VELKOR_SIM_PROGRAM "velkor-sim"
#endif

namespace {

using velkor::ExitStatus;

// A run that starts ends with the kernel's RunEnd status: the same numbers
// as the table of exit statuses.
static_assert(static_cast<int>(velkor::sim::RunEnd::ReachedEnd) == velkor::code(ExitStatus::Ok));
static_assert(static_cast<int>(velkor::sim::RunEnd::Halted) == velkor::code(ExitStatus::Halted));
static_assert(static_cast<int>(velkor::sim::RunEnd::SimulationError) ==
              velkor::code(ExitStatus::ChipMisuse));
static_assert(static_cast<int>(velkor::sim::RunEnd::Stuck) == velkor::code(ExitStatus::Stuck));
static_assert(static_cast<int>(velkor::sim::RunEnd::Interrupted) ==
              velkor::code(ExitStatus::Interrupted));

}  // namespace

int main(int argc, char **argv) {
  velkor::front::ProgramInfo info;
  info.engine = velkor::front::Engine::Host;
  info.name = VELKOR_SIM_PROGRAM;
  info.description =
      "velkor-sim: runs the velkor sensor node's firmware in a simulated world, in virtual "
      "time, deterministically: the same scenario and seed give the same bytes in every "
      "output file. The host engine: the firmware built for this computer, linked with the "
      "simulated chip (velkor-chip runs the flashable image instead).";
  info.controller = VELKOR_SIM_CONTROLLER;
  velkor::front::FrontEnd front(info);
  if (auto status = front.parse(argc, argv)) return *status;
  if (auto status = front.prepare()) return *status;
  velkor::sim::Kernel::instance().setShortcuts(!front.engineOptions().exact);
  if (auto status = front.open()) return *status;
  front.start();
  front.world().run();  // ends the process when virtual time reaches the end
}
