// Blocks without behaviour of their own on this node: their registers are
// plain storage at the table's reset values (clock gates still apply). A
// block that gains behaviour moves to a file of its own.
//
// Their interrupt flags still reach the NVIC: a block whose name is an
// interrupt line of the table and that has IF and IEN drives that line
// with IF & IEN, so a flag set through IFS with its enable set pends the
// interrupt as on the part. USART1's flags go to its two lines, RX and
// TX, by flag (InterruptingBlock, block.cpp).

#include <string>

#include "block.h"

namespace velkor::chip {

namespace {

template <const char *Name, const char *Gate>
std::unique_ptr<Block> storage(Peripherals &p) {
  const bool flags =
      facts::findRegister(Name, "IF") != nullptr && facts::findRegister(Name, "IEN") != nullptr;
  if (flags && facts::interruptLine(Name) >= 0)
    return std::make_unique<InterruptingBlock>(p, Name, Gate, Name);
  const std::string rx = std::string(Name) + "_RX";
  if (flags && facts::interruptLine(rx) >= 0)
    return std::make_unique<InterruptingBlock>(p, Name, Gate, rx);
  return std::make_unique<Block>(p, Name, Gate);
}

constexpr char kEmu[] = "EMU";
constexpr char kMsc[] = "MSC";
constexpr char kRmu[] = "RMU";
constexpr char kWdog[] = "WDOG";
constexpr char kDma[] = "DMA";
constexpr char kLetimer0[] = "LETIMER0";
constexpr char kTimer1[] = "TIMER1";
constexpr char kUsart1[] = "USART1";
constexpr char kI2c1[] = "I2C1";
constexpr char kAdc0[] = "ADC0";
constexpr char kLe[] = "LE";

}  // namespace

VELKOR_CHIP_BLOCK("EMU", (storage<kEmu, nullptr>))
VELKOR_CHIP_BLOCK("MSC", (storage<kMsc, nullptr>))
VELKOR_CHIP_BLOCK("RMU", (storage<kRmu, nullptr>))
VELKOR_CHIP_BLOCK("WDOG", (storage<kWdog, kLe>))
VELKOR_CHIP_BLOCK("DMA", (storage<kDma, kDma>))
VELKOR_CHIP_BLOCK("LETIMER0", (storage<kLetimer0, kLe>))
VELKOR_CHIP_BLOCK("TIMER1", (storage<kTimer1, kTimer1>))
VELKOR_CHIP_BLOCK("USART1", (storage<kUsart1, kUsart1>))
VELKOR_CHIP_BLOCK("I2C1", (storage<kI2c1, kI2c1>))
VELKOR_CHIP_BLOCK("ADC0", (storage<kAdc0, kAdc0>))

}  // namespace velkor::chip
