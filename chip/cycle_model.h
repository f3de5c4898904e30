// The Cortex-M3's execution time, instruction by instruction, from the
// cycle counts of the Cortex-M3 Technical Reference Manual (r2p1, ARM DDI
// 0337I, section 3.3.1 "Cortex-M3 instructions", table 3-1), and the flash
// wait states of the EZR32LG's memory system controller (MSC READCTRL.MODE,
// chip/facts).
//
// The table gives ranges where the time depends on data; the virtual chip
// needs one number, the same on every run, so each range is resolved by a
// rule stated here:
//
// - P, the pipeline refill after a taken branch ("1 to 3 depending on the
//   alignment and width of the target instruction, and whether the
//   processor manages to speculate the address early"): 2 cycles, plus the
//   flash wait states when the target is fetched from flash (the refill
//   starts with a fetch that is not sequential, which the wait states
//   delay). A conditional branch (B<c>, CBZ, CBNZ, or any instruction of an
//   IT block that writes the PC) costs 1 cycle not taken and 1 + P taken;
//   whether it was taken is seen from where execution goes next.
// - Divide (SDIV, UDIV: "2 to 12", early termination on the operands'
//   leading bits): 12 cycles, the upper bound. Long multiplies (SMULL,
//   UMULL "3 to 5"; SMLAL, UMLAL "4 to 7"): 5 and 7, the upper bounds. The
//   upper bound is the reading a deadline can rely on: the virtual chip is
//   never faster than a board.
// - Loads and stores take the table's 2 cycles (LDR, STR and their byte,
//   halfword, unprivileged forms), LDRD/STRD and LDM/STM/PUSH/POP 1 + N for
//   N registers; the table's footnote (a load or store next to another can
//   take one cycle less when pipelined) is not applied.
// - Barriers: DSB and DMB 1 cycle (B = 0, their minimum), ISB 1 + P.
// - WFI and WFE: 1 cycle; the time spent waiting (W) is the sleep itself.
// - A load from flash (a literal, LDR Rt, [PC, #imm]) waits the flash wait
//   states on top of its 2 cycles. Sequential instruction fetches are taken
//   as hidden by the 32-bit fetch and the instruction cache (not modelled),
//   and loads from flash through other registers are not known before they
//   run: both cost no wait state here.
//
// Exception entry and return cost 12 cycles each (TRM section 5.5.1,
// "Interrupt latency": 12 cycles from the interrupt to the handler's first
// instruction with zero wait states; the same for the return, whose
// unstacking is the mirror of the stacking).
#pragma once

#include <cstdint>

namespace velkor::chip {

inline constexpr uint32_t kExceptionEntryCycles = 12;
inline constexpr uint32_t kExceptionReturnCycles = 12;
// P of the rule above, without the flash wait states.
inline constexpr uint32_t kRefillCycles = 2;

// What the timing needs to know of one instruction, decoded from its
// halfwords (the second is ignored for a 16-bit instruction).
struct InstructionTiming {
  uint8_t size = 2;          // bytes: 2 or 4
  uint8_t cycles = 1;        // not counting a refill
  bool branch = false;       // may write the PC: a refill when it does
  bool conditional = false;  // a branch that may fall through
  bool flashLiteral = false; // a load PC-relative (from flash when the code is)
  bool mayStore = false;     // may write memory (conservative: unsure is yes)
  bool sleep = false;        // WFI
  bool waitForEvent = false; // WFE
  bool sendEvent = false;    // SEV
  // An instruction after which a pending interrupt may be taken where it
  // could not before: CPSIE, MSR to PRIMASK, BASEPRI, BASEPRI_MAX,
  // FAULTMASK or CONTROL.
  bool unmask = false;
};

// A 32-bit Thumb-2 instruction starts with 0b11101, 0b11110 or 0b11111.
[[nodiscard]] constexpr bool wideInstruction(uint16_t first) { return (first >> 11) >= 0x1D; }

// The timing of the instruction whose halfwords are first and second, and
// whether it sits in an IT block (where every instruction is conditional).
[[nodiscard]] InstructionTiming decodeTiming(uint16_t first, uint16_t second, bool inIt = false);

// Flash wait states of an MSC READCTRL.MODE value (by the value's name in
// the register table: WS0, WS1, WS2, and their SCBTP forms).
[[nodiscard]] uint32_t flashWaitStates(uint32_t readctrl);

}  // namespace velkor::chip
