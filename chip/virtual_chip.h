// The virtual EZR32LG330F256R60: a Cortex-M3 in Unicorn with the chip's
// memory map, its interrupt controller and system control block, and the
// register models of the peripheral blocks, in the simulated world's
// virtual time.
//
// Memory: flash at 0 (256 KB, read and execute), RAM at 0x20000000 (32 KB),
// the device information page at 0x0FE08000 (read only), the peripheral
// blocks from 0x40000000 and the system control space at 0xE000E000 as
// register models. Anything else is unmapped: an access there stops the run.
//
// Time: the core's cycles at its clock (the HFCORECLK that CMU has
// selected), by the cycle model of cycle_model.h (the Cortex-M3's
// instruction timings and the flash wait states of MSC READCTRL). Each
// translated block of the emulator is decoded once (cached by address;
// code written through the debugger is decoded again) and its cycles are
// charged when it starts; a run that stops inside a block gives back the
// cycles of the instructions it did not execute, and a register access
// inside a block sees the time of its own instruction. Instructions run in
// chunks that end before the next event of the kernel is due (at a block's
// start), or as soon as a register access schedules a new one or raises an
// interrupt.
// WFI and WFE are found in the instructions as they execute (not through
// symbols). WFI sleeps in EM1, or in EM2 with SCB SCR.SLEEPDEEP set, until
// an interrupt would wake the core.
//
// Exceptions: the emulator has no interrupt controller, so the chip enters
// an exception as the core does (eight words stacked on the main stack,
// realigned to eight bytes with bit 9 of the stacked xPSR telling so,
// LR = EXC_RETURN, IPSR = the exception's number, PC = its vector) and
// completes the return when the core branches to an EXC_RETURN value, which
// stops the emulator at 0xFFFFFFF8 / 0xFFFFFFF0. Interrupts are taken
// between instructions only, never inside an IT block.
//
// Misuse is a fault that stops the run: an access where the register table
// has no register, a write to a read-only or a read of a write-only
// register, an access to a block whose clock is off, a register access that
// is not an aligned word, an access to unmapped memory, a write to flash,
// an undefined instruction or any other exception of the core. The report
// names the PC with its function and offset, the address, and the last
// register accesses.
#pragma once

#include <array>
#include <map>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cycle_model.h"
#include "debug_target.h"
#include "elf_image.h"
#include "register_trace.h"
#include "sim_kernel.h"

struct uc_struct;

namespace velkor::chip {

using sim::Nanos;

// Exit status of a run stopped by a fault of the firmware (the table in
// sim/exit_status.h).
inline constexpr int kExitFault = 6;
// Exit status of a run ended as a hang (the same table).
inline constexpr int kExitHang = 7;
// Entries of exceptions in a row with no instruction of thread mode
// between them, beyond which the run ends as an interrupt storm.
inline constexpr uint32_t kStormEntries = 1000;

inline constexpr uint32_t kFlashBase = 0x00000000;
inline constexpr uint32_t kFlashSize = 256 * 1024;
inline constexpr uint32_t kRamBase = 0x20000000;
inline constexpr uint32_t kRamSize = 32 * 1024;
inline constexpr uint32_t kDevinfoBase = 0x0FE08000;
inline constexpr uint32_t kDevinfoSize = 0x1000;  // the mapping's page; the DI page is 2 KB
inline constexpr uint32_t kPeripheralBase = 0x40000000;
inline constexpr uint32_t kPeripheralSize = 0x000D0000;
inline constexpr uint32_t kSystemControlBase = 0xE000E000;
inline constexpr uint32_t kSystemControlSize = 0x1000;
// ITM, DWT and FPB; the TPIU.
inline constexpr uint32_t kDebugUnitsBase = 0xE0000000;
inline constexpr uint32_t kDebugUnitsSize = 0x3000;
inline constexpr uint32_t kTraceUnitBase = 0xE0040000;
inline constexpr uint32_t kTraceUnitSize = 0x1000;

class Peripherals;
class Timeline;
class CodeProfile;

// One register access of the firmware, for the fault report and the trace.
struct RegisterAccess {
  Nanos at = 0;
  uint32_t pc = 0;
  uint32_t address = 0;
  uint32_t value = 0;
  bool write = false;
};

// How the core's time is counted: by the cycle model (cycle_model.h), or
// as one cycle per instruction with free exception entries and returns and
// no wait states, the time the simulation's engine charges for now (the
// parity runs compare the two engines with it until that engine charges
// the model's cycles per function).
enum class Timing : uint8_t { CycleModel, OnePerInstruction };

struct ChipOptions {
  Timing timing = Timing::CycleModel;
  // The register trace, CSV (register_trace.h; null: none).
  std::FILE *mmioTrace = nullptr;
  // Where fault reports go.
  std::FILE *report = stderr;
  // Seed of RAM's power-on contents (the scenario's seed): SRAM comes up
  // holding whatever its cells settle to, never zeros, so an image that
  // reads a variable it never initialised reads noise here too.
  uint64_t powerOnSeed = 0;
  // The baud of the terminal on the console's TX pin (the scenario's).
  uint32_t terminalBaud = 115200;
  // The longest the core may stay awake without sleeping (WFI, WFE) or
  // moving a pin (a write to a GPIO output register or to a USART's
  // transmitter) before the run ends as a hang; 0: no limit. The node's
  // fatal halt loop (awake by design) is no hang.
  Nanos awakeLimit = 0;
};

// The bytes RAM holds at power-on for a seed (kRamSize of them).
std::vector<uint8_t> powerOnRam(uint64_t seed);

class VirtualChip final : public DebugTarget {
 public:
  explicit VirtualChip(const ElfImage &image, ChipOptions options = {});
  VirtualChip(const VirtualChip &) = delete;
  VirtualChip &operator=(const VirtualChip &) = delete;
  ~VirtualChip() override;

