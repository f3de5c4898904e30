// The register records and constants of the platform headers against the
// chip's register table (chip/facts, generated into ezr32lg_register_table.h).
//
// - Every register block the chip's image places (a `<NAME>_Registers`
//   symbol of the linker scripts) sits at its block's base address, and
//   every member of its record sits at the address of the table's register
//   of that name, declared read-only (const) exactly where the table's
//   register is read-only.
//   The member lists below tile their records exactly, so a member added
//   to a record and not here fails too.
// - Every bit, field, shift, mask and field value that the drivers use has
//   the table's position, width and value.
// - Every interrupt number of the device header is the table's line of
//   that source.
#include "ezr32lg_register_table.h"  // first: the device headers define block macros

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "em_adc.h"
#include "em_cmu.h"
#include "em_device.h"
#include "em_gpio.h"
#include "em_i2c.h"
#include "em_prs.h"
#include "ezr32lg_registers.h"

namespace {

namespace facts = ezr32lg::facts;

// ------------------------------------------------------------ records ----

struct Member {
  std::string name;  // the table's register name; RESERVED* is a gap
  std::size_t offset;
  std::size_t size;
  bool constQualified;
};

template <typename T>
constexpr bool isConstMember() {
  return std::is_const_v<std::remove_all_extents_t<std::remove_reference_t<T>>>;
}

#define VELKOR_MEMBER(record, member)                                      \
  Member {                                                                 \
    #member, offsetof(record, member), sizeof(std::declval<record&>().member), \
        isConstMember<decltype(std::declval<record&>().member)>()          \
  }

// Repeated sub-records (GPIO ports, PRS channels) are named in the table
// with a prefix per instance: PA_MODEL, CH3_CTRL.
void appendRepeated(std::vector<Member>& into, const std::vector<Member>& element,
                    std::size_t base, std::size_t stride,
                    const std::vector<std::string>& prefixes) {
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    for (const Member& m : element) {
      into.push_back({prefixes[i] + "_" + m.name, base + i * stride + m.offset, m.size,
                      m.constQualified});
    }
  }
}

std::vector<Member> cmuMembers() {
  return {VELKOR_MEMBER(CMU_TypeDef, CTRL),         VELKOR_MEMBER(CMU_TypeDef, HFCORECLKDIV),
          VELKOR_MEMBER(CMU_TypeDef, HFPERCLKDIV),  VELKOR_MEMBER(CMU_TypeDef, HFRCOCTRL),
          VELKOR_MEMBER(CMU_TypeDef, LFRCOCTRL),    VELKOR_MEMBER(CMU_TypeDef, AUXHFRCOCTRL),
          VELKOR_MEMBER(CMU_TypeDef, CALCTRL),      VELKOR_MEMBER(CMU_TypeDef, CALCNT),
          VELKOR_MEMBER(CMU_TypeDef, OSCENCMD),     VELKOR_MEMBER(CMU_TypeDef, CMD),
          VELKOR_MEMBER(CMU_TypeDef, LFCLKSEL),     VELKOR_MEMBER(CMU_TypeDef, STATUS),
          VELKOR_MEMBER(CMU_TypeDef, IF),           VELKOR_MEMBER(CMU_TypeDef, IFS),
          VELKOR_MEMBER(CMU_TypeDef, IFC),          VELKOR_MEMBER(CMU_TypeDef, IEN),
          VELKOR_MEMBER(CMU_TypeDef, HFCORECLKEN0), VELKOR_MEMBER(CMU_TypeDef, HFPERCLKEN0),
          VELKOR_MEMBER(CMU_TypeDef, RESERVED0),    VELKOR_MEMBER(CMU_TypeDef, SYNCBUSY),
          VELKOR_MEMBER(CMU_TypeDef, FREEZE),       VELKOR_MEMBER(CMU_TypeDef, LFACLKEN0),
          VELKOR_MEMBER(CMU_TypeDef, RESERVED1),    VELKOR_MEMBER(CMU_TypeDef, LFBCLKEN0),
          VELKOR_MEMBER(CMU_TypeDef, RESERVED2),    VELKOR_MEMBER(CMU_TypeDef, LFAPRESC0),
          VELKOR_MEMBER(CMU_TypeDef, RESERVED3),    VELKOR_MEMBER(CMU_TypeDef, LFBPRESC0)};
}

std::vector<Member> rtcMembers() {
  return {VELKOR_MEMBER(RTC_TypeDef, CTRL), VELKOR_MEMBER(RTC_TypeDef, CNT),
          VELKOR_MEMBER(RTC_TypeDef, COMP0), VELKOR_MEMBER(RTC_TypeDef, COMP1),
          VELKOR_MEMBER(RTC_TypeDef, IF),   VELKOR_MEMBER(RTC_TypeDef, IFS),
          VELKOR_MEMBER(RTC_TypeDef, IFC),  VELKOR_MEMBER(RTC_TypeDef, IEN),
          VELKOR_MEMBER(RTC_TypeDef, FREEZE), VELKOR_MEMBER(RTC_TypeDef, SYNCBUSY)};
}

std::vector<Member> timerMembers() {
  return {VELKOR_MEMBER(TIMER_TypeDef, CTRL), VELKOR_MEMBER(TIMER_TypeDef, CMD),
          VELKOR_MEMBER(TIMER_TypeDef, STATUS), VELKOR_MEMBER(TIMER_TypeDef, IEN),
          VELKOR_MEMBER(TIMER_TypeDef, IF),   VELKOR_MEMBER(TIMER_TypeDef, IFS),
          VELKOR_MEMBER(TIMER_TypeDef, IFC),  VELKOR_MEMBER(TIMER_TypeDef, TOP),
          VELKOR_MEMBER(TIMER_TypeDef, TOPB), VELKOR_MEMBER(TIMER_TypeDef, CNT)};
}

std::vector<Member> usartMembers() {
  return {VELKOR_MEMBER(USART_TypeDef, CTRL),      VELKOR_MEMBER(USART_TypeDef, FRAME),
          VELKOR_MEMBER(USART_TypeDef, TRIGCTRL),  VELKOR_MEMBER(USART_TypeDef, CMD),
          VELKOR_MEMBER(USART_TypeDef, STATUS),    VELKOR_MEMBER(USART_TypeDef, CLKDIV),
          VELKOR_MEMBER(USART_TypeDef, RXDATAX),   VELKOR_MEMBER(USART_TypeDef, RXDATA),
          VELKOR_MEMBER(USART_TypeDef, RXDOUBLEX), VELKOR_MEMBER(USART_TypeDef, RXDOUBLE),
          VELKOR_MEMBER(USART_TypeDef, RXDATAXP),  VELKOR_MEMBER(USART_TypeDef, RXDOUBLEXP),
          VELKOR_MEMBER(USART_TypeDef, TXDATAX),   VELKOR_MEMBER(USART_TypeDef, TXDATA),
          VELKOR_MEMBER(USART_TypeDef, TXDOUBLEX), VELKOR_MEMBER(USART_TypeDef, TXDOUBLE),
          VELKOR_MEMBER(USART_TypeDef, IF),        VELKOR_MEMBER(USART_TypeDef, IFS),
          VELKOR_MEMBER(USART_TypeDef, IFC),       VELKOR_MEMBER(USART_TypeDef, IEN),
          VELKOR_MEMBER(USART_TypeDef, IRCTRL),    VELKOR_MEMBER(USART_TypeDef, ROUTE)};
}

