// Interrupt-driven I2C master transfer engine (I2C_TransferInit /
// I2C_Transfer) of the EZR32LG's I2C peripheral.
//
// The peripheral as a master: CMD START sends a START (a repeated START
// while the master owns the bus), and the byte in TXDATA then goes out as
// the address. After the address or a data byte the slave's acknowledge
// raises ACK or NACK; with nothing to send the master holds SCL low until
// software writes the next byte or gives a command. After an acknowledged
// read address the master clocks the first byte in by itself and raises
// RXDATAV; it then holds the bus until software answers the byte with CMD
// ACK (the next byte follows) or CMD NACK. CMD STOP sends a STOP (it waits,
// pending, until the bus allows it) and MSTOP follows. A bus error
// (BUSERR) or lost arbitration (ARBLOST) ends the transfer at once. Reading
// RXDATA takes the byte and clears RXDATAV; the other flags are cleared
// through IFC.
//
// The engine runs one step per call, from the port's interrupt handler: it
// takes the flags it waits for, gives the bus its next byte or command, and
// at the end turns the port's transfer interrupts off and forgets the
// sequence. Sequences: write (buf[0]), read (buf[0]), write then read
// (buf[0] written, repeated START, buf[1] read) and write-write (buf[0] and
// buf[1] written in one transaction); 7-bit addresses in bits 7..1.
//
// The engine reaches the peripheral through a Port (the register block on
// the chip, a model of the bus in the tests):
//   uint32_t flags()            IF
//   void clearFlags(uint32_t)   IFC
//   uint32_t enabled()          IEN
//   void enable(uint32_t)       IEN |= flags
//   void disable(uint32_t)      IEN &= ~flags
//   void command(uint32_t)      CMD
//   void transmit(uint8_t)      TXDATA
//   uint8_t receive()           RXDATA
//   bool busy()                 STATE.BUSY
//   bool received()             STATUS.RXDATAV
#pragma once

#include <stdint.h>

#include "em_device.h"
#include "em_i2c.h"

