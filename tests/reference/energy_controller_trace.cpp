// The energy model and the duty-cycle controller of the firmware, cycle by
// cycle, as hexadecimal float bits on standard output: what
// energy_controller_reference.py recomputes with its own float32 arithmetic
// and compares bit for bit.
//
//   energy_controller_trace closed CYCLES
//       the main cycle's coupling: the level goes to the controller when it
//       is above 0; the controller's result is charged on the next call (10
//       on the first, 0 after a cycle without energy).
//   energy_controller_trace drain CYCLES
//       the store driven from outside: 99 % for 8 days, then 0 % for 4 days,
//       again and again, so that it empties and fills up to the cap; the
//       controller still gets every level above 0.
//
// One line per cycle:
//   cycle dc_in level batt_energy ph_index ph_cnt called result
//   B_cur p0 p1 p2 f0 f1 f2 dc dc_smooth dc_real
// (floats as 8 hexadecimal digits; called 0/1; result and the controller's
// fields are those after the call, or its untouched state when not called).
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "duty_cycling.h"
#include "duty_cycling_internal.h"
#include "energy_harvesting.h"
#include "energy_harvesting_internal.h"
#include "../support/help_request.h"

namespace {

constexpr unsigned kDrainDays = 8U;
constexpr unsigned kRefillDays = 4U;
constexpr unsigned kCyclesPerDay = 1440U;

unsigned long bits(float value) { return std::bit_cast<uint32_t>(value); }

int usage() {
  std::fputs("usage: energy_controller_trace closed|drain CYCLES\n", stderr);
  return 64;
}

}  // namespace

int main(int argc, char **argv) {
  if (velkor::helpers::helpRequested(argc, argv)) {
    return velkor::helpers::printHelp(
        "usage: energy_controller_trace closed|drain CYCLES\n"
        "  the energy model and the controller cycle by cycle, as float bits\n");
  }
  if (argc != 3) return usage();
  const bool closed = std::strcmp(argv[1], "closed") == 0;
  if (!closed && std::strcmp(argv[1], "drain") != 0) return usage();
  char *end = nullptr;
  const unsigned long cycles = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0') return usage();

  uint8_t duty_cycle = 10U;  // what the node starts with
  for (unsigned long cycle = 0; cycle < cycles; ++cycle) {
    if (!closed) {
      const unsigned long day = cycle / kCyclesPerDay;
      duty_cycle = (day % (kDrainDays + kRefillDays)) < kDrainDays ? 99U : 0U;
    }
    const uint8_t dc_in = duty_cycle;
    const float level = ENERGY_HARVESTING_getBatteryLevel(dc_in);
    const bool called = level > 0.0f;
    uint8_t result = 0U;
    if (called) result = DUTY_CYCLING_GetDC(level);
    if (closed) duty_cycle = result;

    const energyHarvestingState e = energyHarvestingReadState();
    const dutyCyclingState c = dutyCyclingReadState();
    std::printf(
        "%lu %u %08lx %08lx %u %u %d %u %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx "
        "%08lx\n",
        cycle, static_cast<unsigned>(dc_in), bits(level), bits(e.batt_energy),
        static_cast<unsigned>(e.ph_index), static_cast<unsigned>(e.ph_cnt), called ? 1 : 0,
        static_cast<unsigned>(result), bits(c.B_cur), bits(c.param_vector[0]),
        bits(c.param_vector[1]), bits(c.param_vector[2]), bits(c.feature_vector[0]),
        bits(c.feature_vector[1]), bits(c.feature_vector[2]), bits(c.dc), bits(c.dc_smooth),
        bits(c.dc_real));
  }
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 74;
}
