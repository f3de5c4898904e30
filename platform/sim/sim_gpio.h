// GPIO of the simulated chip as tests and recorders see it: the bounded
// history of each pin's level changes and the input value of a pin.
#pragma once

#include <cstdint>
#include <vector>

#include "em_gpio.h"
#include "sim_kernel.h"

namespace velkor::sim {

struct PinChange {
  Nanos at;
  bool level;
};

// Each pin keeps its last kPinHistoryDepth level changes (older ones are
// dropped; pinChangeCount still counts them).
inline constexpr unsigned kPinHistoryDepth = 64;

// The kept changes of the pin, oldest first.
std::vector<PinChange> pinHistory(GPIO_Port_TypeDef port, unsigned pin);
// Number of level changes of the pin since reset.
uint64_t pinChangeCount(GPIO_Port_TypeDef port, unsigned pin);
// What the pin's input buffer reads (DIN): 0 in the disabled mode,
// otherwise the level on the pin.
bool pinInput(GPIO_Port_TypeDef port, unsigned pin);

}  // namespace velkor::sim