std::vector<Member> i2cMembers() {
  std::vector<Member> members = {
      VELKOR_MEMBER(I2C_TypeDef, CTRL),      VELKOR_MEMBER(I2C_TypeDef, CMD),
      VELKOR_MEMBER(I2C_TypeDef, STATE),     VELKOR_MEMBER(I2C_TypeDef, STATUS),
      VELKOR_MEMBER(I2C_TypeDef, CLKDIV),    VELKOR_MEMBER(I2C_TypeDef, SADDR),
      VELKOR_MEMBER(I2C_TypeDef, SADDRMASK), VELKOR_MEMBER(I2C_TypeDef, RXDATA),
      VELKOR_MEMBER(I2C_TypeDef, RXDATAP),   VELKOR_MEMBER(I2C_TypeDef, TXDATA),
      VELKOR_MEMBER(I2C_TypeDef, IF),        VELKOR_MEMBER(I2C_TypeDef, IFS),
      VELKOR_MEMBER(I2C_TypeDef, IFC),       VELKOR_MEMBER(I2C_TypeDef, IEN),
      VELKOR_MEMBER(I2C_TypeDef, ROUTE)};
  return members;
}

std::vector<Member> adcMembers() {
  return {VELKOR_MEMBER(ADC_TypeDef, CTRL),        VELKOR_MEMBER(ADC_TypeDef, CMD),
          VELKOR_MEMBER(ADC_TypeDef, STATUS),      VELKOR_MEMBER(ADC_TypeDef, SINGLECTRL),
          VELKOR_MEMBER(ADC_TypeDef, SCANCTRL),    VELKOR_MEMBER(ADC_TypeDef, IEN),
          VELKOR_MEMBER(ADC_TypeDef, IF),          VELKOR_MEMBER(ADC_TypeDef, IFS),
          VELKOR_MEMBER(ADC_TypeDef, IFC),         VELKOR_MEMBER(ADC_TypeDef, SINGLEDATA),
          VELKOR_MEMBER(ADC_TypeDef, SCANDATA),    VELKOR_MEMBER(ADC_TypeDef, SINGLEDATAP),
          VELKOR_MEMBER(ADC_TypeDef, SCANDATAP),   VELKOR_MEMBER(ADC_TypeDef, CAL),
          VELKOR_MEMBER(ADC_TypeDef, RESERVED0),   VELKOR_MEMBER(ADC_TypeDef, BIASPROG)};
}

std::vector<Member> prsMembers() {
  std::vector<Member> members = {
      VELKOR_MEMBER(PRS_TypeDef, SWPULSE), VELKOR_MEMBER(PRS_TypeDef, SWLEVEL),
      VELKOR_MEMBER(PRS_TypeDef, ROUTE), VELKOR_MEMBER(PRS_TypeDef, RESERVED0)};
  std::vector<std::string> channels;
  for (std::size_t i = 0; i < sizeof(PRS_TypeDef::CH) / sizeof(PRS_TypeDef::CH[0]); ++i) {
    channels.push_back("CH" + std::to_string(i));
  }
  appendRepeated(members, {VELKOR_MEMBER(PRS_CH_TypeDef, CTRL)}, offsetof(PRS_TypeDef, CH),
                 sizeof(PRS_CH_TypeDef), channels);
  return members;
}

std::vector<Member> gpioPortMembers() {
  return {VELKOR_MEMBER(GPIO_P_TypeDef, CTRL),    VELKOR_MEMBER(GPIO_P_TypeDef, MODEL),
          VELKOR_MEMBER(GPIO_P_TypeDef, MODEH),   VELKOR_MEMBER(GPIO_P_TypeDef, DOUT),
          VELKOR_MEMBER(GPIO_P_TypeDef, DOUTSET), VELKOR_MEMBER(GPIO_P_TypeDef, DOUTCLR),
          VELKOR_MEMBER(GPIO_P_TypeDef, DOUTTGL), VELKOR_MEMBER(GPIO_P_TypeDef, DIN),
          VELKOR_MEMBER(GPIO_P_TypeDef, PINLOCKN)};
}

std::vector<Member> gpioMembers() {
  std::vector<Member> members;
  std::vector<std::string> ports;
  for (std::size_t i = 0; i < sizeof(GPIO_TypeDef::P) / sizeof(GPIO_TypeDef::P[0]); ++i) {
    ports.push_back(std::string("P") + static_cast<char>('A' + i));
  }
  appendRepeated(members, gpioPortMembers(), offsetof(GPIO_TypeDef, P), sizeof(GPIO_P_TypeDef),
                 ports);
  for (const Member& m :
       {VELKOR_MEMBER(GPIO_TypeDef, RESERVED0), VELKOR_MEMBER(GPIO_TypeDef, EXTIPSELL),
        VELKOR_MEMBER(GPIO_TypeDef, EXTIPSELH), VELKOR_MEMBER(GPIO_TypeDef, EXTIRISE),
        VELKOR_MEMBER(GPIO_TypeDef, EXTIFALL),  VELKOR_MEMBER(GPIO_TypeDef, IEN),
        VELKOR_MEMBER(GPIO_TypeDef, IF),        VELKOR_MEMBER(GPIO_TypeDef, IFS),
        VELKOR_MEMBER(GPIO_TypeDef, IFC),       VELKOR_MEMBER(GPIO_TypeDef, ROUTE),
        VELKOR_MEMBER(GPIO_TypeDef, INSENSE),   VELKOR_MEMBER(GPIO_TypeDef, LOCK),
        VELKOR_MEMBER(GPIO_TypeDef, CTRL),      VELKOR_MEMBER(GPIO_TypeDef, CMD),
        VELKOR_MEMBER(GPIO_TypeDef, EM4WUEN),   VELKOR_MEMBER(GPIO_TypeDef, EM4WUPOL),
        VELKOR_MEMBER(GPIO_TypeDef, EM4WUCAUSE)}) {
    members.push_back(m);
  }
  return members;
}

struct Block {
  const char* symbol;      // the linker's name of the instance
  const char* peripheral;  // the table's name of the block
  std::vector<Member> (*members)();
  std::size_t recordSize;
};

const Block kBlocks[] = {
    {"CMU_Registers", "CMU", cmuMembers, sizeof(CMU_TypeDef)},
    {"RTC_Registers", "RTC", rtcMembers, sizeof(RTC_TypeDef)},
    {"TIMER0_Registers", "TIMER0", timerMembers, sizeof(TIMER_TypeDef)},
    {"USART2_Registers", "USART2", usartMembers, sizeof(USART_TypeDef)},
    {"USARTRF0_Registers", "USARTRF0", usartMembers, sizeof(USART_TypeDef)},
    {"I2C0_Registers", "I2C0", i2cMembers, sizeof(I2C_TypeDef)},
    {"I2C1_Registers", "I2C1", i2cMembers, sizeof(I2C_TypeDef)},
    {"ADC0_Registers", "ADC0", adcMembers, sizeof(ADC_TypeDef)},
    {"PRS_Registers", "PRS", prsMembers, sizeof(PRS_TypeDef)},
    {"GPIO_Registers", "GPIO", gpioMembers, sizeof(GPIO_TypeDef)},
};

// Blocks the linker places that the table does not describe: the
// Cortex-M3's own (ARMv7-M system control space and debug units) and the
// device information page (flash, its calibration layout not in the table).
const char* const kBlocksOutsideTheTable[] = {
    "NVIC_Registers", "SCB_Registers", "CoreDebug_Registers", "ITM_Registers",
    "DWT_Registers",  "TPI_Registers", "DEVINFO_Registers"};

