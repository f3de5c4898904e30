// GPIO: the ports' modes, outputs and inputs, the external interrupts, the
// route of the debug pins. Its registers are the simulation backend's GPIO
// record, whose pin model settles the pins after every write (levels,
// outside drive, listeners, waveforms, edge detectors); the edge flags
// reach the chip's GPIO_EVEN / GPIO_ODD lines through
// Peripherals::syncInterrupts.

#include "pin_block.h"

namespace velkor::chip {

VELKOR_CHIP_BLOCK("GPIO", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<PinBlock>(p, "GPIO", "GPIO",
                                    reinterpret_cast<volatile uint32_t *>(&GPIO_Registers),
                                    sizeof(GPIO_Registers) / 4);
})

}  // namespace velkor::chip
