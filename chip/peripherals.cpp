#include "peripherals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "blocks/block.h"
#include "blocks/cmu.h"
#include "sim_chip.h"
#include "sim_internal.h"
#include "spi_link.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

constexpr uint32_t kBlockShift = 10;  // every block starts on a 1 KB boundary

}  // namespace

// ------------------------------------------------- device information ----

std::vector<uint8_t> deviceInformationPage() {
  // The factory calibration words from 0x0FE081B0. The register table
  // does not hold the device-information page (its README says so); the
  // layout is the DI page entry map of the family's reference manual
  // (EFM32LG Reference Manual, "Device Information (DI) Page"): ADC0CAL0..2
  // at 0x0FE081B4, ADC0 temperature at 0x0FE081BE, AUXHFRCOCAL0/1 at
  // 0x0FE081D4 and HFRCOCAL0/1 at 0x0FE081DC, one tuning byte per band.
  // That manual was not at hand: these addresses are unconfirmed, marked so
  // here (and in the README), the one place they are defined.
  // The values are made up, as plausible as the page of a part would hold:
  // ADC gain 14:8 around its middle, offset 6:0 near zero; HFRCO and
  // AUXHFRCO tuning per band the middle of the tuning range.
  std::vector<uint8_t> page(kDevinfoSize, 0xFF);
  const auto put16 = [&](uint32_t address, uint16_t v) {
    page[address - kDevinfoBase] = static_cast<uint8_t>(v);
    page[address - kDevinfoBase + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0x0FE081B4, 0x3F00);  // ADC0CAL 1.25 V
  put16(0x0FE081B6, 0x3E00);  // ADC0CAL 2.5 V
  put16(0x0FE081B8, 0x3D00);  // ADC0CAL VDD
  put16(0x0FE081BA, 0x3F00);  // ADC0CAL 5 V differential
  put16(0x0FE081BC, 0x3C00);  // ADC0CAL 2 x VDD
  put16(0x0FE081BE, 0x0800);  // ADC0TEMP
  for (uint32_t band = 0; band < 8; ++band) {
    page[0x0FE081D4 + band - kDevinfoBase] = static_cast<uint8_t>(0x70 + band);
    page[0x0FE081DC + band - kDevinfoBase] = static_cast<uint8_t>(0x78 + band);
  }
  return page;
}

// ---------------------------------------------------------- the blocks ----

Peripherals::Peripherals(VirtualChip &chip) : chip_(chip) {
  byAddress_.assign(kPeripheralSize >> kBlockShift, nullptr);
  registerIndex_.assign(kPeripheralSize / 4U, 0);
  for (size_t i = 0; i < facts::registers.size(); ++i) {
    const facts::Register &r = facts::registers[i];
    if (r.address >= kPeripheralBase && r.address - kPeripheralBase < kPeripheralSize &&
        (r.address & 3U) == 0)
      registerIndex_[(r.address - kPeripheralBase) / 4U] = static_cast<uint16_t>(i + 1);
  }
  for (const RegisteredBlock &entry : registeredBlocks()) blocks_.push_back(entry.make(*this));
  // In address order, whatever order the files registered theirs in.
  std::sort(blocks_.begin(), blocks_.end(),
            [](const auto &a, const auto &b) { return a->info().base < b->info().base; });
  for (const auto &b : blocks_) {
    const uint32_t first = (b->info().base - kPeripheralBase) >> kBlockShift;
    const uint32_t last = (b->info().end - 1 - kPeripheralBase) >> kBlockShift;
    for (uint32_t i = first; i <= last; ++i) {
      if (byAddress_[i] != nullptr) {
        std::fprintf(stderr, "velkor-chip: two models of %.*s\n",
                     static_cast<int>(b->info().name.size()), b->info().name.data());
        std::abort();
      }
      byAddress_[i] = b.get();
    }
  }
  // Every block of the table has its model (a block file left out of the
  // build would otherwise show only as faults of the firmware).
  for (const facts::Peripheral &p : facts::peripherals) {
    if (block(p.name) == nullptr) {
      std::fprintf(stderr, "velkor-chip: no model of the block %.*s\n",
                   static_cast<int>(p.name.size()), p.name.data());
      std::abort();
    }
  }
  cmu_ = static_cast<Cmu *>(block("CMU"));
  gpio_ = block("GPIO");
  gpioIf_ = &registerFact("GPIO", "IF");
  gpioIen_ = &registerFact("GPIO", "IEN");
  gpioEvenIrq_ = facts::interruptLine("GPIO_EVEN");
  gpioOddIrq_ = facts::interruptLine("GPIO_ODD");
  if (gpioEvenIrq_ < 0 || gpioOddIrq_ < 0) missingFact("GPIO_EVEN / GPIO_ODD interrupt line");
  for (const auto &b : blocks_) b->connect();
  // Edges that the world drives onto pins (the transceiver's nIRQ) raise
  // the GPIO flags in the backend's pin model; the chip's lines follow.
  // (nSEL, which frames the transceiver link's commands, is USARTRF0's.)
  sim::addPinListener(
      [](void *context, GPIO_Port_TypeDef, unsigned, bool, Nanos) {
        auto *self = static_cast<Peripherals *>(context);
        self->syncInterrupts();
      },
      this);
}

Peripherals::~Peripherals() { sim::removePinListeners(this); }

Block *Peripherals::block(std::string_view name) const {
  for (const auto &b : blocks_) {
    if (b->info().name == name) return b.get();
  }
  return nullptr;
}

uint32_t Peripherals::hfclkHz() const { return cmu_->hfclkHz(); }

uint32_t Peripherals::hfperHz() const { return cmu_->hfperHz(); }

bool Peripherals::clockRuns(const Block &b) const {
  switch (b.gateBit()) {
    case Block::kNoGate: return true;
    case Block::kLowEnergyGate: return cmu_->leGate();
    case Block::kDmaGate: return cmu_->dmaGate();
    default: return cmu_->hfperGate(static_cast<unsigned>(b.gateBit()));
  }
}

void Peripherals::syncInterrupts() {
  const uint32_t active = gpio_->peek(*gpioIf_) & gpio_->peek(*gpioIen_);
  // One flag per pin number: the even pins' on one line, the odd pins' on
  // the other.
  chip_.setInterruptLine(gpioEvenIrq_, (active & 0x5555U) != 0);
  chip_.setInterruptLine(gpioOddIrq_, (active & 0xAAAAU) != 0);
}

void Peripherals::enterSleep(bool deep) {
  for (const auto &b : blocks_) b->enterSleep(deep);
}

void Peripherals::leaveSleep(bool deep) {
  for (const auto &b : blocks_) b->leaveSleep(deep);
}

std::string Peripherals::registerName(uint32_t address) const {
  if (const facts::Register *r = facts::findRegister(address)) {
    return std::string(r->peripheral) + "." + std::string(r->name);
  }
  if (address >= kSystemControlBase && address < kSystemControlBase + kSystemControlSize) {
    const uint32_t o = address - kSystemControlBase;
    if (o >= 0x100 && o < 0x108) return "NVIC.ISER";
    if (o >= 0x180 && o < 0x188) return "NVIC.ICER";
    if (o >= 0x200 && o < 0x208) return "NVIC.ISPR";
    if (o >= 0x280 && o < 0x288) return "NVIC.ICPR";
    if (o >= 0x300 && o < 0x308) return "NVIC.IABR";
    if (o >= 0x400 && o < 0x440) return "NVIC.IPR";
    if (o == 0xD10) return "SCB.SCR";
    if (o >= 0xD00 && o < 0xD40) return "SCB";
    return "SCS";
  }
  if (const facts::Peripheral *p = facts::peripheralAt(address)) return std::string(p->name);
  return "";
}

const facts::Register *Peripherals::registerAt(uint32_t address) const {
  if ((address & 3U) != 0) return facts::findRegister(address);
  const uint32_t word = (address - kPeripheralBase) / 4U;
  if (word >= registerIndex_.size() || registerIndex_[word] == 0) return nullptr;
  return &facts::registers[registerIndex_[word] - 1U];
}

uint32_t Peripherals::read(uint32_t address) {
  const facts::Register *r = registerAt(address);
  if (r == nullptr) {
    chip_.fault("read where the register table has no register", address);
    return 0;
  }
  Block *b = byAddress_[(address - kPeripheralBase) >> kBlockShift];
  if (!clockRuns(*b)) {
    chip_.fault("read of " + std::string(r->peripheral) + " while its clock is off", address);
    return 0;
  }
  if (!r->readable()) {
    chip_.fault("read of the write-only register " + registerName(address), address);
    return 0;
  }
  return b->read(*r);
}

std::optional<uint32_t> Peripherals::peek(uint32_t address) const {
  const facts::Register *r = registerAt(address);
  if (r == nullptr || !r->readable()) return std::nullopt;
  return byAddress_[(address - kPeripheralBase) >> kBlockShift]->peek(*r);
}

bool Peripherals::writable(uint32_t address) const {
  const facts::Register *r = registerAt(address);
  return r != nullptr && r->writable() &&
         clockRuns(*byAddress_[(address - kPeripheralBase) >> kBlockShift]);
}

Nanos Peripherals::stableUntil(uint32_t address) {
  const facts::Register *r = registerAt(address);
  if (r == nullptr) return chip_.now();
  return byAddress_[(address - kPeripheralBase) >> kBlockShift]->stableUntil(*r);
}

void Peripherals::write(uint32_t address, uint32_t value) {
  const facts::Register *r = registerAt(address);
  if (r == nullptr) {
    chip_.fault("write where the register table has no register", address);
    return;
  }
  Block *b = byAddress_[(address - kPeripheralBase) >> kBlockShift];
  if (!clockRuns(*b)) {
    chip_.fault("write to " + std::string(r->peripheral) + " while its clock is off", address);
    return;
  }
  if (!r->writable()) {
    chip_.fault("write to the read-only register " + registerName(address), address);
    return;
  }
  b->write(*r, value);
}

}  // namespace velkor::chip
