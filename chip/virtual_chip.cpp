#include "virtual_chip.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "code_profile.h"
#include "ezr32lg_register_table.h"
#include "peripherals.h"
#include "timeline.h"

namespace velkor::chip {

namespace {

// The priority bits this part implements: the top three of each 8-bit
// priority field (eight levels; the lower five read as zero). The ARMv7-M
// architecture leaves the number to the implementation (B1.5.4); three is
// the part's figure in the <cpu> section (nvicPrioBits 3) of the public
// register description the register table is derived from (see
// chip/facts/README.md).
constexpr uint32_t kPriorityBits = 0xE0U;

constexpr uint32_t kThumbBit = 1U << 24;
constexpr uint32_t kStackAlignBit = 1U << 9;
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr uint32_t kExcReturnBase = 0xFFFFFFF0;
constexpr int kFirstInterrupt = 16;
constexpr uint32_t kExcReturnThreadProcess = 0xFFFFFFFD;
constexpr int kHardFault = 3;
constexpr int kUsageFault = 6;
constexpr int kSysTick = 15;
constexpr uint32_t kControlNPriv = 1U << 0;
constexpr uint32_t kControlSpsel = 1U << 1;
constexpr uint32_t kCcrStkAlign = 1U << 9;
constexpr uint32_t kCcrNonBaseThreadEnable = 1U << 0;
// Bit-band aliases (Cortex-M3 TRM section 4.2 "Bit-banding"): bit n of
// the byte at offset b of a region is the word at alias + 32 b + 4 n.
constexpr uint32_t kSramBitBandBase = 0x22000000;
// SYST_CALIB (B3.3.6): NOREF (bit 31) set, this model has no reference
// clock; SKEW set, TENMS 0 (no calibration value).
constexpr uint32_t kSystCalib = 0xC0000000;
constexpr uint32_t kPeripheralBitBandBase = 0x42000000;
constexpr uint64_t kNanosPerSecond = 1'000'000'000ULL;
// Cortex-M3 r2p1 (ARMv7-M Architecture Reference Manual: CPUID layout).
constexpr uint32_t kCpuid = 0x412FC231;

// Cycles scaled to nanoseconds, (cycles * 1e9 + remainder) / hz and its
// remainder: in 64 bits where the product fits (every chunk's cycles do),
// else in 128.
struct Scaled {
  uint64_t quotient;
  uint64_t remainder;
};
inline Scaled scaleCycles(uint64_t cycles, uint64_t remainder, uint32_t hz) {
  constexpr uint64_t kFits = (UINT64_MAX - UINT32_MAX) / kNanosPerSecond;
  if (cycles <= kFits && remainder <= UINT32_MAX) {
    const uint64_t scaled = cycles * kNanosPerSecond + remainder;
    return {scaled / hz, scaled % hz};
  }
  const auto scaled = static_cast<unsigned __int128>(cycles) * kNanosPerSecond + remainder;
  return {static_cast<uint64_t>(scaled / hz), static_cast<uint64_t>(scaled % hz)};
}

uint64_t nanosToCycles(Nanos ns, uint32_t hz) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(ns) * hz + kNanosPerSecond - 1) /
                               kNanosPerSecond);
}

// Registers of the ITM, DWT and TPIU that a trace set-up writes
// (ARMv7-M Architecture Reference Manual; Cortex-M3 Technical Reference
// Manual for the TPIU): stored, with no trace output behind them.
bool isDebugRegister(uint32_t address) {
  if (address >= 0xE0000000 && address < 0xE0000080) return true;  // ITM stimulus ports
  switch (address) {
    case 0xE0000E00:  // ITM TER
    case 0xE0000E40:  // ITM TPR
    case 0xE0000E80:  // ITM TCR
    case 0xE0000FB0:  // ITM LAR
    case 0xE0000FB4:  // ITM LSR
    case 0xE0001000:  // DWT CTRL
    case 0xE0001004:  // DWT CYCCNT
    case 0xE0040000:  // TPIU SSPSR
    case 0xE0040004:  // TPIU CSPSR
    case 0xE0040010:  // TPIU ACPR
    case 0xE00400F0:  // TPIU SPPR
    case 0xE0040300:  // TPIU FFSR
    case 0xE0040304:  // TPIU FFCR
      return true;
    default: return false;
  }
}

}  // namespace

// Unicorn's callbacks, with access to the chip's private state.
struct ChipCallbacks {
  // The program counter read once per register access, however often the
  // access's models ask for it (the time of day, the access history): it
  // cannot move during the access.
  struct AccessScope {
    explicit AccessScope(VirtualChip *chip) : chip_(chip) {
      if (chip_->accessDepth_++ == 0) {
        // The instruction hook saw the access's instruction last (and the
        // emulator's PC is that instruction's while it runs).
        chip_->accessPc_ = chip_->hookPc_;
        chip_->accessPcKnown_ = true;
        chip_->nowKnown_ = false;
      }
    }
    ~AccessScope() { --chip_->accessDepth_; }
    AccessScope(const AccessScope &) = delete;
    AccessScope &operator=(const AccessScope &) = delete;
    VirtualChip *chip_;
  };
  // Every translated block that starts: the last ones are kept, to tell
  // whether a poll loop's blocks may store (their flags are decoded once).
  static void block(uc_engine *, uint64_t address, uint32_t size, void *user) {
    static_cast<VirtualChip *>(user)->enterBlock(static_cast<uint32_t>(address), size);
  }

  static void code(uc_engine *, uint64_t address, uint32_t, void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const auto at = static_cast<uint32_t>(address);
    chip->hookPc_ = at;
    // Most instructions: nothing to do but count them.
    if (at < kFlashSize && !(chip->chunkEndRequested_ | chip->debugStops_) &&
        chip->special_[at / 2] == 0) [[likely]] {
      chip->progress_ = true;
      ++chip->instructions_;
      return;
    }
    if (chip->chunkEndRequested_ && chip->progress_ && !chip->inItBlock()) {
      // An interrupt became pending or an event is due sooner: the chunk
      // ends before this instruction.
      if (chip->stop_ == VirtualChip::Stop::None) chip->stop_ = VirtualChip::Stop::Budget;
      uc_emu_stop(chip->uc_);
      return;
    }
    const size_t index = VirtualChip::specialIndex(at);
    const uint8_t special = index < chip->special_.size() ? chip->special_[index] : uint8_t{0};
    // A debugger's stop comes before the instruction runs (the block's
    // cycles of it and after it are given back when the run stops).
    if (chip->debugStops_) [[unlikely]] {
      if (chip->debugStop(at)) return;
    }
    if (special != 0) [[unlikely]] {
      if ((special & VirtualChip::kSpecialImageHook) != 0) imageHook(chip, at);
      if ((special & (VirtualChip::kSpecialWfi | VirtualChip::kSpecialWfe)) != 0) {
        ++chip->instructions_;
        wfi(chip, at, (special & VirtualChip::kSpecialWfe) != 0);
        return;
      }
      // CPSIE, MSR to a mask register: a pending interrupt may be taken
      // right after it, before the next instruction.
      if ((special & VirtualChip::kSpecialUnmask) != 0 && (chip->pending_ & chip->enabled_) != 0) {
        chip->chunkEndRequested_ = true;
        chip->modelEndRequested_ = true;
      }
      if ((special & VirtualChip::kSpecialSev) != 0) chip->eventRegister_ = true;
    }
    chip->progress_ = true;
    ++chip->instructions_;
  }

  // A watched access to RAM (the hook is there only while a watchpoint is).
  static void ramAccess(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                        void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    chip->watchedAccess(static_cast<uint32_t>(address), static_cast<uint32_t>(size),
                        type == UC_MEM_WRITE);
  }

  // WFI or WFE (32-bit forms too): the core stops before it, and sleep()
  // completes it.
  static void wfi(VirtualChip *chip, uint32_t address, bool wfe) {
    uint8_t b[2] = {0, 0};
    uc_mem_read(chip->uc_, address, b, 2);
    chip->sleepRequested_ = true;
    chip->wfiAt_ = address;
    chip->wfiSize_ = wideInstruction(static_cast<uint16_t>(b[0] | (b[1] << 8))) ? 4U : 2U;
    chip->waitForEvent_ = wfe;
    chip->stop_ = VirtualChip::Stop::Sleep;
    uc_emu_stop(chip->uc_);
  }

  static void imageHook(VirtualChip *chip, uint32_t address) {
    // By index: a hook may add hooks.
    const size_t count = chip->hooks_.size();
    for (size_t i = 0; i < count; ++i) {
      const VirtualChip::HookEntry h = chip->hooks_[i];
      if (h.address == address) h.fn(h.context, *chip, h.address);
    }
  }

  static bool unmapped(uc_engine *uc, uc_mem_type type, uint64_t address, int, int64_t,
                       void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    if (type == UC_MEM_FETCH_UNMAPPED && address >= kExcReturnBase) return false;
    const char *what = "access to unmapped memory";
    switch (type) {
      case UC_MEM_READ_UNMAPPED: what = "read of unmapped memory"; break;
      case UC_MEM_WRITE_UNMAPPED: what = "write to unmapped memory"; break;
      case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from unmapped memory"; break;
      case UC_MEM_WRITE_PROT: what = "write to read-only memory (flash or the device information page)"; break;
      case UC_MEM_FETCH_PROT: what = "instruction fetch from memory that is not executable"; break;
      default: break;
    }
    chip->fault(what, static_cast<uint32_t>(address));
    return false;
  }

  static uint64_t peripheralRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const AccessScope scope(chip);
    const uint32_t address = kPeripheralBase + static_cast<uint32_t>(offset);
    if (size != 4 || (address & 3U) != 0) {
      chip->fault("register read that is not an aligned 32-bit word (" + std::to_string(size) +
                      " bytes)",
                  address);
      return 0;
    }
    const uint32_t value = chip->peripherals_->read(address);
    chip->noteAccess(address, value, false);
    if (chip->pollSkipping_) chip->pollRead(address, value);
    if (!chip->watchpoints_.empty()) chip->watchedAccess(address, 4, false);
    return value;
  }

  static void peripheralWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                              void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const AccessScope scope(chip);
    const uint32_t address = kPeripheralBase + static_cast<uint32_t>(offset);
    if (size != 4 || (address & 3U) != 0) {
      chip->fault("register write that is not an aligned 32-bit word (" + std::to_string(size) +
                      " bytes)",
                  address);
      return;
    }
    chip->noteAccess(address, static_cast<uint32_t>(value), true);
    chip->pollPhase_ = 0;
    chip->pollCount_ = 0;
    chip->peripherals_->write(address, static_cast<uint32_t>(value));
    // A pin moved (an output of GPIO, a USART's transmitter): the core is
    // not hung.
    if (const auto *r = chip->peripherals_->registerAt(address)) {
      if (chip->movesPin_[static_cast<size_t>(r - ezr32lg::facts::registers.data())] != 0)
        chip->noteActivity();
    }
    // The flash's wait states, as MSC READCTRL selects them.
    if (address == chip->readctrlAddress_ && chip->stop_ != VirtualChip::Stop::Fault) {
      chip->waitStates_ = flashWaitStates(chip->peripherals_->read(address));
      chip->nowKnown_ = false;
    }
    if (!chip->watchpoints_.empty()) chip->watchedAccess(address, 4, true);
  }

  template <bool Peripheral>
  static uint64_t bitBandRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    return static_cast<VirtualChip *>(user)->bitBandRead(static_cast<uint32_t>(offset), Peripheral,
                                                         size);
  }

  template <bool Peripheral>
  static void bitBandWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                           void *user) {
    static_cast<VirtualChip *>(user)->bitBandWrite(static_cast<uint32_t>(offset), Peripheral, size,
                                                   static_cast<uint32_t>(value));
  }

  template <uint32_t Base>
  static uint64_t debugRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const uint32_t address = Base + static_cast<uint32_t>(offset);
    if (size != 4 || !isDebugRegister(address)) {
      chip->fault("read where the debug and trace units have no register", address);
      return 0;
    }
    const auto it = chip->debugRegisters_.find(address);
    const uint32_t value = it == chip->debugRegisters_.end() ? 0U : it->second;
    chip->noteAccess(address, value, false);
    return value;
  }

  template <uint32_t Base>
  static void debugWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                         void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const uint32_t address = Base + static_cast<uint32_t>(offset);
    if (size != 4 || !isDebugRegister(address)) {
      chip->fault("write where the debug and trace units have no register", address);
      return;
    }
    chip->noteAccess(address, static_cast<uint32_t>(value), true);
    chip->debugRegisters_[address] = static_cast<uint32_t>(value);
  }


  static uint64_t systemRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const AccessScope scope(chip);
    const auto value = chip->systemControlRead(static_cast<uint32_t>(offset), size);
    chip->noteAccess(kSystemControlBase + static_cast<uint32_t>(offset),
                     static_cast<uint32_t>(value), false);
    return value;
  }

  static void systemWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                          void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const AccessScope scope(chip);
    chip->noteAccess(kSystemControlBase + static_cast<uint32_t>(offset),
                     static_cast<uint32_t>(value), true);
    chip->systemControlWrite(static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
  }
};

