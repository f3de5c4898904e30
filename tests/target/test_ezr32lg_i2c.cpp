// The chip's I2C transfer engine (platform/ezr32lg/i2c_engine.h) against a
// model of the peripheral that logs every command and byte the engine
// gives it, and I2C_Init / the bus clock (platform/ezr32lg/i2c.cpp) on a
// register block in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "em_cmu.h"
#include "em_i2c.h"
#include "ezr32lg_fake_chip.h"
#include "i2c_engine.h"

namespace {

using velkor::ezr32lg::I2cTransfer;
using velkor::ezr32lg::kI2cTransferInterrupts;

// The peripheral as the engine sees it. Flags are raised by the test (the
// bus's events) and cleared by the engine; reading RXDATA clears RXDATAV,
// as on the chip. Every command and transmitted byte lands in the log.
struct ModelPort {
  uint32_t ifr = 0;
  uint32_t ien = 0;
  uint8_t rxdata = 0;
  bool busyBus = false;
  bool rxPending = false;
  std::vector<std::string> log;

  uint32_t flags() const { return ifr; }
  void clearFlags(uint32_t mask) { ifr &= ~(mask & ~I2C_IF_RXDATAV); }
  uint32_t enabled() const { return ien; }
  void enable(uint32_t mask) { ien |= mask; }
  void disable(uint32_t mask) { ien &= ~mask; }
  void command(uint32_t command) {
    static const char *const names[] = {"START", "STOP", "ACK", "NACK",
                                        "CONT", "ABORT", "CLEARTX", "CLEARPC"};
    std::string text;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((command & (1U << bit)) == 0) continue;
      if (!text.empty()) text += "+";
      text += names[bit];
    }
    log.push_back(text);
  }
  void transmit(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof text, "TX %02X", byte);
    log.emplace_back(text);
  }
  uint8_t receive() {
    ifr &= ~I2C_IF_RXDATAV;
    rxPending = false;
    log.emplace_back("RX");
    return rxdata;
  }
  bool busy() const { return busyBus; }
  bool received() const { return rxPending; }

  // The bus delivers a byte to the master.
  void deliver(uint8_t byte) {
    rxdata = byte;
    rxPending = true;
    ifr |= I2C_IF_RXDATAV;
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(log);
    return out;
  }
};

using Log = std::vector<std::string>;

class ChipI2cEngine : public ::testing::Test {
 protected:
  ModelPort port;
  I2cTransfer transfer;

  I2C_TransferReturn_TypeDef step() { return velkor::ezr32lg::i2cTransferStep(port, transfer); }
  I2C_TransferReturn_TypeDef raise(uint32_t flags) {
    port.ifr |= flags;
    return step();
  }
};

TEST_F(ChipI2cEngine, WriteThenReadAsTheSensorMeasures) {
  uint8_t command[1] = {0xE5};
  uint8_t reply[2] = {0, 0};
  I2C_TransferSeq_TypeDef seq{0x80, I2C_FLAG_WRITE_READ, {{command, 1}, {reply, 2}}};
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  EXPECT_EQ(port.take(), (Log{"CLEARTX+CLEARPC", "START", "TX 80"}));
  EXPECT_EQ(port.ien, kI2cTransferInterrupts);

  EXPECT_EQ(raise(I2C_IF_ACK), i2cTransferInProgress);  // address acknowledged
  EXPECT_EQ(port.take(), (Log{"TX E5"}));
  EXPECT_EQ(raise(I2C_IF_ACK), i2cTransferInProgress);  // command acknowledged
  EXPECT_EQ(port.take(), (Log{"START", "TX 81"}));       // repeated START, read
  EXPECT_EQ(raise(I2C_IF_ACK), i2cTransferInProgress);  // read address acknowledged
  EXPECT_EQ(port.take(), Log{});                         // the byte comes by itself
  port.deliver(0x66);
  EXPECT_EQ(step(), i2cTransferInProgress);
  EXPECT_EQ(port.take(), (Log{"RX", "ACK"}));
  port.deliver(0x7F);
  EXPECT_EQ(step(), i2cTransferInProgress);
  EXPECT_EQ(port.take(), (Log{"RX", "NACK", "STOP"}));  // the last byte: NACK, then STOP
  EXPECT_EQ(reply[0], 0x66);
  EXPECT_EQ(reply[1], 0x7F);
  EXPECT_NE(port.ien & kI2cTransferInterrupts, 0U);  // until the STOP is out
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferDone);
  EXPECT_EQ(port.ien & kI2cTransferInterrupts, 0U);  // interrupt sources off at the end
  EXPECT_EQ(port.ifr, 0U);
  EXPECT_EQ(transfer.seq, nullptr);
  // A further call (a late interrupt) repeats the result and touches nothing.
  EXPECT_EQ(step(), i2cTransferDone);
  EXPECT_EQ(port.take(), Log{});
}

