#include "virtual_chip.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "peripherals.h"

namespace velkor::chip {

namespace {

constexpr uint32_t kThumbBit = 1U << 24;
constexpr uint32_t kStackAlignBit = 1U << 9;
constexpr uint32_t kExcReturnThread = 0xFFFFFFF9;
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr uint32_t kExcReturnBase = 0xFFFFFFF0;
constexpr int kFirstInterrupt = 16;
constexpr uint16_t kWfi = 0xBF30;
constexpr uint16_t kCpsie = 0xB662;        // CPSIE i
constexpr uint16_t kMsrFirst = 0xF380;     // MSR <special>, Rn (first halfword, Rn in 3:0)
constexpr uint16_t kMsrPrimask = 0x8810;   // ... second halfword naming PRIMASK
constexpr uint64_t kNanosPerSecond = 1'000'000'000ULL;
// Cortex-M3 r2p1 (ARMv7-M Architecture Reference Manual: CPUID layout).
constexpr uint32_t kCpuid = 0x412FC231;

uint64_t nanosToCycles(Nanos ns, uint32_t hz) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(ns) * hz + kNanosPerSecond - 1) /
                               kNanosPerSecond);
}

// A 32-bit Thumb-2 instruction starts with 0b11101, 0b11110 or 0b11111.
bool wideInstruction(uint16_t first) { return (first >> 11) >= 0x1D; }

// Whether an instruction (by its first halfword) may write memory: the
// Thumb stores (STR, STRB, STRH by register and immediate, STR SP-relative,
// PUSH, STM) and, among the 32-bit encodings, the load/store multiple and
// dual/exclusive group (0xE8xx-0xE9xx) and the single-item group
// (0xF8xx-0xF9xx) without their load bit (bit 4), and the coprocessor
// group (0xEC00-0xEFFF). Conservative: unsure means yes.
bool mayStore(uint16_t op) {
  if (op >= 0x5000 && op < 0x5600) return true;  // STR, STRH, STRB (register)
  if (op >= 0x6000 && op < 0x6800) return true;  // STR (immediate)
  if (op >= 0x7000 && op < 0x7800) return true;  // STRB (immediate)
  if (op >= 0x8000 && op < 0x8800) return true;  // STRH (immediate)
  if (op >= 0x9000 && op < 0x9800) return true;  // STR (SP-relative)
  if (op >= 0xB400 && op < 0xB600) return true;  // PUSH
  if (op >= 0xC000 && op < 0xC800) return true;  // STM
  if (op >= 0xE800 && op < 0xEA00) return (op & 0x10U) == 0;
  if (op >= 0xEC00 && op < 0xF000) return true;
  if (op >= 0xF800 && op < 0xFA00) return (op & 0x10U) == 0;
  return false;
}

}  // namespace

// Unicorn's callbacks, with access to the chip's private state.
struct ChipCallbacks {
  // Every translated block that starts: the last ones are kept, to tell
  // whether a poll loop's blocks may store (their flags are decoded once).
  static void block(uc_engine *, uint64_t address, uint32_t size, void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    chip->noteBlock(static_cast<uint32_t>(address), size);
    chip->blockRing_[chip->blockCount_++ % VirtualChip::kBlockRing] = static_cast<uint32_t>(address);
  }

  static void code(uc_engine *, uint64_t address, uint32_t, void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    if (chip->chunkEndRequested_ && chip->chunkCycles_ > 0 && !chip->inItBlock()) {
      // An interrupt became pending or an event is due sooner: the chunk
      // ends before this instruction.
      if (chip->stop_ == VirtualChip::Stop::None) chip->stop_ = VirtualChip::Stop::Budget;
      uc_emu_stop(chip->uc_);
      return;
    }
    const auto at = static_cast<uint32_t>(address);
    const uint8_t special = at < kFlashSize ? chip->special_[at / 2] : uint8_t{0};
    if (special != 0) [[unlikely]] {
      if ((special & VirtualChip::kSpecialUnmask) != 0 && (chip->pending_ & chip->enabled_) != 0 &&
          chip->chunkCycles_ > 0) {
        unmasked(chip);
        return;
      }
      if ((special & VirtualChip::kSpecialImageHook) != 0) imageHook(chip, at);
      if ((special & VirtualChip::kSpecialWfi) != 0) {
        wfi(chip, at);
        return;
      }
    }
    // One cycle per instruction.
    if (++chip->chunkCycles_ >= chip->chunkBudget_) chip->chunkEndRequested_ = true;
    if (chip->breakpoints_.empty()) return;
    if (at == chip->resumeFrom_) {
      chip->resumeFrom_ = UINT32_MAX;
      return;
    }
    if (std::find(chip->breakpoints_.begin(), chip->breakpoints_.end(), at) !=
        chip->breakpoints_.end()) {
      chip->stop_ = VirtualChip::Stop::Breakpoint;
      uc_emu_stop(chip->uc_);
    }
  }