VirtualChip::VirtualChip(const ElfImage &image, ChipOptions options)
    : image_(image), options_(options) {
  uc_engine *uc = nullptr;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) {
    std::fprintf(stderr, "velkor-chip: the CPU emulator cannot be opened\n");
    std::exit(kExitFault);
  }
  uc_ = uc;
  onePerInstruction_ = options_.timing == Timing::OnePerInstruction;
  uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
  peripherals_ = std::make_unique<Peripherals>(*this);
  special_.assign((kFlashSize + kRamSize) / 2, 0);
  blockIndex_.assign(kFlashSize / 2, 0);
  if (const auto *readctrl = ezr32lg::facts::findRegister("MSC", "READCTRL")) {
    readctrlAddress_ = readctrl->address;
    waitStates_ = velkor::chip::flashWaitStates(readctrl->reset);
  }
  // The registers whose write moves a pin: a GPIO output, a USART's
  // transmitter.
  for (const ezr32lg::facts::Register &r : ezr32lg::facts::registers) {
    movesPin_.push_back(
        (r.peripheral == "GPIO" && r.name.find("DOUT") != std::string_view::npos) ||
                r.name.starts_with("TXDATA") || r.name.starts_with("TXDOUBLE")
            ? 1
            : 0);
  }
  functions_.push_back(FunctionEntry{"(outside every function symbol)", 0, 0, 0, 0});
  functions_.push_back(FunctionEntry{"(exception entry and return)", 0, 0, 0, 0});
  for (const ElfSymbol &sym : image_.symbols()) {
    if (sym.function) functions_.push_back(FunctionEntry{sym.name, sym.address, sym.size, 0, 0});
  }
  std::stable_sort(functions_.begin() + 2, functions_.end(),
                   [](const FunctionEntry &a, const FunctionEntry &b) { return a.address < b.address; });
  mapMemory();
  resetCore();
  trace_.open(options_.mmioTrace);
}

std::vector<uint8_t> powerOnRam(uint64_t seed) {
  // splitmix64 (Steele, Lea, Flood: "Fast splittable pseudorandom number
  // generators", 2014) from the seed, offset so that seed 0 is no special
  // case: every seed gives its own pattern, the same one on every run.
  std::vector<uint8_t> ram(kRamSize);
  uint64_t state = seed ^ 0x5241'4D20'504F'5752ULL;  // "RAM POWR"
  for (size_t i = 0; i < ram.size(); i += 8) {
    state += 0x9E37'79B9'7F4A'7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBULL;
    z ^= z >> 31;
    for (size_t b = 0; b < 8 && i + b < ram.size(); ++b) ram[i + b] = static_cast<uint8_t>(z >> (8 * b));
  }
  return ram;
}

VirtualChip::~VirtualChip() {
  sim::Kernel::instance().cancel(systEvent_);
  // The register models go before the emulator they serve.
  peripherals_.reset();
  if (uc_ != nullptr) uc_close(uc_);
}

void VirtualChip::mapMemory() {
  // The emulator keeps its record of translated code per page of its own
  // backing store, allocated for a whole mebibyte of that store at once,
  // and every store to RAM goes through its check for code on the page
  // (a slow path in the 2.0 series). RAM backed within the flash's
  // mebibyte shares the record of the pages that hold code, and each such
  // check also walks it. A placeholder of one mebibyte mapped between the
  // two, and unmapped at once, puts RAM's backing store beyond it: the
  // check then finds no record and ends early (about 40 % fewer host
  // instructions per store). Nothing of it stays in the address map.
  constexpr uint64_t kPlaceholderBase = 0x10000000;
  constexpr size_t kPlaceholderSize = size_t{1} << 20;
  constexpr size_t kPageAlignment = 4096;
  uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
  uc_mem_map(uc_, kPlaceholderBase, kPlaceholderSize, UC_PROT_READ);
  ram_.reset(static_cast<uint8_t *>(std::aligned_alloc(kPageAlignment, kRamSize)));
  if (!ram_) {
    std::fprintf(stderr, "velkor-chip: no memory for the chip's RAM\n");
    std::exit(kExitFault);
  }
  std::memset(ram_.get(), 0, kRamSize);
  uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.get());
  uc_mem_unmap(uc_, kPlaceholderBase, kPlaceholderSize);
  uc_mem_map(uc_, kDevinfoBase, kDevinfoSize, UC_PROT_READ);
  const std::vector<uint8_t> ram = powerOnRam(options_.powerOnSeed);
  uc_mem_write(uc_, kRamBase, ram.data(), ram.size());
  for (const LoadSegment &s : image_.segments()) {
    uc_mem_write(uc_, s.address, s.bytes.data(), s.bytes.size());
  }
  const std::vector<uint8_t> devinfo = deviceInformationPage();
  uc_mem_write(uc_, kDevinfoBase, devinfo.data(), devinfo.size());
  uc_mmio_map(uc_, kPeripheralBase, kPeripheralSize, ChipCallbacks::peripheralRead, this,
              ChipCallbacks::peripheralWrite, this);
  uc_mmio_map(uc_, kSystemControlBase, kSystemControlSize, ChipCallbacks::systemRead, this,
              ChipCallbacks::systemWrite, this);
  uc_mmio_map(uc_, kSramBitBandBase, kRamSize * 32U, ChipCallbacks::bitBandRead<false>, this,
              ChipCallbacks::bitBandWrite<false>, this);
  uc_mmio_map(uc_, kPeripheralBitBandBase, kPeripheralSize * 32U,
              ChipCallbacks::bitBandRead<true>, this, ChipCallbacks::bitBandWrite<true>, this);
  uc_mmio_map(uc_, kDebugUnitsBase, kDebugUnitsSize, ChipCallbacks::debugRead<kDebugUnitsBase>,
              this, ChipCallbacks::debugWrite<kDebugUnitsBase>, this);
  uc_mmio_map(uc_, kTraceUnitBase, kTraceUnitSize, ChipCallbacks::debugRead<kTraceUnitBase>,
              this, ChipCallbacks::debugWrite<kTraceUnitBase>, this);
  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(ChipCallbacks::block), this, 1,
              0);
  // A hook on every instruction: it serves breakpoints and single steps,
  // and with it the emulator keeps the program counter exact at every
  // memory access (fault reports name the faulting instruction) and runs
  // register accesses in the middle of a block without translating the
  // block again (which makes it faster, not slower).
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(ChipCallbacks::code), this, 1,
              0);
  uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
              reinterpret_cast<void *>(ChipCallbacks::unmapped), this, 1, 0);
}

// ------------------------------------------------------ cycle model -----

// The function (index into functions_) that holds address: the sized
// symbol around it, else the nearest function symbol before it.
uint32_t VirtualChip::functionAt(uint32_t address) const {
  const auto it = std::upper_bound(
      functions_.begin() + 2, functions_.end(), address,
      [](uint32_t a, const FunctionEntry &f) { return a < f.address; });
  if (it == functions_.begin() + 2) return 0;
  auto found = it - 1;
  // Among symbols at the same address, one whose size covers the address.
  for (auto k = found;; --k) {
    if (k->address != found->address) break;
    if (address - k->address < k->size) return static_cast<uint32_t>(k - functions_.begin());
    if (k == functions_.begin() + 2) break;
  }
  return static_cast<uint32_t>(found - functions_.begin());
}

void VirtualChip::chargeFunction(uint32_t function, int64_t cycles) {
  if (profile_ != nullptr && function != 1) profile_->charge(cycles);
  if (!perFunction_) return;
  functions_[function].cycles += static_cast<uint64_t>(cycles);
}

void VirtualChip::countCyclesPerFunction() { perFunction_ = true; }

void VirtualChip::writeCyclesPerFunction(std::FILE *out) const {
  std::fprintf(out, "function,address,calls,cycles\n");
  for (const FunctionEntry &f : functions_) {
    if (f.cycles == 0 && f.calls == 0) continue;
    std::fprintf(out, "%s,0x%08x,%" PRIu64 ",%" PRIu64 "\n", f.name.c_str(), f.address, f.calls,
                 f.cycles);
  }
}

// Decodes the instructions of a translated block: their cycles, whether
// the block ends in a branch, whether it may store; and marks the
// instructions the instruction hook must see (WFI, WFE, SEV, CPSIE and MSR
// to a mask register) wherever the code lies, so that nothing depends on
// the image's symbols.
void VirtualChip::decodeBlock(BlockTiming &b, uint32_t address, uint32_t size) {
  b.start = address;
  b.size = size;
  b.cycles = 0;
  b.literals = 0;
  b.branchEnd = false;
  b.conditionalEnd = false;
  b.stores = false;
  b.steps.clear();
  b.function = functionAt(address);
  clearSpecial(address, size);
  std::vector<uint8_t> code(size + 2U, 0);
  uc_mem_read(uc_, address, code.data(), size);
  unsigned itLeft = 0;  // instructions still to come in an IT block
  uint32_t at = 0;
  while (at < size) {
    const auto first = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
    const auto second = static_cast<uint16_t>(code[at + 2] | (code[at + 3] << 8));
    const InstructionTiming t = decodeTiming(first, second, itLeft > 0);
    if (itLeft > 0) --itLeft;
    if ((first & 0xFF00U) == 0xBF00U && (first & 0xFU) != 0) {
      // IT: the mask's lowest set bit ends it (1 to 4 instructions).
      const unsigned mask = first & 0xFU;
      itLeft = 4U - static_cast<unsigned>(std::countr_zero(mask));
    }
    b.cycles += t.cycles;
    if (t.flashLiteral) ++b.literals;
    b.stores = b.stores || t.mayStore;
    b.branchEnd = t.branch;
    b.conditionalEnd = t.conditional;
    if (t.sleep) markSpecial(address + at, kSpecialWfi);
    if (t.waitForEvent) markSpecial(address + at, kSpecialWfe);
    if (t.sendEvent) markSpecial(address + at, kSpecialSev);
    if (t.unmask) markSpecial(address + at, kSpecialUnmask);
    b.steps.push_back(BlockTiming::Step{static_cast<uint16_t>(at), static_cast<uint16_t>(b.cycles),
                                        static_cast<uint16_t>(b.literals)});
    at += t.size;
  }
  // stepsBefore[h]: the instructions that start before offset 2h.
  b.stepsBefore.assign(size / 2U + 1U, 0);
  size_t k = 0;
  for (uint32_t h = 0; h < b.stepsBefore.size(); ++h) {
    while (k < b.steps.size() && b.steps[k].offset < 2U * h) ++k;
    b.stepsBefore[h] = static_cast<uint16_t>(k);
  }
}

const VirtualChip::BlockTiming &VirtualChip::timingOf(uint32_t address, uint32_t size) {
  if (address < kFlashSize && size < 0x10000) {
    uint32_t &slot = blockIndex_[address / 2];
    if (slot != 0 && blocks_[slot - 1].size == size) {
      currentIndex_ = slot - 1;
      return blocks_[slot - 1];
    }
    if (slot == 0) {
      blocks_.emplace_back();
      slot = static_cast<uint32_t>(blocks_.size());
    }
    decodeBlock(blocks_[slot - 1], address, size);
    currentIndex_ = slot - 1;
    return blocks_[slot - 1];
  }
  // Code in RAM may change under the core: decoded at every entry.
  decodeBlock(ramBlock_, address, size);
  currentIndex_ = UINT32_MAX;
  return ramBlock_;
}

// A block starts: its cycles are charged now, and the chunk ends before
// it when they would carry it past its budget (the first block of a chunk
// always runs).
void VirtualChip::enterBlock(uint32_t address, uint32_t size) {
  resolveBranch(address);
  if (stormCount_ != 0 && activeStack_.empty()) {
    // Thread mode runs again: no storm.
    stormCount_ = 0;
    stormBy_.fill(0);
  }
  const BlockTiming &b = timingOf(address, size);
  const uint64_t c = cost(b);
  if (progress_ && chunkCycles_ + c > chunkBudget_) chunkEndRequested_ = true;
  chunkCycles_ += c;
  currentBlock_ = &b;
  nowKnown_ = false;
  if (profile_ != nullptr) [[unlikely]] {
    profile_->block(
        address, [this] { return coreRegister(UC_ARM_REG_SP); },
        [this] { return coreRegister(UC_ARM_REG_LR); });
    profile_->charge(static_cast<int64_t>(c));
  }
  if (perFunction_) {
    FunctionEntry &f = functions_[b.function];
    f.cycles += c;
    if (address == f.address) ++f.calls;
  }
  if (b.branchEnd) {
    branchPending_ = true;
    branchConditional_ = b.conditionalEnd;
    branchFallThrough_ = address + size;
  }
  blockRing_[blockCount_++ % kBlockRing] = address;
}

size_t VirtualChip::executedSteps(const BlockTiming &b, uint32_t offset, bool through) {
  size_t done = 0;
  while (done < b.steps.size() &&
         (b.steps[done].offset < offset || (through && b.steps[done].offset == offset)))
    ++done;
  return done;
}

uint64_t VirtualChip::ahead(uint32_t at, bool through) const {
  const BlockTiming *b = currentBlock_;
  if (b == nullptr || at - b->start >= b->size) return 0;
  const uint32_t offset = at - b->start;
  // The instructions executed: those before offset (through: and the one
  // at it), counted once per halfword when the block was decoded.
  const uint32_t half = (offset + (through ? 2U : 0U)) / 2U;
  const size_t done = (offset & 1U) == 0 && half < b->stepsBefore.size()
                          ? b->stepsBefore[half]
                          : executedSteps(*b, offset, through);
  if (onePerInstruction_) return b->steps.size() - done;
  const uint32_t cycles = done == 0 ? 0U : b->steps[done - 1].cycles;
  const uint32_t literals = done == 0 ? 0U : b->steps[done - 1].literals;
  const uint32_t ws = b->start < kFlashSize ? waitStates_ : 0U;
  return (b->cycles - cycles) + static_cast<uint64_t>(b->literals - literals) * ws;
}

