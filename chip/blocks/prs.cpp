// PRS, the peripheral reflex system: its channels carry signals between
// blocks and onto pins. Its registers are the simulation backend's PRS
// record, which the backend's pin model reads.

#include <cstddef>
#include <string_view>

#include "pin_block.h"

namespace velkor::chip {

namespace {

// The backend's pin model reads this record by the member names of its
// struct, while the chip stores each register at the table's offset: the
// two layouts must agree (see gpio.cpp).
constexpr uint32_t tableOffset(std::string_view name) {
  return facts::findRegister("PRS", name)->offset;
}
static_assert(offsetof(PRS_TypeDef, SWPULSE) == tableOffset("SWPULSE"));
static_assert(offsetof(PRS_TypeDef, SWLEVEL) == tableOffset("SWLEVEL"));
static_assert(offsetof(PRS_TypeDef, ROUTE) == tableOffset("ROUTE"));
static_assert(offsetof(PRS_TypeDef, CH[0].CTRL) == tableOffset("CH0_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[1].CTRL) == tableOffset("CH1_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[2].CTRL) == tableOffset("CH2_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[3].CTRL) == tableOffset("CH3_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[4].CTRL) == tableOffset("CH4_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[5].CTRL) == tableOffset("CH5_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[6].CTRL) == tableOffset("CH6_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[7].CTRL) == tableOffset("CH7_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[8].CTRL) == tableOffset("CH8_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[9].CTRL) == tableOffset("CH9_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[10].CTRL) == tableOffset("CH10_CTRL"));
static_assert(offsetof(PRS_TypeDef, CH[11].CTRL) == tableOffset("CH11_CTRL"));

}  // namespace

VELKOR_CHIP_BLOCK("PRS", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<PinBlock>(p, "PRS", "PRS",
                                    reinterpret_cast<volatile uint32_t *>(&PRS_Registers),
                                    sizeof(PRS_Registers) / 4);
})

}  // namespace velkor::chip
