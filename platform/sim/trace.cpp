// The firmware's trace hooks on the simulated chip: each reports to the
// registered observers; a halt then lets time run to the end of the run.
#include "code_time.h"
#include "velkor_per_chip.h"
#include <vector>

#include "em_gpio.h"
#include "sim_chip.h"
#include "sim_kernel.h"
#include "sim_trace.h"
#include "velkor_trace.h"

namespace velkor::sim {
namespace {

std::vector<TraceObserver> &observers() {
  // One per thread (per simulated chip), never destroyed: models may
  // still use it while the process exits.
  VELKOR_PER_CHIP_LOCAL std::vector<TraceObserver> *list = new std::vector<TraceObserver>;
  return *list;
}

// A pass begins when its LED (LED 7, port F pin 7) lights, as the chip
// engine reads it from the pins: the firmware's trace call comes right
// after, once the code between has taken its time (code_time.h).
constexpr unsigned kPassLedPin = 7;
VELKOR_PER_CHIP Nanos passLedRose = -1;

void notePassLed(void *, GPIO_Port_TypeDef, unsigned, bool level, Nanos at) {
  if (level) passLedRose = at;
}

}  // namespace

void addTraceObserver(const TraceObserver &observer) {
  // That pin alone: a listener of every pin would take every other pin's
  // change off the GPIO model's direct path.
  if (observers().empty()) addPinListener(gpioPortF, kPassLedPin, notePassLed, nullptr);
  observers().push_back(observer);
}

void notifyHaltObservers() {
  const auto at = Kernel::instance().now();
  for (const auto &o : observers())
    if (o.halt != nullptr) o.halt(o.context, at);
}

}  // namespace velkor::sim

using velkor::sim::Kernel;
using velkor::sim::observers;

extern "C" {

void VELKOR_TracePassBegin(void) {
  VELKOR_PLATFORM_CALL("VELKOR_TracePassBegin");
  // The LED's rise since the last pass began, if it lit (else now).
  VELKOR_PER_CHIP_LOCAL velkor::sim::Nanos lastBegin = -1;
  const auto at = velkor::sim::passLedRose > lastBegin ? velkor::sim::passLedRose
                                                        : Kernel::instance().now();
  lastBegin = at;
  for (const auto &o : observers())
    if (o.passBegin != nullptr) o.passBegin(o.context, at);
}

void VELKOR_TracePassLevel(float battery, uint8_t duty_cycle, uint8_t active_period) {
  VELKOR_PLATFORM_CALL("VELKOR_TracePassLevel");
  const auto at = Kernel::instance().now();
  for (const auto &o : observers())
    if (o.passLevel != nullptr) o.passLevel(o.context, at, battery, duty_cycle, active_period);
}

void VELKOR_TracePassOutcome(bool sent, bool aggregated) {
  VELKOR_PLATFORM_CALL("VELKOR_TracePassOutcome");
  const auto at = Kernel::instance().now();
  for (const auto &o : observers())
    if (o.passOutcome != nullptr) o.passOutcome(o.context, at, sent, aggregated);
}

void VELKOR_TraceI2cTransferAbandoned(VELKOR_I2cGuard_t guard) {
  const auto at = Kernel::instance().now();
  for (const auto &o : observers())
    if (o.i2cTransferAbandoned != nullptr) o.i2cTransferAbandoned(o.context, at, guard);
}

void VELKOR_TraceHalt(void) {
  const auto at = Kernel::instance().now();
  for (const auto &o : observers())
    if (o.halt != nullptr) o.halt(o.context, at);
  Kernel::instance().haltForever();
}

}  // extern "C"