void VirtualChip::settleBlock() {
  const BlockTiming *b = currentBlock_;
  if (b == nullptr) return;
  const uint32_t at = pc();
  if (at - b->start < b->size) {
    // Stopped before the instruction at pc: it and the rest of the block
    // (its branch among them) did not execute.
    const uint64_t back = ahead(at, false);
    chunkCycles_ -= std::min(back, chunkCycles_);
    chargeFunction(b->function, -static_cast<int64_t>(back));
    if (perFunction_ && at == b->start && at == functions_[b->function].address)
      --functions_[b->function].calls;
    if (b->branchEnd) branchPending_ = false;
  }
  currentBlock_ = nullptr;
  nowKnown_ = false;
}

// The branch that ended the last block went to target: taken (a refill)
// unless it was conditional and fell through.
void VirtualChip::resolveBranch(uint32_t target) {
  if (!branchPending_) return;
  branchPending_ = false;
  if (branchConditional_ && target == branchFallThrough_) return;
  refill(target);
}

void VirtualChip::refill(uint32_t target) {
  if (onePerInstruction_) return;
  const uint64_t c = kRefillCycles + (target < kFlashSize ? waitStates_ : 0U);
  chunkCycles_ += c;
  nowKnown_ = false;
  if (currentBlock_ != nullptr) chargeFunction(currentBlock_->function, static_cast<int64_t>(c));
}

// Cycles of the chunk executed so far go to virtual time; those charged
// for the rest of the current block stay in the chunk.
void VirtualChip::accountExecuted() {
  const uint64_t rest = currentBlock_ == nullptr ? 0 : ahead(pc(), true);
  account(chunkCycles_ - std::min(rest, chunkCycles_));
  chunkCycles_ = std::min(rest, chunkCycles_);
  nowKnown_ = false;
}

void VirtualChip::accountChunk() {
  account(chunkCycles_);
  chunkCycles_ = 0;
  nowKnown_ = false;
}

// Code was written (the debugger): what was decoded of it is decoded again.
void VirtualChip::invalidateCode(uint32_t address, uint32_t length) {
  if (length == 0) return;
  clearSpecial(address, length);
  uc_ctl_remove_cache(uc_, address, static_cast<uint64_t>(address) + length);
  if (address < kFlashSize) {
    std::fill(blockIndex_.begin(), blockIndex_.end(), 0U);
    blocks_.clear();
    currentBlock_ = nullptr;
    nowKnown_ = false;
  }
}

void VirtualChip::clearSpecial(uint32_t address, uint32_t length) {
  constexpr uint8_t kDecoded = kSpecialWfi | kSpecialWfe | kSpecialSev | kSpecialUnmask;
  for (uint32_t at = address & ~1U; at < address + length; at += 2) {
    const size_t index = specialIndex(at);
    if (index < special_.size()) special_[index] &= static_cast<uint8_t>(~kDecoded);
  }
}

// The instruction hook looks up every address here; what it must do at
// one is marked (one hook, whatever their number, keeps the emulator's
// per-instruction work small).
void VirtualChip::markSpecial(uint32_t address, uint8_t kind) {
  const size_t index = specialIndex(address);
  if (index < special_.size()) special_[index] |= kind;
}

void VirtualChip::addCodeHook(uint32_t address, CodeHook fn, void *context) {
  hooks_.push_back(HookEntry{address, fn, context});
  markSpecial(address, kSpecialImageHook);
}

void VirtualChip::addHaltLoop(uint32_t begin, uint32_t end) {
  haltLoops_.emplace_back(begin, end);
}

bool VirtualChip::inHaltLoop(uint32_t at) const {
  for (const auto &[begin, end] : haltLoops_) {
    if (at >= begin && at < end) return true;
  }
  return false;
}

void VirtualChip::resetCore() {
  uint32_t sp = 0;
  uint32_t entry = 0;
  uc_mem_read(uc_, 0, &sp, 4);
  uc_mem_read(uc_, 4, &entry, 4);
  uc_reg_write(uc_, UC_ARM_REG_MSP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uint32_t pcValue = entry & ~1U;
  uc_reg_write(uc_, UC_ARM_REG_PC, &pcValue);
  accessPcKnown_ = false;
  nowKnown_ = false;
}

uint32_t VirtualChip::coreRegister(int unicornRegister) const {
  uint32_t value = 0;
  uc_reg_read(uc_, unicornRegister, &value);
  return value;
}

uint32_t VirtualChip::pc() const {
  if (accessDepth_ == 0) return coreRegister(UC_ARM_REG_PC);
  if (!accessPcKnown_) {
    accessPc_ = coreRegister(UC_ARM_REG_PC);
    accessPcKnown_ = true;
  }
  return accessPc_;
}

bool VirtualChip::readWord(uint32_t address, uint32_t &value) {
  return uc_mem_read(uc_, address, &value, 4) == UC_ERR_OK;
}

// ---------------------------------------------------------------- time ----

Nanos VirtualChip::now() const {
  // Within one register access the time stands still (the models ask for
  // it several times); anything that moves it forgets the value.
  if (accessDepth_ > 0 && nowKnown_) return nowValue_;
  const Nanos base = sim::Kernel::instance().now();
  // Inside a block: up to the instruction executing.
  const uint64_t rest = currentBlock_ == nullptr ? 0 : ahead(pc(), true);
  const uint64_t cycles = chunkCycles_ - std::min(rest, chunkCycles_);
  const Nanos t = base + static_cast<Nanos>(scaleCycles(cycles, cycleRemainder_, coreHz_).quotient);
  if (accessDepth_ > 0) {
    nowValue_ = t;
    nowKnown_ = true;
  }
  return t;
}

void VirtualChip::endChunk() {
  chunkEndRequested_ = true;
  modelEndRequested_ = true;
}

void VirtualChip::setCoreClock(uint32_t hz) {
  if (hz == 0 || hz == coreHz_) return;
  // The cycles of the chunk so far were spent at the old clock.
  accountExecuted();
  coreHz_ = hz;
  cycleRemainder_ = 0;
  nowKnown_ = false;
  endChunk();
}

// Charges cycles of EM0 at the core clock to virtual time.
void VirtualChip::account(uint64_t cycles) {
  if (cycles == 0) return;
  nowKnown_ = false;
  totalCycles_ += cycles;
  const Scaled scaled = scaleCycles(cycles, cycleRemainder_, coreHz_);
  cycleRemainder_ = scaled.remainder;
  sim::Kernel::instance().spend(static_cast<Nanos>(scaled.quotient));
}

// ------------------------------------------------------- interrupts -------

void VirtualChip::setInterruptLine(int irq, bool level) {
  if (irq < 0 || irq >= kLines) return;
  const uint64_t bit = uint64_t{1} << irq;
  if (level) {
    if ((level_ & bit) == 0) {
      if ((pending_ & bit) == 0) ++pendEvents_;
      pending_ |= bit;
    }
    level_ |= bit;
    endChunk();
  } else {
    level_ &= ~bit;
  }
}

// Priorities, ARMv7-M ARM B1.5.4 "Exception priorities and preemption":
// Reset, NMI and HardFault are fixed at -3, -2 and -1; the other system
// exceptions take theirs from SHPR1-3, the interrupts from the NVIC's IPR
// (this part implements the top three bits of each, as IPR's storage does).
int VirtualChip::exceptionPriority(int exception) const {
  if (exception <= kHardFault) return exception - 4;
  if (exception < kFirstInterrupt) {
    const auto index = static_cast<uint32_t>(exception - 4);
    return static_cast<int>((shpr_[index / 4] >> (8 * (index % 4))) & kPriorityBits);
  }
  return priority_[static_cast<size_t>(exception - kFirstInterrupt)];
}

// The group priority: the subpriority bits, those below bit PRIGROUP + 1
// (AIRCR[10:8]), cleared ("Priority grouping").
int VirtualChip::groupPriority(int priority) const {
  if (priority < 0) return priority;
  const int groupValue = 2 << ((aircr_ >> 8) & 7U);
  return priority - priority % groupValue;
}

// ExecutionPriority(): the highest group priority of the active
// exceptions, raised by BASEPRI (its group priority, when not 0), PRIMASK
// (to 0) and FAULTMASK (to -1).
int VirtualChip::executionPriority(bool withPrimask) const {
  int highest = 256;
  for (int e : activeStack_) highest = std::min(highest, groupPriority(exceptionPriority(e)));
  int boosted = 256;
  const uint32_t basepri = coreRegister(UC_ARM_REG_BASEPRI) & kPriorityBits;
  if (basepri != 0) boosted = groupPriority(static_cast<int>(basepri));
  if (withPrimask && (coreRegister(UC_ARM_REG_PRIMASK) & 1U) != 0) boosted = 0;
  if ((coreRegister(UC_ARM_REG_FAULTMASK) & 1U) != 0) boosted = -1;
  return std::min(boosted, highest);
}

// The pending exception of the lowest priority value; among equal values
// the lowest exception number.
int VirtualChip::pendingException() const {
  int best = -1;
  int bestPriority = 0;
  for (int e = 2; e < kFirstInterrupt; ++e) {
    if ((sysPending_ >> e & 1U) == 0) continue;
    const int p = exceptionPriority(e);
    if (best < 0 || p < bestPriority) {
      best = e;
      bestPriority = p;
    }
  }
  const uint64_t ready = pending_ & enabled_;
  for (int irq = 0; irq < kLines && ready >> irq != 0; ++irq) {
    if ((ready >> irq & 1U) == 0) continue;
    const int p = priority_[static_cast<size_t>(irq)];
    if (best < 0 || p < bestPriority) {
      best = kFirstInterrupt + irq;
      bestPriority = p;
    }
  }
  return best;
}

// A pending exception preempts when its group priority is higher (a lower
// value) than the execution priority.
bool VirtualChip::preempts(int exception, bool withPrimask) const {
  return exception >= 0 &&
         groupPriority(exceptionPriority(exception)) < executionPriority(withPrimask);
}

// What ends a sleep. WFI (B1.5.19): an exception that would preempt,
// ignoring PRIMASK (with PRIMASK set the core wakes and goes on after the
// WFI without taking it). The manual names PRIMASK only: BASEPRI and
// FAULTMASK still hold the core asleep (the stricter reading). WFE
// (B1.5.18): the same, and with SCR.SEVONPEND any interrupt that becomes
// pending, enabled or not.
bool VirtualChip::interruptWakes() const {
  if (waitForEvent_ && (scr_ & (1U << 4)) != 0 && pendEvents_ != pendEventsAtSleep_) return true;
  if ((pending_ & enabled_) == 0 && sysPending_ == 0) return false;
  return preempts(pendingException(), false);
}

bool VirtualChip::inItBlock() const {
  const uint32_t xpsr = coreRegister(UC_ARM_REG_XPSR);
  // IT[1:0] in bits 26:25, IT[7:2] in bits 15:10.
  return ((xpsr >> 25) & 3U) != 0 || ((xpsr >> 10) & 0x3FU) != 0;
}

bool VirtualChip::takeInterrupt() {
  if ((pending_ & enabled_) == 0 && sysPending_ == 0) return false;
  const int exception = pendingException();
  if (!preempts(exception, true)) return false;
  if (inItBlock()) return false;
  if (exception >= kFirstInterrupt) {
    const uint64_t bit = uint64_t{1} << (exception - kFirstInterrupt);
    pending_ &= ~bit;
    active_ |= bit;
  } else {
    sysPending_ &= ~(1U << exception);
  }
  enterException(exception);
  return true;
}

std::string VirtualChip::escalation(int fault) const {
  // B1.5.4, "Priority escalation": a configurable fault that is disabled in
  // SHCSR, or that cannot preempt the execution priority, is taken as a
  // HardFault (HFSR.FORCED).
  const unsigned enable = fault == 4 ? 16U : fault == 5 ? 17U : 18U;
  if ((shcsr_ >> enable & 1U) == 0) return ", escalated to HardFault (the fault is disabled in SHCSR)";
  if (!preempts(fault, false)) return ", escalated to HardFault (its priority cannot preempt)";
  return "";
}

void VirtualChip::coreFault(const std::string &what, int fault, uint32_t address) {
  if (fault == kUsageFault) {
    const std::string how = escalation(fault);
    if (!how.empty()) hfsr_ |= 1U << 30;  // FORCED
    this->fault(what + how, address);
    return;
  }
  this->fault(what, address);
}

// Exception entry, ARMv7-M ARM B1.5.6 (PushStack, ExceptionTaken): eight
// words stacked on the stack in use (PSP in thread mode with CONTROL.SPSEL
// set, else MSP), aligned to eight bytes when CCR.STKALIGN is set (bit 9
// of the stacked xPSR tells that a word was skipped), LR = EXC_RETURN,
// handler mode on MSP, the event register set, PC = the vector. A vector
// without its Thumb bit leaves EPSR.T clear: the handler's first
// instruction is an INVSTATE UsageFault.
void VirtualChip::enterException(int exception) {
  ++stormBy_[static_cast<size_t>(exception)];
  if (++stormCount_ > kStormEntries) {
    uint32_t vector = 0;
    uc_mem_read(uc_, vtor_ + 4U * static_cast<uint32_t>(exception), &vector, 4);
    int most = exception;
    for (size_t e = 0; e < stormBy_.size(); ++e)
      if (stormBy_[e] > stormBy_[static_cast<size_t>(most)]) most = static_cast<int>(e);
    std::string name;
    if (most >= kFirstInterrupt) {
      for (const auto &line : ezr32lg::facts::interrupt_lines)
        if (line.irq == most - kFirstInterrupt) name = " " + std::string(line.name);
    }
    char text[300];
    std::snprintf(text, sizeof text,
                  "interrupt storm: %u exception entries in a row with no instruction of thread "
                  "mode between them; exception %d (IRQ %d%s) taken %u times, its handler %s",
                  stormCount_ - 1, most, most - kFirstInterrupt, name.c_str(),
                  stormBy_[static_cast<size_t>(most)],
                  image_.describe(vector & ~1U).c_str());
    hang(text);
    return;
  }
  // Where the last branch went is where the frame returns to.
  resolveBranch(pc());
  accountChunk();
  if (!onePerInstruction_) {
    account(kExceptionEntryCycles);
    chargeFunction(1, kExceptionEntryCycles);
  }
  uint32_t r[8];
  const int order[8] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                        UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
  for (int i = 0; i < 8; ++i) r[i] = coreRegister(order[i]);
  const bool threadMode = activeStack_.empty();
  const uint32_t control = coreRegister(UC_ARM_REG_CONTROL);
  const bool onProcessStack = threadMode && (control & kControlSpsel) != 0;
  // Handler mode first: the emulator then holds MSP in r13 (it swaps the
  // banked stack pointers as the mode changes), and its reads of MSP and
  // PSP are privileged.
  uint32_t ipsr = static_cast<uint32_t>(exception);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
  uint32_t msp = coreRegister(UC_ARM_REG_SP);
  uint32_t psp = coreRegister(UC_ARM_REG_PSP);
  uint32_t sp = onProcessStack ? psp : msp;
  const bool realign = (ccr_ & kCcrStkAlign) != 0 && (sp & 4U) != 0;
  sp -= 32U;
  if ((ccr_ & kCcrStkAlign) != 0) sp &= ~7U;
  r[7] = (r[7] & ~kStackAlignBit) | (realign ? kStackAlignBit : 0U) | kThumbBit;
  if (uc_mem_write(uc_, sp, r, sizeof r) != UC_ERR_OK) {
    fault("exception entry: the stack frame lies outside RAM (stack overflow)", sp);
    return;
  }
  if (onProcessStack) psp = sp; else msp = sp;
  uint32_t vector = 0;
  const uint32_t vectorAt = vtor_ + 4U * static_cast<uint32_t>(exception);
  if (uc_mem_read(uc_, vectorAt, &vector, 4) != UC_ERR_OK) {
    fault("exception entry: the vector table entry lies outside memory (BusFault on the vector "
          "read, escalated to HardFault)", vectorAt);
    return;
  }
  const uint32_t lr = !threadMode ? kExcReturnHandler
                                  : onProcessStack ? kExcReturnThreadProcess : kExcReturnThread;
  activeStack_.push_back(exception);
  ++exceptionCount_;
  eventRegister_ = true;
  if (profile_ != nullptr) profile_->exceptionEntered();
  uint32_t xpsr = (r[7] & 0xF8000000U) | kThumbBit | static_cast<uint32_t>(exception);
  uint32_t target = vector & ~1U;
  if (trace_.file() != nullptr) trace_.exceptionEntry(now(), r[6], exception, sp);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
  uc_reg_write(uc_, UC_ARM_REG_SP, &msp);
  uc_reg_write(uc_, UC_ARM_REG_PSP, &psp);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &target);
  accessPcKnown_ = false;
  nowKnown_ = false;
  if ((vector & 1U) == 0) {
    cfsr_ |= 1U << 17;  // UFSR.INVSTATE
    char text[160];
    std::snprintf(text, sizeof text,
                  "the vector of exception %d (0x%08x at 0x%08x) has no Thumb bit: its first "
                  "instruction takes an INVSTATE UsageFault",
                  exception, vector, vectorAt);
    coreFault(text, kUsageFault, vectorAt);
  }
}

