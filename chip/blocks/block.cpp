#include "block.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim_rtc.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

// One cycle of the 32.768 kHz clock is 1e9 / 32768 ns = 30517578125 / 1e6;
// at a deviation of p ppb it lasts kLfCycleScaled / (1e9 + p) ns.
constexpr uint64_t kLfCycleScaled = 30'517'578'125'000ULL;

}  // namespace

void missingFact(std::string_view what) {
  std::fprintf(stderr, "velkor-chip: the register table has no %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
}

const facts::Peripheral &peripheralFact(std::string_view name) {
  const facts::Peripheral *p = facts::findPeripheral(name);
  if (p == nullptr) missingFact(name);
  return *p;
}

const facts::Register &registerFact(std::string_view peripheral, std::string_view name) {
  const facts::Register *r = facts::findRegister(peripheral, name);
  if (r == nullptr) missingFact(name);
  return *r;
}

Nanos lfCyclesToNanos(uint64_t cycles) {
  const auto ppb = static_cast<int64_t>(sim::crystalPpm() * 1000.0 + (sim::crystalPpm() >= 0 ? 0.5 : -0.5));
  return static_cast<Nanos>(sim::detail::mulDivFloor(cycles, kLfCycleScaled,
                                                     static_cast<uint64_t>(1'000'000'000 + ppb)));
}

// ------------------------------------------------------------ a block ----

Block::Block(Peripherals &owner, std::string_view name, const char *gate)
    : owner_(owner), chip_(owner.chip()), gate_(gate), gateBit_(gateBitOf(gate)) {
  info_ = &peripheralFact(name);
  values_.assign((info_->end - info_->base + 3) / 4, 0U);
  hooks_.resize(values_.size());
  for (const facts::Register &r : facts::registers) {
    if (r.peripheral == name) values_[r.offset / 4] = r.reset;
  }
}

uint32_t Block::read(const facts::Register &r) {
  const Hooks &h = hooksOf(r);
  return h.read ? h.read() : value(r.offset);
}

void Block::write(const facts::Register &r, uint32_t v) {
  const Hooks &h = hooksOf(r);
  if (h.write) {
    h.write(v);
  } else {
    store(r, v);
  }
}

uint32_t Block::peek(const facts::Register &r) {
  const Hooks &h = hooksOf(r);
  if (h.peek) return h.peek();
  if (h.read && h.readIsPure) return h.read();
  return value(r.offset);
}

Nanos Block::stableUntil(const facts::Register &r) {
  const Hooks &h = hooksOf(r);
  return h.stable ? h.stable() : sim::kNever;
}

const facts::Register &Block::reg(std::string_view name) const {
  return registerFact(info_->name, name);
}

const facts::Field &Block::fieldOf(std::string_view regName, std::string_view name) const {
  const facts::Field *f = facts::findField(reg(regName), name);
  if (f == nullptr) missingFact(std::string(info_->name) + "." + std::string(regName) + "." +
                                std::string(name));
  return *f;
}

uint32_t Block::valueOf(std::string_view regName, std::string_view fieldName,
                        std::string_view value) const {
  const facts::Field &f = fieldOf(regName, fieldName);
  const facts::NamedValue *v = facts::findValue(f, value);
  if (v == nullptr) missingFact(std::string(info_->name) + "." + std::string(regName) + "." +
                                std::string(fieldName) + " = " + std::string(value));
  return v->value;
}

void Block::onRead(const facts::Register &r, ReadHook read) {
  Hooks &h = hooksOf(r);
  h.read = std::move(read);
  h.readIsPure = true;
}

void Block::onRead(std::string_view name, ReadHook read) { onRead(reg(name), std::move(read)); }

void Block::onRead(std::string_view name, ReadHook read, ReadHook peek) {
  Hooks &h = hooksOf(reg(name));
  h.read = std::move(read);
  h.peek = std::move(peek);
  h.readIsPure = false;
}

void Block::onWrite(const facts::Register &r, WriteHook write) { hooksOf(r).write = std::move(write); }

void Block::onWrite(std::string_view name, WriteHook write) { onWrite(reg(name), std::move(write)); }

void Block::onStable(const facts::Register &r, StableHook stable) {
  hooksOf(r).stable = std::move(stable);
}

void Block::onStable(std::string_view name, StableHook stable) {
  onStable(reg(name), std::move(stable));
}

void Block::forEachRegister(const std::function<void(const facts::Register &)> &visit) const {
  for (const facts::Register &r : facts::registers) {
    if (r.peripheral == info_->name) visit(r);
  }
}

void Block::store(const facts::Register &r, uint32_t v) {
  switch (r.role) {
    case facts::Role::InterruptFlagSet: value(r.offset - 4) |= v; break;
    case facts::Role::InterruptFlagClear: value(r.offset - 8) &= ~v; break;
    default: value(r.offset) = v; break;
  }
  interruptsChanged();
}

Nanos Block::now() const { return chip_.now(); }

int Block::gateBitOf(const char *gate) {
  if (gate == nullptr) return kNoGate;
  const std::string_view name(gate);
  if (name == "LE") return kLowEnergyGate;
  if (name == "DMA") return kDmaGate;
  for (const facts::Field &f : facts::fieldsOf(registerFact("CMU", "HFPERCLKEN0"))) {
    if (f.name == name) return f.bit;
  }
  missingFact(name);
}

// ----------------------------------------------- a block with a line ----

InterruptingBlock::InterruptingBlock(Peripherals &owner, std::string_view name, const char *gate,
                                     std::string_view line)
    : Block(owner, name, gate), irq_(facts::interruptLine(line)) {
  if (irq_ < 0) missingFact(line);
  if_ = offsetOf("IF");
  ien_ = offsetOf("IEN");
  // A USART has two lines, <name>_RX and <name>_TX (the table's interrupt
  // list). Which flag drives which is not in the table, and the family
  // reference manual's USART interrupt section was not at hand: the model
  // takes the reading the names give, the transmitter's flags (TXC, TXBL,
  // TXOF, TXUF: those named TX...) on the TX line, every other flag on the
  // RX line.
  if (line.ends_with("_RX")) {
    const std::string tx = std::string(line.substr(0, line.size() - 3)) + "_TX";
    txIrq_ = facts::interruptLine(tx);
    if (txIrq_ >= 0) {
      for (const facts::Field &f : facts::fieldsOf(reg("IF"))) {
        if (f.name.starts_with("TX")) txFlags_ |= f.mask();
      }
    }
  }
}

void InterruptingBlock::interruptsChanged() {
  const uint32_t pending = value(if_) & value(ien_);
  chip_.setInterruptLine(irq_, (pending & ~txFlags_) != 0);
  if (txIrq_ >= 0) chip_.setInterruptLine(txIrq_, (pending & txFlags_) != 0);
}

void InterruptingBlock::raise(uint32_t flags) {
  value(if_) |= flags;
  interruptsChanged();
}

void InterruptingBlock::drop(uint32_t flags) {
  value(if_) &= ~flags;
  interruptsChanged();
}

// ------------------------------------------------------ registration ----

namespace {

std::vector<RegisteredBlock> &registry() {
  static std::vector<RegisteredBlock> blocks;
  return blocks;
}

}  // namespace

BlockRegistration::BlockRegistration(const char *name, BlockFactory make) {
  registry().push_back({name, make});
}

const std::vector<RegisteredBlock> &registeredBlocks() { return registry(); }

}  // namespace velkor::chip