TEST_F(ChipI2cEngine, IdentificationReadOfEightBytes) {
  uint8_t command[2] = {0xFC, 0xC9};
  uint8_t id[8] = {};
  I2C_TransferSeq_TypeDef seq{0x80, I2C_FLAG_WRITE_READ, {{command, 2}, {id, 8}}};
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  port.take();
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  EXPECT_EQ(port.take(), (Log{"TX FC", "TX C9"}));
  raise(I2C_IF_ACK);
  EXPECT_EQ(port.take(), (Log{"START", "TX 81"}));
  raise(I2C_IF_ACK);
  for (uint8_t i = 0; i < 8; ++i) {
    port.deliver(static_cast<uint8_t>(0x10 + i));
    EXPECT_EQ(step(), i2cTransferInProgress);
    EXPECT_EQ(port.take(), i < 7 ? (Log{"RX", "ACK"}) : (Log{"RX", "NACK", "STOP"}));
  }
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferDone);
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(id[i], 0x10 + i);
}

TEST_F(ChipI2cEngine, ReadWriteAndWriteWriteSequences) {
  uint8_t in[3] = {};
  I2C_TransferSeq_TypeDef read{0x40 << 1, I2C_FLAG_READ, {{in, 3}, {nullptr, 0}}};
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &read), i2cTransferInProgress);
  EXPECT_EQ(port.take(), (Log{"CLEARTX+CLEARPC", "START", "TX 81"}));
  raise(I2C_IF_ACK);
  for (uint8_t i = 0; i < 3; ++i) {
    port.deliver(i);
    step();
  }
  EXPECT_EQ(port.take(), (Log{"RX", "ACK", "RX", "ACK", "RX", "NACK", "STOP"}));
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferDone);

  uint8_t a[2] = {0x84, 0xB8};
  I2C_TransferSeq_TypeDef write{0x80, I2C_FLAG_WRITE, {{a, 2}, {nullptr, 0}}};
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &write), i2cTransferInProgress);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  EXPECT_EQ(port.take(), (Log{"CLEARTX+CLEARPC", "START", "TX 80", "TX 84", "TX B8", "STOP"}));
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferDone);

  // Write-write: both buffers in one transaction, no repeated START; an
  // empty first buffer is skipped.
  uint8_t b[1] = {0x55};
  I2C_TransferSeq_TypeDef both{0x80, I2C_FLAG_WRITE_WRITE, {{a, 0}, {b, 1}}};
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &both), i2cTransferInProgress);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  EXPECT_EQ(port.take(), (Log{"CLEARTX+CLEARPC", "START", "TX 80", "TX 55", "STOP"}));
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferDone);
}

TEST_F(ChipI2cEngine, NotAcknowledgedAddressOrByteEndsWithNack) {
  uint8_t command[1] = {0xE5};
  uint8_t reply[2] = {0xAA, 0xAA};
  I2C_TransferSeq_TypeDef seq{0x80, I2C_FLAG_WRITE_READ, {{command, 1}, {reply, 2}}};
  // No sensor: the address goes unacknowledged; STOP, then the result.
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  port.take();
  EXPECT_EQ(raise(I2C_IF_NACK), i2cTransferInProgress);
  EXPECT_EQ(port.take(), (Log{"STOP"}));
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferNack);
  EXPECT_EQ(port.ien & kI2cTransferInterrupts, 0U);
  EXPECT_EQ(reply[0], 0xAA);  // nothing was read

  // The command byte refused.
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  raise(I2C_IF_ACK);
  port.take();
  EXPECT_EQ(raise(I2C_IF_NACK), i2cTransferInProgress);
  EXPECT_EQ(port.take(), (Log{"STOP"}));
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferNack);

  // The read address refused after the repeated START.
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  port.take();
  EXPECT_EQ(raise(I2C_IF_NACK), i2cTransferInProgress);
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferNack);
}

