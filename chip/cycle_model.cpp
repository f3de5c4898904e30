#include "cycle_model.h"

#include <bit>
#include <string_view>

#include "ezr32lg_register_table.h"

namespace velkor::chip {

namespace {

// Encodings: ARMv7-M Architecture Reference Manual, chapter A5 "The Thumb
// instruction set encoding" (A5.2 16-bit, A5.3 32-bit encodings).
constexpr uint8_t kPcRegister = 15;

InstructionTiming narrow(uint16_t op) {
  InstructionTiming t;
  t.size = 2;
  if (op >= 0x4400 && op < 0x4800) {
    // A5.2.3 special data instructions and branch and exchange.
    const unsigned sub = (op >> 8) & 3U;
    const unsigned rd = ((op >> 4) & 8U) | (op & 7U);
    if ((sub == 0 || sub == 2) && rd == kPcRegister) t.branch = true;  // ADD PC / MOV PC
    if (sub == 3) t.branch = true;                                      // BX, BLX
    return t;
  }
  if (op >= 0x4800 && op < 0x5000) {  // LDR (literal)
    t.cycles = 2;
    t.flashLiteral = true;
    return t;
  }
  if (op >= 0x5000 && op < 0xA000) {  // A5.2.4 load/store single, and SP-relative
    t.cycles = 2;
    const bool load = op >= 0x5000 && op < 0x6000 ? ((op >> 9) & 7U) >= 3 : ((op >> 11) & 1U) != 0;
    t.mayStore = !load;
    return t;
  }
  if (op >= 0xB000 && op < 0xC000) {  // A5.2.5 miscellaneous
    if ((op & 0xF500U) == 0xB100U) {  // CBZ, CBNZ
      t.branch = true;
      t.conditional = true;
      return t;
    }
    if ((op & 0xFE00U) == 0xB400U) {  // PUSH
      t.cycles = static_cast<uint8_t>(1 + std::popcount(static_cast<unsigned>(op & 0x1FFU)));
      t.mayStore = true;
      return t;
    }
    if ((op & 0xFE00U) == 0xBC00U) {  // POP
      t.cycles = static_cast<uint8_t>(1 + std::popcount(static_cast<unsigned>(op & 0x1FFU)));
      t.branch = (op & 0x100U) != 0;
      return t;
    }
    if ((op & 0xFFECU) == 0xB660U) {  // CPS: CPSIE clears PRIMASK / FAULTMASK
      t.unmask = (op & 0x10U) == 0;
      return t;
    }
    if ((op & 0xFF0FU) == 0xBF00U) {  // hints (A5.2.5: IT with mask 0)
      switch (op) {
        case 0xBF20: t.waitForEvent = true; break;
        case 0xBF30: t.sleep = true; break;
        case 0xBF40: t.sendEvent = true; break;
        default: break;
      }
    }
    return t;
  }
  if (op >= 0xC000 && op < 0xD000) {  // LDM, STM
    t.cycles = static_cast<uint8_t>(1 + std::popcount(static_cast<unsigned>(op & 0xFFU)));
    t.mayStore = (op & 0x800U) == 0;
    return t;
  }
  if (op >= 0xD000 && op < 0xDE00) {  // B<c>
    t.branch = true;
    t.conditional = true;
    return t;
  }
  if (op >= 0xE000 && op < 0xE800) {  // B
    t.branch = true;
    return t;
  }
  return t;  // data processing, ADR, ADD SP, extend, reverse, UDF, SVC: 1
}

InstructionTiming wide(uint16_t first, uint16_t second) {
  InstructionTiming t;
  t.size = 4;
  const unsigned rn = first & 0xFU;
  const unsigned rt = (second >> 12) & 0xFU;
  if (first >= 0xE800 && first < 0xEA00) {
    const bool load = (first & 0x10U) != 0;
    if ((first & 0x40U) == 0) {  // A5.3.5 load/store multiple
      t.cycles = static_cast<uint8_t>(1 + std::popcount(static_cast<unsigned>(second)));
      t.mayStore = !load;
      t.branch = load && (second & 0x8000U) != 0;
      return t;
    }
    // A5.3.6 load/store dual or exclusive, table branch.
    const unsigned op1 = (first >> 7) & 3U;
    const unsigned op2 = (first >> 4) & 3U;
    if ((op1 & 2U) != 0 || (op2 & 2U) != 0) {  // LDRD, STRD
      t.cycles = 3;
      t.mayStore = !load;
      t.flashLiteral = load && rn == kPcRegister;
      return t;
    }
    t.cycles = 2;  // LDREX, STREX and their byte and halfword forms
    if (op1 == 1 && op2 == 1 && (second & 0xE0U) == 0) {  // TBB, TBH: 2 + P
      t.branch = true;
      return t;
    }
    t.mayStore = !load;
    return t;
  }
  if (first >= 0xEA00 && first < 0xEC00) return t;  // data processing (shifted register)
  if (first >= 0xEC00 && first < 0xF000) {          // coprocessor: no coprocessor here
    t.mayStore = true;
    return t;
  }
  if (first < 0xF800) {
    if ((second & 0x8000U) == 0) return t;  // data processing (immediate)
    // A5.3.4 branches and miscellaneous control.
    const unsigned op1 = (second >> 12) & 5U;
    if (op1 == 0) {
      if (((first >> 7) & 7U) != 7U) {  // B<c>.W
        t.branch = true;
        t.conditional = true;
        return t;
      }
      const unsigned op = (first >> 4) & 0x7FU;
      if ((op & 0x7EU) == 0x38U) {  // MSR
        const unsigned sysm = second & 0xFFU;
        t.unmask = sysm >= 0x10U && sysm <= 0x14U;
        return t;
      }
      if (op == 0x3A) {  // hints
        switch (second & 0xFFU) {
          case 2: t.waitForEvent = true; break;
          case 3: t.sleep = true; break;
          case 4: t.sendEvent = true; break;
          default: break;
        }
        return t;
      }
      if (op == 0x3B && ((second >> 4) & 0xFU) == 6U) t.branch = true;  // ISB: 1 + P
      return t;  // DSB, DMB, MRS: 1
    }
    t.branch = true;  // B.W, BL (BLX immediate faults: ARM state)
    return t;
  }
  if (first < 0xFA00) {  // A5.3.7-A5.3.10 load/store single
    const bool load = (first & 0x10U) != 0;
    t.cycles = 2;
    t.mayStore = !load;
    if (load) {
      t.flashLiteral = rn == kPcRegister;
      // LDR PC, [...]: 2 + P (a word load; byte and halfword forms with
      // Rt = PC are preload hints).
      t.branch = rt == kPcRegister && ((first >> 5) & 3U) == 2U;
    }
    return t;
  }
  if (first < 0xFB00) return t;  // data processing (register)
  if (first < 0xFB80) {          // A5.3.16 multiply, multiply accumulate
    const unsigned op1 = (first >> 4) & 7U;
    const unsigned ra = (second >> 12) & 0xFU;
    if (op1 == 0 && ra != kPcRegister) t.cycles = 2;  // MLA, MLS; MUL is 1
    return t;
  }
  if (first < 0xFC00) {  // A5.3.17 long multiply, divide
    switch ((first >> 4) & 7U) {
      case 0:  // SMULL
      case 2:  // UMULL
        t.cycles = 5;
        break;
      case 1:  // SDIV
      case 3:  // UDIV
        t.cycles = 12;
        break;
      case 4:  // SMLAL
      case 6:  // UMLAL
        t.cycles = 7;
        break;
      default: break;
    }
    return t;
  }
  t.mayStore = true;  // coprocessor
  return t;
}

}  // namespace

InstructionTiming decodeTiming(uint16_t first, uint16_t second, bool inIt) {
  InstructionTiming t = wideInstruction(first) ? wide(first, second) : narrow(first);
  if (inIt && t.branch) t.conditional = true;
  return t;
}

uint32_t flashWaitStates(uint32_t readctrl) {
  namespace facts = ezr32lg::facts;
  static constexpr const facts::Field *mode =
      facts::findField(*facts::findRegister("MSC", "READCTRL"), "MODE");
  const uint32_t value = (readctrl & mode->mask()) >> mode->bit;
  for (const facts::NamedValue &v : facts::valuesOf(*mode)) {
    if (v.value != value) continue;
    // "WS<n>" or "WS<n>SCBTP".
    if (v.name.size() >= 3 && v.name.substr(0, 2) == "WS" && v.name[2] >= '0' && v.name[2] <= '9')
      return static_cast<uint32_t>(v.name[2] - '0');
  }
  // A value the table does not name: the slowest the part has.
  return 2;
}

}  // namespace velkor::chip