  // Resets the core from the vector table at 0 and runs until the kernel
  // ends the run (the process exits with its status) or a fault stops it
  // (the report is printed and the process exits with kExitFault).
  [[noreturn]] void run();

  // ------------------------------------------------ for the register models
  // Virtual time now, within the chunk being executed.
  [[nodiscard]] Nanos now() const;
  // A register model scheduled an event or changed an interrupt line: the
  // chunk ends after the instruction in progress.
  void endChunk();
  // Level of an interrupt line as the peripheral drives it (IF & IEN).
  void setInterruptLine(int irq, bool level);
  // The firmware misused the chip: the run stops with this report.
  void fault(const std::string &what, uint32_t address);
  // The core clock in Hz (from CMU).
  void setCoreClock(uint32_t hz);
  [[nodiscard]] const ChipOptions &options() const { return options_; }
  [[nodiscard]] uint32_t coreClock() const { return coreHz_; }
  [[nodiscard]] const ElfImage &image() const { return image_; }
  // RAM and flash as the firmware sees them (false when unmapped).
  bool readWord(uint32_t address, uint32_t &value);
  [[nodiscard]] uint32_t coreRegister(int unicornRegister) const;

  // Code hooks on addresses of the image, called before the instruction
  // there executes (the pass and halt observers).
  using CodeHook = void (*)(void *context, VirtualChip &chip, uint32_t address);
  void addCodeHook(uint32_t address, CodeHook fn, void *context);

  // The node sits in its fatal halt loop, made of the code in [begin, end)
  // (one call per range): time may jump from event to event with the core
  // awake while thread code runs there, since nothing the loop does is
  // seen by a later instruction.
  void addHaltLoop(uint32_t begin, uint32_t end);

  // ------------------------------------------------------- DebugTarget
  std::uint32_t readRegister(CoreRegister reg) const override;
  void writeRegister(CoreRegister reg, std::uint32_t value) override;
  bool readMemory(std::uint32_t address, std::uint8_t *out, std::size_t length) override;
  bool writeMemory(std::uint32_t address, const std::uint8_t *data, std::size_t length) override;
  bool insertBreakpoint(BreakpointKind kind, std::uint32_t address) override;
  bool removeBreakpoint(BreakpointKind kind, std::uint32_t address) override;
  StopReason step() override;
  StopReason resume(StopRequest &stop) override;
  bool hasSystemRegisters() const override { return true; }
  bool readSystemRegister(SystemRegister reg, std::uint32_t &value) const override;
  bool writeSystemRegister(SystemRegister reg, std::uint32_t value) override;
  bool canWatch() const override { return true; }
  bool insertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override;
  bool removeWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) override;
  bool monitor(std::string_view command, std::string &output) override;
  std::string monitorReplyText() override { return monitorReply_; }
  bool canReverse() const override { return timeline_ != nullptr; }
  StopReason reverseStep() override;
  StopReason reverseContinue(StopRequest &request) override;