// Exception return, B1.5.8 (ExceptionReturn, PopStack). EXC_RETURN must be
// 0xFFFFFFF1 (to handler mode, MSP), 0xFFFFFFF9 (to thread mode, MSP) or
// 0xFFFFFFFD (to thread mode, PSP); to handler mode only while another
// exception is active, to thread mode only when the returning exception is
// the only active one unless CCR.NONBASETHRDENA is set. Anything else is an
// INVPC UsageFault.
bool VirtualChip::returnFromException(uint32_t excReturn) {
  char text[200];
  if (activeStack_.empty()) {
    std::snprintf(text, sizeof text, "branch to EXC_RETURN 0x%08x in thread mode", excReturn);
    fault(text, excReturn);
    return false;
  }
  const size_t nested = activeStack_.size();
  const char *invalid = nullptr;
  if (excReturn != kExcReturnHandler && excReturn != kExcReturnThread &&
      excReturn != kExcReturnThreadProcess) {
    invalid = "is not a value of EXC_RETURN";
  } else if (excReturn == kExcReturnHandler && nested == 1) {
    invalid = "returns to handler mode, but no other exception is active";
  } else if (excReturn != kExcReturnHandler && nested > 1 &&
             (ccr_ & kCcrNonBaseThreadEnable) == 0) {
    invalid = "returns to thread mode while another exception is active (CCR.NONBASETHRDENA clear)";
  }
  if (invalid != nullptr) {
    cfsr_ |= 1U << 18;  // UFSR.INVPC
    std::snprintf(text, sizeof text, "exception return from exception %d: EXC_RETURN 0x%08x %s: "
                  "an INVPC UsageFault", activeStack_.back(), excReturn, invalid);
    coreFault(text, kUsageFault, excReturn);
    return false;
  }
  const int exception = activeStack_.back();
  activeStack_.pop_back();
  ++exceptionCount_;
  eventRegister_ = true;
  if (profile_ != nullptr) profile_->exceptionReturned();
  if (!onePerInstruction_) {
    account(kExceptionReturnCycles);
    chargeFunction(1, kExceptionReturnCycles);
  }
  if (exception >= kFirstInterrupt) {
    const uint64_t bit = uint64_t{1} << (exception - kFirstInterrupt);
    active_ &= ~bit;
    // A line still driven re-pends at once (level-sensitive peripherals).
    if ((level_ & bit) != 0) pending_ |= bit;
  }
  // Still in handler mode: r13 is MSP, and PSP reads as itself.
  uint32_t msp = coreRegister(UC_ARM_REG_SP);
  uint32_t psp = coreRegister(UC_ARM_REG_PSP);
  const bool toProcess = excReturn == kExcReturnThreadProcess;
  uint32_t &sp = toProcess ? psp : msp;
  uint32_t r[8];
  if (uc_mem_read(uc_, sp, r, sizeof r) != UC_ERR_OK) {
    fault("exception return: the stack frame lies outside RAM", sp);
    return false;
  }
  sp += 32U + ((r[7] & kStackAlignBit) != 0 && (ccr_ & kCcrStkAlign) != 0 ? 4U : 0U);
  const int order[7] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                        UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC};
  for (int i = 0; i < 7; ++i) {
    uint32_t v = r[i];
    if (order[i] == UC_ARM_REG_PC) v &= ~1U;
    uc_reg_write(uc_, order[i], &v);
  }
  uint32_t xpsr = (r[7] & ~kStackAlignBit) | kThumbBit;
  uint32_t ipsr = excReturn == kExcReturnHandler ? (r[7] & 0x1FFU) : 0U;
  if (trace_.file() != nullptr) trace_.exceptionReturn(now(), r[6], exception);
  if (excReturn == kExcReturnHandler) {
    uc_reg_write(uc_, UC_ARM_REG_SP, &msp);
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
    uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
    return true;
  }
  // To thread mode. The emulator lets only privileged code set CONTROL and
  // the banked stack pointers, and swaps them itself as the mode or SPSEL
  // changes: privileged first (nPRIV may be changed in handler mode),
  // thread mode, SPSEL as EXC_RETURN says, both stack pointers by their
  // names, then nPRIV as it was.
  const uint32_t control = coreRegister(UC_ARM_REG_CONTROL);
  uint32_t privileged = control & ~kControlNPriv;
  uc_reg_write(uc_, UC_ARM_REG_CONTROL, &privileged);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
  uint32_t select = (control & ~(kControlNPriv | kControlSpsel)) | (toProcess ? kControlSpsel : 0U);
  uc_reg_write(uc_, UC_ARM_REG_CONTROL, &select);
  uc_reg_write(uc_, UC_ARM_REG_MSP, &msp);
  uc_reg_write(uc_, UC_ARM_REG_PSP, &psp);
  uint32_t final = select | (control & kControlNPriv);
  if (final != select) uc_reg_write(uc_, UC_ARM_REG_CONTROL, &final);
  return true;
}

// ------------------------------------------------------------ running -----

VirtualChip::Stop VirtualChip::runChunk(uint64_t maxInstructions, uint64_t slice) {
  sim::Kernel &kernel = sim::Kernel::instance();
  Nanos bound = std::min(kernel.nextEventBound(), kernel.endTime() == sim::kNever
                                                            ? sim::kNever
                                                            : kernel.endTime() + 1);
  // The awake limit ends a chunk too, so that a hang is seen when it is one.
  if (options_.awakeLimit > 0)
    bound = std::min(bound, std::max(lastActivity_ + options_.awakeLimit + 1, kernel.now() + 1));
  // A chunk that a debugger's stop (or the end of a slice) cut short goes on
  // to the cycle it would have ended at, not to one worked out again from
  // the time charged so far (the nanoseconds are whole, the cycles are not):
  // stops leave every event where it was.
  if (!(chunkCut_ && bound == chunkBound_ && totalCycles_ < chunkEndCycle_)) {
    const Nanos start = kernel.now();
    // (In a network the bound may already be behind: one cycle, then the
    // other nodes' turn.)
    uint64_t budget = bound == sim::kNever ? UINT64_MAX / 4
                      : bound <= start     ? 1
                                           : nanosToCycles(bound - start, coreHz_);
    if (budget == 0) budget = 1;
    chunkBound_ = bound;
    chunkEndCycle_ = totalCycles_ + budget;
  }
  uint64_t budget = chunkEndCycle_ - totalCycles_;
  if (maxInstructions != 0) budget = std::min(budget, maxInstructions);
  if (slice != 0) budget = std::min(budget, slice);
  chunkBudget_ = budget;
  chunkCycles_ = 0;
  nowKnown_ = false;
  chunkEndRequested_ = false;
  modelEndRequested_ = false;
  chunkCut_ = false;
  progress_ = false;
  stop_ = Stop::None;
  const uint32_t begin = pc() | 1U;
  resolveBranch(begin & ~1U);
  ++chunks_;
  const uc_err err = uc_emu_start(uc_, begin, 0xFFFFFFFFULL, 0, maxInstructions);
  if (stop_ == Stop::Watch) {
    // The emulator completes the instruction that made the watched access
    // but leaves the program counter on it: it moves past it here (before
    // the block is settled, which takes an instruction at pc as not run).
    uint16_t first = 0;
    uc_mem_read(uc_, watchPc_, &first, 2);
    uint32_t next = watchPc_ + (wideInstruction(first) ? 4U : 2U);
    uc_reg_write(uc_, UC_ARM_REG_PC, &next);
    accessPcKnown_ = false;
    nowKnown_ = false;
  }
  settleBlock();
  const uint32_t at = pc();
  if (stop_ == Stop::Fault) return Stop::Fault;
  if (at >= kExcReturnBase) {
    // The branch to EXC_RETURN: its refill is part of the return's cycles.
    branchPending_ = false;
    accountChunk();
    if (!returnFromException(at | 1U)) return Stop::Fault;
    return Stop::Budget;
  }
  if (err != UC_ERR_OK) {
    fault(std::string("the core faulted (HardFault): ") + uc_strerror(err), at);
    return Stop::Fault;
  }
  if (stop_ == Stop::None) stop_ = maxInstructions != 0 ? Stop::StepDone : Stop::Budget;
  // Cut short: by a stop of the debugger's, a step or the slice, with
  // nothing of the chip's asking for the chunk to end.
  chunkCut_ = !modelEndRequested_ &&
              (stop_ == Stop::Budget || stop_ == Stop::StepDone || stop_ == Stop::Breakpoint ||
               stop_ == Stop::Watch || stop_ == Stop::Position);
  return stop_;
}

