// One peripheral block of the virtual EZR32LG: its registers as the
// register table (chip/facts) lists them, and its behaviour as hooks on
// those registers.
//
// A block starts with every register of its span at the table's reset
// value, kept as plain storage: a read returns what is stored, a write
// stores (a 1 written to IFS sets that IF flag, a 1 written to IFC clears
// it). A model gives a register behaviour by hooking it by its table name:
//
//   onRead("STATUS", [this] { return status(); });      // no side effect
//   onRead("RXDATA", [this] { return pop(); }, [this] { return front(); });
//   onWrite("CMD", [this](uint32_t v) { command(v); });
//   onStable("CNT", [this] { return nextTick(); });
//
// A read hook with side effects (a FIFO popped, a flag cleared) comes with
// a peek hook that returns the same value without them: peek() is the
// debugger's read, which must leave the chip as it was. A register with no
// read hook peeks its stored value; one whose read hook has no side effect
// peeks through it.
//
// A new block is one file under chip/blocks/ that defines its class and
// registers it with VELKOR_CHIP_BLOCK; Peripherals builds every registered
// block and refuses to start when a block of the table has no model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ezr32lg_register_table.h"
#include "peripherals.h"
#include "sim_kernel.h"

namespace velkor::chip {

namespace facts = ezr32lg::facts;
using sim::Nanos;

inline constexpr Nanos kNanosPerSecond = 1'000'000'000;

// A block or register the models are built on that the table lacks: the
// models and the table disagree, which no run can survive.
[[noreturn]] void missingFact(std::string_view what);
const facts::Peripheral &peripheralFact(std::string_view name);
const facts::Register &registerFact(std::string_view peripheral, std::string_view name);

// A field's value in a register value, and a register value with only that
// field set to x.
inline uint32_t get(const facts::Field &f, uint32_t value) { return (value & f.mask()) >> f.bit; }
inline uint32_t put(const facts::Field &f, uint32_t x) { return (x << f.bit) & f.mask(); }

// Cycles of the 32.768 kHz low-frequency clock as nanoseconds, at the
// crystal's deviation of the scenario.
Nanos lfCyclesToNanos(uint64_t cycles);

class Block {
 public:
  using ReadHook = std::function<uint32_t()>;
  using WriteHook = std::function<void(uint32_t)>;
  using StableHook = std::function<Nanos()>;

  // gate: the block's clock gate, a field name of CMU HFPERCLKEN0, "LE"
  // (HFCORECLKEN0.LE), "DMA", or nullptr for a block that is always
  // clocked.
  Block(Peripherals &owner, std::string_view name, const char *gate = nullptr);
  virtual ~Block() = default;
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;

  // Called once every block exists, for a model that works with another.
  virtual void connect() {}

  [[nodiscard]] const facts::Peripheral &info() const { return *info_; }
  [[nodiscard]] const char *gate() const { return gate_; }
  // The gate's bit in CMU HFPERCLKEN0, or kLowEnergyGate / kDmaGate /
  // kNoGate.
  [[nodiscard]] int gateBit() const { return gateBit_; }
  static constexpr int kLowEnergyGate = -1;
  static constexpr int kDmaGate = -2;
  static constexpr int kNoGate = -3;

  // The firmware's read and write of register r of this block.
  uint32_t read(const facts::Register &r);
  void write(const facts::Register &r, uint32_t v);
  // A debugger's read of r: the value a read would return now, with none
  // of its side effects.
  [[nodiscard]] uint32_t peek(const facts::Register &r);
  // Until when a read of r returns what it returns now, as far as time
  // alone goes (kernel events and writes aside, which the poll skipping
  // bounds by other means). kNever: time alone never changes it.
  [[nodiscard]] Nanos stableUntil(const facts::Register &r);

  virtual void enterSleep(bool) {}
  virtual void leaveSleep(bool) {}

  // The stored value of the register at offset.
  uint32_t &value(uint32_t offset) { return values_[offset / 4]; }
  [[nodiscard]] uint32_t value(uint32_t offset) const { return values_[offset / 4]; }