  // The debugger's breakpoints and watchpoints at most (as many as a
  // checkpoint's copy is handed, see Timeline): more are refused.
  static constexpr size_t kMaxBreakpoints = 128;
  static constexpr size_t kMaxWatchpoints = 16;
  // Instructions executed since power-on: the position in the run that
  // running backwards goes to (the same on every run of a scenario).
  [[nodiscard]] uint64_t position() const { return instructions_; }
  // Running backwards and the monitor's reset need the run's checkpoints.
  void setTimeline(Timeline *timeline) { timeline_ = timeline; }
  // Register tracing (--trace-mmio and the monitor's trace command).
  [[nodiscard]] RegisterTrace &trace() { return trace_; }

  // Follows the image's own code for the host engine's table of plain-code
  // time (null: off). Not owned.
  void setCodeProfile(CodeProfile *profile) { profile_ = profile; }

  // For tests: the peripherals and the executed cycles.
  [[nodiscard]] Peripherals &peripherals() { return *peripherals_; }
  [[nodiscard]] uint64_t executedCycles() const { return totalCycles_; }
  [[nodiscard]] uint64_t skippedPollLoops() const { return skippedPolls_; }
  // Runs of the emulator so far (each up to the next event at most).
  [[nodiscard]] uint64_t chunks() const { return chunks_; }
  // Poll loops are skipped where provably the same (on by default).
  void setPollSkipping(bool on) { pollSkipping_ = on; }
  // Flash wait states now in force (from MSC READCTRL).
  [[nodiscard]] uint32_t flashWaitStates() const { return waitStates_; }

  // Cycles per function of the image: every block's cycles go to the
  // function that holds its first instruction (by the symbol table),
  // exception entries and returns to a line of their own. Written as CSV:
  //   function,address,calls,cycles
  // (calls: the blocks that started at the function's first instruction),
  // in address order, the functions that ran only.
  void countCyclesPerFunction();
  void writeCyclesPerFunction(std::FILE *out) const;

 private:
  friend struct ChipCallbacks;
  friend class Timeline;
  enum class Stop : uint8_t {
    None, Budget, Sleep, Fault, Breakpoint, StepDone, Interrupted, Watch, Position
  };