void VirtualChip::sleep() {
  sleepRequested_ = false;
  noteActivity();
  // The hook stopped the core on the WFI (before it, or just after it when
  // the emulator ran it as a no-op): it completes now, in its one cycle.
  if (pc() == wfiAt_) {
    uint32_t next = wfiAt_ + wfiSize_;
    uc_reg_write(uc_, UC_ARM_REG_PC, &next);
    accessPcKnown_ = false;
    nowKnown_ = false;
    if (!onePerInstruction_) chunkCycles_ += 1;
    nowKnown_ = false;
  }
  accountChunk();
  // WFE (B1.5.18): with the event register set it clears it and goes on.
  if (waitForEvent_ && eventRegister_) {
    eventRegister_ = false;
    waitForEvent_ = false;
    return;
  }
  pendEventsAtSleep_ = pendEvents_;
  if (interruptWakes()) {
    waitForEvent_ = false;
    return;
  }
  const bool deep = (scr_ & (1U << 2)) != 0;
  peripherals_->enterSleep(deep);
  if (deep) {
    systickRebase();
    systFrozen_ = true;
    systickSchedule();
  }
  sim::Kernel::instance().sleepUntil(
      deep ? sim::EnergyMode::EM2 : sim::EnergyMode::EM1,
      [](void *context) { return static_cast<VirtualChip *>(context)->interruptWakes(); }, this);
  if (deep) {
    systFrozen_ = false;
    systBase_ = now();
    systickSchedule();
  }
  peripherals_->leaveSleep(deep);
  waitForEvent_ = false;
  noteActivity();  // awake again from now
}

void VirtualChip::run() {
  sim::Kernel &kernel = sim::Kernel::instance();
  // Awake from power-up (a node of a network may come up late).
  lastActivity_ = kernel.now();
  // Nobody is there to see a stop: whatever a debugger left set is gone.
  breakpoints_.clear();
  watchpoints_.clear();
  stopAt_ = kNoPosition;
  updateDebugStops();
  for (;;) {
    // A fault of the exception entry (a bad vector, the stack) ends the run.
    stop_ = Stop::None;
    takeInterrupt();
    if (stop_ == Stop::Fault) stopOnFault();
    const uint32_t at = pc();
    if (inHaltLoop(at) && activeStack_.empty()) {
      // The halt loop: nothing it does is seen by a later instruction, so
      // time jumps to the next event with the core awake.
      if (kernel.networked()) {
        // In a network the other nodes run meanwhile, as while the core
        // sleeps (it stays in EM0): up to the node's next event.
        const uint64_t before = kernel.activity();
        struct Moved {
          const sim::Kernel *kernel;
          uint64_t before;
        } moved{&kernel, before};
        kernel.sleepUntil(
            sim::EnergyMode::EM0,
            [](void *context) {
              const auto *m = static_cast<const Moved *>(context);
              return m->kernel->activity() != m->before;
            },
            &moved);
        continue;
      }
      const Nanos next = std::min(kernel.nextEventBound(), kernel.endTime() + 1);
      account(nanosToCycles(next - kernel.now(), coreHz_));
      continue;
    }
    const Stop stop = runChunk(0);
    if (stop == Stop::Fault) stopOnFault();
    if (options_.awakeLimit > 0) chargeSpan(chunkCycles_);
    if (stop == Stop::Sleep) {
      sleep();
      continue;
    }
    accountChunk();
    if (options_.awakeLimit > 0 && !kernel.halted()) checkAwake();
  }
}

// ---------------------------------------------------------------- hangs ---
//
// Two ways a firmware hangs that a board shows as a dead node: an interrupt
// that is taken again and again with thread mode never running between
// (a flag the handler does not clear, a handler in the wrong vector), and
// a core that stays awake without sleeping or moving a pin (a loop that
// waits for what never comes). Either ends the run with its report: where
// the time went and the last register accesses. The fatal halt loop is
// awake by design and is no hang.

void VirtualChip::hang(const std::string &what) {
  hang_ = true;
  fault(what, pc());
}

void VirtualChip::noteActivity() {
  lastActivity_ = now();
  for (uint32_t f : spanTouched_) spanCycles_[f] = 0;
  spanTouched_.clear();
  spanLow_ = UINT32_MAX;
  spanHigh_ = 0;
}

// The cycles of a chunk go to the function where it stopped.
void VirtualChip::chargeSpan(uint64_t cycles) {
  const uint32_t at = pc();
  spanLow_ = std::min(spanLow_, at);
  spanHigh_ = std::max(spanHigh_, at);
  const uint32_t f = functionAt(at);
  if (spanCycles_.size() < functions_.size()) spanCycles_.resize(functions_.size(), 0);
  if (spanCycles_[f] == 0) spanTouched_.push_back(f);
  spanCycles_[f] += cycles + 1;
}

void VirtualChip::checkAwake() {
  const Nanos awake = now() - lastActivity_;
  if (awake <= options_.awakeLimit) return;
  char text[200];
  std::snprintf(text, sizeof text,
                "the core has been awake for %.3f s without sleeping or moving a pin (the "
                "scenario's chip.awake_limit is %.3f s)",
                static_cast<double>(awake) / 1e9, static_cast<double>(options_.awakeLimit) / 1e9);
  hang(text);
  stopOnFault();
}

void VirtualChip::reportSpan(std::FILE *out) const {
  if (spanTouched_.empty()) return;
  uint64_t total = 0;
  for (uint32_t f : spanTouched_) total += spanCycles_[f];
  std::vector<uint32_t> order = spanTouched_;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return spanCycles_[a] > spanCycles_[b]; });
  std::fprintf(out, "  time since the core last slept or moved a pin, by function:\n");
  for (size_t i = 0; i < order.size() && i < 5; ++i) {
    std::fprintf(out, "    %5.1f %%  %s\n",
                 100.0 * static_cast<double>(spanCycles_[order[i]]) / static_cast<double>(total),
                 functions_[order[i]].name.c_str());
  }
  std::fprintf(out, "  pc range 0x%08x-0x%08x (%s to %s)\n", spanLow_, spanHigh_,
               image_.describe(spanLow_).c_str(), image_.describe(spanHigh_).c_str());
}

// ------------------------------------------------------- poll loops -----
//
// A loop that polls status registers and changes nothing else is skipped to
// just before the moment one of the values it reads changes, or the next
// event of the kernel, whichever comes first. That is only done where the
// loop is proven to be a fixed point: the same register reads, at the same
// program counters, return the same values two periods in a row; at the
// same read one period apart, the core registers (with PRIMASK) and the
// whole RAM are the same and no exception came between. Every further
// period then repeats the last one exactly, so k of them are charged as
// k times its cycles without executing them; the first period whose reads
// could differ runs for real.

void VirtualChip::pollRead(uint32_t address, uint32_t value) {
  const uint64_t stamp = totalCycles_ + chunkCycles_;
  PollAccess &entry = pollRing_[pollCount_ % kPollRing];
  entry.pc = accesses_[(accessCount_ - 1) % kAccessHistory].pc;  // noted just before
  entry.address = address;
  entry.value = value;
  entry.stamp = stamp;
  ++pollCount_;
  const auto same = [&](size_t a, size_t b) {
    const PollAccess &x = pollRing_[a % kPollRing];
    const PollAccess &y = pollRing_[b % kPollRing];
    return x.pc == y.pc && x.address == y.address && x.value == y.value;
  };
  const size_t last = pollCount_ - 1;
  if (pollPhase_ == 1) {
    if (!same(last, last - pollPeriod_)) {
      pollPhase_ = 0;
      return;
    }
    if (pollCount_ - pollMark_ < pollPeriod_) return;
    if (exceptionCount_ != pollExceptions_ || !sameRegisters()) {
      pollPhase_ = 0;
      return;
    }
    if (storesSince(pollBlockMark_)) {
      // The loop stores: the RAM must be the same one period apart too.
      if (!pollRamValid_) {
        captureRam();
        pollMark_ = pollCount_;
        pollCycleMark_ = stamp;
        pollBlockMark_ = blockCount_;
        return;
      }
      if (!sameRam()) {
        pollPhase_ = 0;
        return;
      }
    }
    pollPhase_ = 0;
    skipPolls(stamp - pollCycleMark_, last);
    return;
  }
  // A period of d reads that has repeated once.
  for (size_t d = 1; d <= kPollLongestPeriod && 2 * d <= pollCount_ && 2 * d <= kPollRing; ++d) {
    bool repeats = true;
    for (size_t j = 0; j < d && repeats; ++j) repeats = same(last - j, last - j - d);
    if (!repeats) continue;
    // Worth the proof only when the values hold for many periods.
    const uint64_t periodCycles = stamp - pollRing_[(last - d) % kPollRing].stamp;
    if (periodCycles == 0) return;
    const Nanos horizon = pollHorizon(last, d);
    const Nanos periodNs = static_cast<Nanos>(periodCycles * kNanosPerSecond / coreHz_) + 1;
    if (horizon == sim::kNever || horizon - now() < kPollWorthPeriods * periodNs) return;
    pollPhase_ = 1;
    pollPeriod_ = d;
    pollMark_ = pollCount_;
    pollCycleMark_ = stamp;
    pollExceptions_ = exceptionCount_;
    pollBlockMark_ = blockCount_;
    captureCoreState();
    return;
  }
}

// The earliest moment a read of the period's registers may change, or the
// kernel's next event, or the end of the run.
Nanos VirtualChip::pollHorizon(size_t last, size_t period) {
  sim::Kernel &kernel = sim::Kernel::instance();
  Nanos horizon = kernel.nextEventBound();
  if (kernel.endTime() != sim::kNever) horizon = std::min(horizon, kernel.endTime() + 1);
  for (size_t j = 0; j < period; ++j) {
    horizon = std::min(horizon, peripherals_->stableUntil(pollRing_[(last - j) % kPollRing].address));
  }
  return horizon;
}

// Whether a block executed since the mark may have written memory (or the
// blocks since then are too many to tell).
bool VirtualChip::storesSince(uint64_t mark) const {
  if (blockCount_ - mark > kBlockRing) return true;
  for (uint64_t i = mark; i < blockCount_; ++i) {
    const uint32_t address = blockRing_[i % kBlockRing];
    if (address >= kFlashSize) return true;
    const uint32_t slot = blockIndex_[address / 2];
    if (slot == 0 || blocks_[slot - 1].stores) return true;
  }
  return false;
}

// The core registers the poll proof compares: r0-r12, sp, lr, pc, xPSR
// and PRIMASK, read in one call.
void VirtualChip::readProofRegisters(std::array<uint32_t, kCoreRegisterCount + 1> &out) const {
  static int ids[kCoreRegisterCount + 1] = {
      UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
      UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR,
      UC_ARM_REG_PRIMASK};
  void *values[kCoreRegisterCount + 1];
  for (size_t i = 0; i < out.size(); ++i) values[i] = &out[i];
  uc_reg_read_batch(uc_, ids, values, static_cast<int>(out.size()));
}

void VirtualChip::captureCoreState() {
  readProofRegisters(pollRegisters_);
  pollRamValid_ = false;
}

bool VirtualChip::sameRegisters() const {
  std::array<uint32_t, kCoreRegisterCount + 1> now{};
  readProofRegisters(now);
  return now == pollRegisters_;
}

// The copy of RAM is kept from one proof to the next: only the pieces that
// differ from it are copied again (a poll loop's stores change a few words).
void VirtualChip::captureRam() {
  constexpr size_t kPiece = 256;
  static_assert(kRamSize % kPiece == 0);
  if (pollRam_.size() != kRamSize) {
    pollRam_.assign(ram_.get(), ram_.get() + kRamSize);
  } else {
    for (size_t at = 0; at < kRamSize; at += kPiece) {
      if (std::memcmp(pollRam_.data() + at, ram_.get() + at, kPiece) != 0)
        std::memcpy(pollRam_.data() + at, ram_.get() + at, kPiece);
    }
  }
  pollRamValid_ = true;
}

bool VirtualChip::sameRam() {
  return pollRam_.size() == kRamSize && std::memcmp(pollRam_.data(), ram_.get(), kRamSize) == 0;
}

void VirtualChip::skipPolls(uint64_t periodCycles, size_t last) {
  if (periodCycles == 0 || (pending_ & enabled_) != 0) return;
  const Nanos horizon = pollHorizon(last, pollPeriod_);
  if (horizon == sim::kNever) return;
  // Whole periods that end before the horizon.
  const Nanos t = now();
  if (horizon - t <= 1) return;
  const uint64_t cycles = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(horizon - 1 - t) * coreHz_) / kNanosPerSecond);
  const uint64_t periods = cycles / periodCycles;
  if (periods < 2) return;
  // The skipped periods end where this read is again: the read returns the
  // same value then, and the loop goes on from there.
  accountExecuted();
  account((periods - 1) * periodCycles);
  // A skipped poll loop is a wait on the hardware, which the host engine's
  // models time on their own: none of it is code time for the profile.
  CodeProfile *const profile = profile_;
  profile_ = nullptr;
  chargeFunction(currentBlock_ == nullptr ? 0 : currentBlock_->function,
                 static_cast<int64_t>((periods - 1) * periodCycles));
  profile_ = profile;
  ++skippedPolls_;
  // The chunk goes on, bounded anew by the next event.
  sim::Kernel &kernel = sim::Kernel::instance();
  Nanos bound = kernel.nextEventBound();
  if (kernel.endTime() != sim::kNever) bound = std::min(bound, kernel.endTime() + 1);
  chunkBudget_ = bound == sim::kNever       ? UINT64_MAX / 4
                 : bound <= kernel.now() ? 1
                                         : std::max<uint64_t>(1, nanosToCycles(bound - kernel.now(), coreHz_));
  chunkBound_ = bound;
  chunkEndCycle_ = totalCycles_ + chunkBudget_;
}

// ------------------------------------------------------------- faults -----

void VirtualChip::fault(const std::string &what, uint32_t address) {
  if (stop_ == Stop::Fault) return;
  faultWhat_ = what;
  faultAddress_ = address;
  faultPc_ = pc();
  stop_ = Stop::Fault;
  uc_emu_stop(uc_);
}