  static void wfi(VirtualChip *chip, uint32_t address) {
    chip->sleepRequested_ = true;
    chip->wfiAt_ = address;
    chip->stop_ = VirtualChip::Stop::Sleep;
    uc_emu_stop(chip->uc_);
  }

  // The instruction after a CPSIE / MSR PRIMASK: an interrupt pending
  // while the core was masked is taken now, before it.
  static void unmasked(VirtualChip *chip) {
    if (chip->stop_ == VirtualChip::Stop::None) chip->stop_ = VirtualChip::Stop::Budget;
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
    return value;
  }

  static void peripheralWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                              void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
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
  }

  template <uint32_t Base>
  static uint64_t debugRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const uint32_t address = Base + static_cast<uint32_t>(offset);
    if (size != 4 || !debugRegister(address)) {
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
    if (size != 4 || !debugRegister(address)) {
      chip->fault("write where the debug and trace units have no register", address);
      return;
    }
    chip->noteAccess(address, static_cast<uint32_t>(value), true);
    chip->debugRegisters_[address] = static_cast<uint32_t>(value);
  }

  // Registers of the ITM, DWT and TPIU that a trace set-up writes
  // (ARMv7-M Architecture Reference Manual; Cortex-M3 Technical Reference
  // Manual for the TPIU): stored, with no trace output behind them.
  static bool debugRegister(uint32_t address) {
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

  static uint64_t systemRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
    const auto value = chip->systemControlRead(static_cast<uint32_t>(offset), size);
    chip->noteAccess(kSystemControlBase + static_cast<uint32_t>(offset),
                     static_cast<uint32_t>(value), false);
    return value;
  }

  static void systemWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                          void *user) {
    auto *chip = static_cast<VirtualChip *>(user);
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
  uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
  peripherals_ = std::make_unique<Peripherals>(*this);
  blockInstructions_.assign(kFlashSize / 2, 0);
  special_.assign(kFlashSize / 2, 0);
  blockSizes_.assign(kFlashSize / 2, 0);
  mapMemory();
  findSpecialInstructions();
  resetCore();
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
  if (uc_ != nullptr) uc_close(uc_);
}

