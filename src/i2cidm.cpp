// Interrupt-driven I2C master. One transfer at a time: the platform's
// transfer engine is started here and then advanced, one bus step per
// interrupt, by the port's interrupt handler, while the core sleeps in EM1
// (the I2C peripheral needs the high-frequency clocks, so EM2 is not
// possible during a transfer).
#include "i2cidm.h"

#include <stddef.h>
#include <stdint.h>

#include "core_cm3.h"
#include "em_cmu.h"
#include "em_device.h"
#include "em_emu.h"
#include "em_gpio.h"
#include "em_i2c.h"
#include "rtcdriver.h"
#include "velkor_trace.h"

// Result of the transfer in progress. The waiting loop stores the first
// result before the transfer's first interrupt can come; from then on only
// the interrupt handlers write it, and the loop reads it anew after every
// wake-up.
static volatile I2C_TransferReturn_TypeDef status;

// Peripheral clock of the port in use.
static CMU_Clock_TypeDef i2cClock;

namespace {

// SCL pulses of the bus recovery: enough for a slave that was cut off in
// the middle of a byte to clock out its remaining bits and its acknowledge,
// and so release SDA.
constexpr unsigned kBusRecoveryPulses = 9;

bool isI2cPort(const I2C_TypeDef *port) { return port == I2C0 || port == I2C1; }

IRQn_Type interruptLineOf(const I2C_TypeDef *port) {
  return port == I2C1 ? I2C1_IRQn : I2C0_IRQn;
}

// Ends a transfer that the waiting loop gave up on, so that the transfer
// engine never touches the caller's sequence or buffers after
// I2CIDM_Transfer has returned: the port drops the transfer (ABORT), its
// interrupt sources go off and nothing stays pending. With interrupts
// masked, no step of the transfer can come between the test of status and
// the abort. Returns whether the transfer was still running.
bool stopAbandonedTransfer(I2C_TypeDef *i2c) {
  if (!isI2cPort(i2c)) return false;
  bool stopped = false;
  const uint32_t wasMasked = __get_PRIMASK();
  __disable_irq();
  if (status == i2cTransferInProgress) {
    i2c->CMD = I2C_CMD_ABORT;
    i2c->IEN = 0;
    i2c->IFC = _I2C_IFC_MASK;
    NVIC_ClearPendingIRQ(interruptLineOf(i2c));
    stopped = true;
  }
  if (wasMasked == 0U) __enable_irq();
  return stopped;
}

// The RTC timer's callback of the time guard: its interrupt is the wake-up
// that lets the waiting loop test the guard; nothing else to do.
void guardWakeUp(RTCDRV_TimerID_t id, void *user) {
  (void)id;
  (void)user;
}

}  // namespace

void I2CIDM_Init(I2CSPM_Init_TypeDef *init) {
  CMU_ClockEnable(cmuClock_HFPER, true);

  if (init->port == I2C0) {
    i2cClock = cmuClock_I2C0;
  } else if (init->port == I2C1) {
    i2cClock = cmuClock_I2C1;
  } else {
    return;  // not an I2C port: nothing to prepare, transfers give a usage fault
  }
  CMU_ClockEnable(i2cClock, true);

  // Open-drain with pull-up, latch 1: both lines released.
  GPIO_PinModeSet(init->sclPort, init->sclPin, gpioModeWiredAndPullUp, 1);
  GPIO_PinModeSet(init->sdaPort, init->sdaPin, gpioModeWiredAndPullUp, 1);

  // Bus recovery: a reset of the node can come while a slave drives SDA low
  // in the middle of a byte. Clocking SCL by hand lets it finish. The pins
  // are not yet routed to the port, so the latch drives SCL directly.
  for (unsigned pulse = 0; pulse < kBusRecoveryPulses; pulse++) {
    GPIO_PinOutSet(init->sclPort, init->sclPin);
    GPIO_PinOutClear(init->sclPort, init->sclPin);
  }

  init->port->ROUTE = (static_cast<uint32_t>(init->portLocation) << I2C_ROUTE_LOCATION_SHIFT) |
                      I2C_ROUTE_SDAPEN | I2C_ROUTE_SCLPEN;

  I2C_Init_TypeDef i2cInit;
  i2cInit.enable = true;
  i2cInit.master = true;
  i2cInit.freq = init->i2cMaxFreq;
  i2cInit.refFreq = init->i2cRefFreq;
  i2cInit.clhr = init->i2cClhr;
  I2C_Init(init->port, &i2cInit);

  const IRQn_Type line = interruptLineOf(init->port);
  NVIC_ClearPendingIRQ(line);
  NVIC_EnableIRQ(line);
}

I2C_TransferReturn_TypeDef I2CIDM_Transfer(I2C_TypeDef *i2c, I2C_TransferSeq_TypeDef *seq) {
  // Two guards end the wait for a transfer that does not end. The first
  // counts wake-ups from any interrupt. It alone cannot bound the time: a
  // part holding SCL low stops the bus's interrupts, and with the one-second
  // clock tick as the only wake-up left its 300,000 wake-ups last 83 hours,
  // in which the node neither passes nor sends. The second bounds the RTC
  // time the wait may take, far above any legitimate transfer (the sensor's
  // longest conversion with clock stretching is tens of milliseconds); it is
  // tested at every wake-up, so a wait ends at the first one after the bound
  // (with the clock tick running, within one more second). Before the clock
  // runs (the sensor check at start-up) nothing else may wake the core: a
  // one-shot RTC timer then wakes it at the bound. Once the node runs, all
  // four timers are taken (the protocol's three and the clock), none is
  // free, and the clock tick does it.
  uint32_t timeout = I2CIDM_TRANSFER_WAKEUP_LIMIT;
  const uint32_t timeLimit = RTCDRV_MsecsToTicks(I2CIDM_TRANSFER_TIME_LIMIT_MS);
  const uint32_t started = RTCDRV_GetWallClockTicks32();
  bool outOfTime = false;
  RTCDRV_TimerID_t guardTimer = 0;
  bool guardTimerTaken = false;

  status = I2C_TransferInit(i2c, seq);
  if (status == i2cTransferInProgress) {
    guardTimerTaken = RTCDRV_AllocateTimer(&guardTimer) == ECODE_EMDRV_RTCDRV_OK;
    if (guardTimerTaken) {
      (void)RTCDRV_StartTimer(guardTimer, rtcdrvTimerTypeOneshot, I2CIDM_TRANSFER_TIME_LIMIT_MS,
                              guardWakeUp, NULL);
    }
  }
  while ((status == i2cTransferInProgress) && (timeout-- != 0U)) {
    EMU_EnterEM1();
    // Unsigned difference: right across the count's wrap.
    if ((RTCDRV_GetWallClockTicks32() - started) >= timeLimit) {
      outOfTime = true;
      break;
    }
  }
  if (guardTimerTaken) (void)RTCDRV_FreeTimer(guardTimer);
  if ((status == i2cTransferInProgress) && stopAbandonedTransfer(i2c)) {
    VELKOR_TraceI2cTransferAbandoned(outOfTime ? velkorI2cGuardTime : velkorI2cGuardWakeUps);
  }
  return status;
}

void I2C0_IRQHandler(void) { status = I2C_Transfer(I2C0); }

void I2C1_IRQHandler(void) { status = I2C_Transfer(I2C1); }