namespace velkor::ezr32lg {

// The interrupt sources a transfer runs on.
inline constexpr uint32_t kI2cTransferInterrupts =
    I2C_IF_RXDATAV | I2C_IF_ACK | I2C_IF_NACK | I2C_IF_MSTOP | I2C_IF_ARBLOST | I2C_IF_BUSERR;

// Where one port's transfer stands.
struct I2cTransfer {
  enum class Step : uint8_t {
    Idle,          // no transfer (or one dropped by an abort)
    AddressWrite,  // address with the write bit sent, acknowledge awaited
    Writing,       // data byte sent, acknowledge awaited
    AddressRead,   // address with the read bit sent, acknowledge awaited
    Reading,       // receiving, RXDATAV awaited
    Stopping,      // STOP commanded, MSTOP awaited
    Finished,      // ended with result
  };
  I2C_TransferSeq_TypeDef *seq = nullptr;
  Step step = Step::Idle;
  uint8_t buffer = 0;
  uint16_t offset = 0;
  I2C_TransferReturn_TypeDef result = i2cTransferDone;
};

namespace detail {

inline bool sequenceUsable(const I2C_TransferSeq_TypeDef *seq) {
  const auto has = [](const auto &buffer) { return buffer.len == 0 || buffer.data != nullptr; };
  switch (seq->flags) {
    case I2C_FLAG_WRITE: return has(seq->buf[0]);
    case I2C_FLAG_READ: return seq->buf[0].len != 0 && seq->buf[0].data != nullptr;
    case I2C_FLAG_WRITE_READ:
      return seq->buf[1].len != 0 && seq->buf[1].data != nullptr && has(seq->buf[0]);
    case I2C_FLAG_WRITE_WRITE: return has(seq->buf[0]) && has(seq->buf[1]);
    default: return false;  // 10-bit addresses and mixed flags are not supported
  }
}

// Index of the last buffer written from (-1: none).
inline int lastWriteBuffer(const I2C_TransferSeq_TypeDef *seq) {
  switch (seq->flags) {
    case I2C_FLAG_WRITE_WRITE: return 1;
    case I2C_FLAG_READ: return -1;
    default: return 0;
  }
}

template <class Port>
I2C_TransferReturn_TypeDef finish(Port &port, I2cTransfer &t, I2C_TransferReturn_TypeDef result) {
  port.disable(kI2cTransferInterrupts);
  port.clearFlags(kI2cTransferInterrupts & ~I2C_IF_RXDATAV);
  t.seq = nullptr;
  t.step = I2cTransfer::Step::Finished;
  t.result = result;
  return result;
}

template <class Port>
void stopWith(Port &port, I2cTransfer &t, I2C_TransferReturn_TypeDef result) {
  port.command(I2C_CMD_STOP);
  t.result = result;
  t.step = I2cTransfer::Step::Stopping;
}

// After an acknowledged address or byte: the next byte to write, or the
// turn to reading (repeated START), or the STOP.
template <class Port>
void writeNextOrTurn(Port &port, I2cTransfer &t) {
  const I2C_TransferSeq_TypeDef *seq = t.seq;
  while (static_cast<int>(t.buffer) <= lastWriteBuffer(seq)) {
    const auto &buffer = seq->buf[t.buffer];
    if (t.offset < buffer.len) {
      t.step = I2cTransfer::Step::Writing;
      port.transmit(buffer.data[t.offset++]);
      return;
    }
    ++t.buffer;
    t.offset = 0;
  }
  if (seq->flags == I2C_FLAG_WRITE_READ) {
    t.buffer = 1;
    t.offset = 0;
    t.step = I2cTransfer::Step::AddressRead;
    // The command before the address: while the master holds the bus, a
    // byte in TXDATA would go out as data.
    port.command(I2C_CMD_START);
    port.transmit(static_cast<uint8_t>((seq->addr & 0xFEU) | 1U));
    return;
  }
  stopWith(port, t, i2cTransferDone);
}

template <class Port>
void storeReceived(Port &port, I2cTransfer &t) {
  const auto &buffer = t.seq->buf[t.buffer];
  buffer.data[t.offset++] = port.receive();
  if (t.offset < buffer.len) {
    port.command(I2C_CMD_ACK);
    return;
  }
  // The last byte is not acknowledged; the STOP follows the NACK.
  port.command(I2C_CMD_NACK);
  stopWith(port, t, i2cTransferDone);
}

// Acknowledge flags the step waits for.
inline uint32_t awaitedFlags(I2cTransfer::Step step) {
  switch (step) {
    case I2cTransfer::Step::AddressWrite:
    case I2cTransfer::Step::Writing:
    case I2cTransfer::Step::AddressRead: return I2C_IF_ACK | I2C_IF_NACK;
    case I2cTransfer::Step::Stopping: return I2C_IF_MSTOP;
    default: return 0;
  }
}

// Flags of the transfer's sources that the step does not wait for are
// taken, so that the interrupt line does not stay asserted for them.
template <class Port>
void discardUnawaited(Port &port, const I2cTransfer &t) {
  const uint32_t pending = port.flags();
  const uint32_t unawaited =
      pending & (I2C_IF_ACK | I2C_IF_NACK | I2C_IF_MSTOP) & ~awaitedFlags(t.step);
  if (unawaited != 0) port.clearFlags(unawaited);
  if ((pending & I2C_IF_RXDATAV) != 0 && t.step != I2cTransfer::Step::Reading) {
    (void)port.receive();
  }
}

}  // namespace detail

template <class Port>
I2C_TransferReturn_TypeDef i2cTransferInit(Port &port, I2cTransfer &t,
                                           I2C_TransferSeq_TypeDef *seq) {
  // The bus busy (the peripheral also counts it busy from its enable until
  // it has seen the bus idle): abort, so the bus is idle for this START.
  if (port.busy()) port.command(I2C_CMD_ABORT);
  // A transfer still running takes its interrupt sources and flags with it:
  // nothing can come for a transfer that is gone.
  if (t.step != I2cTransfer::Step::Idle && t.step != I2cTransfer::Step::Finished) {
    port.disable(kI2cTransferInterrupts);
    port.clearFlags(kI2cTransferInterrupts & ~I2C_IF_RXDATAV);
  }
  t.seq = nullptr;
  t.step = I2cTransfer::Step::Idle;
  if (seq == nullptr || !detail::sequenceUsable(seq)) return i2cTransferUsageFault;

  port.command(I2C_CMD_CLEARPC | I2C_CMD_CLEARTX);
  if (port.received()) (void)port.receive();  // a byte left from before
  t.buffer = 0;
  t.offset = 0;
  t.result = i2cTransferInProgress;
  port.clearFlags(_I2C_IFC_MASK);
  port.enable(kI2cTransferInterrupts);
  t.seq = seq;
  const bool read = seq->flags == I2C_FLAG_READ;
  t.step = read ? I2cTransfer::Step::AddressRead : I2cTransfer::Step::AddressWrite;
  port.command(I2C_CMD_START);
  port.transmit(static_cast<uint8_t>((seq->addr & 0xFEU) | (read ? 1U : 0U)));
  return i2cTransferInProgress;
}

template <class Port>
I2C_TransferReturn_TypeDef i2cTransferStep(Port &port, I2cTransfer &t) {
  using Step = I2cTransfer::Step;
  if (t.step == Step::Finished) return t.result;
  if (t.step == Step::Idle || t.seq == nullptr) return i2cTransferUsageFault;
  // Its owner took the transfer off the port (CMD ABORT with the interrupt
  // sources off): the bus is idle, and nothing may touch the sequence.
  if ((port.enabled() & kI2cTransferInterrupts) == 0) {
    t.seq = nullptr;
    t.step = Step::Idle;
    return i2cTransferUsageFault;
  }
  for (;;) {
    const uint32_t pending = port.flags();
    if ((pending & I2C_IF_BUSERR) != 0) {
      port.command(I2C_CMD_ABORT);
      return detail::finish(port, t, i2cTransferBusErr);
    }
    if ((pending & I2C_IF_ARBLOST) != 0) return detail::finish(port, t, i2cTransferArbLost);
    bool progressed = false;
    switch (t.step) {
      case Step::AddressWrite:
      case Step::Writing:
      case Step::AddressRead:
        if ((pending & I2C_IF_NACK) != 0) {
          port.clearFlags(I2C_IF_NACK | I2C_IF_ACK);
          detail::stopWith(port, t, i2cTransferNack);
          progressed = true;
        } else if ((pending & I2C_IF_ACK) != 0) {
          port.clearFlags(I2C_IF_ACK);
          if (t.step == Step::AddressRead) {
            t.step = Step::Reading;  // the master clocks the first byte in by itself
          } else {
            detail::writeNextOrTurn(port, t);
          }
          progressed = true;
        }
        break;
      case Step::Reading:
        if ((pending & I2C_IF_RXDATAV) != 0) {
          detail::storeReceived(port, t);
          progressed = true;
        }
        break;
      case Step::Stopping:
        if ((pending & I2C_IF_MSTOP) != 0) {
          port.clearFlags(I2C_IF_MSTOP);
          return detail::finish(port, t, t.result);
        }
        break;
      case Step::Idle:
      case Step::Finished: break;
    }
    if (!progressed) break;
  }
  detail::discardUnawaited(port, t);
  return i2cTransferInProgress;
}

}  // namespace velkor::ezr32lg
