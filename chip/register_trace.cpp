#include "register_trace.h"

#include <cinttypes>

#include "ezr32lg_register_table.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace facts = ezr32lg::facts;

namespace {
constexpr unsigned kBlockShift = 10;  // every block starts on a 1 KB boundary
}  // namespace

void RegisterTrace::open(std::FILE *file) {
  file_ = file;
  if (file_ != nullptr) std::fputs("t_ns,pc,kind,address,register,value\n", file_);
}

bool RegisterTrace::setBlocks(std::string_view names, std::string &error) {
  std::vector<bool> kept(kPeripheralSize >> kBlockShift, false);
  bool scs = false;
  bool debug = false;
  bool exceptions = false;
  std::string_view rest = names;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (name.empty()) {
      error = "an empty block name in '" + std::string(names) + "'";
      return false;
    }
    if (name == "SCS") {
      scs = true;
    } else if (name == "DEBUG") {
      debug = true;
    } else if (name == "EXC") {
      exceptions = true;
    } else if (const facts::Peripheral *p = facts::findPeripheral(name)) {
      for (uint32_t a = p->base; a < p->end; a += 1U << kBlockShift) {
        kept[(a - kPeripheralBase) >> kBlockShift] = true;
      }
    } else {
      error = "no block named '" + std::string(name) +
              "' (blocks of the register table, SCS, DEBUG, EXC)";
      return false;
    }
  }
  blocks_ = std::string(names);
  all_ = names.empty();
  peripheralKept_ = std::move(kept);
  scs_ = scs;
  debug_ = debug;
  exceptions_ = exceptions;
  return true;
}

void RegisterTrace::setWindow(sim::Nanos from, sim::Nanos to) {
  from_ = from;
  to_ = to;
}

bool RegisterTrace::selected(uint32_t address) const {
  if (all_) return true;
  if (address >= kPeripheralBase && address - kPeripheralBase < kPeripheralSize) {
    return peripheralKept_[(address - kPeripheralBase) >> kBlockShift];
  }
  if (address >= kSystemControlBase && address - kSystemControlBase < kSystemControlSize) {
    return scs_;
  }
  return debug_;
}

void RegisterTrace::access(sim::Nanos t, uint32_t pc, bool write, uint32_t address,
                           std::string_view name, uint32_t value) {
  std::fprintf(file_, "%" PRId64 ",0x%08x,%s,0x%08x,%.*s,0x%08x\n", t, pc, write ? "W" : "R",
               address, static_cast<int>(name.size()), name.data(), value);
}

void RegisterTrace::exceptionEntry(sim::Nanos t, uint32_t pc, int exception, uint32_t frame) {
  if (!enabled_ || file_ == nullptr || t < from_ || t > to_ || !(all_ || exceptions_)) return;
  std::fprintf(file_, "%" PRId64 ",0x%08x,EXC_ENTRY,0x%08x,exception %d,%d\n", t, pc, frame,
               exception, exception);
}

void RegisterTrace::exceptionReturn(sim::Nanos t, uint32_t pc, int exception) {
  if (!enabled_ || file_ == nullptr || t < from_ || t > to_ || !(all_ || exceptions_)) return;
  std::fprintf(file_, "%" PRId64 ",0x%08x,EXC_RETURN,,exception %d,%d\n", t, pc, exception,
               exception);
}

}  // namespace velkor::chip