TEST_F(ChipI2cEngine, BusErrorAndLostArbitrationEndAtOnce) {
  uint8_t command[1] = {0xE0};
  uint8_t reply[2] = {};
  I2C_TransferSeq_TypeDef seq{0x80, I2C_FLAG_WRITE_READ, {{command, 1}, {reply, 2}}};
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  raise(I2C_IF_ACK);
  port.take();
  EXPECT_EQ(raise(I2C_IF_BUSERR | I2C_IF_ACK), i2cTransferBusErr);
  EXPECT_EQ(port.take(), (Log{"ABORT"}));
  EXPECT_EQ(port.ien & kI2cTransferInterrupts, 0U);
  EXPECT_EQ(port.ifr, 0U);

  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  port.deliver(1);
  port.take();
  EXPECT_EQ(raise(I2C_IF_ARBLOST), i2cTransferArbLost);
  EXPECT_EQ(port.take(), Log{});  // the master has lost the bus: no command
  EXPECT_EQ(port.ien & kI2cTransferInterrupts, 0U);
  EXPECT_EQ(reply[0], 0);  // the byte of the lost transaction was not stored
}

TEST_F(ChipI2cEngine, UsageFaults) {
  uint8_t byte[1] = {};
  I2C_TransferSeq_TypeDef emptyRead{0x80, I2C_FLAG_READ, {{byte, 0}, {nullptr, 0}}};
  I2C_TransferSeq_TypeDef emptySecond{0x80, I2C_FLAG_WRITE_READ, {{byte, 1}, {byte, 0}}};
  I2C_TransferSeq_TypeDef tenBit{0x80, I2C_FLAG_10BIT_ADDR | I2C_FLAG_WRITE, {{byte, 1}, {}}};
  I2C_TransferSeq_TypeDef noData{0x80, I2C_FLAG_WRITE, {{nullptr, 1}, {}}};
  for (I2C_TransferSeq_TypeDef *seq : {&emptyRead, &emptySecond, &tenBit, &noData}) {
    EXPECT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, seq), i2cTransferUsageFault);
    EXPECT_EQ(port.ien & kI2cTransferInterrupts, 0U);
    EXPECT_EQ(port.take(), Log{});  // nothing reached the bus
  }
  EXPECT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, nullptr), i2cTransferUsageFault);
  EXPECT_EQ(step(), i2cTransferUsageFault);  // no transfer to step
  // Ports other than I2C0 and I2C1.
  I2C_TransferSeq_TypeDef fine{0x80, I2C_FLAG_WRITE, {{byte, 1}, {}}};
  EXPECT_EQ(I2C_TransferInit(reinterpret_cast<I2C_TypeDef *>(&GPIO_Registers), &fine),
            i2cTransferUsageFault);
  EXPECT_EQ(I2C_Transfer(nullptr), i2cTransferUsageFault);
}

TEST_F(ChipI2cEngine, ABusLeftBusyIsAbortedBeforeTheStart) {
  uint8_t byte[1] = {0x01};
  I2C_TransferSeq_TypeDef seq{0x80, I2C_FLAG_WRITE, {{byte, 1}, {}}};
  port.busyBus = true;
  port.deliver(0x99);  // a byte left over in the receive buffer
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  EXPECT_EQ(port.take(), (Log{"ABORT", "CLEARTX+CLEARPC", "RX", "START", "TX 80"}));
}

TEST_F(ChipI2cEngine, ATransferAbortedByItsOwnerIsDroppedUntouched) {
  uint8_t command[1] = {0xE5};
  uint8_t reply[2] = {0xAA, 0xAA};
  I2C_TransferSeq_TypeDef seq{0x80, I2C_FLAG_WRITE_READ, {{command, 1}, {reply, 2}}};
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);
  port.take();
  // The owner gives up: CMD ABORT, interrupt sources off, flags cleared.
  port.command(I2C_CMD_ABORT);
  port.ien = 0;
  port.ifr = 0;
  port.take();
  // A byte that was on its way arrives; should the handler still run, the
  // caller's buffer is not touched.
  port.deliver(0x12);
  EXPECT_EQ(step(), i2cTransferUsageFault);
  EXPECT_EQ(port.take(), Log{});
  EXPECT_EQ(reply[0], 0xAA);
  EXPECT_EQ(transfer.seq, nullptr);
  EXPECT_EQ(step(), i2cTransferUsageFault);
}

