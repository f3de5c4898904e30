#include "firmware_probes.h"

#include <unicorn/unicorn.h>

#include <cstring>

#include "sim_chip.h"
#include "sim_trace.h"
#include "velkor_trace.h"

namespace velkor::chip {

namespace {
constexpr unsigned kPassLedPin = 7;  // LED 7 on PF7
}  // namespace

bool FirmwareProbes::attach(VirtualChip &chip, std::string &error) {
  chip_ = &chip;
  const ElfImage &image = chip.image();
  const auto need = [&](const char *name) -> const ElfSymbol * {
    const ElfSymbol *s = image.find(name);
    if (s == nullptr && error.empty()) error = std::string("the image has no symbol ") + name;
    return s;
  };
  const ElfSymbol *battery = need("ENERGY_HARVESTING_getBatteryLevel");
  const ElfSymbol *duty = need("DUTY_CYCLING_GetDC");
  const ElfSymbol *restart = need("EZRADIO_Restart");
  const ElfSymbol *period = need("active_period");
  const ElfSymbol *handed = need("_ZN12_GLOBAL__N_117dataPacketsHandedE");
  const ElfSymbol *saved = need("_ZN12_GLOBAL__N_110saved_dataE");
  const ElfSymbol *halt = need("haltWithMessage");
  const ElfSymbol *nop = need("__NOP");
  if (!error.empty()) return false;
  activePeriod_ = period->address;
  packetsHanded_ = handed->address;
  savedData_ = saved->address;
  haltBegin_ = halt->address;
  haltEnd_ = halt->address + halt->size;
  nopBegin_ = nop->address;
  nopEnd_ = nop->address + nop->size;
  chip.addCodeHook(battery->address, onBatteryCall, this);
  chip.addCodeHook(duty->address, onDutyCycleCall, this);
  chip.addCodeHook(restart->address, onRestart, this);
  chip.addCodeHook(halt->address, onHaltEntry, this);
  chip.addCodeHook(nop->address, onNop, this);
  // The I2C master's report of a transfer given up (its guard in r0): the
  // image's hook is empty, the call itself is the event.
  if (const ElfSymbol *abandoned = image.find("VELKOR_TraceI2cTransferAbandoned"))
    chip.addCodeHook(abandoned->address, onI2cAbandoned, this);
  sim::addPinListener(
      [](void *context, GPIO_Port_TypeDef port, unsigned pin, bool level, sim::Nanos) {
        onPin(context, static_cast<int>(port), pin, level);
      },
      this);
  return true;
}

FirmwareProbes::~FirmwareProbes() { sim::removePinListeners(this); }

uint32_t FirmwareProbes::readByte(uint32_t address) {
  uint8_t b = 0;
  chip_->readMemory(address, &b, 1);
  return b;
}

void FirmwareProbes::onPin(void *context, int port, unsigned pin, bool level) {
  auto *self = static_cast<FirmwareProbes *>(context);
  if (port != gpioPortF || pin != kPassLedPin || level == self->led_) return;
  self->led_ = level;
  if (level) {
    self->passBegin();
  } else {
    self->passEnd();
  }
}

void FirmwareProbes::passBegin() {
  inPass_ = true;
  chip_->readWord(packetsHanded_, handedAtBegin_);
  VELKOR_TracePassBegin();
}

void FirmwareProbes::passEnd() {
  if (!inPass_) return;
  inPass_ = false;
  uint32_t handed = 0;
  chip_->readWord(packetsHanded_, handed);
  const bool sent = handed != handedAtBegin_;
  const bool aggregated = !sent && battery_ > 0.0F && readByte(savedData_) != 0;
  VELKOR_TracePassOutcome(sent, aggregated);
}

void FirmwareProbes::onBatteryCall(void *context, VirtualChip &chip, uint32_t) {
  auto *self = static_cast<FirmwareProbes *>(context);
  if (self->batteryReturn_ != 0) return;
  self->batteryReturn_ = chip.coreRegister(UC_ARM_REG_LR) & ~1U;
  chip.addCodeHook(self->batteryReturn_, onBatteryReturn, self);
}

void FirmwareProbes::onBatteryReturn(void *context, VirtualChip &chip, uint32_t) {
  auto *self = static_cast<FirmwareProbes *>(context);
  const uint32_t bits = chip.coreRegister(UC_ARM_REG_R0);
  std::memcpy(&self->battery_, &bits, sizeof bits);
  // Without energy the pass reports its level at once: no duty cycle, no
  // window.
  if (!(self->battery_ > 0.0F)) VELKOR_TracePassLevel(self->battery_, 0, 0);
}

void FirmwareProbes::onDutyCycleCall(void *context, VirtualChip &chip, uint32_t) {
  auto *self = static_cast<FirmwareProbes *>(context);
  if (self->dutyReturn_ != 0) return;
  self->dutyReturn_ = chip.coreRegister(UC_ARM_REG_LR) & ~1U;
  chip.addCodeHook(self->dutyReturn_, onDutyCycleReturn, self);
}

void FirmwareProbes::onI2cAbandoned(void *, VirtualChip &chip, uint32_t) {
  VELKOR_TraceI2cTransferAbandoned(
      static_cast<VELKOR_I2cGuard_t>(chip.coreRegister(UC_ARM_REG_R0)));
}

void FirmwareProbes::onDutyCycleReturn(void *context, VirtualChip &chip, uint32_t) {
  static_cast<FirmwareProbes *>(context)->dutyCycle_ =
      static_cast<uint8_t>(chip.coreRegister(UC_ARM_REG_R0));
}

void FirmwareProbes::onRestart(void *context, VirtualChip &, uint32_t) {
  auto *self = static_cast<FirmwareProbes *>(context);
  if (!self->inPass_) return;
  VELKOR_TracePassLevel(self->battery_, self->dutyCycle_,
                        static_cast<uint8_t>(self->readByte(self->activePeriod_)));
}

void FirmwareProbes::onHaltEntry(void *context, VirtualChip &, uint32_t) {
  static_cast<FirmwareProbes *>(context)->halting_ = true;
}

void FirmwareProbes::onNop(void *context, VirtualChip &chip, uint32_t) {
  auto *self = static_cast<FirmwareProbes *>(context);
  if (!self->halting_ || self->halted_) return;
  const uint32_t lr = chip.coreRegister(UC_ARM_REG_LR) & ~1U;
  if (lr < self->haltBegin_ || lr >= self->haltEnd_) return;
  self->halted_ = true;
  sim::notifyHaltObservers();
  sim::Kernel::instance().noteHalted();
  chip.addHaltLoop(self->haltBegin_, self->haltEnd_);
  chip.addHaltLoop(self->nopBegin_, self->nopEnd_);
  chip.endChunk();
}

}  // namespace velkor::chip
