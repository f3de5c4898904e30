// GPIO: the ports' modes, outputs and inputs, the external interrupts, the
// route of the debug pins. Its registers are the simulation backend's GPIO
// record, whose pin model settles the pins after every write (levels,
// outside drive, listeners, waveforms, edge detectors); the edge flags
// reach the chip's GPIO_EVEN / GPIO_ODD lines through
// Peripherals::syncInterrupts.

#include <cstddef>
#include <string_view>

#include "pin_block.h"

namespace velkor::chip {

namespace {

// The backend's pin model reads this record by the member names of its
// struct, while the chip stores each register at the table's offset: the
// two layouts must agree, or a layout mistake would be shared by the image
// and the model that is to catch it.
constexpr uint32_t tableOffset(std::string_view name) {
  return facts::findRegister("GPIO", name)->offset;
}
static_assert(offsetof(GPIO_TypeDef, P[0].CTRL) == tableOffset("PA_CTRL"));
static_assert(offsetof(GPIO_TypeDef, P[0].MODEL) == tableOffset("PA_MODEL"));
static_assert(offsetof(GPIO_TypeDef, P[0].MODEH) == tableOffset("PA_MODEH"));
static_assert(offsetof(GPIO_TypeDef, P[0].DOUT) == tableOffset("PA_DOUT"));
static_assert(offsetof(GPIO_TypeDef, P[0].DOUTSET) == tableOffset("PA_DOUTSET"));
static_assert(offsetof(GPIO_TypeDef, P[0].DOUTCLR) == tableOffset("PA_DOUTCLR"));
static_assert(offsetof(GPIO_TypeDef, P[0].DOUTTGL) == tableOffset("PA_DOUTTGL"));
static_assert(offsetof(GPIO_TypeDef, P[0].DIN) == tableOffset("PA_DIN"));
static_assert(offsetof(GPIO_TypeDef, P[0].PINLOCKN) == tableOffset("PA_PINLOCKN"));
static_assert(offsetof(GPIO_TypeDef, P[1].CTRL) == tableOffset("PB_CTRL"));
static_assert(offsetof(GPIO_TypeDef, P[1].MODEL) == tableOffset("PB_MODEL"));
static_assert(offsetof(GPIO_TypeDef, P[1].MODEH) == tableOffset("PB_MODEH"));
static_assert(offsetof(GPIO_TypeDef, P[1].DOUT) == tableOffset("PB_DOUT"));
static_assert(offsetof(GPIO_TypeDef, P[1].DOUTSET) == tableOffset("PB_DOUTSET"));
static_assert(offsetof(GPIO_TypeDef, P[1].DOUTCLR) == tableOffset("PB_DOUTCLR"));
static_assert(offsetof(GPIO_TypeDef, P[1].DOUTTGL) == tableOffset("PB_DOUTTGL"));
static_assert(offsetof(GPIO_TypeDef, P[1].DIN) == tableOffset("PB_DIN"));
static_assert(offsetof(GPIO_TypeDef, P[1].PINLOCKN) == tableOffset("PB_PINLOCKN"));
static_assert(offsetof(GPIO_TypeDef, P[2].CTRL) == tableOffset("PC_CTRL"));
static_assert(offsetof(GPIO_TypeDef, P[2].MODEL) == tableOffset("PC_MODEL"));
static_assert(offsetof(GPIO_TypeDef, P[2].MODEH) == tableOffset("PC_MODEH"));
static_assert(offsetof(GPIO_TypeDef, P[2].DOUT) == tableOffset("PC_DOUT"));
static_assert(offsetof(GPIO_TypeDef, P[2].DOUTSET) == tableOffset("PC_DOUTSET"));
static_assert(offsetof(GPIO_TypeDef, P[2].DOUTCLR) == tableOffset("PC_DOUTCLR"));
static_assert(offsetof(GPIO_TypeDef, P[2].DOUTTGL) == tableOffset("PC_DOUTTGL"));
static_assert(offsetof(GPIO_TypeDef, P[2].DIN) == tableOffset("PC_DIN"));
static_assert(offsetof(GPIO_TypeDef, P[2].PINLOCKN) == tableOffset("PC_PINLOCKN"));
static_assert(offsetof(GPIO_TypeDef, P[3].CTRL) == tableOffset("PD_CTRL"));
static_assert(offsetof(GPIO_TypeDef, P[3].MODEL) == tableOffset("PD_MODEL"));
static_assert(offsetof(GPIO_TypeDef, P[3].MODEH) == tableOffset("PD_MODEH"));
static_assert(offsetof(GPIO_TypeDef, P[3].DOUT) == tableOffset("PD_DOUT"));
static_assert(offsetof(GPIO_TypeDef, P[3].DOUTSET) == tableOffset("PD_DOUTSET"));
static_assert(offsetof(GPIO_TypeDef, P[3].DOUTCLR) == tableOffset("PD_DOUTCLR"));
static_assert(offsetof(GPIO_TypeDef, P[3].DOUTTGL) == tableOffset("PD_DOUTTGL"));
static_assert(offsetof(GPIO_TypeDef, P[3].DIN) == tableOffset("PD_DIN"));
static_assert(offsetof(GPIO_TypeDef, P[3].PINLOCKN) == tableOffset("PD_PINLOCKN"));
static_assert(offsetof(GPIO_TypeDef, P[4].CTRL) == tableOffset("PE_CTRL"));
static_assert(offsetof(GPIO_TypeDef, P[4].MODEL) == tableOffset("PE_MODEL"));
static_assert(offsetof(GPIO_TypeDef, P[4].MODEH) == tableOffset("PE_MODEH"));
static_assert(offsetof(GPIO_TypeDef, P[4].DOUT) == tableOffset("PE_DOUT"));
static_assert(offsetof(GPIO_TypeDef, P[4].DOUTSET) == tableOffset("PE_DOUTSET"));
static_assert(offsetof(GPIO_TypeDef, P[4].DOUTCLR) == tableOffset("PE_DOUTCLR"));
static_assert(offsetof(GPIO_TypeDef, P[4].DOUTTGL) == tableOffset("PE_DOUTTGL"));
static_assert(offsetof(GPIO_TypeDef, P[4].DIN) == tableOffset("PE_DIN"));
static_assert(offsetof(GPIO_TypeDef, P[4].PINLOCKN) == tableOffset("PE_PINLOCKN"));
static_assert(offsetof(GPIO_TypeDef, P[5].CTRL) == tableOffset("PF_CTRL"));
static_assert(offsetof(GPIO_TypeDef, P[5].MODEL) == tableOffset("PF_MODEL"));
static_assert(offsetof(GPIO_TypeDef, P[5].MODEH) == tableOffset("PF_MODEH"));
static_assert(offsetof(GPIO_TypeDef, P[5].DOUT) == tableOffset("PF_DOUT"));
static_assert(offsetof(GPIO_TypeDef, P[5].DOUTSET) == tableOffset("PF_DOUTSET"));
static_assert(offsetof(GPIO_TypeDef, P[5].DOUTCLR) == tableOffset("PF_DOUTCLR"));
static_assert(offsetof(GPIO_TypeDef, P[5].DOUTTGL) == tableOffset("PF_DOUTTGL"));
static_assert(offsetof(GPIO_TypeDef, P[5].DIN) == tableOffset("PF_DIN"));
static_assert(offsetof(GPIO_TypeDef, P[5].PINLOCKN) == tableOffset("PF_PINLOCKN"));
static_assert(offsetof(GPIO_TypeDef, EXTIPSELL) == tableOffset("EXTIPSELL"));
static_assert(offsetof(GPIO_TypeDef, EXTIPSELH) == tableOffset("EXTIPSELH"));
static_assert(offsetof(GPIO_TypeDef, EXTIRISE) == tableOffset("EXTIRISE"));
static_assert(offsetof(GPIO_TypeDef, EXTIFALL) == tableOffset("EXTIFALL"));
static_assert(offsetof(GPIO_TypeDef, IEN) == tableOffset("IEN"));
static_assert(offsetof(GPIO_TypeDef, IF) == tableOffset("IF"));
static_assert(offsetof(GPIO_TypeDef, IFS) == tableOffset("IFS"));
static_assert(offsetof(GPIO_TypeDef, IFC) == tableOffset("IFC"));
static_assert(offsetof(GPIO_TypeDef, ROUTE) == tableOffset("ROUTE"));
static_assert(offsetof(GPIO_TypeDef, INSENSE) == tableOffset("INSENSE"));
static_assert(offsetof(GPIO_TypeDef, LOCK) == tableOffset("LOCK"));
static_assert(offsetof(GPIO_TypeDef, CTRL) == tableOffset("CTRL"));
static_assert(offsetof(GPIO_TypeDef, CMD) == tableOffset("CMD"));
static_assert(offsetof(GPIO_TypeDef, EM4WUEN) == tableOffset("EM4WUEN"));
static_assert(offsetof(GPIO_TypeDef, EM4WUPOL) == tableOffset("EM4WUPOL"));
static_assert(offsetof(GPIO_TypeDef, EM4WUCAUSE) == tableOffset("EM4WUCAUSE"));

}  // namespace

VELKOR_CHIP_BLOCK("GPIO", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<PinBlock>(p, "GPIO", "GPIO",
                                    reinterpret_cast<volatile uint32_t *>(&GPIO_Registers),
                                    sizeof(GPIO_Registers) / 4);
})

}  // namespace velkor::chip