  void resetCore();
  void mapMemory();
  // One chunk of execution (count 0: up to the next event).
  Stop runChunk(uint64_t maxInstructions, uint64_t slice = 0);
  void account(uint64_t cycles);
  void pollRead(uint32_t address, uint32_t value);
  Nanos pollHorizon(size_t last, size_t period);
  void captureCoreState();
  [[nodiscard]] bool sameRegisters() const;
  void readProofRegisters(std::array<uint32_t, kCoreRegisterCount + 1> &out) const;
  void captureRam();
  bool sameRam();
  [[nodiscard]] bool storesSince(uint64_t mark) const;
  void skipPolls(uint64_t periodCycles, size_t last);
  // One translated block's timing, decoded once.
  struct BlockTiming {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t cycles = 0;     // its instructions, without refills and wait states
    uint32_t literals = 0;   // loads PC-relative (a wait state each from flash)
    uint32_t function = 0;   // index into functions_
    bool branchEnd = false;  // its last instruction may write the PC
    bool conditionalEnd = false;
    bool stores = false;
    // Per instruction: its offset, and the cycles and literals up to and
    // including it.
    struct Step {
      uint16_t offset;
      uint16_t cycles;
      uint16_t literals;
    };
    std::vector<Step> steps;
    // By halfword offset h (0 to size / 2): how many instructions start
    // before offset 2h, which ahead() asks at every register access.
    std::vector<uint16_t> stepsBefore;
  };
  static size_t executedSteps(const BlockTiming &b, uint32_t offset, bool through);
  const BlockTiming &timingOf(uint32_t address, uint32_t size);
  void decodeBlock(BlockTiming &b, uint32_t address, uint32_t size);
  void enterBlock(uint32_t address, uint32_t size);
  [[nodiscard]] uint64_t cost(const BlockTiming &b) const {
    if (onePerInstruction_) return b.steps.size();
    return b.cycles + static_cast<uint64_t>(b.literals) * (b.start < kFlashSize ? waitStates_ : 0U);
  }
  bool onePerInstruction_ = false;
  // Cycles charged for the current block that its instructions from pc
  // on have not executed yet (through: the instruction at pc has).
  [[nodiscard]] uint64_t ahead(uint32_t at, bool through) const;
  // The chunk stopped at pc: the instructions of the block not executed
  // are given back.
  void settleBlock();
  // The last block ended in a branch: the refill is charged when it is
  // known where execution went.
  void resolveBranch(uint32_t target);
  void refill(uint32_t target);
  void accountExecuted();
  void accountChunk();
  void invalidateCode(uint32_t address, uint32_t length);
  void noteWrite(uint32_t address, uint32_t value);
  [[nodiscard]] uint32_t functionAt(uint32_t address) const;
  void chargeFunction(uint32_t function, int64_t cycles);
  std::vector<uint32_t> blockIndex_;  // flash halfword -> 1 + index into blocks_
  std::vector<BlockTiming> blocks_;
  BlockTiming ramBlock_;              // code outside flash: decoded at every entry
  const BlockTiming *currentBlock_ = nullptr;
  uint32_t currentIndex_ = UINT32_MAX;  // into blocks_, or UINT32_MAX for ramBlock_
  bool branchPending_ = false;
  bool branchConditional_ = false;
  uint32_t branchFallThrough_ = 0;
  bool progress_ = false;  // an instruction of the chunk has executed
  uint32_t waitStates_ = 0;
  uint32_t readctrlAddress_ = 0;
  struct FunctionEntry {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
    uint64_t cycles = 0;
    uint64_t calls = 0;
  };
  std::vector<FunctionEntry> functions_;  // [0]: code outside every symbol, [1]: exceptions
  bool perFunction_ = false;

  void markSpecial(uint32_t address, uint8_t kind);
  void clearSpecial(uint32_t address, uint32_t length);
  [[nodiscard]] static size_t specialIndex(uint32_t address) {
    if (address < kFlashSize) return address / 2;
    if (address - kRamBase < kRamSize) return (kFlashSize + address - kRamBase) / 2;
    return SIZE_MAX;
  }
  static constexpr uint8_t kSpecialWfi = 1;
  static constexpr uint8_t kSpecialUnmask = 2;
  static constexpr uint8_t kSpecialImageHook = 4;
  static constexpr uint8_t kSpecialWfe = 8;
  static constexpr uint8_t kSpecialSev = 16;
  std::vector<uint8_t> special_;  // flash, then RAM, by halfword
  bool takeInterrupt();
  void enterException(int exception);
  bool returnFromException(uint32_t excReturn);
  // The pending exception the core would take next (its number), or -1.
  [[nodiscard]] int pendingException() const;
  [[nodiscard]] int exceptionPriority(int exception) const;
  [[nodiscard]] int groupPriority(int priority) const;
  [[nodiscard]] int executionPriority(bool withPrimask) const;
  [[nodiscard]] bool preempts(int exception, bool withPrimask) const;
  [[nodiscard]] bool interruptWakes() const;
  // A fault of the core (UsageFault, HardFault): the report says which,
  // and how the part escalates it.
  void coreFault(const std::string &what, int fault, uint32_t address);
  [[nodiscard]] std::string escalation(int fault) const;
  // SysTick (ARMv7-M B3.3), counting the core clock in EM0 and EM1.
  [[nodiscard]] uint32_t systickValue() const;
  void systickRebase();
  void systickSchedule();
  static void systickWrap(void *context);
  // Bit-band aliases of SRAM and the peripherals (Cortex-M3 TRM 4.2).
  uint64_t bitBandRead(uint32_t alias, bool peripheral, unsigned size);
  void bitBandWrite(uint32_t alias, bool peripheral, unsigned size, uint32_t value);
  void sleep();
  [[noreturn]] void stopOnFault();
  void reportFault();
  uint64_t systemControlRead(uint32_t offset, unsigned size);
  bool systemControlValue(uint32_t offset, uint32_t &out, bool debugger);
  bool debugReadWord(uint32_t address, uint32_t &value);
  bool debugWritable(uint32_t address);
  void updateDebugStops();
  bool debugStop(uint32_t at);
  void watchedAccess(uint32_t address, uint32_t size, bool write);
  void noteHit(uint64_t position);
  // A copy of a checkpoint runs to the position it was sent to.
  StopReason replay();
  void monitorRegisterBlock(std::string_view name, std::string &out);
  void monitorInterrupts(std::string &out) const;
  void systemControlWrite(uint32_t offset, unsigned size, uint32_t value);
  void noteAccess(uint32_t address, uint32_t value, bool write);
  [[nodiscard]] uint32_t pc() const;
  [[nodiscard]] bool inItBlock() const;
  StopReason stopReasonFor(Stop stop);