void VirtualChip::noteAccess(uint32_t address, uint32_t value, bool write) {
  RegisterAccess &a = accesses_[accessCount_ % kAccessHistory];
  a.at = now();
  a.pc = pc();
  a.address = address;
  a.value = value;
  a.write = write;
  ++accessCount_;
  if (trace_.file() != nullptr && trace_.wants(a.at, address)) {
    trace_.access(a.at, a.pc, write, address, peripherals_->registerName(address), value);
  }
}

void VirtualChip::reportFault() {
  std::FILE *out = options_.report;
  std::fprintf(out, "velkor-chip: %s: %s\n", hang_ ? "hang" : "fault", faultWhat_.c_str());
  std::fprintf(out, "  pc       0x%08x %s\n", faultPc_, image_.describe(faultPc_).c_str());
  std::fprintf(out, "  address  0x%08x %s\n", faultAddress_,
               peripherals_->registerName(faultAddress_).c_str());
  std::fprintf(out, "  time     %" PRId64 " ns\n", now());
  std::fprintf(out, "  lr       0x%08x %s\n", coreRegister(UC_ARM_REG_LR),
               image_.describe(coreRegister(UC_ARM_REG_LR) & ~1U).c_str());
  std::fprintf(out, "  sp       0x%08x  xpsr 0x%08x  primask %u\n", coreRegister(UC_ARM_REG_SP),
               coreRegister(UC_ARM_REG_XPSR), coreRegister(UC_ARM_REG_PRIMASK));
  const size_t shown = std::min(accessCount_, kAccessHistory);
  if (hang_) reportSpan(out);
  if (shown > 0) std::fprintf(out, "  last register accesses (oldest first):\n");
  for (size_t i = accessCount_ - shown; i < accessCount_; ++i) {
    const RegisterAccess &a = accesses_[i % kAccessHistory];
    std::fprintf(out, "    %12" PRId64 " ns  %s %s 0x%08x %-18s 0x%08x  at %s\n", a.at,
                 a.write ? "write" : "read ", a.write ? "to  " : "from", a.address,
                 peripherals_->registerName(a.address).c_str(), a.value,
                 image_.describe(a.pc).c_str());
  }
  std::fflush(out);
}

void VirtualChip::stopOnFault() {
  reportFault();
  accountChunk();
  // The world's recorders keep what happened up to the fault.
  if (hang_) sim::Kernel::instance().finish(sim::RunEnd::Hang, "the firmware hung");
  sim::Kernel::instance().finish(sim::RunEnd::Fault, "the firmware faulted");
}

// --------------------------------------------- NVIC and system control ----

uint64_t VirtualChip::systemControlRead(uint32_t offset, unsigned size) {
  const uint32_t address = kSystemControlBase + offset;
  if (size != 4 || (offset & 3U) != 0) {
    if (offset >= 0x400 && offset < 0x440 && size == 1) return priority_[offset - 0x400];
    fault("system register read that is not an aligned word", address);
    return 0;
  }
  uint32_t value = 0;
  if (systemControlValue(offset, value, false)) return value;
  fault("read where the system control space has no register", address);
  return 0;
}

// A register of the system control space, as the core reads it or (debugger)
// as GDB does. They differ in two: SYST_CSR's COUNTFLAG, which the core's
// read clears and the debugger's leaves set, and DHCSR, where the debugger,
// which holds the core halted whenever it reads, sees C_DEBUGEN (bit 0),
// C_HALT (bit 1), S_REGRDY (bit 16) and S_HALT (bit 17) set (ARMv7-M
// Architecture Reference Manual, C1.6.2); the firmware reads 0, as on a
// board with no probe, so that it runs the same with a debugger as without.
bool VirtualChip::systemControlValue(uint32_t offset, uint32_t &out, bool debugger) {
  if ((offset & 3U) != 0) return false;
  const auto word = [](uint64_t bits, uint32_t index) {
    return static_cast<uint32_t>(index == 0 ? bits : bits >> 32);
  };
  if (offset >= 0x100 && offset < 0x108) { out = word(enabled_, (offset - 0x100) / 4); return true; }
  if (offset >= 0x180 && offset < 0x188) { out = word(enabled_, (offset - 0x180) / 4); return true; }
  if (offset >= 0x200 && offset < 0x208) { out = word(pending_, (offset - 0x200) / 4); return true; }
  if (offset >= 0x280 && offset < 0x288) { out = word(pending_, (offset - 0x280) / 4); return true; }
  if (offset >= 0x300 && offset < 0x308) { out = word(active_, (offset - 0x300) / 4); return true; }
  if (offset >= 0x400 && offset < 0x440) {
    std::memcpy(&out, &priority_[offset - 0x400], 4);
    return true;
  }
  switch (offset) {
    case 0x010: {  // SYST_CSR: COUNTFLAG reads as 1 once after the counter reached 0
      const uint32_t value = systCsr_;
      (void)systickValue();
      const uint32_t now = systCsr_;
      if (!debugger) systCsr_ &= ~(1U << 16);
      out = now | (value & (1U << 16));
      return true;
    }
    case 0x014: out = systRvr_; return true;
    case 0x018: out = systickValue(); return true;
    case 0x01C: out = kSystCalib; return true;
    case 0xD00: out = kCpuid; return true;
    case 0xD04: {
      // ICSR (B3.2.4): VECTACTIVE, RETTOBASE, VECTPENDING, ISRPENDING and
      // the set bits of PendSV, SysTick and NMI.
      const uint32_t active = activeStack_.empty() ? 0U : static_cast<uint32_t>(activeStack_.back());
      const int p = pendingException();
      const uint32_t pendingVector = p >= 0 ? static_cast<uint32_t>(p) : 0U;
      out = active | (activeStack_.size() <= 1 ? (1U << 11) : 0U) | (pendingVector << 12) |
             ((pending_ & enabled_) != 0 ? (1U << 22) : 0U) |
             ((sysPending_ >> 15 & 1U) << 26) | ((sysPending_ >> 14 & 1U) << 28) |
             ((sysPending_ >> 2 & 1U) << 31);
      return true;
    }
    case 0xD08: out = vtor_; return true;
    case 0xD0C: out = 0xFA050000U | (aircr_ & 0x700U); return true;
    case 0xD10: out = scr_; return true;
    case 0xD14: out = ccr_; return true;
    case 0xD18: out = shpr_[0]; return true;
    case 0xD1C: out = shpr_[1]; return true;
    case 0xD20: out = shpr_[2]; return true;
    case 0xD24: out = shcsr_; return true;
    case 0xD28: out = cfsr_; return true;
    case 0xD2C: out = hfsr_; return true;
    case 0xD30:            // DFSR
    case 0xD34:            // MMFAR
    case 0xD38:            // BFAR
    case 0xD3C: out = 0; return true;  // AFSR
    case 0xDF0: out = debugger ? 0x00030003U : 0U; return true;  // DHCSR
    case 0xDFC: out = demcr_; return true;
    default: return false;
  }
}

void VirtualChip::systemControlWrite(uint32_t offset, unsigned size, uint32_t value) {
  const uint32_t address = kSystemControlBase + offset;
  if (offset >= 0x400 && offset < 0x440 && size == 1) {
    priority_[offset - 0x400] = static_cast<uint8_t>(value & kPriorityBits);
    return;
  }
  if (size != 4 || (offset & 3U) != 0) {
    fault("system register write that is not an aligned word", address);
    return;
  }
  const auto bits = [](uint32_t v, uint32_t index) {
    return static_cast<uint64_t>(v) << (index == 0 ? 0 : 32);
  };
  if (offset >= 0x100 && offset < 0x108) {
    enabled_ |= bits(value, (offset - 0x100) / 4);
    endChunk();
    return;
  }
  if (offset >= 0x180 && offset < 0x188) {
    enabled_ &= ~bits(value, (offset - 0x180) / 4);
    return;
  }
  if (offset >= 0x200 && offset < 0x208) {
    const uint64_t set = bits(value, (offset - 0x200) / 4);
    if ((set & ~pending_) != 0) ++pendEvents_;
    pending_ |= set;
    endChunk();
    return;
  }
  if (offset >= 0x280 && offset < 0x288) {
    // A level-sensitive interrupt whose source still asserts its line
    // becomes pending again at once (ARMv7-M ARM B3.4.1, "level-sensitive
    // interrupts": the pending state is cleared, the asserted signal sets
    // it again). Every line of this part's peripherals is a level (IF &
    // IEN).
    const uint64_t clear = bits(value, (offset - 0x280) / 4);
    pending_ &= ~clear;
    pending_ |= clear & level_;
    return;
  }
  if (offset >= 0x400 && offset < 0x440) {
    for (uint32_t i = 0; i < 4; ++i) priority_[offset - 0x400 + i] = static_cast<uint8_t>((value >> (8 * i)) & kPriorityBits);
    return;
  }
  switch (offset) {
    case 0x010: {  // SYST_CSR: ENABLE, TICKINT; CLKSOURCE reads 1 (no reference clock)
      (void)systickValue();
      systickRebase();
      systCsr_ = (systCsr_ & (1U << 16)) | (value & 3U) | (1U << 2);
      systickSchedule();
      return;
    }
    case 0x014: systRvr_ = value & 0x00FFFFFFU; return;
    case 0x018:  // SYST_CVR: any write clears the counter and COUNTFLAG
      systBaseValue_ = 0;
      systBase_ = now();
      systCsr_ &= ~(1U << 16);
      systickSchedule();
      return;
    case 0x01C: fault("write to the read-only register SysTick CALIB", address); return;
    case 0xD04:
      // ICSR: NMIPENDSET (31), PENDSVSET / PENDSVCLR (28, 27), PENDSTSET /
      // PENDSTCLR (26, 25).
      if ((value & (1U << 31)) != 0) sysPending_ |= 1U << 2;
      if ((value & (1U << 28)) != 0) sysPending_ |= 1U << 14;
      if ((value & (1U << 27)) != 0) sysPending_ &= ~(1U << 14);
      if ((value & (1U << 26)) != 0) sysPending_ |= 1U << kSysTick;
      if ((value & (1U << 25)) != 0) sysPending_ &= ~(1U << kSysTick);
      endChunk();
      return;
    case 0xD08: vtor_ = value & 0x3FFFFF80U; return;
    case 0xD0C:
      if ((value >> 16) == 0x05FA) aircr_ = value & 0x700U;
      return;
    case 0xD10: scr_ = value & 0x16U; return;
    case 0xD14: ccr_ = value & 0x31BU; return;
    case 0xD18: shpr_[0] = value; return;
    case 0xD1C: shpr_[1] = value; return;
    case 0xD20: shpr_[2] = value; return;
    case 0xD24: shcsr_ = value & 0x0007FD8BU; return;  // enables and active / pended bits
    case 0xD28: cfsr_ &= ~value; return;  // write 1 to clear
    case 0xD2C: hfsr_ &= ~value; return;
    case 0xDFC: demcr_ = value & 0x010F07F1U; return;  // DEMCR
    default: break;
  }
  fault("write where the system control space has no register", address);
}

// ------------------------------------------------------------ SysTick -----
//
// The 24-bit down counter of ARMv7-M B3.3, on the core clock (CLKSOURCE
// reads 1: the part's reference clock is not modelled, CALIB.NOREF says
// so). It counts virtual time at the core clock in EM0 and EM1 and stands
// still in EM2, where the core's clocks stop. Reaching 0 sets COUNTFLAG
// and, with TICKINT, pends SysTick; the next cycle reloads SYST_RVR (a
// reload of 0 stops it there).

uint32_t VirtualChip::systickValue() const {
  if ((systCsr_ & 1U) == 0 || systFrozen_) return systBaseValue_;
  const Nanos t = now();
  const uint64_t cycles = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(t - systBase_) * coreHz_) / kNanosPerSecond);
  if (cycles <= systBaseValue_) return systBaseValue_ - static_cast<uint32_t>(cycles);
  if (systRvr_ == 0) return 0;
  const uint64_t after = cycles - systBaseValue_ - 1;  // cycles since the first reload
  return systRvr_ - static_cast<uint32_t>(after % (uint64_t{systRvr_} + 1));
}

void VirtualChip::systickRebase() {
  systBaseValue_ = systickValue();
  systBase_ = now();
}

void VirtualChip::systickSchedule() {
  sim::Kernel &kernel = sim::Kernel::instance();
  kernel.cancel(systEvent_);
  if ((systCsr_ & 1U) == 0 || systFrozen_) return;
  const uint32_t value = systickValue();
  if (value == 0 && systRvr_ == 0) return;
  // The cycle at which the counter next goes from 1 to 0.
  const uint64_t cycles = value != 0 ? value : uint64_t{systRvr_} + 1;
  const Nanos at = now() + static_cast<Nanos>((static_cast<unsigned __int128>(cycles) *
                                                kNanosPerSecond + coreHz_ - 1) / coreHz_);
  systEvent_ = kernel.schedule(at, sim::Domain::HighFrequency, &VirtualChip::systickWrap, this);
}

void VirtualChip::systickWrap(void *context) {
  auto *chip = static_cast<VirtualChip *>(context);
  chip->systickRebase();
  chip->systCsr_ |= 1U << 16;
  if ((chip->systCsr_ & 2U) != 0) {
    chip->sysPending_ |= 1U << kSysTick;
    chip->endChunk();
  }
  chip->systickSchedule();
}