void VirtualChip::mapMemory() {
  uc_mem_map(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
  uc_mem_map(uc_, kRamBase, kRamSize, UC_PROT_ALL);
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

// WFI instructions of the image's code, each caught by the instruction
// hook at its address (the emulator's own WFI would halt it), and the instructions
// right after each CPSIE / MSR PRIMASK, where a pending interrupt is taken.
void VirtualChip::findSpecialInstructions() {
  for (const ElfSymbol &s : image_.symbols()) {
    if (!s.function || s.size < 2) continue;
    std::vector<uint8_t> code(s.size);
    if (uc_mem_read(uc_, s.address, code.data(), code.size()) != UC_ERR_OK) continue;
    for (size_t i = 0; i + 1 < code.size();) {
      const uint16_t op = static_cast<uint16_t>(code[i] | (code[i + 1] << 8));
      const auto at = s.address + static_cast<uint32_t>(i);
      if (op == kWfi) wfiAddresses_.push_back(at);
      if (op == kCpsie) unmaskAddresses_.push_back(at + 2);
      if ((op & 0xFFF0U) == kMsrFirst && i + 3 < code.size() &&
          static_cast<uint16_t>(code[i + 2] | (code[i + 3] << 8)) == kMsrPrimask)
        unmaskAddresses_.push_back(at + 4);
      i += wideInstruction(op) ? 4 : 2;
    }
  }
  for (uint32_t at : wfiAddresses_) markSpecial(at, kSpecialWfi);
  for (uint32_t at : unmaskAddresses_) markSpecial(at, kSpecialUnmask);
}

// Instructions of a translated block (its halfwords less the second halves
// of the wide ones) and whether one may store, decoded once per block
// start in flash.
void VirtualChip::noteBlock(uint32_t address, uint32_t size) {
  const bool cached = address < kFlashSize && size < 0x10000;
  if (!cached || (blockInstructions_[address / 2] != 0 && blockSizes_[address / 2] == size))
    return;
  uint64_t count = 0;
  bool stores = false;
  uint32_t at = address;
  const uint32_t end = address + size;
  while (at < end) {
    uint8_t b[2] = {0, 0};
    uc_mem_read(uc_, at, b, 2);
    const auto first = static_cast<uint16_t>(b[0] | (b[1] << 8));
    stores = stores || mayStore(first);
    at += wideInstruction(first) ? 4U : 2U;
    ++count;
  }
  if (count < 0x8000) {
    blockInstructions_[address / 2] = static_cast<uint16_t>(count | (stores ? 0x8000U : 0U));
    blockSizes_[address / 2] = static_cast<uint16_t>(size);
  }
}

// The instruction hook looks up every address here; what it must do at
// one is marked (one hook, whatever their number, keeps the emulator's
// per-instruction work small).
void VirtualChip::markSpecial(uint32_t address, uint8_t kind) {
  if (address < kFlashSize) special_[address / 2] |= kind;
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
}

uint32_t VirtualChip::coreRegister(int unicornRegister) const {
  uint32_t value = 0;
  uc_reg_read(uc_, unicornRegister, &value);
  return value;
}

uint32_t VirtualChip::pc() const { return coreRegister(UC_ARM_REG_PC); }

bool VirtualChip::readWord(uint32_t address, uint32_t &value) {
  return uc_mem_read(uc_, address, &value, 4) == UC_ERR_OK;
}

// ---------------------------------------------------------------- time ----

Nanos VirtualChip::now() const {
  const Nanos base = sim::Kernel::instance().now();
  const auto scaled = static_cast<unsigned __int128>(chunkCycles_) * kNanosPerSecond +
                      cycleRemainder_;
  return base + static_cast<Nanos>(scaled / coreHz_);
}

void VirtualChip::endChunk() { chunkEndRequested_ = true; }

void VirtualChip::setCoreClock(uint32_t hz) {
  if (hz == 0 || hz == coreHz_) return;
  // The cycles of the chunk so far were spent at the old clock.
  account(chunkCycles_);
  chunkCycles_ = 0;
  coreHz_ = hz;
  cycleRemainder_ = 0;
  endChunk();
}

// Charges cycles of EM0 at the core clock to virtual time.
void VirtualChip::account(uint64_t cycles) {
  if (cycles == 0) return;
  totalCycles_ += cycles;
  const auto scaled = static_cast<unsigned __int128>(cycles) * kNanosPerSecond + cycleRemainder_;
  cycleRemainder_ = static_cast<uint64_t>(scaled % coreHz_);
  const auto ns = static_cast<Nanos>(scaled / coreHz_);
  chunkCycles_ = 0;
  sim::Kernel::instance().spend(ns);
}

// ------------------------------------------------------- interrupts -------

void VirtualChip::setInterruptLine(int irq, bool level) {
  if (irq < 0 || irq >= kLines) return;
  const uint64_t bit = uint64_t{1} << irq;
  if (level) {
    if ((level_ & bit) == 0) pending_ |= bit;
    level_ |= bit;
    endChunk();
  } else {
    level_ &= ~bit;
  }
}

int VirtualChip::pendingException() const {
  const uint64_t ready = pending_ & enabled_;
  if (ready == 0) return -1;
  // Highest priority (lowest value) first, then the lowest line.
  int best = -1;
  for (int irq = 0; irq < kLines; ++irq) {
    if ((ready >> irq & 1U) == 0) continue;
    if (best < 0 || priority_[static_cast<size_t>(irq)] < priority_[static_cast<size_t>(best)])
      best = irq;
  }
  if (!activeStack_.empty()) {
    const int running = activeStack_.back() - kFirstInterrupt;
    if (running < 0) return -1;  // a system handler runs: nothing preempts it here
    if (priority_[static_cast<size_t>(best)] >= priority_[static_cast<size_t>(running)]) return -1;
  }
  return best;
}

bool VirtualChip::interruptWakes() const { return (pending_ & enabled_) != 0; }

bool VirtualChip::inItBlock() const {
  const uint32_t xpsr = coreRegister(UC_ARM_REG_XPSR);
  // IT[1:0] in bits 26:25, IT[7:2] in bits 15:10.
  return ((xpsr >> 25) & 3U) != 0 || ((xpsr >> 10) & 0x3FU) != 0;
}

bool VirtualChip::takeInterrupt() {
  if (coreRegister(UC_ARM_REG_PRIMASK) != 0) return false;
  const int irq = pendingException();
  if (irq < 0) return false;
  if (inItBlock()) return false;
  pending_ &= ~(uint64_t{1} << irq);
  active_ |= uint64_t{1} << irq;
  enterException(kFirstInterrupt + irq);
  return true;
}

void VirtualChip::enterException(int exception) {
  uint32_t r[8];
  const int order[8] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                        UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
  for (int i = 0; i < 8; ++i) r[i] = coreRegister(order[i]);
  uint32_t sp = coreRegister(UC_ARM_REG_SP);
  const bool realign = (sp & 4U) != 0;
  sp = (sp - 32U) & ~7U;
  r[7] = (r[7] & ~kStackAlignBit) | (realign ? kStackAlignBit : 0U) | kThumbBit;
  if (uc_mem_write(uc_, sp, r, sizeof r) != UC_ERR_OK) {
    fault("exception entry: the stack frame lies outside RAM (stack overflow)", sp);
    return;
  }
  uint32_t vector = 0;
  uc_mem_read(uc_, vtor_ + 4U * static_cast<uint32_t>(exception), &vector, 4);
  const uint32_t lr = activeStack_.empty() ? kExcReturnThread : kExcReturnHandler;
  activeStack_.push_back(exception);
  ++exceptionCount_;
  uint32_t xpsr = (r[7] & 0xF8000000U) | kThumbBit | static_cast<uint32_t>(exception);
  uint32_t ipsr = static_cast<uint32_t>(exception);
  uint32_t target = vector & ~1U;
  if (options_.mmioTrace != nullptr) {
    std::fprintf(options_.mmioTrace, "%" PRId64 " %08x exception %d entered, frame at %08x\n",
                 now(), r[6], exception, sp);
  }
  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &target);
}

bool VirtualChip::returnFromException(uint32_t excReturn) {
  if (activeStack_.empty() || (excReturn != kExcReturnThread && excReturn != kExcReturnHandler)) {
    fault("exception return to " + std::to_string(excReturn) + " with no exception active",
          excReturn);
    return false;
  }
  const int exception = activeStack_.back();
  activeStack_.pop_back();
  ++exceptionCount_;
  if (exception >= kFirstInterrupt) {
    const uint64_t bit = uint64_t{1} << (exception - kFirstInterrupt);
    active_ &= ~bit;
    // A line still driven re-pends at once (level-sensitive peripherals).
    if ((level_ & bit) != 0) pending_ |= bit;
  }
  uint32_t sp = coreRegister(UC_ARM_REG_SP);
  uint32_t r[8];
  if (uc_mem_read(uc_, sp, r, sizeof r) != UC_ERR_OK) {
    fault("exception return: the stack frame lies outside RAM", sp);
    return false;
  }
  sp += 32U + ((r[7] & kStackAlignBit) != 0 ? 4U : 0U);
  const int order[7] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                        UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC};
  for (int i = 0; i < 7; ++i) {
    uint32_t v = r[i];
    if (order[i] == UC_ARM_REG_PC) v &= ~1U;
    uc_reg_write(uc_, order[i], &v);
  }
  uint32_t xpsr = (r[7] & ~kStackAlignBit) | kThumbBit;
  uint32_t ipsr = r[7] & 0x1FFU;
  if (options_.mmioTrace != nullptr) {
    std::fprintf(options_.mmioTrace, "%" PRId64 " %08x exception %d returned\n", now(), r[6],
                 exception);
  }


  uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
  uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
  uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
  return true;
}