  const ElfImage &image_;
  ChipOptions options_;
  uc_struct *uc_ = nullptr;
  std::unique_ptr<Peripherals> peripherals_;
  // By index into the register table: whether a write there moves a pin.
  std::vector<uint8_t> movesPin_;
  // Inside a register access (ChipCallbacks::AccessScope): the program
  // counter, read at most once.
  int accessDepth_ = 0;
  mutable bool accessPcKnown_ = false;
  mutable uint32_t accessPc_ = 0;
  // The address of the instruction the instruction hook saw last.
  uint32_t hookPc_ = 0;
  // ... and the time of day, until something moves it (see now()).
  mutable bool nowKnown_ = false;
  mutable Nanos nowValue_ = 0;
  // The RAM's contents, mapped into the emulator as its backing store: the
  // poll proof compares it directly, without copying it out.
  struct FreeRam {
    void operator()(uint8_t *ram) const { std::free(ram); }
  };
  std::unique_ptr<uint8_t, FreeRam> ram_;
  CodeProfile *profile_ = nullptr;

  // Time.
  uint32_t coreHz_ = 14'000'000;
  uint64_t cycleRemainder_ = 0;  // of cycles * 1e9 not yet a whole ns
  uint64_t chunkCycles_ = 0;     // counted in the chunk so far
  uint64_t chunkBudget_ = 0;
  uint64_t totalCycles_ = 0;
  bool chunkEndRequested_ = false;
  Stop stop_ = Stop::None;

  // NVIC and SCB.
  static constexpr int kLines = 64;
  static constexpr int kFirstException = 16;
  uint64_t enabled_ = 0;
  uint64_t pending_ = 0;
  uint64_t level_ = 0;
  uint64_t active_ = 0;          // interrupt lines whose handler runs
  std::array<uint8_t, kLines> priority_{};
  std::vector<int> activeStack_;  // exception numbers, innermost last
  uint32_t scr_ = 0;
  uint32_t vtor_ = 0;
  uint32_t aircr_ = 0;
  uint32_t ccr_ = 0x200;
  std::array<uint32_t, 3> shpr_{};
  uint32_t sysPending_ = 0;  // system exceptions pending, by number (2-15)
  uint32_t shcsr_ = 0;
  uint32_t cfsr_ = 0;
  uint32_t hfsr_ = 0;
  uint64_t pendEvents_ = 0;  // interrupts that became pending (for SEVONPEND)
  uint64_t pendEventsAtSleep_ = 0;
  uint32_t systCsr_ = 0;
  uint32_t systRvr_ = 0;
  uint32_t systBaseValue_ = 0;  // the counter at systBase_
  Nanos systBase_ = 0;
  bool systFrozen_ = false;     // EM2: the core's clocks stop
  sim::EventId systEvent_;
  uint32_t demcr_ = 0;
  std::map<uint32_t, uint32_t> debugRegisters_;

  // WFI, WFE and halt loop.
  bool sleepRequested_ = false;
  uint32_t wfiAt_ = 0;
  uint32_t wfiSize_ = 2;
  bool waitForEvent_ = false;  // the sleep is a WFE's
  bool eventRegister_ = false;  // ARMv7-M's event register (set by SEV, exceptions)
  std::vector<std::pair<uint32_t, uint32_t>> haltLoops_;
  [[nodiscard]] bool inHaltLoop(uint32_t at) const;