// --------------------------------------------------------- bit-banding ----

uint64_t VirtualChip::bitBandRead(uint32_t alias, bool peripheral, unsigned size) {
  const uint32_t byte = alias / 32U;
  const uint32_t bit = (alias / 4U) % 8U;
  if (!peripheral) {
    uint8_t v = 0;
    uc_mem_read(uc_, kRamBase + byte, &v, 1);
    return (v >> bit) & 1U;
  }
  const uint32_t word = kPeripheralBase + (byte & ~3U);
  if (size != 4 || (alias & 3U) != 0) {
    fault("bit-band read of a peripheral register that is not an aligned word",
          kPeripheralBitBandBase + alias);
    return 0;
  }
  const uint32_t value = peripherals_->read(word);
  noteAccess(word, value, false);
  return (value >> ((byte % 4U) * 8U + bit)) & 1U;
}

// A write to an alias word is a read-modify-write of the bit's word
// (TRM 4.2): a register that cannot be read (IFC, CMD) reads as 0 here,
// as the bus returns it, not as a misuse.
void VirtualChip::bitBandWrite(uint32_t alias, bool peripheral, unsigned size, uint32_t value) {
  const uint32_t byte = alias / 32U;
  const uint32_t bit = (alias / 4U) % 8U;
  if (!peripheral) {
    uint8_t v = 0;
    uc_mem_read(uc_, kRamBase + byte, &v, 1);
    v = static_cast<uint8_t>((value & 1U) != 0 ? (v | (1U << bit)) : (v & ~(1U << bit)));
    uc_mem_write(uc_, kRamBase + byte, &v, 1);
    return;
  }
  const uint32_t word = kPeripheralBase + (byte & ~3U);
  if (size != 4 || (alias & 3U) != 0) {
    fault("bit-band write of a peripheral register that is not an aligned word",
          kPeripheralBitBandBase + alias);
    return;
  }
  const ezr32lg::facts::Register *r = ezr32lg::facts::findRegister(word);
  uint32_t old = 0;
  if (r != nullptr && r->readable()) old = peripherals_->read(word);
  if (stop_ == Stop::Fault) return;
  const uint32_t mask = 1U << ((byte % 4U) * 8U + bit);
  const uint32_t next = (value & 1U) != 0 ? (old | mask) : (old & ~mask);
  noteAccess(word, next, true);
  pollPhase_ = 0;
  pollCount_ = 0;
  peripherals_->write(word, next);
}

// --------------------------------------------------------- debugging ------

namespace {

const int kCoreRegisterIds[kCoreRegisterCount] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};

const int kSystemRegisterIds[kSystemRegisterCount] = {UC_ARM_REG_MSP,     UC_ARM_REG_PSP,
                                                      UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI,
                                                      UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

// The bits each system register has on a Cortex-M3 (ARMv7-M Architecture
// Reference Manual, B1.4: PRIMASK and FAULTMASK one bit, BASEPRI eight
// with the priority's implemented bits, CONTROL nPRIV and SPSEL; the stack
// pointers word-aligned).
const uint32_t kSystemRegisterMasks[kSystemRegisterCount] = {0xFFFFFFFCU, 0xFFFFFFFCU,   1U,
                                                             kPriorityBits, 1U,          3U};

bool inRange(uint32_t address, std::size_t length, uint32_t base, uint32_t size) {
  return address >= base && address - base <= size && length <= size - (address - base);
}

}  // namespace

std::uint32_t VirtualChip::readRegister(CoreRegister reg) const {
  const auto index = static_cast<size_t>(reg);
  if (index >= kCoreRegisterCount) return 0;
  uint32_t v = coreRegister(kCoreRegisterIds[index]);
  if (reg == CoreRegister::XPSR) v |= kThumbBit;
  return v;
}

void VirtualChip::writeRegister(CoreRegister reg, std::uint32_t value) {
  const auto index = static_cast<size_t>(reg);
  if (index >= kCoreRegisterCount) return;
  uint32_t v = value;
  if (reg == CoreRegister::PC) v &= ~1U;
  if (reg == CoreRegister::XPSR) v |= kThumbBit;
  uc_reg_write(uc_, kCoreRegisterIds[index], &v);
  accessPcKnown_ = false;
  nowKnown_ = false;
}

bool VirtualChip::readSystemRegister(SystemRegister reg, std::uint32_t &value) const {
  const size_t index = static_cast<size_t>(reg) - kFirstSystemRegister;
  if (index >= kSystemRegisterCount) return false;
  value = coreRegister(kSystemRegisterIds[index]) & kSystemRegisterMasks[index];
  return true;
}

bool VirtualChip::writeSystemRegister(SystemRegister reg, std::uint32_t value) {
  const size_t index = static_cast<size_t>(reg) - kFirstSystemRegister;
  if (index >= kSystemRegisterCount) return false;
  uint32_t v = value & kSystemRegisterMasks[index];
  uc_reg_write(uc_, kSystemRegisterIds[index], &v);
  // Unmasking may let a pending interrupt in: it is taken before the next
  // instruction, as after the core's own MSR.
  return true;
}

// A register word as the debugger reads it: no model sees the read, nothing
// it would change changes (no flag cleared, no FIFO popped, no trace line,
// no fault report). False where no register is.
bool VirtualChip::debugReadWord(uint32_t address, uint32_t &value) {
  if (address >= kPeripheralBase && address - kPeripheralBase < kPeripheralSize) {
    const std::optional<uint32_t> v = peripherals_->peek(address);
    if (!v) return false;
    value = *v;
    return true;
  }
  if (address >= kSystemControlBase && address - kSystemControlBase < kSystemControlSize) {
    return systemControlValue(address - kSystemControlBase, value, true);
  }
  if ((address >= kDebugUnitsBase && address - kDebugUnitsBase < kDebugUnitsSize) ||
      (address >= kTraceUnitBase && address - kTraceUnitBase < kTraceUnitSize)) {
    if (!isDebugRegister(address)) return false;
    const auto it = debugRegisters_.find(address);
    value = it == debugRegisters_.end() ? 0U : it->second;
    return true;
  }
  return false;
}

bool VirtualChip::readMemory(std::uint32_t address, std::uint8_t *out, std::size_t length) {
  if (length == 0) return true;
  if (address + (length - 1) < address) return false;
  // Memory proper is read as it is; the register regions are never handed to
  // the emulator, whose read would run the models' read side.
  if (inRange(address, length, kFlashBase, kFlashSize) ||
      inRange(address, length, kRamBase, kRamSize) ||
      inRange(address, length, kDevinfoBase, kDevinfoSize)) {
    return uc_mem_read(uc_, address, out, length) == UC_ERR_OK;
  }
  // Registers: every byte from its word, each word read once; a range with
  // any byte where no register is is refused whole.
  uint32_t word = 0;
  uint32_t wordAddress = 0;
  bool haveWord = false;
  for (std::size_t i = 0; i < length; ++i) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    if (!haveWord || (at & ~3U) != wordAddress) {
      wordAddress = at & ~3U;
      if (!debugReadWord(wordAddress, word)) return false;
      haveWord = true;
    }
    out[i] = static_cast<uint8_t>(word >> (8 * (at & 3U)));
  }
  return true;
}

bool VirtualChip::writeMemory(std::uint32_t address, const std::uint8_t *data, std::size_t length) {
  if (length == 0) return true;
  if (address + (length - 1) < address) return false;
  if (inRange(address, length, kFlashBase, kFlashSize) ||
      inRange(address, length, kRamBase, kRamSize) ||
      inRange(address, length, kDevinfoBase, kDevinfoSize)) {
    if (uc_mem_write(uc_, address, data, length) != UC_ERR_OK) return false;
    invalidateCode(address, static_cast<uint32_t>(length));
    return true;
  }
  // Registers: whole aligned words only, each written as the core writes it
  // (the models act on it), where the firmware's write would be allowed.
  if ((address & 3U) != 0 || (length & 3U) != 0) return false;
  for (std::size_t i = 0; i < length; i += 4) {
    if (!debugWritable(address + static_cast<uint32_t>(i))) return false;
  }
  for (std::size_t i = 0; i < length; i += 4) {
    uint32_t v = 0;
    std::memcpy(&v, data + i, 4);
    const uint32_t at = address + static_cast<uint32_t>(i);
    if (at >= kPeripheralBase && at - kPeripheralBase < kPeripheralSize) {
      peripherals_->write(at, v);
    } else if (at >= kSystemControlBase && at - kSystemControlBase < kSystemControlSize) {
      systemControlWrite(at - kSystemControlBase, 4, v);
    } else {
      debugRegisters_[at] = v;
    }
  }
  return true;
}

// Whether a debugger's word write at address would be one the firmware may
// make (a register there, writable, its block clocked).
bool VirtualChip::debugWritable(uint32_t address) {
  if (address >= kPeripheralBase && address - kPeripheralBase < kPeripheralSize) {
    return peripherals_->writable(address);
  }
  if (address >= kSystemControlBase && address - kSystemControlBase < kSystemControlSize) {
    uint32_t ignored = 0;
    const uint32_t offset = address - kSystemControlBase;
    // The registers it reads, less the identification and status ones.
    return systemControlValue(offset, ignored, true) && offset != 0xD00 && offset != 0xDF0 &&
           !(offset >= 0x300 && offset < 0x308);
  }
  return isDebugRegister(address);
}

bool VirtualChip::insertBreakpoint(BreakpointKind, std::uint32_t address) {
  // One per address, however often it is set: one removal removes it.
  const uint32_t at = address & ~1U;
  const auto it = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), at);
  if (it == breakpoints_.end() || *it != at) {
    if (breakpoints_.size() >= kMaxBreakpoints) return false;
    breakpoints_.insert(it, at);
  }
  updateDebugStops();
  return true;
}

bool VirtualChip::removeBreakpoint(BreakpointKind, std::uint32_t address) {
  const auto it = std::lower_bound(breakpoints_.begin(), breakpoints_.end(), address & ~1U);
  if (it != breakpoints_.end() && *it == (address & ~1U)) breakpoints_.erase(it);
  updateDebugStops();
  return true;
}

bool VirtualChip::insertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  if (length == 0 || address + (length - 1) < address) return false;
  const bool ram = inRange(address, length, kRamBase, kRamSize);
  const bool registers = inRange(address, length, kPeripheralBase, kPeripheralSize);
  if (!ram && !registers) return false;
  for (const Watchpoint &w : watchpoints_) {
    if (w.kind == kind && w.address == address && w.length == length) return true;
  }
  if (watchpoints_.size() >= kMaxWatchpoints) return false;
  watchpoints_.push_back(Watchpoint{kind, address, length});
  updateDebugStops();
  return true;
}

bool VirtualChip::removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  std::erase_if(watchpoints_, [&](const Watchpoint &w) {
    return w.kind == kind && w.address == address && w.length == length;
  });
  updateDebugStops();
  return true;
}

// The hooks the debugger's stops need, and only while they are needed: the
// instruction hook looks at debugStop() only with a breakpoint, a watchpoint
// or a stop position set, and RAM accesses are hooked only while a
// watchpoint on RAM is.
void VirtualChip::updateDebugStops() {
  bool ramWatch = false;
  for (const Watchpoint &w : watchpoints_) ramWatch = ramWatch || w.address >= kRamBase;
  if (ramWatch && !ramWatchHooked_) {
    uc_hook hook = 0;
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                reinterpret_cast<void *>(ChipCallbacks::ramAccess), this, kRamBase,
                kRamBase + kRamSize - 1);
    ramWatchHook_ = hook;
    ramWatchHooked_ = true;
    // Code translated before has no calls to the hook in it.
    uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  } else if (!ramWatch && ramWatchHooked_) {
    uc_hook_del(uc_, ramWatchHook_);
    ramWatchHooked_ = false;
    uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  }
  debugStops_ = !breakpoints_.empty() || !watchpoints_.empty() || stopAt_ != kNoPosition;
}

bool VirtualChip::debugStop(uint32_t at) {
  if (instructions_ == stopAt_) {
    stop_ = Stop::Position;
    uc_emu_stop(uc_);
    return true;
  }
  if (breakpoints_.empty()) return false;
  // The breakpoint the run resumed from is passed, once.
  if (at == resumeFrom_ && instructions_ == resumePosition_) return false;
  if (!std::binary_search(breakpoints_.begin(), breakpoints_.end(), at)) return false;
  if (scanning_) {
    noteHit(instructions_);
    return false;
  }
  stop_ = Stop::Breakpoint;
  uc_emu_stop(uc_);
  return true;
}

void VirtualChip::noteHit(uint64_t position) {
  if (position >= scanEnd_) return;
  lastHit_ = position;
  lastHitReport_ = StopReason{StopKind::Breakpoint, 0, 0};
}

void VirtualChip::watchedAccess(uint32_t address, uint32_t size, bool write) {
  for (const Watchpoint &w : watchpoints_) {
    if (w.kind == WatchKind::Write && !write) continue;
    if (w.kind == WatchKind::Read && write) continue;
    if (address >= w.address + w.length || w.address >= address + size) continue;
    // The instruction making the access has been counted: it is the one at
    // position instructions_ - 1, and a hit is that position (the stop
    // before the access, which the debugger then steps over).
    if (scanning_) {
      noteHit(instructions_ - 1);
      if (lastHit_ == instructions_ - 1) {
        lastHitReport_ = StopReason{StopKind::Watchpoint, 0, 0};
        lastHitReport_.watch = w.kind;
        lastHitReport_.watchAddress = std::max(address, w.address);
      }
      return;
    }
    if (stop_ != Stop::None) return;  // the first watched access of an instruction
    watchHit_ = w.kind;
    watchAddress_ = std::max(address, w.address);
    watchPc_ = pc();
    stop_ = Stop::Watch;
    uc_emu_stop(uc_);
    return;
  }
}