// ------------------------------------------------------------ running -----

VirtualChip::Stop VirtualChip::runChunk(uint64_t maxInstructions) {
  sim::Kernel &kernel = sim::Kernel::instance();
  const Nanos bound = std::min(kernel.nextEventBound(), kernel.endTime() == sim::kNever
                                                            ? sim::kNever
                                                            : kernel.endTime() + 1);
  const Nanos start = kernel.now();
  uint64_t budget = bound == sim::kNever ? UINT64_MAX / 2 : nanosToCycles(bound - start, coreHz_);
  if (budget == 0) budget = 1;
  if (maxInstructions != 0) budget = std::min(budget, maxInstructions);
  chunkBudget_ = budget;
  chunkCycles_ = 0;
  chunkEndRequested_ = false;
  stop_ = Stop::None;
  const uint32_t begin = pc() | 1U;
  ++chunks_;
  const uc_err err = uc_emu_start(uc_, begin, 0xFFFFFFFFULL, 0, maxInstructions);
  const uint32_t at = pc();
  if (stop_ == Stop::Fault) return Stop::Fault;
  if (err != UC_ERR_OK) {
    if (at >= kExcReturnBase) {
      account(chunkCycles_);
      if (!returnFromException(at | 1U)) return Stop::Fault;
      return Stop::Budget;
    }
    fault(std::string("the core faulted (HardFault): ") + uc_strerror(err), at);
    return Stop::Fault;
  }
  if (at >= kExcReturnBase) {
    account(chunkCycles_);
    if (!returnFromException(at | 1U)) return Stop::Fault;
    return Stop::Budget;
  }
  if (stop_ == Stop::None) stop_ = maxInstructions != 0 ? Stop::StepDone : Stop::Budget;
  return stop_;
}