// NAME_Registers = 0x...; of the chip's linker scripts.
std::map<std::string, std::uint32_t> linkerPlacements() {
  std::map<std::string, std::uint32_t> placed;
  const std::regex assignment(R"(^\s*(\w+_Registers)\s*=\s*(0x[0-9A-Fa-f]+)\s*;)");
  for (const char* path : {VELKOR_EZR32LG_LINKER_SCRIPT, VELKOR_EZR32LG_REGISTERS_SCRIPT}) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (std::regex_search(line, match, assignment)) {
        placed[match[1]] = static_cast<std::uint32_t>(std::stoul(match[2], nullptr, 16));
      }
    }
  }
  return placed;
}

// GoogleTest names the case by these.
void PrintTo(const Block& block, std::ostream* out) { *out << block.symbol; }

class RegisterBlock : public ::testing::TestWithParam<Block> {};

TEST_P(RegisterBlock, SitsAtTheTablesBaseAddress) {
  const Block& block = GetParam();
  const facts::Peripheral* peripheral = facts::findPeripheral(block.peripheral);
  ASSERT_NE(peripheral, nullptr) << block.peripheral << " is not in the table";
  const auto placed = linkerPlacements();
  const auto it = placed.find(block.symbol);
  ASSERT_NE(it, placed.end()) << block.symbol << " is not placed by the linker scripts";
  EXPECT_EQ(it->second, peripheral->base)
      << block.symbol << " at 0x" << std::hex << it->second << ", the table has 0x"
      << peripheral->base;
}

TEST_P(RegisterBlock, EveryMemberIsTheTablesRegisterOfThatName) {
  const Block& block = GetParam();
  const facts::Peripheral* peripheral = facts::findPeripheral(block.peripheral);
  ASSERT_NE(peripheral, nullptr);
  for (const Member& m : block.members()) {
    if (m.name.rfind("RESERVED", 0) == 0) {
      // A gap: no register of the table may fall inside it.
      for (std::size_t at = m.offset; at < m.offset + m.size; at += 4) {
        const facts::Register* inside =
            facts::findRegister(peripheral->base + static_cast<std::uint32_t>(at));
        EXPECT_EQ(inside, nullptr) << block.peripheral << "." << m.name << " at +0x" << std::hex
                                   << at << " hides " << (inside ? inside->name : "");
      }
      continue;
    }
    const std::uint32_t address = peripheral->base + static_cast<std::uint32_t>(m.offset);
    const facts::Register* byName = facts::findRegister(block.peripheral, m.name);
    if (byName == nullptr) {
      const facts::Register* there = facts::findRegister(address);
      ADD_FAILURE() << block.peripheral << "." << m.name << " at 0x" << std::hex << address
                    << ": the table has no such register (at that address: "
                    << (there ? there->name : "nothing") << ")";
      continue;
    }
    if (address != byName->address) {
      ADD_FAILURE() << block.peripheral << "." << m.name << " at 0x" << std::hex << address
                    << " (+0x" << m.offset << "), the table has it at 0x" << byName->address
                    << " (+0x" << byName->offset << ")";
    }
    EXPECT_EQ(m.size, 4u) << block.peripheral << "." << m.name << " is not one word";
    // Read-only exactly where the table says so: the compiler then rejects
    // a driver's write to a register the chip ignores.
    const bool readOnly = byName->access == facts::Access::ReadOnly;
    if (m.constQualified != readOnly) {
      ADD_FAILURE() << block.peripheral << "." << m.name << " is declared "
                    << (m.constQualified ? "read-only" : "writable") << ", the table says "
                    << (readOnly ? "read-only"
                                 : byName->access == facts::Access::WriteOnly ? "write-only"
                                                                              : "read-write");
    }
  }
}

TEST_P(RegisterBlock, MemberListCoversTheWholeRecord) {
  // Checks this test's own lists: each member follows the one before it
  // without a gap, and the last ends where the record does.
  const Block& block = GetParam();
  std::size_t expected = 0;
  for (const Member& m : block.members()) {
    EXPECT_EQ(m.offset, expected) << block.peripheral << "." << m.name;
    expected = m.offset + m.size;
  }
  EXPECT_EQ(expected, block.recordSize) << block.peripheral;
}

INSTANTIATE_TEST_SUITE_P(Blocks, RegisterBlock, ::testing::ValuesIn(kBlocks),
                         [](const ::testing::TestParamInfo<Block>& param) {
                           return std::string(param.param.peripheral);
                         });

TEST(RegisterBlocks, EveryPlacedBlockIsChecked) {
  for (const auto& [symbol, address] : linkerPlacements()) {
    bool known = false;
    for (const Block& b : kBlocks) known = known || symbol == b.symbol;
    for (const char* outside : kBlocksOutsideTheTable) known = known || symbol == outside;
    EXPECT_TRUE(known) << symbol << " (0x" << std::hex << address
                       << ") is placed but checked by no case here";
    if (!known) continue;
    // A block outside the table must really be outside it.
    bool inTable = false;
    for (const Block& b : kBlocks) inTable = inTable || symbol == b.symbol;
    if (!inTable) {
      EXPECT_EQ(facts::peripheralAt(address), nullptr) << symbol << " lies in a table block";
    }
  }
}

// ---------------------------------------------------------- constants ----

enum class Kind {
  Bit,          // a mask of exactly the field
  Shift,        // the field's lowest bit
  Value,        // the field's named value, not shifted
  PlacedValue,  // the field's named value, shifted into place
  AllFields,    // every field of the register, or-ed
  Reset,        // the register's reset value
  Range,        // 2^width: the count of values the field takes
};

struct Fact {
  const char* constant;
  std::uint64_t value;
  Kind kind;
  const char* peripheral;
  const char* reg;
  const char* field;  // nullptr for AllFields
  const char* named;  // the named value for Value / PlacedValue
};