StopReason VirtualChip::stopReasonFor(Stop stop) {
  StopReason r;
  switch (stop) {
    case Stop::Breakpoint: r.kind = StopKind::Breakpoint; break;
    case Stop::Interrupted: r.kind = StopKind::Interrupted; break;
    case Stop::Watch:
      r.kind = StopKind::Watchpoint;
      r.watch = watchHit_;
      r.watchAddress = watchAddress_;
      break;
    case Stop::Fault:
      r.kind = StopKind::Fault;
      r.signal = 11;
      break;
    default: r.kind = StopKind::StepDone; break;
  }
  return r;
}

StopReason VirtualChip::step() {
  if (exited_) return StopReason{StopKind::Exited, 0, exitStatus_};
  if (timeline_ != nullptr && timeline_->running(*this)) return replay();
  stop_ = Stop::None;
  takeInterrupt();
  if (stop_ == Stop::Fault) {
    reportFault();
    return stopReasonFor(Stop::Fault);
  }
  resumeFrom_ = pc();
  resumePosition_ = instructions_;
  const Stop stop = runChunk(1);
  if (stop == Stop::Fault) {
    reportFault();
    return stopReasonFor(stop);
  }
  if (stop == Stop::Sleep) {
    sleep();
  } else {
    accountChunk();
  }
  if (stop == Stop::Watch) {
    // As in resume(): GDB steps the access itself.
    if (timeline_ != nullptr) timeline_->goTo(*this, instructions_ - 1, stopReasonFor(stop));
    return stopReasonFor(stop);
  }
  return StopReason{StopKind::StepDone, 0, 0};
}

StopReason VirtualChip::resume(StopRequest &request) {
  if (exited_) return StopReason{StopKind::Exited, 0, exitStatus_};
  resumeFrom_ = pc();
  resumePosition_ = instructions_;
  for (;;) {
    if (request.stopRequested()) return StopReason{StopKind::Interrupted, 0, 0};
    if (timeline_ != nullptr && timeline_->running(*this)) return replay();
    stop_ = Stop::None;
    takeInterrupt();
    if (stop_ == Stop::Fault) {
      reportFault();
      return stopReasonFor(Stop::Fault);
    }
    // In slices: the debugger's interrupt is looked for at least once a
    // slice, however far away the next event of the world is.
    const Stop stop = runChunk(0, kResumeSlice);
    if (stop == Stop::Fault) {
      reportFault();
      return stopReasonFor(stop);
    }
    if (stop == Stop::Sleep) {
      sleep();
      continue;
    }
    accountChunk();
    if (stop == Stop::Watch && timeline_ != nullptr) {
      // GDB takes a watchpoint's stop to be before the access, and steps
      // the access itself: the run goes back to just before the
      // instruction that made it (re-executed from a checkpoint, so that
      // its effects happen once), which GDB then steps.
      timeline_->goTo(*this, instructions_ - 1, stopReasonFor(stop));
    }
    if (stop == Stop::Breakpoint || stop == Stop::Watch) return stopReasonFor(stop);
    if (stop == Stop::Position) return positionStop_;
  }
}


// ------------------------------------------------------ running back ------

StopReason VirtualChip::replay() {
  for (;;) {
    // A copy that is itself a checkpoint may be woken again, with another
    // position to go to: the same loop takes it there.
    if (!scanning_ && timeline_ != nullptr) timeline_->running(*this);
    stop_ = Stop::None;
    takeInterrupt();
    if (stop_ == Stop::Fault) {
      reportFault();
      return stopReasonFor(Stop::Fault);
    }
    if (instructions_ == stopAt_) break;
    const Stop stop = runChunk(0);
    if (stop == Stop::Fault) {
      reportFault();
      return stopReasonFor(stop);
    }
    if (stop == Stop::Sleep) {
      sleep();
      continue;
    }
    accountChunk();
    if (stop == Stop::Position) break;
  }
  timeline_->arrived(*this);  // a scan ends here
  stopAt_ = kNoPosition;
  breakpoints_ = std::move(pendingBreakpoints_);
  watchpoints_ = std::move(pendingWatchpoints_);
  pendingBreakpoints_.clear();
  pendingWatchpoints_.clear();
  resumeFrom_ = UINT32_MAX;
  updateDebugStops();
  if (positionStop_.monitorReply) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the run is back at power-on: virtual time %" PRId64 " ns, position %" PRIu64
                  "\n",
                  now(), instructions_);
    monitorReply_ = text;
  }
  return positionStop_;
}

StopReason VirtualChip::reverseStep() {
  const StopReason start{StopKind::HistoryStart, 0, 0};
  if (timeline_ == nullptr || instructions_ == 0) return start;
  timeline_->goTo(*this, instructions_ - 1, StopReason{StopKind::StepDone, 0, 0});
  return start;  // no checkpoint that far back
}

StopReason VirtualChip::reverseContinue(StopRequest &) {
  const StopReason start{StopKind::HistoryStart, 0, 0};
  if (timeline_ == nullptr) return start;
  uint64_t position = 0;
  StopReason report{};
  if (timeline_->latestHit(*this, instructions_, position, report)) {
    timeline_->goTo(*this, position, report);
  }
  // Nothing to stop at: back to where the history starts.
  const std::vector<uint64_t> positions = timeline_->positions();
  if (!positions.empty() && positions.front() < instructions_) {
    timeline_->goTo(*this, positions.front(), start);
  }
  return start;
}

// ------------------------------------------------------------ monitor -----

namespace {

namespace facts = ezr32lg::facts;

std::string_view nextWord(std::string_view &text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const size_t end = text.find(' ');
  const std::string_view word = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return word;
}

const char *modeName(sim::EnergyMode m) {
  switch (m) {
    case sim::EnergyMode::EM0: return "EM0";
    case sim::EnergyMode::EM1: return "EM1";
    case sim::EnergyMode::EM2: return "EM2";
  }
  return "?";
}

constexpr std::string_view kMonitorHelp =
    "monitor commands of velkor-chip:\n"
    "  time                 virtual time, position (instructions since power-on), cycles\n"
    "  em                   the energy mode, where WFI sleeps, time in each mode\n"
    "  irq                  interrupt lines enabled, pending and active\n"
    "  reg BLOCK            every register of a block (RTC, I2C0, ...), read without side effects\n"
    "  trace on [BLOCKS]    register trace on (--trace-mmio's file), for BLOCKS (A,B,...) or all\n"
    "  trace off            register trace off\n"
    "  reset                the whole run back to power-on (then: maintenance flush register-cache)\n"
    "  checkpoints          the run's checkpoints (positions) for running backwards\n";

}  // namespace

void VirtualChip::monitorInterrupts(std::string &out) const {
  const auto lines = [](uint64_t bits) {
    std::string text;
    for (int irq = 0; irq < kLines; ++irq) {
      if ((bits >> irq & 1U) == 0) continue;
      std::string_view name = "?";
      for (const facts::InterruptLine &l : facts::interrupt_lines) {
        if (l.irq == irq) name = l.name;
      }
      text += " " + std::string(name) + "(" + std::to_string(irq) + ")";
    }
    return text.empty() ? std::string(" none") : text;
  };
  out += "enabled:" + lines(enabled_) + "\n";
  out += "pending:" + lines(pending_) + "\n";
  out += "active: " + lines(active_) + "\n";
  out += "running handler: ";
  if (activeStack_.empty()) {
    out += "none (thread mode)\n";
  } else {
    out += "exception " + std::to_string(activeStack_.back()) + "\n";
  }
  out += std::string("PRIMASK ") + (coreRegister(UC_ARM_REG_PRIMASK) != 0 ? "1 (masked)\n" : "0\n");
}

void VirtualChip::monitorRegisterBlock(std::string_view name, std::string &out) {
  const facts::Peripheral *block = facts::findPeripheral(name);
  if (block == nullptr) {
    out += "no block named '" + std::string(name) + "'\n";
    return;
  }
  char line[200];
  for (const facts::Register &r : facts::registers) {
    if (r.peripheral != block->name) continue;
    const std::optional<uint32_t> v = peripherals_->peek(r.address);
    if (!v) {
      std::snprintf(line, sizeof line, "%-10.*s 0x%08x  (write-only)\n",
                    static_cast<int>(r.name.size()), r.name.data(), r.address);
      out += line;
      continue;
    }
    std::snprintf(line, sizeof line, "%-10.*s 0x%08x = 0x%08x", static_cast<int>(r.name.size()),
                  r.name.data(), r.address, *v);
    out += line;
    for (const facts::Field &f : facts::fieldsOf(r)) {
      const uint32_t fv = (*v & f.mask()) >> f.bit;
      if (fv == 0 && f.width == 1) continue;  // set flags and non-zero fields only
      out += " " + std::string(f.name) + "=";
      const facts::NamedValue *named = nullptr;
      for (const facts::NamedValue &nv : facts::valuesOf(f)) {
        if (nv.value == fv) named = &nv;
      }
      if (named != nullptr) {
        out += std::string(named->name);
      } else {
        std::snprintf(line, sizeof line, f.width == 1 ? "%u" : "0x%x", fv);
        out += line;
      }
    }
    out += "\n";
  }
}

bool VirtualChip::monitor(std::string_view command, std::string &out) {
  std::string_view rest = command;
  const std::string_view verb = nextWord(rest);
  char line[256];
  sim::Kernel &kernel = sim::Kernel::instance();
  if (verb.empty() || verb == "help") {
    out = kMonitorHelp;
    return true;
  }
  if (verb == "time") {
    const Nanos t = now();
    const int64_t s = t / 1'000'000'000;
    std::snprintf(line, sizeof line,
                  "virtual time %" PRId64 " ns (%" PRId64 "d %02" PRId64 ":%02" PRId64
                  ":%02" PRId64 ".%09" PRId64 ")\nposition %" PRIu64
                  " (instructions since power-on), core cycles %" PRIu64 "\n",
                  t, s / 86400, s / 3600 % 24, s / 60 % 60, s % 60, t % 1'000'000'000,
                  instructions_, totalCycles_ + chunkCycles_);
    out = line;
    return true;
  }
  if (verb == "em") {
    const bool deep = (scr_ & (1U << 2)) != 0;
    std::snprintf(line, sizeof line,
                  "energy mode %s (the core is halted by the debugger between instructions)\n"
                  "WFI sleeps in %s (SCB.SCR.SLEEPDEEP %u)\n"
                  "time in EM0 %" PRId64 " ns, EM1 %" PRId64 " ns, EM2 %" PRId64 " ns\n",
                  modeName(kernel.mode()), deep ? "EM2" : "EM1", deep ? 1U : 0U,
                  kernel.residency(sim::EnergyMode::EM0), kernel.residency(sim::EnergyMode::EM1),
                  kernel.residency(sim::EnergyMode::EM2));
    out = line;
    return true;
  }
  if (verb == "irq") {
    out.clear();
    monitorInterrupts(out);
    return true;
  }
  if (verb == "reg") {
    const std::string_view name = nextWord(rest);
    out.clear();
    if (name.empty()) {
      out = "reg BLOCK: a block of the register table (RTC, I2C0, USARTRF0, ...)\n";
      return false;
    }
    monitorRegisterBlock(name, out);
    return facts::findPeripheral(name) != nullptr;
  }
  if (verb == "trace") {
    const std::string_view what = nextWord(rest);
    if (what == "off") {
      trace_.setEnabled(false);
      out = "register trace off\n";
      return true;
    }
    if (what == "on") {
      std::string error;
      if (!trace_.setBlocks(rest, error)) {
        out = error + "\n";
        return false;
      }
      if (trace_.file() == nullptr) {
        out = "no trace file: start velkor-chip with --trace-mmio FILE\n";
        return false;
      }
      trace_.setEnabled(true);
      out = "register trace on, " + (rest.empty() ? std::string("every block") : std::string(rest)) +
            "\n";
      return true;
    }
    out = "trace on [BLOCKS] | trace off\n";
    return false;
  }
  if (verb == "checkpoints") {
    if (timeline_ == nullptr) {
      out = "no checkpoints: running backwards is off\n";
      return true;
    }
    out = "checkpoints every " + std::to_string(timeline_->interval()) + " instructions at";
    for (uint64_t p : timeline_->positions()) out += " " + std::to_string(p);
    out += "\n";
    return true;
  }
  if (verb == "reset") {
    if (timeline_ == nullptr || !timeline_->hasStart()) {
      out = "reset: the run has no checkpoint at power-on\n";
      return false;
    }
    StopReason report{StopKind::StepDone, 0, 0};
    report.monitorReply = true;
    timeline_->goTo(*this, 0, report);  // carries on in the copy
    out = "reset: the checkpoint at power-on did not answer\n";
    return false;
  }
  out = "unknown monitor command '" + std::string(verb) + "'\n" + std::string(kMonitorHelp);
  return false;
}

}  // namespace velkor::chip