 protected:
  // The table's register of this block by name (the run stops where the
  // table has none).
  [[nodiscard]] const facts::Register &reg(std::string_view name) const;
  [[nodiscard]] uint32_t offsetOf(std::string_view name) const { return reg(name).offset; }
  // A field of one of the block's registers, by the table's names.
  [[nodiscard]] const facts::Field &fieldOf(std::string_view reg, std::string_view name) const;
  // The mask of a field (of a one-bit flag: the flag).
  [[nodiscard]] uint32_t maskOf(std::string_view reg, std::string_view name) const {
    return fieldOf(reg, name).mask();
  }
  // A named value of a field (not shifted).
  [[nodiscard]] uint32_t valueOf(std::string_view reg, std::string_view field,
                                 std::string_view value) const;

  void onRead(std::string_view name, ReadHook read);
  void onRead(std::string_view name, ReadHook read, ReadHook peek);
  void onWrite(std::string_view name, WriteHook write);
  void onStable(std::string_view name, StableHook stable);
  void onRead(const facts::Register &r, ReadHook read);
  void onWrite(const facts::Register &r, WriteHook write);
  void onStable(const facts::Register &r, StableHook stable);
  // Every register of the block, in address order.
  void forEachRegister(const std::function<void(const facts::Register &)> &visit) const;

  // The write as storage with the flag registers' roles; IF sits at the
  // offset of the IFS / IFC register less 4 / 8.
  void store(const facts::Register &r, uint32_t v);
  // After a write to storage: the block's interrupt line may follow.
  virtual void interruptsChanged() {}
  [[nodiscard]] Nanos now() const;

  Peripherals &owner_;
  VirtualChip &chip_;
  const facts::Peripheral *info_ = nullptr;
  const char *gate_;
  int gateBit_;
  std::vector<uint32_t> values_;

 private:
  struct Hooks {
    ReadHook read;
    ReadHook peek;
    WriteHook write;
    StableHook stable;
    bool readIsPure = false;
  };
  Hooks &hooksOf(const facts::Register &r) { return hooks_[r.offset / 4]; }
  static int gateBitOf(const char *gate);

  std::vector<Hooks> hooks_;
};

// A block with IF / IEN onto one interrupt line.
class InterruptingBlock : public Block {
 public:
  // line: the interrupt source's name in the table's interrupt list.
  InterruptingBlock(Peripherals &owner, std::string_view name, const char *gate,
                    std::string_view line);

 protected:
  void interruptsChanged() override;
  void raise(uint32_t flags);
  void drop(uint32_t flags);
  int irq_;
  int txIrq_ = -1;        // a USART's TX line (see block.cpp)
  uint32_t txFlags_ = 0;  // the IF flags on it
  uint32_t if_ = 0;
  uint32_t ien_ = 0;
};

// ------------------------------------------------------ registration ----

using BlockFactory = std::unique_ptr<Block> (*)(Peripherals &);

// Adds a factory to the list Peripherals builds its blocks from.
struct BlockRegistration {
  BlockRegistration(const char *name, BlockFactory make);
};
// The registered factories, each with the name it was registered under.
struct RegisteredBlock {
  const char *name;
  BlockFactory make;
};
const std::vector<RegisteredBlock> &registeredBlocks();

#define VELKOR_CHIP_BLOCK_CAT2(a, b) a##b
#define VELKOR_CHIP_BLOCK_CAT(a, b) VELKOR_CHIP_BLOCK_CAT2(a, b)
// VELKOR_CHIP_BLOCK("RTC", [](Peripherals &p) -> std::unique_ptr<Block> {...});
#define VELKOR_CHIP_BLOCK(name, factory)                                      \
  namespace {                                                                 \
  const ::velkor::chip::BlockRegistration VELKOR_CHIP_BLOCK_CAT(              \
      velkorChipBlock_, __LINE__){name, factory};                             \
  }

}  // namespace velkor::chip
