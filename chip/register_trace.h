// The register trace of the virtual chip (velkor-chip --trace-mmio FILE):
// one CSV row per register access of the firmware and per exception entry
// and return, kept to the blocks asked for and to a window of virtual time.
//
//   t_ns,pc,kind,address,register,value
//
//   t_ns      virtual time of the access, ns
//   pc        the instruction that made it (hex, 0x...)
//   kind      R (a read), W (a write), EXC_ENTRY, EXC_RETURN
//   address   the register's address (hex); for EXC_ENTRY the address of
//             the frame stacked; empty for EXC_RETURN
//   register  BLOCK.REGISTER as the register table names it ("RTC.CNT"),
//             NVIC.* / SCB.* in the system control space; for the
//             exceptions "exception N"
//   value     the word read or written (hex); for the exceptions N
//
// A block filter names blocks of the register table (RTC, USARTRF0, ...),
// SCS for the system control space (NVIC, SCB), DEBUG for the ITM, DWT and
// TPIU, EXC for the exception rows; without one every row is written. The
// debugger's own reads and writes are never in it: they are not the
// firmware's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sim_kernel.h"

namespace velkor::chip {

class RegisterTrace {
 public:
  // Starts writing to `file` (the header first); null stops the trace.
  void open(std::FILE *file);
  [[nodiscard]] std::FILE *file() const { return file_; }

  // Comma-separated block names; empty: every block. False (the filter as
  // it was) with the first unknown name in `error`.
  bool setBlocks(std::string_view names, std::string &error);
  [[nodiscard]] const std::string &blocks() const { return blocks_; }
  // Rows from `from` up to and including `to` (kNever: no end).
  void setWindow(sim::Nanos from, sim::Nanos to);
  // Paused (the monitor's "trace off") or writing.
  void setEnabled(bool on) { enabled_ = on; }
  [[nodiscard]] bool enabled() const { return enabled_ && file_ != nullptr; }

  // Whether an access at address at time t is written (cheap: called on
  // every register access while a trace is open).
  [[nodiscard]] bool wants(sim::Nanos t, uint32_t address) const {
    return enabled_ && file_ != nullptr && t >= from_ && t <= to_ && selected(address);
  }
  void access(sim::Nanos t, uint32_t pc, bool write, uint32_t address, std::string_view name,
              uint32_t value);
  void exceptionEntry(sim::Nanos t, uint32_t pc, int exception, uint32_t frame);
  void exceptionReturn(sim::Nanos t, uint32_t pc, int exception);

 private:
  [[nodiscard]] bool selected(uint32_t address) const;

  std::FILE *file_ = nullptr;
  bool enabled_ = true;
  sim::Nanos from_ = 0;
  sim::Nanos to_ = sim::kNever;
  std::string blocks_;
  bool all_ = true;
  // Peripheral blocks by (address - 0x40000000) >> 10, then the system
  // control space, the debug units and the exception rows.
  std::vector<bool> peripheralKept_;
  bool scs_ = false;
  bool debug_ = false;
  bool exceptions_ = false;
};

}  // namespace velkor::chip