TEST_F(ChipI2cEngine, FlagsNotAwaitedAreTakenSoTheLineDoesNotStayAsserted) {
  uint8_t byte[1] = {0x01};
  I2C_TransferSeq_TypeDef seq{0x80, I2C_FLAG_WRITE, {{byte, 1}, {}}};
  ASSERT_EQ(velkor::ezr32lg::i2cTransferInit(port, transfer, &seq), i2cTransferInProgress);
  raise(I2C_IF_ACK);
  raise(I2C_IF_ACK);  // STOP commanded: MSTOP awaited
  port.take();
  EXPECT_EQ(raise(I2C_IF_ACK | I2C_IF_NACK), i2cTransferInProgress);
  EXPECT_EQ(port.ifr & kI2cTransferInterrupts, 0U);
  EXPECT_EQ(port.take(), Log{});
  EXPECT_EQ(raise(I2C_IF_MSTOP), i2cTransferDone);
}

// ------------------------------------------------ set-up and bus clock ----
class ChipI2cPort : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::resetChip();
    // HFRCO at 28 MHz.
    CMU_Registers.HFRCOCTRL = 5U << CMU_HFRCOCTRL_BAND_SHIFT;
  }
  static uint32_t busHz(uint32_t hz, uint32_t div, uint32_t clhr) {
    static const uint32_t lowHigh[] = {8, 9, 17};
    return hz / (lowHigh[clhr] * (div + 1) + 8);
  }
};

TEST_F(ChipI2cPort, InitSetsMasterModeTheDividerAndEnables) {
  I2C0_Registers.IEN = 0xFFFF;
  I2C0_Registers.CTRL = I2C_CTRL_SLAVE;
  const I2C_Init_TypeDef init{true, true, 0, 92000, i2cClockHLRStandard};
  I2C_Init(I2C0, &init);
  EXPECT_EQ(I2C0_Registers.IEN, 0U);
  EXPECT_EQ(I2C0_Registers.IFC, _I2C_IFC_MASK);
  EXPECT_EQ(I2C0_Registers.CTRL & I2C_CTRL_SLAVE, 0U);
  EXPECT_NE(I2C0_Registers.CTRL & I2C_CTRL_EN, 0U);
  EXPECT_EQ(I2C0_Registers.CTRL & _I2C_CTRL_CLHR_MASK, 0U);
  // 28 MHz / ((4 + 4) * 38 + 8) = 89 744 Hz: DIV 37; DIV 36 would be too fast.
  EXPECT_EQ(I2C0_Registers.CLKDIV, 37U);
  EXPECT_EQ(I2C_BusFreqGet(I2C0), 89743U);
  EXPECT_GT(busHz(28000000, 36, 0), 92000U);
}

TEST_F(ChipI2cPort, BusClockIsTheFastestAtOrBelowTheRateAskedFor) {
  for (uint32_t clhr = 0; clhr <= 2; ++clhr) {
    for (uint32_t freq : {10000U, 92000U, 100000U, 392157U, 400000U, 1000000U}) {
      I2C_BusFreqSet(I2C1, 28000000, freq, static_cast<I2C_ClockHLR_TypeDef>(clhr));
      const uint32_t div = I2C1_Registers.CLKDIV;
      EXPECT_EQ((I2C1_Registers.CTRL & _I2C_CTRL_CLHR_MASK) >> _I2C_CTRL_CLHR_SHIFT, clhr);
      EXPECT_LE(busHz(28000000, div, clhr), freq) << freq << " Hz, clhr " << clhr;
      if (div > 0) {
        EXPECT_GT(busHz(28000000, div - 1, clhr), freq) << freq << " Hz";
      }
    }
  }
}

TEST_F(ChipI2cPort, TransferRunsOnTheRegisters) {
  const I2C_Init_TypeDef init{true, true, 0, 92000, i2cClockHLRStandard};
  I2C_Init(I2C0, &init);
  uint8_t byte[1] = {0x84};
  I2C_TransferSeq_TypeDef seq{0x80, I2C_FLAG_WRITE, {{byte, 1}, {}}};
  ASSERT_EQ(I2C_TransferInit(I2C0, &seq), i2cTransferInProgress);
  EXPECT_EQ(I2C0_Registers.CMD, I2C_CMD_START);
  EXPECT_EQ(I2C0_Registers.TXDATA, 0x80U);
  EXPECT_EQ(I2C0_Registers.IEN, kI2cTransferInterrupts);
  fake::poke(I2C0_Registers.IF, I2C_IF_ACK);
  EXPECT_EQ(I2C_Transfer(I2C0), i2cTransferInProgress);
  EXPECT_EQ(I2C0_Registers.IFC, I2C_IF_ACK);
  EXPECT_EQ(I2C0_Registers.TXDATA, 0x84U);
  // The other port has no transfer.
  EXPECT_EQ(I2C_Transfer(I2C1), i2cTransferUsageFault);
}

}  // namespace