void VirtualChip::sleep() {
  sleepRequested_ = false;
  // The hook stopped the core on the WFI (before it, or just after it when
  // the emulator ran it as a no-op): it completes now.
  if (pc() == wfiAt_) {
    uint32_t next = wfiAt_ + 2U;
    uc_reg_write(uc_, UC_ARM_REG_PC, &next);
  }
  account(chunkCycles_);
  if (interruptWakes()) return;
  const bool deep = (scr_ & (1U << 2)) != 0;
  peripherals_->enterSleep(deep);
  sim::Kernel::instance().sleepUntil(
      deep ? sim::EnergyMode::EM2 : sim::EnergyMode::EM1,
      [](void *context) { return static_cast<VirtualChip *>(context)->interruptWakes(); }, this);
  peripherals_->leaveSleep(deep);
}

void VirtualChip::run() {
  sim::Kernel &kernel = sim::Kernel::instance();
  for (;;) {
    takeInterrupt();
    const uint32_t at = pc();
    if (inHaltLoop(at) && activeStack_.empty()) {
      // The halt loop: nothing it does is seen by a later instruction, so
      // time jumps to the next event with the core awake.
      const Nanos next = std::min(kernel.nextEventBound(), kernel.endTime() + 1);
      account(nanosToCycles(next - kernel.now(), coreHz_));
      continue;
    }
    const Stop stop = runChunk(0);
    if (stop == Stop::Fault) stopOnFault();
    if (stop == Stop::Sleep) {
      sleep();
      continue;
    }
    account(chunkCycles_);
  }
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
    const uint16_t entry = blockInstructions_[address / 2];
    if (entry == 0 || (entry & 0x8000U) != 0) return true;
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

void VirtualChip::captureRam() {
  pollRam_.resize(kRamSize);
  uc_mem_read(uc_, kRamBase, pollRam_.data(), kRamSize);
  pollRamValid_ = true;
}

bool VirtualChip::sameRam() {
  pollRamNow_.resize(kRamSize);
  uc_mem_read(uc_, kRamBase, pollRamNow_.data(), kRamSize);
  return pollRamNow_ == pollRam_;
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
  account(chunkCycles_);
  account((periods - 1) * periodCycles);
  ++skippedPolls_;
  // The chunk goes on, bounded anew by the next event.
  sim::Kernel &kernel = sim::Kernel::instance();
  Nanos bound = kernel.nextEventBound();
  if (kernel.endTime() != sim::kNever) bound = std::min(bound, kernel.endTime() + 1);
  chunkBudget_ = bound == sim::kNever ? UINT64_MAX / 2
                                      : std::max<uint64_t>(1, nanosToCycles(bound - kernel.now(), coreHz_));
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
  if (options_.mmioTrace != nullptr) {
    std::fprintf(options_.mmioTrace, "%" PRId64 " %08x %s %08x %s %08x\n", a.at, a.pc,
                 write ? "W" : "R", address, peripherals_->registerName(address).c_str(), value);
  }
}

void VirtualChip::reportFault() {
  std::FILE *out = options_.report;
  std::fprintf(out, "velkor-chip: fault: %s\n", faultWhat_.c_str());
  std::fprintf(out, "  pc       0x%08x %s\n", faultPc_, image_.describe(faultPc_).c_str());
  std::fprintf(out, "  address  0x%08x %s\n", faultAddress_,
               peripherals_->registerName(faultAddress_).c_str());
  std::fprintf(out, "  time     %" PRId64 " ns\n", now());
  std::fprintf(out, "  lr       0x%08x %s\n", coreRegister(UC_ARM_REG_LR),
               image_.describe(coreRegister(UC_ARM_REG_LR) & ~1U).c_str());
  std::fprintf(out, "  sp       0x%08x  xpsr 0x%08x  primask %u\n", coreRegister(UC_ARM_REG_SP),
               coreRegister(UC_ARM_REG_XPSR), coreRegister(UC_ARM_REG_PRIMASK));
  const size_t shown = std::min(accessCount_, kAccessHistory);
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
  account(chunkCycles_);
  // The world's recorders keep what happened up to the fault.
  sim::Kernel::instance().finishWith(kExitFault, "the firmware faulted");
}

// --------------------------------------------- NVIC and system control ----

uint64_t VirtualChip::systemControlRead(uint32_t offset, unsigned size) {
  const uint32_t address = kSystemControlBase + offset;
  if (size != 4 || (offset & 3U) != 0) {
    if (offset >= 0x400 && offset < 0x440 && size == 1) return priority_[offset - 0x400];
    fault("system register read that is not an aligned word", address);
    return 0;
  }
  const auto word = [](uint64_t bits, uint32_t index) {
    return static_cast<uint32_t>(index == 0 ? bits : bits >> 32);
  };
  if (offset >= 0x100 && offset < 0x108) return word(enabled_, (offset - 0x100) / 4);
  if (offset >= 0x180 && offset < 0x188) return word(enabled_, (offset - 0x180) / 4);
  if (offset >= 0x200 && offset < 0x208) return word(pending_, (offset - 0x200) / 4);
  if (offset >= 0x280 && offset < 0x288) return word(pending_, (offset - 0x280) / 4);
  if (offset >= 0x300 && offset < 0x308) return word(active_, (offset - 0x300) / 4);
  if (offset >= 0x400 && offset < 0x440) {
    uint32_t v = 0;
    std::memcpy(&v, &priority_[offset - 0x400], 4);
    return v;
  }
  switch (offset) {
    case 0xD00: return kCpuid;
    case 0xD04: {
      const uint32_t active = activeStack_.empty() ? 0U : static_cast<uint32_t>(activeStack_.back());
      uint32_t pendingVector = 0;
      const int p = pendingException();
      if (p >= 0) pendingVector = static_cast<uint32_t>(p + kFirstInterrupt);
      return active | (pendingVector << 12) | ((pending_ & enabled_) != 0 ? (1U << 22) : 0U);
    }
    case 0xD08: return vtor_;
    case 0xD0C: return 0xFA050000U | (aircr_ & 0x700U);
    case 0xD10: return scr_;
    case 0xD14: return ccr_;
    case 0xD18: return shpr_[0];
    case 0xD1C: return shpr_[1];
    case 0xD20: return shpr_[2];
    case 0xDF0: return 0;  // DHCSR: no debugger holds the core
    case 0xDFC: return demcr_;
    default: break;
  }
  fault("read where the system control space has no register", address);
  return 0;
}

void VirtualChip::systemControlWrite(uint32_t offset, unsigned size, uint32_t value) {
  const uint32_t address = kSystemControlBase + offset;
  if (offset >= 0x400 && offset < 0x440 && size == 1) {
    priority_[offset - 0x400] = static_cast<uint8_t>(value & 0xE0U);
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
    pending_ |= bits(value, (offset - 0x200) / 4);
    endChunk();
    return;
  }
  if (offset >= 0x280 && offset < 0x288) {
    pending_ &= ~bits(value, (offset - 0x280) / 4);
    return;
  }
  if (offset >= 0x400 && offset < 0x440) {
    for (uint32_t i = 0; i < 4; ++i) priority_[offset - 0x400 + i] = static_cast<uint8_t>((value >> (8 * i)) & 0xE0U);
    return;
  }
  switch (offset) {
    case 0xD04: return;  // pend bits of system exceptions: this node sets none
    case 0xD08: vtor_ = value & 0x3FFFFF80U; return;
    case 0xD0C:
      if ((value >> 16) == 0x05FA) aircr_ = value & 0x700U;
      return;
    case 0xD10: scr_ = value & 0x16U; return;
    case 0xD14: ccr_ = value & 0x31BU; return;
    case 0xD18: shpr_[0] = value; return;
    case 0xD1C: shpr_[1] = value; return;
    case 0xD20: shpr_[2] = value; return;
    case 0xDFC: demcr_ = value & 0x010F07F1U; return;  // DEMCR
    default: break;
  }
  fault("write where the system control space has no register", address);
}

// --------------------------------------------------------- debugging ------

std::uint32_t VirtualChip::readRegister(CoreRegister reg) const {
  static const int map[kCoreRegisterCount] = {
      UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
      UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
  const auto index = static_cast<size_t>(reg);
  if (index >= kCoreRegisterCount) return 0;
  uint32_t v = coreRegister(map[index]);
  if (reg == CoreRegister::XPSR) v |= kThumbBit;
  return v;
}

void VirtualChip::writeRegister(CoreRegister reg, std::uint32_t value) {
  static const int map[kCoreRegisterCount] = {
      UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
      UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR};
  const auto index = static_cast<size_t>(reg);
  if (index >= kCoreRegisterCount) return;
  uint32_t v = value;
  if (reg == CoreRegister::PC) v &= ~1U;
  if (reg == CoreRegister::XPSR) v |= kThumbBit;
  uc_reg_write(uc_, map[index], &v);
}

bool VirtualChip::readMemory(std::uint32_t address, std::uint8_t *out, std::size_t length) {
  if (length == 0) return true;
  if (address + (length - 1) < address) return false;
  return uc_mem_read(uc_, address, out, length) == UC_ERR_OK &&
         !(address < kPeripheralBase + kPeripheralSize && address + length > kPeripheralBase) &&
         !(address < kSystemControlBase + kSystemControlSize &&
           address + length > kSystemControlBase);
}

bool VirtualChip::writeMemory(std::uint32_t address, const std::uint8_t *data, std::size_t length) {
  if (length == 0) return true;
  if (address + (length - 1) < address) return false;
  const auto inRange = [&](uint32_t base, uint32_t size) {
    return address >= base && address - base + length <= size;
  };
  if (!inRange(kFlashBase, kFlashSize) && !inRange(kRamBase, kRamSize) &&
      !inRange(kDevinfoBase, kDevinfoSize))
    return false;
  return uc_mem_write(uc_, address, data, length) == UC_ERR_OK;
}

bool VirtualChip::insertBreakpoint(BreakpointKind, std::uint32_t address) {
  breakpoints_.push_back(address & ~1U);
  return true;
}

bool VirtualChip::removeBreakpoint(BreakpointKind, std::uint32_t address) {
  const auto it = std::find(breakpoints_.begin(), breakpoints_.end(), address & ~1U);
  if (it != breakpoints_.end()) breakpoints_.erase(it);
  return true;
}

StopReason VirtualChip::stopReasonFor(Stop stop) {
  StopReason r;
  switch (stop) {
    case Stop::Breakpoint: r.kind = StopKind::Breakpoint; break;
    case Stop::Interrupted: r.kind = StopKind::Interrupted; break;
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
  takeInterrupt();
  resumeFrom_ = pc();
  const Stop stop = runChunk(1);
  if (stop == Stop::Fault) {
    reportFault();
    return stopReasonFor(stop);
  }
  if (stop == Stop::Sleep) {
    sleep();
  } else {
    account(chunkCycles_);
  }
  return StopReason{StopKind::StepDone, 0, 0};
}

StopReason VirtualChip::resume(StopRequest &request) {
  if (exited_) return StopReason{StopKind::Exited, 0, exitStatus_};
  resumeFrom_ = pc();
  for (;;) {
    if (request.stopRequested()) return StopReason{StopKind::Interrupted, 0, 0};
    takeInterrupt();
    const Stop stop = runChunk(0);
    if (stop == Stop::Fault) {
      reportFault();
      return stopReasonFor(stop);
    }
    if (stop == Stop::Sleep) {
      sleep();
      continue;
    }
    account(chunkCycles_);
    if (stop == Stop::Breakpoint) return stopReasonFor(stop);
  }
}

}  // namespace velkor::chip
