// PRS, the peripheral reflex system: its channels carry signals between
// blocks and onto pins. Its registers are the simulation backend's PRS
// record, which the backend's pin model reads.

#include "pin_block.h"

namespace velkor::chip {

VELKOR_CHIP_BLOCK("PRS", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<PinBlock>(p, "PRS", "PRS",
                                    reinterpret_cast<volatile uint32_t *>(&PRS_Registers),
                                    sizeof(PRS_Registers) / 4);
})

}  // namespace velkor::chip