  // Hooks and breakpoints.
  struct HookEntry {
    uint32_t address;
    CodeHook fn;
    void *context;
  };
  std::vector<HookEntry> hooks_;
  std::vector<uint32_t> breakpoints_;  // sorted, each address once
  bool pollSkipping_ = true;
  uint32_t resumeFrom_ = UINT32_MAX;  // a breakpoint at this pc is passed once,
  uint64_t resumePosition_ = 0;       // at this position

  // The debugger's stops.
  static constexpr uint64_t kNoPosition = UINT64_MAX;
  // Instructions a resume() runs at most between looks for a stop request.
  static constexpr uint64_t kResumeSlice = 1U << 20;
  struct Watchpoint {
    WatchKind kind;
    uint32_t address;
    uint32_t length;
  };
  std::vector<Watchpoint> watchpoints_;
  bool debugStops_ = false;  // a breakpoint, a watchpoint or a stop position set
  uint64_t instructions_ = 0;
  uint64_t stopAt_ = kNoPosition;  // stop before the instruction at this position
  StopReason positionStop_{};      // what a stop there reports
  bool scanning_ = false;          // hits are noted, not stopped at
  uint64_t scanEnd_ = 0;           // hits at positions before this one count
  uint64_t lastHit_ = kNoPosition;
  StopReason lastHitReport_{};
  // A copy's breakpoints and watchpoints, taken up once it is where it was
  // sent (see Timeline).
  std::vector<uint32_t> pendingBreakpoints_;
  std::vector<Watchpoint> pendingWatchpoints_;
  std::string monitorReply_;
  size_t ramWatchHook_ = 0;
  bool ramWatchHooked_ = false;
  WatchKind watchHit_ = WatchKind::Write;
  uint32_t watchAddress_ = 0;
  uint32_t watchPc_ = 0;  // the instruction that made the watched access
  Timeline *timeline_ = nullptr;
  RegisterTrace trace_;

  // A chunk that was cut short (see runChunk) and the cycle it ends at.
  bool chunkCut_ = false;
  bool modelEndRequested_ = false;
  Nanos chunkBound_ = 0;
  uint64_t chunkEndCycle_ = 0;
  bool exited_ = false;
  int exitStatus_ = 0;

  // Poll loops.
  struct PollAccess {
    uint32_t pc = 0;
    uint32_t address = 0;
    uint32_t value = 0;
    uint64_t stamp = 0;
  };
  static constexpr size_t kPollRing = 32;
  static constexpr size_t kPollLongestPeriod = 8;
  static constexpr Nanos kPollWorthPeriods = 16;
  std::array<PollAccess, kPollRing> pollRing_{};
  size_t pollCount_ = 0;
  int pollPhase_ = 0;
  size_t pollPeriod_ = 0;
  size_t pollMark_ = 0;
  uint64_t pollCycleMark_ = 0;
  uint64_t pollExceptions_ = 0;
  uint64_t exceptionCount_ = 0;
  uint64_t skippedPolls_ = 0;
  uint64_t chunks_ = 0;
  std::array<uint32_t, kCoreRegisterCount + 1> pollRegisters_{};
  std::vector<uint8_t> pollRam_;  // RAM as it was one period before
  bool pollRamValid_ = false;
  uint64_t pollBlockMark_ = 0;
  static constexpr size_t kBlockRing = 64;
  std::array<uint32_t, kBlockRing> blockRing_{};
  uint64_t blockCount_ = 0;

  // Hangs: an interrupt storm, the core awake too long.
  void hang(const std::string &what);
  void noteActivity();
  void chargeSpan(uint64_t cycles);
  void checkAwake();
  void reportSpan(std::FILE *out) const;
  bool hang_ = false;
  uint32_t stormCount_ = 0;
  std::array<uint32_t, kFirstException + kLines> stormBy_{};
  Nanos lastActivity_ = 0;
  std::vector<uint64_t> spanCycles_;  // by function, since the last activity
  std::vector<uint32_t> spanTouched_;
  uint32_t spanLow_ = UINT32_MAX;
  uint32_t spanHigh_ = 0;

  // Fault.
  std::string faultWhat_;
  uint32_t faultAddress_ = 0;
  uint32_t faultPc_ = 0;
  static constexpr size_t kAccessHistory = 16;
  std::array<RegisterAccess, kAccessHistory> accesses_{};
  size_t accessCount_ = 0;
};

}  // namespace velkor::chip
