// I2C0 and I2C1 of the EZR32LG330F256R60: set-up, bus clock, and the
// interrupt-driven transfer engine (i2c_engine.h) on the register blocks.
//
// Bus clock: each SCL period takes Nlow + Nhigh cycles of the prescaled
// clock plus eight cycles of synchronisation,
//   f_SCL = f_HFPER / ((Nlow + Nhigh) * (DIV + 1) + 8),
// with Nlow:Nhigh 4:4, 6:3 or 11:6 (CTRL.CLHR standard, asymmetric, fast).
// The divider is the smallest that keeps the bus at or below the rate
// asked for: at 28 MHz and 92 kHz, DIV = 37 gives 89.7 kHz.
#include "em_i2c.h"

#include "em_cmu.h"
#include "i2c_bus_clock.h"
#include "i2c_engine.h"

namespace {

using velkor::ezr32lg::I2cTransfer;

// The engine's view of a port's registers.
struct RegisterPort {
  I2C_TypeDef *regs;
  uint32_t flags() const { return regs->IF; }
  void clearFlags(uint32_t mask) const { regs->IFC = mask; }
  uint32_t enabled() const { return regs->IEN; }
  void enable(uint32_t mask) const { regs->IEN = regs->IEN | mask; }
  void disable(uint32_t mask) const { regs->IEN = regs->IEN & ~mask; }
  void command(uint32_t command) const { regs->CMD = command; }
  void transmit(uint8_t byte) const { regs->TXDATA = byte; }
  uint8_t receive() const { return static_cast<uint8_t>(regs->RXDATA); }
  bool busy() const { return (regs->STATE & I2C_STATE_BUSY) != 0; }
  bool received() const { return (regs->STATUS & I2C_STATUS_RXDATAV) != 0; }
};

I2cTransfer transfers[2];

I2cTransfer *transferOf(const I2C_TypeDef *i2c) {
  if (i2c == I2C0) return &transfers[0];
  if (i2c == I2C1) return &transfers[1];
  return nullptr;
}

}  // namespace

extern "C" {

void I2C_Enable(I2C_TypeDef *i2c, bool enable) {
  if (transferOf(i2c) == nullptr) return;
  if (enable) {
    i2c->CTRL = i2c->CTRL | I2C_CTRL_EN;
  } else {
    i2c->CTRL = i2c->CTRL & ~I2C_CTRL_EN;
  }
}

void I2C_BusFreqSet(I2C_TypeDef *i2c, uint32_t refFreq, uint32_t freq, I2C_ClockHLR_TypeDef type) {
  if (transferOf(i2c) == nullptr || freq == 0) return;
  if (refFreq == 0) refFreq = CMU_ClockFreqGet(i2c == I2C0 ? cmuClock_I2C0 : cmuClock_I2C1);
  uint32_t clhr = static_cast<uint32_t>(type);
  if (clhr > i2cClockHLRFast) clhr = i2cClockHLRStandard;
  // The bus never runs faster than freq.
  i2c->CLKDIV = velkor::i2c_clock::divider(refFreq, freq, clhr);
  i2c->CTRL = (i2c->CTRL & ~_I2C_CTRL_CLHR_MASK) | (clhr << _I2C_CTRL_CLHR_SHIFT);
}

uint32_t I2C_BusFreqGet(I2C_TypeDef *i2c) {
  if (transferOf(i2c) == nullptr) return 0;
  const uint32_t clhr = (i2c->CTRL & _I2C_CTRL_CLHR_MASK) >> _I2C_CTRL_CLHR_SHIFT;
  const uint32_t div = i2c->CLKDIV & _I2C_CLKDIV_DIV_MASK;
  const uint32_t hz = CMU_ClockFreqGet(i2c == I2C0 ? cmuClock_I2C0 : cmuClock_I2C1);
  return hz / velkor::i2c_clock::cyclesPerBit(clhr, div);
}

void I2C_Init(I2C_TypeDef *i2c, const I2C_Init_TypeDef *init) {
  I2cTransfer *t = transferOf(i2c);
  if (t == nullptr || init == nullptr) return;
  I2C_Enable(i2c, false);
  i2c->IEN = 0;
  i2c->IFC = _I2C_IFC_MASK;
  *t = I2cTransfer{};
  I2C_BusFreqSet(i2c, init->refFreq, init->freq, init->clhr);
  if (init->master) {
    i2c->CTRL = i2c->CTRL & ~I2C_CTRL_SLAVE;
  } else {
    i2c->CTRL = i2c->CTRL | I2C_CTRL_SLAVE;
  }
  I2C_Enable(i2c, init->enable);
}

I2C_TransferReturn_TypeDef I2C_TransferInit(I2C_TypeDef *i2c, I2C_TransferSeq_TypeDef *seq) {
  I2cTransfer *t = transferOf(i2c);
  if (t == nullptr) return i2cTransferUsageFault;
  RegisterPort port{i2c};
  return velkor::ezr32lg::i2cTransferInit(port, *t, seq);
}

I2C_TransferReturn_TypeDef I2C_Transfer(I2C_TypeDef *i2c) {
  I2cTransfer *t = transferOf(i2c);
  if (t == nullptr) return i2cTransferUsageFault;
  RegisterPort port{i2c};
  return velkor::ezr32lg::i2cTransferStep(port, *t);
}

}  // extern "C"