#define VELKOR_BIT(c, p, r, f) \
  Fact { #c, static_cast<std::uint64_t>(c), Kind::Bit, #p, #r, #f, nullptr }
#define VELKOR_SHIFT(c, p, r, f) \
  Fact { #c, static_cast<std::uint64_t>(c), Kind::Shift, #p, #r, #f, nullptr }
#define VELKOR_VALUE(c, p, r, f, v) \
  Fact { #c, static_cast<std::uint64_t>(c), Kind::Value, #p, #r, #f, v }
#define VELKOR_PLACED(c, p, r, f, v) \
  Fact { #c, static_cast<std::uint64_t>(c), Kind::PlacedValue, #p, #r, #f, v }
#define VELKOR_ALL(c, p, r) \
  Fact { #c, static_cast<std::uint64_t>(c), Kind::AllFields, #p, #r, nullptr, nullptr }
#define VELKOR_RESET(c, p, r) \
  Fact { #c, static_cast<std::uint64_t>(c), Kind::Reset, #p, #r, nullptr, nullptr }
#define VELKOR_RANGE(c, p, r, f) \
  Fact { #c, static_cast<std::uint64_t>(c), Kind::Range, #p, #r, #f, nullptr }

// The block whose layout a record's constants describe: I2C constants are
// checked on I2C0, USART constants on USART2 (the table lists I2C1 and
// USARTRF0 with the same registers), GPIO port constants on port A.
const Fact kFacts[] = {
    // ---- CMU
    VELKOR_BIT(CMU_HFCORECLKDIV_DIV_MASK, CMU, HFCORECLKDIV, HFCORECLKDIV),
    VELKOR_BIT(CMU_HFPERCLKDIV_DIV_MASK, CMU, HFPERCLKDIV, HFPERCLKDIV),
    VELKOR_BIT(CMU_HFPERCLKDIV_HFPERCLKEN, CMU, HFPERCLKDIV, HFPERCLKEN),
    VELKOR_VALUE(CMU_HFPERCLKDIV_HFCLK512, CMU, HFPERCLKDIV, HFPERCLKDIV, "HFCLK512"),
    VELKOR_BIT(CMU_HFRCOCTRL_TUNING_MASK, CMU, HFRCOCTRL, TUNING),
    VELKOR_SHIFT(CMU_HFRCOCTRL_BAND_SHIFT, CMU, HFRCOCTRL, BAND),
    VELKOR_BIT(CMU_HFRCOCTRL_BAND_MASK, CMU, HFRCOCTRL, BAND),
    VELKOR_BIT(CMU_OSCENCMD_HFRCOEN, CMU, OSCENCMD, HFRCOEN),
    VELKOR_BIT(CMU_OSCENCMD_HFXOEN, CMU, OSCENCMD, HFXOEN),
    VELKOR_BIT(CMU_OSCENCMD_AUXHFRCOEN, CMU, OSCENCMD, AUXHFRCOEN),
    VELKOR_BIT(CMU_OSCENCMD_LFRCOEN, CMU, OSCENCMD, LFRCOEN),
    VELKOR_BIT(CMU_OSCENCMD_LFXOEN, CMU, OSCENCMD, LFXOEN),
    // Each disable bit sits just above its enable bit (cmu.c relies on it).
    VELKOR_BIT(CMU_OSCENCMD_HFRCOEN << 1, CMU, OSCENCMD, HFRCODIS),
    VELKOR_BIT(CMU_OSCENCMD_HFXOEN << 1, CMU, OSCENCMD, HFXODIS),
    VELKOR_BIT(CMU_OSCENCMD_AUXHFRCOEN << 1, CMU, OSCENCMD, AUXHFRCODIS),
    VELKOR_BIT(CMU_OSCENCMD_LFRCOEN << 1, CMU, OSCENCMD, LFRCODIS),
    VELKOR_BIT(CMU_OSCENCMD_LFXOEN << 1, CMU, OSCENCMD, LFXODIS),
    VELKOR_BIT(CMU_STATUS_HFRCOENS, CMU, STATUS, HFRCOENS),
    VELKOR_BIT(CMU_STATUS_HFRCORDY, CMU, STATUS, HFRCORDY),
    VELKOR_BIT(CMU_STATUS_HFXOENS, CMU, STATUS, HFXOENS),
    VELKOR_BIT(CMU_STATUS_HFXORDY, CMU, STATUS, HFXORDY),
    VELKOR_BIT(CMU_STATUS_AUXHFRCOENS, CMU, STATUS, AUXHFRCOENS),
    VELKOR_BIT(CMU_STATUS_AUXHFRCORDY, CMU, STATUS, AUXHFRCORDY),
    VELKOR_BIT(CMU_STATUS_LFRCOENS, CMU, STATUS, LFRCOENS),
    VELKOR_BIT(CMU_STATUS_LFRCORDY, CMU, STATUS, LFRCORDY),
    VELKOR_BIT(CMU_STATUS_LFXOENS, CMU, STATUS, LFXOENS),
    VELKOR_BIT(CMU_STATUS_LFXORDY, CMU, STATUS, LFXORDY),
    VELKOR_BIT(CMU_STATUS_HFRCOSEL, CMU, STATUS, HFRCOSEL),
    VELKOR_BIT(CMU_STATUS_HFXOSEL, CMU, STATUS, HFXOSEL),
    VELKOR_BIT(CMU_STATUS_LFRCOSEL, CMU, STATUS, LFRCOSEL),
    VELKOR_BIT(CMU_STATUS_LFXOSEL, CMU, STATUS, LFXOSEL),
    VELKOR_VALUE(CMU_CMD_HFCLKSEL_HFXO, CMU, CMD, HFCLKSEL, "HFXO"),
    VELKOR_SHIFT(CMU_LFCLKSEL_LFA_SHIFT, CMU, LFCLKSEL, LFA),
    VELKOR_SHIFT(CMU_LFCLKSEL_LFB_SHIFT, CMU, LFCLKSEL, LFB),
    VELKOR_BIT(CMU_LFCLKSEL_LFA_MASK, CMU, LFCLKSEL, LFA),
    VELKOR_BIT(CMU_LFCLKSEL_LFB_MASK, CMU, LFCLKSEL, LFB),
    VELKOR_BIT(CMU_LFCLKSEL_LFAE, CMU, LFCLKSEL, LFAE),
    VELKOR_BIT(CMU_LFCLKSEL_LFBE, CMU, LFCLKSEL, LFBE),
    VELKOR_VALUE(CMU_LFCLKSEL_DISABLED, CMU, LFCLKSEL, LFA, "DISABLED"),
    VELKOR_VALUE(CMU_LFCLKSEL_LFRCO, CMU, LFCLKSEL, LFA, "LFRCO"),
    VELKOR_VALUE(CMU_LFCLKSEL_LFXO, CMU, LFCLKSEL, LFA, "LFXO"),
    VELKOR_VALUE(CMU_LFCLKSEL_HFCORECLKLEDIV2, CMU, LFCLKSEL, LFA, "HFCORECLKLEDIV2"),
    VELKOR_VALUE(CMU_LFCLKSEL_DISABLED, CMU, LFCLKSEL, LFB, "DISABLED"),
    VELKOR_VALUE(CMU_LFCLKSEL_LFRCO, CMU, LFCLKSEL, LFB, "LFRCO"),
    VELKOR_VALUE(CMU_LFCLKSEL_LFXO, CMU, LFCLKSEL, LFB, "LFXO"),
    VELKOR_VALUE(CMU_LFCLKSEL_HFCORECLKLEDIV2, CMU, LFCLKSEL, LFB, "HFCORECLKLEDIV2"),
    VELKOR_BIT(CMU_HFCORECLKEN0_DMA, CMU, HFCORECLKEN0, DMA),
    VELKOR_BIT(CMU_HFCORECLKEN0_LE, CMU, HFCORECLKEN0, LE),
    // USARTRF0 is the USART0 block, gated by USART0's bit.
    VELKOR_BIT(CMU_HFPERCLKEN0_USARTRF0, CMU, HFPERCLKEN0, USART0),
    VELKOR_BIT(CMU_HFPERCLKEN0_USART2, CMU, HFPERCLKEN0, USART2),
    VELKOR_BIT(CMU_HFPERCLKEN0_TIMER0, CMU, HFPERCLKEN0, TIMER0),
    VELKOR_BIT(CMU_HFPERCLKEN0_I2C0, CMU, HFPERCLKEN0, I2C0),
    VELKOR_BIT(CMU_HFPERCLKEN0_I2C1, CMU, HFPERCLKEN0, I2C1),
    VELKOR_BIT(CMU_HFPERCLKEN0_GPIO, CMU, HFPERCLKEN0, GPIO),
    VELKOR_BIT(CMU_HFPERCLKEN0_PRS, CMU, HFPERCLKEN0, PRS),
    VELKOR_BIT(CMU_HFPERCLKEN0_ADC0, CMU, HFPERCLKEN0, ADC0),
    VELKOR_BIT(CMU_SYNCBUSY_LFACLKEN0, CMU, SYNCBUSY, LFACLKEN0),
    VELKOR_BIT(CMU_SYNCBUSY_LFAPRESC0, CMU, SYNCBUSY, LFAPRESC0),
    VELKOR_BIT(CMU_LFACLKEN0_RTC, CMU, LFACLKEN0, RTC),
    VELKOR_SHIFT(CMU_LFAPRESC0_RTC_SHIFT, CMU, LFAPRESC0, RTC),
    VELKOR_BIT(CMU_LFAPRESC0_RTC_MASK, CMU, LFAPRESC0, RTC),
    VELKOR_VALUE(CMU_LFAPRESC0_RTC_DIV32768, CMU, LFAPRESC0, RTC, "DIV32768"),
    VELKOR_VALUE(cmuHFRCOBand_1MHz, CMU, HFRCOCTRL, BAND, "1MHZ"),
    VELKOR_VALUE(cmuHFRCOBand_7MHz, CMU, HFRCOCTRL, BAND, "7MHZ"),
    VELKOR_VALUE(cmuHFRCOBand_11MHz, CMU, HFRCOCTRL, BAND, "11MHZ"),
    VELKOR_VALUE(cmuHFRCOBand_14MHz, CMU, HFRCOCTRL, BAND, "14MHZ"),
    VELKOR_VALUE(cmuHFRCOBand_21MHz, CMU, HFRCOCTRL, BAND, "21MHZ"),
    VELKOR_VALUE(cmuHFRCOBand_28MHz, CMU, HFRCOCTRL, BAND, "28MHZ"),

    // ---- RTC
    VELKOR_BIT(RTC_CTRL_EN, RTC, CTRL, EN),
    VELKOR_BIT(RTC_CNT_MASK, RTC, CNT, CNT),
    VELKOR_BIT(RTC_IF_OF, RTC, IF, OF),
    VELKOR_BIT(RTC_IF_COMP0, RTC, IF, COMP0),
    VELKOR_BIT(RTC_IF_COMP1, RTC, IF, COMP1),
    VELKOR_BIT(RTC_IF_COMP0, RTC, IEN, COMP0),
    VELKOR_BIT(RTC_IF_COMP0, RTC, IFS, COMP0),
    VELKOR_ALL(RTC_IF_MASK, RTC, IFC),
    VELKOR_BIT(RTC_SYNCBUSY_CTRL, RTC, SYNCBUSY, CTRL),
    VELKOR_BIT(RTC_SYNCBUSY_COMP0, RTC, SYNCBUSY, COMP0),

    // ---- TIMER
    VELKOR_BIT(TIMER_CTRL_OSMEN, TIMER0, CTRL, OSMEN),
    VELKOR_BIT(TIMER_CMD_START, TIMER0, CMD, START),
    VELKOR_BIT(TIMER_CMD_STOP, TIMER0, CMD, STOP),
    VELKOR_BIT(TIMER_IF_OF, TIMER0, IF, OF),
    VELKOR_BIT(TIMER_IF_OF, TIMER0, IEN, OF),
    VELKOR_BIT(TIMER_IF_OF, TIMER0, IFC, OF),
    VELKOR_ALL(TIMER_IF_MASK, TIMER0, IFC),
    VELKOR_RANGE(TIMER_COUNTER_RANGE, TIMER0, CNT, CNT),
    VELKOR_RANGE(TIMER_COUNTER_RANGE, TIMER0, TOP, TOP),

    // ---- USART
    VELKOR_BIT(USART_CTRL_SYNC, USART2, CTRL, SYNC),
    VELKOR_BIT(USART_CTRL_CLKPOL, USART2, CTRL, CLKPOL),
    VELKOR_BIT(USART_CTRL_CLKPHA, USART2, CTRL, CLKPHA),
    VELKOR_BIT(USART_CTRL_MSBF, USART2, CTRL, MSBF),
    VELKOR_BIT(USART_CMD_RXEN, USART2, CMD, RXEN),
    VELKOR_BIT(USART_CMD_RXDIS, USART2, CMD, RXDIS),
    VELKOR_BIT(USART_CMD_TXEN, USART2, CMD, TXEN),
    VELKOR_BIT(USART_CMD_TXDIS, USART2, CMD, TXDIS),
    VELKOR_BIT(USART_CMD_MASTEREN, USART2, CMD, MASTEREN),
    VELKOR_BIT(USART_CMD_MASTERDIS, USART2, CMD, MASTERDIS),
    VELKOR_BIT(USART_CMD_CLEARTX, USART2, CMD, CLEARTX),
    VELKOR_BIT(USART_CMD_CLEARRX, USART2, CMD, CLEARRX),
    VELKOR_BIT(USART_STATUS_TXC, USART2, STATUS, TXC),
    VELKOR_BIT(USART_STATUS_TXBL, USART2, STATUS, TXBL),
    VELKOR_BIT(USART_STATUS_RXDATAV, USART2, STATUS, RXDATAV),
    VELKOR_BIT(USART_CLKDIV_MASK, USART2, CLKDIV, DIV),
    VELKOR_SHIFT(USART_CLKDIV_DIV_SHIFT, USART2, CLKDIV, DIV),
    VELKOR_PLACED(USART_FRAME_DATABITS_EIGHT, USART2, FRAME, DATABITS, "EIGHT"),
    VELKOR_PLACED(USART_FRAME_PARITY_NONE, USART2, FRAME, PARITY, "NONE"),
    VELKOR_PLACED(USART_FRAME_STOPBITS_ONE, USART2, FRAME, STOPBITS, "ONE"),
    VELKOR_RESET(USART_FRAME_8N1, USART2, FRAME),
    VELKOR_BIT(USART_IF_RXDATAV, USART2, IF, RXDATAV),
    VELKOR_BIT(USART_IF_RXDATAV, USART2, IEN, RXDATAV),
    VELKOR_ALL(USART_IF_MASK, USART2, IF),
    VELKOR_ALL(USART_IFC_MASK, USART2, IFC),
    VELKOR_BIT(USART_ROUTE_RXPEN, USART2, ROUTE, RXPEN),
    VELKOR_BIT(USART_ROUTE_TXPEN, USART2, ROUTE, TXPEN),
    VELKOR_BIT(USART_ROUTE_CSPEN, USART2, ROUTE, CSPEN),
    VELKOR_BIT(USART_ROUTE_CLKPEN, USART2, ROUTE, CLKPEN),
    VELKOR_SHIFT(USART_ROUTE_LOCATION_SHIFT, USART2, ROUTE, LOCATION),

    // ---- I2C
    VELKOR_BIT(I2C_ROUTE_SDAPEN, I2C0, ROUTE, SDAPEN),
    VELKOR_BIT(I2C_ROUTE_SCLPEN, I2C0, ROUTE, SCLPEN),
    VELKOR_SHIFT(I2C_ROUTE_LOCATION_SHIFT, I2C0, ROUTE, LOCATION),
    VELKOR_BIT(I2C_IF_START, I2C0, IF, START),
    VELKOR_BIT(I2C_IF_RSTART, I2C0, IF, RSTART),
    VELKOR_BIT(I2C_IF_ADDR, I2C0, IF, ADDR),
    VELKOR_BIT(I2C_IF_TXC, I2C0, IF, TXC),
    VELKOR_BIT(I2C_IF_TXBL, I2C0, IF, TXBL),
    VELKOR_BIT(I2C_IF_RXDATAV, I2C0, IF, RXDATAV),
    VELKOR_BIT(I2C_IF_ACK, I2C0, IF, ACK),
    VELKOR_BIT(I2C_IF_NACK, I2C0, IF, NACK),
    VELKOR_BIT(I2C_IF_MSTOP, I2C0, IF, MSTOP),
    VELKOR_BIT(I2C_IF_ARBLOST, I2C0, IF, ARBLOST),
    VELKOR_BIT(I2C_IF_BUSERR, I2C0, IF, BUSERR),
    VELKOR_BIT(I2C_IF_BUSHOLD, I2C0, IF, BUSHOLD),
    VELKOR_BIT(I2C_IF_TXOF, I2C0, IF, TXOF),
    VELKOR_BIT(I2C_IF_RXUF, I2C0, IF, RXUF),
    VELKOR_BIT(I2C_IF_BITO, I2C0, IF, BITO),
    VELKOR_BIT(I2C_IF_CLTO, I2C0, IF, CLTO),
    VELKOR_BIT(I2C_IF_SSTOP, I2C0, IF, SSTOP),
    VELKOR_ALL(_I2C_IF_MASK, I2C0, IF),
    VELKOR_ALL(_I2C_IF_MASK, I2C0, IEN),
    VELKOR_ALL(_I2C_IFC_MASK, I2C0, IFC),
    VELKOR_BIT(I2C_CTRL_EN, I2C0, CTRL, EN),
    VELKOR_BIT(I2C_CTRL_SLAVE, I2C0, CTRL, SLAVE),
    VELKOR_SHIFT(_I2C_CTRL_CLHR_SHIFT, I2C0, CTRL, CLHR),
    VELKOR_BIT(_I2C_CTRL_CLHR_MASK, I2C0, CTRL, CLHR),
    VELKOR_VALUE(i2cClockHLRStandard, I2C0, CTRL, CLHR, "STANDARD"),
    VELKOR_VALUE(i2cClockHLRAsymetric, I2C0, CTRL, CLHR, "ASYMMETRIC"),
    VELKOR_VALUE(i2cClockHLRFast, I2C0, CTRL, CLHR, "FAST"),
    VELKOR_BIT(_I2C_CLKDIV_DIV_MASK, I2C0, CLKDIV, DIV),
    VELKOR_BIT(I2C_CMD_START, I2C0, CMD, START),
    VELKOR_BIT(I2C_CMD_STOP, I2C0, CMD, STOP),
    VELKOR_BIT(I2C_CMD_ACK, I2C0, CMD, ACK),
    VELKOR_BIT(I2C_CMD_NACK, I2C0, CMD, NACK),
    VELKOR_BIT(I2C_CMD_CONT, I2C0, CMD, CONT),
    VELKOR_BIT(I2C_CMD_ABORT, I2C0, CMD, ABORT),
    VELKOR_BIT(I2C_CMD_CLEARTX, I2C0, CMD, CLEARTX),
    VELKOR_BIT(I2C_CMD_CLEARPC, I2C0, CMD, CLEARPC),
    VELKOR_BIT(I2C_STATE_BUSY, I2C0, STATE, BUSY),
    VELKOR_BIT(I2C_STATE_MASTER, I2C0, STATE, MASTER),
    VELKOR_BIT(I2C_STATE_TRANSMITTER, I2C0, STATE, TRANSMITTER),
    VELKOR_BIT(I2C_STATE_NACKED, I2C0, STATE, NACKED),
    VELKOR_BIT(I2C_STATE_BUSHOLD, I2C0, STATE, BUSHOLD),
    VELKOR_BIT(I2C_STATUS_RXDATAV, I2C0, STATUS, RXDATAV),

    // ---- ADC
    VELKOR_BIT(ADC_IF_SINGLE, ADC0, IF, SINGLE),
    VELKOR_BIT(ADC_IF_SCAN, ADC0, IF, SCAN),
    VELKOR_BIT(ADC_IF_SINGLE, ADC0, IEN, SINGLE),
    VELKOR_BIT(ADC_IF_SINGLE, ADC0, IFC, SINGLE),
    VELKOR_SHIFT(_ADC_CTRL_WARMUPMODE_SHIFT, ADC0, CTRL, WARMUPMODE),
    VELKOR_BIT(_ADC_CTRL_WARMUPMODE_MASK, ADC0, CTRL, WARMUPMODE),
    VELKOR_SHIFT(_ADC_CTRL_TAILGATE_SHIFT, ADC0, CTRL, TAILGATE),
    VELKOR_BIT(_ADC_CTRL_TAILGATE_MASK, ADC0, CTRL, TAILGATE),
    VELKOR_SHIFT(_ADC_CTRL_LPFMODE_SHIFT, ADC0, CTRL, LPFMODE),
    VELKOR_BIT(_ADC_CTRL_LPFMODE_MASK, ADC0, CTRL, LPFMODE),
    VELKOR_SHIFT(_ADC_CTRL_PRESC_SHIFT, ADC0, CTRL, PRESC),
    VELKOR_BIT(_ADC_CTRL_PRESC_MASK, ADC0, CTRL, PRESC),
    VELKOR_SHIFT(_ADC_CTRL_TIMEBASE_SHIFT, ADC0, CTRL, TIMEBASE),
    VELKOR_BIT(_ADC_CTRL_TIMEBASE_MASK, ADC0, CTRL, TIMEBASE),
    VELKOR_SHIFT(_ADC_CTRL_OVSRSEL_SHIFT, ADC0, CTRL, OVSRSEL),
    VELKOR_BIT(_ADC_CTRL_OVSRSEL_MASK, ADC0, CTRL, OVSRSEL),
    VELKOR_SHIFT(_ADC_SINGLECTRL_REP_SHIFT, ADC0, SINGLECTRL, REP),
    VELKOR_BIT(_ADC_SINGLECTRL_REP_MASK, ADC0, SINGLECTRL, REP),
    VELKOR_SHIFT(_ADC_SINGLECTRL_DIFF_SHIFT, ADC0, SINGLECTRL, DIFF),
    VELKOR_BIT(_ADC_SINGLECTRL_DIFF_MASK, ADC0, SINGLECTRL, DIFF),
    VELKOR_SHIFT(_ADC_SINGLECTRL_ADJ_SHIFT, ADC0, SINGLECTRL, ADJ),
    VELKOR_BIT(_ADC_SINGLECTRL_ADJ_MASK, ADC0, SINGLECTRL, ADJ),
    VELKOR_SHIFT(_ADC_SINGLECTRL_RES_SHIFT, ADC0, SINGLECTRL, RES),
    VELKOR_BIT(_ADC_SINGLECTRL_RES_MASK, ADC0, SINGLECTRL, RES),
    VELKOR_SHIFT(_ADC_SINGLECTRL_INPUTSEL_SHIFT, ADC0, SINGLECTRL, INPUTSEL),
    VELKOR_BIT(_ADC_SINGLECTRL_INPUTSEL_MASK, ADC0, SINGLECTRL, INPUTSEL),
    VELKOR_SHIFT(_ADC_SINGLECTRL_REF_SHIFT, ADC0, SINGLECTRL, REF),
    VELKOR_BIT(_ADC_SINGLECTRL_REF_MASK, ADC0, SINGLECTRL, REF),
    VELKOR_SHIFT(_ADC_SINGLECTRL_AT_SHIFT, ADC0, SINGLECTRL, AT),
    VELKOR_BIT(_ADC_SINGLECTRL_AT_MASK, ADC0, SINGLECTRL, AT),
    VELKOR_SHIFT(_ADC_SINGLECTRL_PRSEN_SHIFT, ADC0, SINGLECTRL, PRSEN),
    VELKOR_BIT(_ADC_SINGLECTRL_PRSEN_MASK, ADC0, SINGLECTRL, PRSEN),
    VELKOR_SHIFT(_ADC_SINGLECTRL_PRSSEL_SHIFT, ADC0, SINGLECTRL, PRSSEL),
    VELKOR_BIT(_ADC_SINGLECTRL_PRSSEL_MASK, ADC0, SINGLECTRL, PRSSEL),
    VELKOR_BIT(_ADC_CAL_SINGLEOFFSET_MASK, ADC0, CAL, SINGLEOFFSET),
    VELKOR_BIT(_ADC_CAL_SINGLEGAIN_MASK, ADC0, CAL, SINGLEGAIN),
    VELKOR_VALUE(adcOvsRateSel2, ADC0, CTRL, OVSRSEL, "X2"),
    VELKOR_VALUE(adcLPFilterBypass, ADC0, CTRL, LPFMODE, "BYPASS"),
    VELKOR_VALUE(adcWarmupNormal, ADC0, CTRL, WARMUPMODE, "NORMAL"),
    VELKOR_VALUE(adcPRSSELCh0, ADC0, SINGLECTRL, PRSSEL, "PRSCH0"),
    VELKOR_VALUE(adcAcqTime1, ADC0, SINGLECTRL, AT, "1CYCLE"),
    VELKOR_VALUE(adcAcqTime2, ADC0, SINGLECTRL, AT, "2CYCLES"),
    VELKOR_VALUE(adcAcqTime4, ADC0, SINGLECTRL, AT, "4CYCLES"),
    VELKOR_VALUE(adcAcqTime8, ADC0, SINGLECTRL, AT, "8CYCLES"),
    VELKOR_VALUE(adcAcqTime16, ADC0, SINGLECTRL, AT, "16CYCLES"),
    VELKOR_VALUE(adcAcqTime32, ADC0, SINGLECTRL, AT, "32CYCLES"),
    VELKOR_VALUE(adcAcqTime64, ADC0, SINGLECTRL, AT, "64CYCLES"),
    VELKOR_VALUE(adcAcqTime128, ADC0, SINGLECTRL, AT, "128CYCLES"),
    VELKOR_VALUE(adcAcqTime256, ADC0, SINGLECTRL, AT, "256CYCLES"),
    VELKOR_VALUE(adcRef1V25, ADC0, SINGLECTRL, REF, "1V25"),
    VELKOR_VALUE(adcRef2V5, ADC0, SINGLECTRL, REF, "2V5"),
    VELKOR_VALUE(adcRefVDD, ADC0, SINGLECTRL, REF, "VDD"),
    VELKOR_VALUE(adcRes12Bit, ADC0, SINGLECTRL, RES, "12BIT"),
    VELKOR_VALUE(adcRes8Bit, ADC0, SINGLECTRL, RES, "8BIT"),
    VELKOR_VALUE(adcRes6Bit, ADC0, SINGLECTRL, RES, "6BIT"),
    VELKOR_VALUE(adcResOVS, ADC0, SINGLECTRL, RES, "OVS"),

    // ---- PRS
    VELKOR_SHIFT(PRS_CH_CTRL_SOURCESEL_SHIFT, PRS, CH0_CTRL, SOURCESEL),
    VELKOR_SHIFT(PRS_CH_CTRL_SIGSEL_SHIFT, PRS, CH0_CTRL, SIGSEL),
    VELKOR_BIT(PRS_CH_CTRL_SOURCESEL_MASK, PRS, CH0_CTRL, SOURCESEL),
    VELKOR_BIT(PRS_CH_CTRL_SIGSEL_MASK, PRS, CH0_CTRL, SIGSEL),
    VELKOR_BIT(PRS_CH_CTRL_ASYNC, PRS, CH0_CTRL, ASYNC),
    VELKOR_PLACED(PRS_CH_CTRL_SOURCESEL_GPIOL, PRS, CH0_CTRL, SOURCESEL, "GPIOL"),
    VELKOR_PLACED(PRS_CH_CTRL_SOURCESEL_GPIOH, PRS, CH0_CTRL, SOURCESEL, "GPIOH"),
    VELKOR_BIT(PRS_ROUTE_CH0PEN, PRS, ROUTE, CH0PEN),
    VELKOR_BIT(PRS_ROUTE_CH1PEN, PRS, ROUTE, CH1PEN),

    // ---- GPIO
    VELKOR_BIT(GPIO_INSENSE_INT, GPIO, INSENSE, INT),
    VELKOR_BIT(GPIO_INSENSE_PRS, GPIO, INSENSE, PRS),
    VELKOR_BIT(GPIO_ROUTE_SWCLKPEN, GPIO, ROUTE, SWCLKPEN),
    VELKOR_BIT(GPIO_ROUTE_SWDIOPEN, GPIO, ROUTE, SWDIOPEN),
    VELKOR_BIT(GPIO_ROUTE_SWOPEN, GPIO, ROUTE, SWOPEN),
    VELKOR_SHIFT(GPIO_ROUTE_SWLOCATION_SHIFT, GPIO, ROUTE, SWLOCATION),
    VELKOR_BIT(GPIO_ROUTE_SWLOCATION_MASK, GPIO, ROUTE, SWLOCATION),
    VELKOR_PLACED(GPIO_ROUTE_SWLOCATION_LOC0, GPIO, ROUTE, SWLOCATION, "LOC0"),
    // One mode field per pin, GPIO_MODE_BITS_PER_PIN apart; one port field
    // per external interrupt line, GPIO_EXTIPSEL_BITS_PER_LINE apart.
    VELKOR_BIT(GPIO_MODE_FIELD_MASK, GPIO, PA_MODEL, MODE0),
    VELKOR_SHIFT(GPIO_MODE_BITS_PER_PIN, GPIO, PA_MODEL, MODE1),
    VELKOR_SHIFT(7 * GPIO_MODE_BITS_PER_PIN, GPIO, PA_MODEL, MODE7),
    VELKOR_BIT(GPIO_MODE_FIELD_MASK, GPIO, PA_MODEH, MODE8),
    VELKOR_SHIFT(7 * GPIO_MODE_BITS_PER_PIN, GPIO, PA_MODEH, MODE15),
    VELKOR_BIT(GPIO_EXTIPSEL_FIELD_MASK, GPIO, EXTIPSELL, EXTIPSEL0),
    VELKOR_SHIFT(GPIO_EXTIPSEL_BITS_PER_LINE, GPIO, EXTIPSELL, EXTIPSEL1),
    VELKOR_SHIFT(7 * GPIO_EXTIPSEL_BITS_PER_LINE, GPIO, EXTIPSELL, EXTIPSEL7),
    VELKOR_BIT(GPIO_EXTIPSEL_FIELD_MASK, GPIO, EXTIPSELH, EXTIPSEL8),
    VELKOR_SHIFT(7 * GPIO_EXTIPSEL_BITS_PER_LINE, GPIO, EXTIPSELH, EXTIPSEL15),
    VELKOR_VALUE(gpioModeDisabled, GPIO, PA_MODEL, MODE0, "DISABLED"),
    VELKOR_VALUE(gpioModeInput, GPIO, PA_MODEL, MODE0, "INPUT"),
    VELKOR_VALUE(gpioModeInputPull, GPIO, PA_MODEL, MODE0, "INPUTPULL"),
    VELKOR_VALUE(gpioModeInputPullFilter, GPIO, PA_MODEL, MODE0, "INPUTPULLFILTER"),
    VELKOR_VALUE(gpioModePushPull, GPIO, PA_MODEL, MODE0, "PUSHPULL"),
    VELKOR_VALUE(gpioModePushPullDrive, GPIO, PA_MODEL, MODE0, "PUSHPULLDRIVE"),
    VELKOR_VALUE(gpioModeWiredOr, GPIO, PA_MODEL, MODE0, "WIREDOR"),
    VELKOR_VALUE(gpioModeWiredOrPullDown, GPIO, PA_MODEL, MODE0, "WIREDORPULLDOWN"),
    VELKOR_VALUE(gpioModeWiredAnd, GPIO, PA_MODEL, MODE0, "WIREDAND"),
    VELKOR_VALUE(gpioModeWiredAndFilter, GPIO, PA_MODEL, MODE0, "WIREDANDFILTER"),
    VELKOR_VALUE(gpioModeWiredAndPullUp, GPIO, PA_MODEL, MODE0, "WIREDANDPULLUP"),
    VELKOR_VALUE(gpioModeWiredAndPullUpFilter, GPIO, PA_MODEL, MODE0, "WIREDANDPULLUPFILTER"),
    VELKOR_VALUE(gpioModeWiredAndDrive, GPIO, PA_MODEL, MODE0, "WIREDANDDRIVE"),
    VELKOR_VALUE(gpioModeWiredAndDriveFilter, GPIO, PA_MODEL, MODE0, "WIREDANDDRIVEFILTER"),
    VELKOR_VALUE(gpioModeWiredAndDrivePullUp, GPIO, PA_MODEL, MODE0, "WIREDANDDRIVEPULLUP"),
    VELKOR_VALUE(gpioModeWiredAndDrivePullUpFilter, GPIO, PA_MODEL, MODE0,
                 "WIREDANDDRIVEPULLUPFILTER"),
    VELKOR_VALUE(gpioPortA, GPIO, EXTIPSELL, EXTIPSEL0, "PORTA"),
    VELKOR_VALUE(gpioPortB, GPIO, EXTIPSELL, EXTIPSEL0, "PORTB"),
    VELKOR_VALUE(gpioPortC, GPIO, EXTIPSELL, EXTIPSEL0, "PORTC"),
    VELKOR_VALUE(gpioPortD, GPIO, EXTIPSELL, EXTIPSEL0, "PORTD"),
    VELKOR_VALUE(gpioPortE, GPIO, EXTIPSELL, EXTIPSEL0, "PORTE"),
    VELKOR_VALUE(gpioPortF, GPIO, EXTIPSELL, EXTIPSEL0, "PORTF"),
};

std::string describe(const Fact& f) {
  std::ostringstream text;
  text << f.constant << " = 0x" << std::hex << f.value << " against " << f.peripheral << "."
       << f.reg;
  if (f.field != nullptr) text << "." << f.field;
  if (f.named != nullptr) text << "=" << f.named;
  return text.str();
}

void PrintTo(const Fact& fact, std::ostream* out) { *out << describe(fact); }

class FieldConstant : public ::testing::TestWithParam<Fact> {};

TEST_P(FieldConstant, HasTheTablesPositionWidthAndValue) {
  const Fact& f = GetParam();
  const facts::Register* reg = facts::findRegister(f.peripheral, f.reg);
  ASSERT_NE(reg, nullptr) << describe(f) << ": no such register in the table";
  if (f.kind == Kind::Reset) {
    EXPECT_EQ(f.value, reg->reset) << describe(f) << ": the table's reset value is 0x" << std::hex
                                   << reg->reset;
    return;
  }
  if (f.kind == Kind::AllFields) {
    std::uint64_t all = 0;
    for (const facts::Field& field : facts::fieldsOf(*reg)) all |= field.mask();
    if (f.value != all) {
      ADD_FAILURE() << describe(f) << ": the table's fields make 0x" << std::hex << all;
    }
    return;
  }
  const facts::Field* field = facts::findField(*reg, f.field);
  ASSERT_NE(field, nullptr) << describe(f) << ": no such field in the table";
  switch (f.kind) {
    case Kind::Bit:
      EXPECT_EQ(f.value, field->mask())
          << describe(f) << ": the table has bit " << unsigned{field->bit} << ", width "
          << unsigned{field->width} << " (mask 0x" << std::hex << field->mask() << ")";
      break;
    case Kind::Shift:
      EXPECT_EQ(f.value, field->bit) << describe(f) << ": the table has bit "
                                     << unsigned{field->bit};
      break;
    case Kind::Range:
      EXPECT_EQ(f.value, std::uint64_t{1} << field->width)
          << describe(f) << ": the table has width " << unsigned{field->width};
      break;
    case Kind::Value:
    case Kind::PlacedValue: {
      const facts::NamedValue* named = facts::findValue(*field, f.named);
      ASSERT_NE(named, nullptr) << describe(f) << ": no such value in the table";
      const std::uint64_t expected =
          f.kind == Kind::Value ? named->value : std::uint64_t{named->value} << field->bit;
      EXPECT_EQ(f.value, expected) << describe(f) << ": the table has 0x" << std::hex << expected;
      break;
    }
    case Kind::AllFields:
    case Kind::Reset: break;
  }
}

INSTANTIATE_TEST_SUITE_P(Constants, FieldConstant, ::testing::ValuesIn(kFacts),
                         [](const ::testing::TestParamInfo<Fact>& param) {
                           std::string name = param.param.constant;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + "_" + param.param.reg + "_" + std::to_string(param.index);
                         });

// --------------------------------------------------------- interrupts ----

struct Line {
  const char* source;
  int number;
};

#define VELKOR_LINE(source) Line{#source, static_cast<int>(source##_IRQn)}

const Line kLines[] = {
    VELKOR_LINE(DMA),      VELKOR_LINE(GPIO_EVEN), VELKOR_LINE(TIMER0),  VELKOR_LINE(USARTRF0_RX),
    VELKOR_LINE(USARTRF0_TX), VELKOR_LINE(USB),    VELKOR_LINE(ACMP0),   VELKOR_LINE(ADC0),
    VELKOR_LINE(DAC0),     VELKOR_LINE(I2C0),      VELKOR_LINE(I2C1),    VELKOR_LINE(GPIO_ODD),
    VELKOR_LINE(TIMER1),   VELKOR_LINE(TIMER2),    VELKOR_LINE(TIMER3),  VELKOR_LINE(USART1_RX),
    VELKOR_LINE(USART1_TX), VELKOR_LINE(LESENSE),  VELKOR_LINE(USART2_RX), VELKOR_LINE(USART2_TX),
    VELKOR_LINE(LEUART0),  VELKOR_LINE(LEUART1),   VELKOR_LINE(LETIMER0), VELKOR_LINE(PCNT0),
    VELKOR_LINE(PCNT1),    VELKOR_LINE(PCNT2),     VELKOR_LINE(RTC),     VELKOR_LINE(BURTC),
    VELKOR_LINE(CMU),      VELKOR_LINE(VCMP),      VELKOR_LINE(MSC),     VELKOR_LINE(AES),
    VELKOR_LINE(EMU),
};

TEST(InterruptNumbers, AreTheTablesLines) {
  for (const Line& line : kLines) {
    EXPECT_EQ(line.number, facts::interruptLine(line.source)) << line.source << "_IRQn";
  }
}

TEST(InterruptNumbers, EveryLineOfTheTableHasItsNumber) {
  for (const facts::InterruptLine& line : facts::interrupt_lines) {
    bool named = false;
    for (const Line& ours : kLines) named = named || line.name == ours.source;
    EXPECT_TRUE(named) << line.name << " (line " << unsigned{line.irq} << ") has no _IRQn";
  }
  // The vector table holds one entry per line up to the highest one.
  EXPECT_EQ(VELKOR_IRQ_LINES, facts::interrupt_lines.back().irq + 1);
}

}  // namespace
