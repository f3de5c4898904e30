// I2C0 and I2C1 of the simulated chip: the two-wire bus in virtual time and
// the interrupt-driven transfer engine (I2C_TransferInit / I2C_Transfer)
// that the firmware runs on it.
//
// The bus. Every element costs SCL periods at the rate the port's divider
// gives: START, repeated START and STOP one period each, an address or data
// byte eight, each acknowledge slot one. A device that holds SCL low
// (clock stretching) adds its hold to the element. The elements run as
// high-frequency events, so they stand still while the core is in EM2, as
// the peripheral's clock does.
//
// The peripheral as the master drives it. After an address or a written
// byte has been acknowledged the master holds SCL low until software gives
// it the next command; after the address of a read it clocks in the first
// byte by itself; after a received byte it holds SCL low until software
// acknowledges it (the next byte follows) or not (STOP follows). Each of
// these moments raises an interrupt flag (ACK, NACK, RXDATAV, MSTOP,
// BUSERR, ARBLOST) in IF, and the port's interrupt line while IF & IEN.
//
// The engine. I2C_Transfer, called from the port's interrupt handler,
// handles the flag that is pending and gives the bus its next command: one
// step per interrupt. At the end it turns the port's interrupt sources off
// and forgets the sequence.
//
// Registers are plain memory here, so writes to IFC, IFS and CMD take
// effect the next time the peripheral looks at them: at its next bus
// event, on entry to every I2C_* call and in the state queries below. For
// the firmware this is the same as the chip acting on the write at once,
// because nothing else can happen on the bus in between. CMD ABORT ends
// the transaction on the bus and drops the transfer with every reference
// to its sequence.
#include "code_time.h"
#include "velkor_per_chip.h"
#include "em_i2c.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "em_cmu.h"
#include "sim_chip.h"
#include "i2c_bus_clock.h"
#include "sim_i2c.h"
#include "sim_internal.h"
#include "sim_kernel.h"

// The register blocks of the two ports (all zero at reset). The read-only
// registers (IF, STATE, RXDATA) are written by the peripheral model below
// through volatile accesses, as the hardware writes them on the chip.
constinit VELKOR_PER_CHIP I2C_TypeDef I2C0_Registers = {};
constinit VELKOR_PER_CHIP I2C_TypeDef I2C1_Registers = {};

namespace velkor::sim {
namespace {

// The interrupt sources a transfer runs on.
constexpr uint32_t kTransferInterrupts = I2C_IF_RXDATAV | I2C_IF_ACK | I2C_IF_NACK |
                                         I2C_IF_MSTOP | I2C_IF_ARBLOST | I2C_IF_BUSERR;

// HFPER cycles of one bus bit for the divider and ratio the registers hold.
uint32_t hfperCyclesPerBit(uint32_t ctrl, uint32_t clkdiv) {
  const uint32_t clhr = (ctrl & _I2C_CTRL_CLHR_MASK) >> _I2C_CTRL_CLHR_SHIFT;
  return velkor::i2c_clock::cyclesPerBit(clhr, clkdiv);
}

volatile uint32_t &writable(const volatile uint32_t &reg) {
  return const_cast<volatile uint32_t &>(reg);
}

struct Attachment {
  uint8_t address;
  I2cDevice *device;
};

struct ListenerEntry {
  I2cBusListener fn;
  void *context;
};

std::vector<ListenerEntry> &listeners() {
  // One per thread (per simulated chip), never destroyed: models may
  // still use it while the process exits.
  VELKOR_PER_CHIP_LOCAL std::vector<ListenerEntry> *all = new std::vector<ListenerEntry>;
  return *all;
}

// Where the bus of one port stands.
enum class Phase : uint8_t {
  Idle,        // the master does not drive the bus
  Holding,     // mid-transaction, the master holds SCL low for its next command
  AddressBits, // (repeated) START and the address byte are clocked out
  AddressAck,  // the acknowledge slot of the address
  WriteBits,
  WriteAck,
  ReadBits,    // a byte from the device is clocked in
  MasterAck,   // the master's acknowledge slot after a read byte
  StopBit,
};

// Where the transfer engine stands: which flag it waits for.
enum class Step : uint8_t {
  None,         // no transfer (never started, or aborted)
  AddressWrite, // ACK/NACK of the address with the write bit
  Writing,      // ACK/NACK of a written byte
  AddressRead,  // ACK/NACK of the address with the read bit
  Reading,      // RXDATAV
  Stopping,     // MSTOP
  Finished,     // ended; result_ holds the result
};

class Port {
 public:
  Port(I2C_TypeDef *regs, uint8_t index, IRQn_Type irq, CMU_Clock_TypeDef clock,
       const char *name)
      : regs_(regs), index_(index), irq_(irq), clock_(clock), name_(name) {}

  I2C_TypeDef *registers() const { return regs_; }
  const char *name() const { return name_; }
  const std::vector<I2cBusEvent> &log() const { return log_; }
  // An element into the log and to the listeners.
  void record(const I2cBusEvent &e) {
    if (log_.size() < kI2cBusLogLimit) {
      log_.push_back(e);
    } else {
      ++logDropped_;
    }
    // The listeners as they stand now are called, even when one of them
    // adds or removes listeners: they are called from a copy. The copy of
    // the outermost call reuses one buffer (no allocation per element); a
    // nested call (a listener whose work records another element) makes
    // its own.
    // A few listeners (the common case) are copied to the stack, at any
    // depth.
    constexpr size_t kFewListeners = 4;
    const std::vector<ListenerEntry> &all = listeners();
    if (all.size() <= kFewListeners) {
      std::array<ListenerEntry, kFewListeners> few{};
      const size_t count = all.size();
      std::copy(all.begin(), all.end(), few.begin());
      for (size_t i = 0; i < count; ++i) few[i].fn(few[i].context, e);
      return;
    }
    VELKOR_PER_CHIP_LOCAL std::vector<ListenerEntry> *outer = new std::vector<ListenerEntry>;
    std::vector<ListenerEntry> &outerSnapshot = *outer;
    VELKOR_PER_CHIP_LOCAL unsigned depth = 0;
    if (depth == 0) {
      outerSnapshot.assign(listeners().begin(), listeners().end());
      ++depth;
      // Indexed: a nested call leaves this buffer alone.
      for (size_t i = 0; i < outerSnapshot.size(); ++i) {
        outerSnapshot[i].fn(outerSnapshot[i].context, e);
      }
      --depth;
      return;
    }
    const std::vector<ListenerEntry> snapshot = listeners();
    ++depth;
    for (const ListenerEntry &l : snapshot) l.fn(l.context, e);
    --depth;
  }

  // The device wired at address, routed or not.
  I2cDevice *attachedAt(uint8_t address) const {
    for (const Attachment &a : devices_) {
      if (a.address == address) return a.device;
    }
    return nullptr;
  }
  uint64_t logDropped() const { return logDropped_; }
  void clearLog() {
    log_.clear();
    logDropped_ = 0;
  }

  // ------------------------------------------------- platform calls ---
  void init(const I2C_Init_TypeDef &init) {
    notePlatformCall();
    if (!clocksRun("I2C_Init")) return;
    applyRegisterWrites();
    enable(false);
    regs_->IEN = 0;
    setFlags(0);
    busFreqSet(init.refFreq, init.freq, init.clhr);
    if (init.master) {
      regs_->CTRL = regs_->CTRL & ~I2C_CTRL_SLAVE;
    } else {
      regs_->CTRL = regs_->CTRL | I2C_CTRL_SLAVE;
      Kernel::instance().diagnostic(std::string("I2C_Init: ") + name_ +
                                    " as a slave is not modelled by the simulated chip");
    }
    enable(init.enable);
  }

  void busFreqSet(uint32_t refFreq, uint32_t freq, I2C_ClockHLR_TypeDef type) {
    if (!clocksRun("I2C_BusFreqSet")) return;
    if (refFreq == 0) refFreq = hfperClockHz();
    if (freq == 0) {
      Kernel::instance().diagnostic(std::string("I2C_BusFreqSet: ") + name_ +
                                    " asked for a bus clock of 0 Hz");
      return;
    }
    auto clhr = static_cast<uint32_t>(type);
    if (clhr > i2cClockHLRFast) {
      Kernel::instance().diagnostic(std::string("I2C_BusFreqSet: ") + name_ +
                                    " given an unknown clock low/high ratio " +
                                    std::to_string(clhr));
      clhr = i2cClockHLRStandard;
    }
    // The bus never runs faster than freq.
    regs_->CLKDIV = velkor::i2c_clock::divider(refFreq, freq, clhr);
    regs_->CTRL = (regs_->CTRL & ~_I2C_CTRL_CLHR_MASK) | (clhr << _I2C_CTRL_CLHR_SHIFT);
  }

  uint32_t busFreqGet() {
    if (!clocksRun("I2C_BusFreqGet")) return 0;
    return hfperClockHz() / hfperCyclesPerBit(regs_->CTRL, regs_->CLKDIV);
  }

  void enable(bool on) {
    if (on) {
      regs_->CTRL = regs_->CTRL | I2C_CTRL_EN;
      return;
    }
    // Clearing EN resets the peripheral's state: any transfer ends.
    regs_->CTRL = regs_->CTRL & ~I2C_CTRL_EN;
    abortBus();
    dropTransfer();
  }

  I2C_TransferReturn_TypeDef transferInit(I2C_TransferSeq_TypeDef *seq) {
    if (!clocksRun("I2C_TransferInit")) return i2cTransferInProgress;
    applyRegisterWrites();
    if (busBusy()) abortBus();
    dropTransfer();
    if (!sequenceUsable(seq)) return i2cTransferUsageFault;

    bufferIndex_ = 0;
    offset_ = 0;
    result_ = i2cTransferInProgress;
    setFlags(0);
    regs_->IEN = regs_->IEN | kTransferInterrupts;
    if ((regs_->CTRL & I2C_CTRL_EN) == 0) {
      Kernel::instance().diagnostic(std::string("I2C_TransferInit: ") + name_ +
                                    " is not enabled (I2C_Init / I2C_Enable)");
      return i2cTransferInProgress;  // a disabled port does nothing
    }
    seq_ = seq;
    address_ = static_cast<uint8_t>((seq->addr >> 1) & 0x7F);
    const bool read = (seq->flags & I2C_FLAG_READ) != 0;
    step_ = read ? Step::AddressRead : Step::AddressWrite;
    beginAddress(false, read);
    return i2cTransferInProgress;
  }

  I2C_TransferReturn_TypeDef transfer() {
    if (!clocksRun("I2C_Transfer")) return i2cTransferInProgress;
    applyRegisterWrites();
    if (step_ == Step::Finished) return result_;
    if (step_ == Step::None || seq_ == nullptr) return i2cTransferUsageFault;

    const uint32_t pending = regs_->IF;
    if ((pending & I2C_IF_BUSERR) != 0) return finishTransfer(i2cTransferBusErr);
    if ((pending & I2C_IF_ARBLOST) != 0) return finishTransfer(i2cTransferArbLost);

    switch (step_) {
      case Step::AddressWrite:
      case Step::Writing:
        if (take(I2C_IF_NACK)) {
          stopWith(i2cTransferNack);
        } else if (take(I2C_IF_ACK)) {
          writeNextOrTurn();
        }
        break;
      case Step::AddressRead:
        if (take(I2C_IF_NACK)) {
          stopWith(i2cTransferNack);
        } else if (take(I2C_IF_ACK)) {
          step_ = Step::Reading;  // the port clocks the first byte in by itself
        }
        break;
      case Step::Reading:
        if (take(I2C_IF_RXDATAV)) storeReceivedByte();
        break;
      case Step::Stopping:
        if (take(I2C_IF_MSTOP)) return finishTransfer(result_);
        break;
      case Step::None:
      case Step::Finished:
        break;
    }
    updateInterruptLine();  // a flag still pending keeps the line asserted
    return i2cTransferInProgress;
  }

  // ------------------------------------------------------ the world ---
  bool attach(uint8_t address, I2cDevice *device) {
    if (device == nullptr || address > 0x7F) return false;
    for (const Attachment &a : devices_) {
      if (a.address == address || a.device == device) return false;
    }
    devices_.push_back(Attachment{address, device});
    return true;
  }

  void detach(I2cDevice *device) {
    for (size_t i = 0; i < devices_.size(); ++i) {
      if (devices_[i].device == device) {
        devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    if (candidate_ == device) {
      candidate_ = nullptr;
      pendingReply_.line = I2cLine::Nack;  // its acknowledge slot now floats high
    }
    if (addressed_ == device) addressed_ = nullptr;
    if (stalledBy_ == device) {
      // The line it held floats up: the element goes on without it.
      stalledBy_ = nullptr;
      Kernel &k = Kernel::instance();
      if (phase_ == Phase::ReadBits) {
        pendingRead_ = I2cReadReply{};
        readDataStart_ = k.now();
        scheduleIn(busTime(8));
      } else {
        pendingReply_ = I2cReply{I2cLine::Nack, 0};
        scheduleIn(busTime(1));
      }
    }
  }

  const I2C_TransferSeq_TypeDef *activeSequence() {
    applyRegisterWrites();
    return seq_;
  }

  bool busBusy() {
    applyRegisterWrites();
    return phase_ != Phase::Idle || stalledBy_ != nullptr;
  }

  Nanos bitTime() { return busTime(1); }

  static void onBusEvent(void *context) { static_cast<Port *>(context)->busEvent(); }

 private:
  // --------------------------------------------------------- helpers --
  bool clocksRun(const char *operation) {
    Kernel::instance().safePoint();
    if (clockEnabled(cmuClock_HFPER) && clockEnabled(clock_)) [[likely]] return true;
    return reportClocksOff(std::string(operation) + " on " + name_);
  }
  // Both gates checked and each closed one reported, as requireClock()
  // does; the text is built only when there is something to report.
  [[gnu::cold, gnu::noinline]] bool reportClocksOff(const std::string &what) const {
    const bool hfper = requireClock(cmuClock_HFPER, what.c_str());
    const bool own = requireClock(clock_, what.c_str());
    return hfper && own;
  }

  // Duration of bits SCL periods at the present divider and clock.
  Nanos busTime(int64_t bits) const {
    const uint32_t hz = hfperClockHz();
    if (hz == 0) return kNever / 2;  // no clock, no bus
    const int64_t cycles = bits * hfperCyclesPerBit(regs_->CTRL, regs_->CLKDIV);
    return (cycles * kNanosPerSecond + hz / 2) / hz;
  }

  void scheduleIn(Nanos duration) {
    Kernel &k = Kernel::instance();
    k.cancel(event_);
    event_ = k.schedule(k.now() + duration, Domain::HighFrequency, &Port::onBusEvent, this);
  }

  void setFlags(uint32_t value) { writable(regs_->IF) = value & _I2C_IF_MASK; }

  void raise(uint32_t flags) {
    setFlags(regs_->IF | flags);
    updateInterruptLine();
  }

  bool take(uint32_t flag) {
    if ((regs_->IF & flag) == 0) return false;
    setFlags(regs_->IF & ~flag);
    return true;
  }

  void updateInterruptLine() {
    if ((regs_->IF & regs_->IEN) != 0) Kernel::instance().setPendingIrq(irq_);
  }

  void setPhase(Phase phase) {
    phase_ = phase;
    uint32_t state = 0;
    if (phase_ != Phase::Idle || stalledBy_ != nullptr) state |= I2C_STATE_BUSY;
    if (phase_ != Phase::Idle) state |= I2C_STATE_MASTER;
    if (phase_ != Phase::Idle && !reading_) state |= I2C_STATE_TRANSMITTER;
    if (phase_ == Phase::Holding) state |= I2C_STATE_BUSHOLD;
    writable(regs_->STATE) = state;
  }

  // Writes the firmware made to IFC, IFS and CMD since the last look.
  void applyRegisterWrites() {
    const uint32_t clear = regs_->IFC;
    if (clear != 0) {
      regs_->IFC = 0;
      // TXBL and RXDATAV follow the buffers: IFC has no bit for them.
      setFlags(regs_->IF & ~(clear & _I2C_IFC_MASK));
    }
    const uint32_t set = regs_->IFS;
    if (set != 0) {
      regs_->IFS = 0;
      raise(set);
    }
    const uint32_t command = regs_->CMD;
    if (command == 0) return;
    regs_->CMD = 0;
    if ((command & I2C_CMD_ABORT) != 0) {
      abortBus();
      dropTransfer();
    }
    const uint32_t driven = command & (I2C_CMD_START | I2C_CMD_STOP | I2C_CMD_ACK |
                                       I2C_CMD_NACK | I2C_CMD_CONT);
    if (driven != 0 && (command & I2C_CMD_ABORT) == 0) {
      char text[32];
      std::snprintf(text, sizeof text, "0x%02" PRIX32, driven);
      Kernel::instance().diagnostic(std::string(name_) + ": CMD " + text +
                                    " written by hand is not modelled; the simulated port "
                                    "runs transfers through I2C_TransferInit/I2C_Transfer");
    }
  }

  I2cDevice *deviceAt(uint8_t address) const {
    // The pins reach the bus only when the port routes both of them.
    const uint32_t pins = I2C_ROUTE_SDAPEN | I2C_ROUTE_SCLPEN;
    if ((regs_->ROUTE & pins) != pins) return nullptr;
    return attachedAt(address);
  }


  void emit(I2cEventKind kind, Nanos at, Nanos end, uint8_t data = 0, bool ack = false) {
    I2cBusEvent e;
    e.at = at;
    e.end = end;
    e.port = index_;
    e.kind = kind;
    e.address = address_;
    e.read = reading_;
    e.data = data;
    e.ack = ack;
    record(e);
  }


  // ------------------------------------------------ the bus elements --
  void beginAddress(bool repeated, bool read) {
    Kernel &k = Kernel::instance();
    reading_ = read;
    stopAfterAck_ = false;
    setPhase(Phase::AddressBits);
    const Nanos startEnd = k.now() + busTime(1);
    emit(repeated ? I2cEventKind::RepeatedStart : I2cEventKind::Start, k.now(), startEnd);
    setFlags(regs_->IF | (repeated ? I2C_IF_RSTART : I2C_IF_START));
    elementStart_ = startEnd;
    scheduleIn(busTime(1 + 8));
  }

  // The device stretches (or not) before the acknowledge slot of the
  // element in progress; then the slot follows.
  void beginAcknowledgeSlot(Phase slot, I2cDevice *device, Nanos stretch) {
    Kernel &k = Kernel::instance();
    setPhase(slot);
    if (stretch > 0) {
      emit(I2cEventKind::Stretch, k.now(),
           stretch == kI2cHoldForever ? kI2cHoldForever : k.now() + stretch);
    }
    if (stretch == kI2cHoldForever && device != nullptr) {
      stalledBy_ = device;
      setPhase(slot);
      return;
    }
    scheduleIn((stretch > 0 ? stretch : 0) + busTime(1));
  }

  void addressBitsDone() {
    Kernel &k = Kernel::instance();
    I2cDevice *device = deviceAt(address_);
    if (addressed_ != nullptr && addressed_ != device) {
      // A repeated START to another address ends the transaction with the
      // device addressed before.
      I2cDevice *previous = addressed_;
      addressed_ = nullptr;
      previous->stopped(k.now());
    }
    candidate_ = device;
    pendingReply_ = device != nullptr ? device->addressed(reading_, k.now())
                                      : I2cReply{I2cLine::Nack, 0};
    beginAcknowledgeSlot(Phase::AddressAck, candidate_, pendingReply_.stretch);
  }

  void addressAckDone() {
    Kernel &k = Kernel::instance();
    const I2cLine line = pendingReply_.line;
    if (line == I2cLine::BusError) return busError();
    if (line == I2cLine::ArbitrationLost) return arbitrationLost();
    const bool ack = line == I2cLine::Ack && candidate_ != nullptr;
    emit(I2cEventKind::Address, elementStart_, k.now(), 0, ack);
    // Not acknowledged: a device already in the transaction (a repeated
    // START to the same address) stays in it until the STOP that follows.
    if (ack) addressed_ = candidate_;
    candidate_ = nullptr;
    if (!ack) {
      setPhase(Phase::Holding);
      raise(I2C_IF_NACK);
      return;
    }
    if (reading_) {
      beginRead();  // the master clocks the first byte in without a command
    } else {
      setPhase(Phase::Holding);
    }
    raise(I2C_IF_ACK);
  }

  void beginWrite(uint8_t byte) {
    Kernel &k = Kernel::instance();
    txByte_ = byte;
    elementStart_ = k.now();
    setPhase(Phase::WriteBits);
    scheduleIn(busTime(8));
  }

  void writeBitsDone() {
    Kernel &k = Kernel::instance();
    pendingReply_ = addressed_ != nullptr ? addressed_->written(txByte_, k.now())
                                          : I2cReply{I2cLine::Nack, 0};
    beginAcknowledgeSlot(Phase::WriteAck, addressed_, pendingReply_.stretch);
  }

  void writeAckDone() {
    Kernel &k = Kernel::instance();
    const I2cLine line = pendingReply_.line;
    if (line == I2cLine::BusError) return busError();
    if (line == I2cLine::ArbitrationLost) return arbitrationLost();
    const bool ack = line == I2cLine::Ack && addressed_ != nullptr;
    emit(I2cEventKind::Write, elementStart_, k.now(), txByte_, ack);
    setPhase(Phase::Holding);
    raise(ack ? I2C_IF_ACK : I2C_IF_NACK);
  }

  void beginRead() {
    Kernel &k = Kernel::instance();
    setPhase(Phase::ReadBits);
    pendingRead_ = addressed_ != nullptr ? addressed_->read(k.now()) : I2cReadReply{};
    const Nanos stretch = pendingRead_.stretch > 0 ? pendingRead_.stretch : 0;
    if (stretch > 0) {
      emit(I2cEventKind::Stretch, k.now(),
           stretch == kI2cHoldForever ? kI2cHoldForever : k.now() + stretch);
    }
    if (stretch == kI2cHoldForever && addressed_ != nullptr) {
      stalledBy_ = addressed_;
      setPhase(Phase::ReadBits);
      return;
    }
    readDataStart_ = k.now() + stretch;
    scheduleIn(stretch + busTime(8));
  }

  void readBitsDone() {
    const I2cLine line = pendingRead_.line;
    if (line == I2cLine::BusError) return busError();
    if (line == I2cLine::ArbitrationLost) return arbitrationLost();
    writable(regs_->RXDATA) = pendingRead_.data;
    setPhase(Phase::Holding);
    raise(I2C_IF_RXDATAV);
  }

  void beginMasterAck(bool ack, bool thenStop) {
    masterAck_ = ack;
    stopAfterAck_ = thenStop;
    setPhase(Phase::MasterAck);
    scheduleIn(busTime(1));
  }

  void masterAckDone() {
    Kernel &k = Kernel::instance();
    emit(I2cEventKind::Read, readDataStart_, k.now(), static_cast<uint8_t>(regs_->RXDATA),
         masterAck_);
    if (addressed_ != nullptr) addressed_->readAcknowledged(masterAck_, k.now());
    if (stopAfterAck_) {
      beginStop();
    } else if (masterAck_) {
      beginRead();
    } else {
      setPhase(Phase::Holding);
    }
  }

  void beginStop() {
    Kernel &k = Kernel::instance();
    elementStart_ = k.now();
    setPhase(Phase::StopBit);
    scheduleIn(busTime(1));
  }

  void stopDone() {
    Kernel &k = Kernel::instance();
    emit(I2cEventKind::Stop, elementStart_, k.now());
    releaseDevice();
    setPhase(Phase::Idle);
    raise(I2C_IF_MSTOP);
  }

  void releaseDevice() {
    if (addressed_ == nullptr) return;
    I2cDevice *device = addressed_;
    addressed_ = nullptr;
    device->stopped(Kernel::instance().now());
  }

  // The master lets go of the bus at once.
  void releaseBus() {
    Kernel::instance().cancel(event_);
    stalledBy_ = nullptr;
    candidate_ = nullptr;
    releaseDevice();
    setPhase(Phase::Idle);
  }

  void busError() {
    Kernel &k = Kernel::instance();
    emit(I2cEventKind::BusError, k.now(), k.now());
    releaseBus();
    raise(I2C_IF_BUSERR);
  }

  void arbitrationLost() {
    Kernel &k = Kernel::instance();
    emit(I2cEventKind::ArbitrationLost, k.now(), k.now());
    releaseBus();
    raise(I2C_IF_ARBLOST);
  }

  void abortBus() {
    if (phase_ == Phase::Idle && stalledBy_ == nullptr && addressed_ == nullptr) return;
    Kernel &k = Kernel::instance();
    emit(I2cEventKind::Abort, k.now(), k.now());
    releaseBus();
  }

  void busEvent() {
    event_ = EventId{};
    if (!clockEnabled(cmuClock_HFPER) || !clockEnabled(clock_)) [[unlikely]]
      (void)reportClocksOff(std::string(name_) + " bus");
    switch (phase_) {
      case Phase::AddressBits: addressBitsDone(); break;
      case Phase::AddressAck: addressAckDone(); break;
      case Phase::WriteBits: writeBitsDone(); break;
      case Phase::WriteAck: writeAckDone(); break;
      case Phase::ReadBits: readBitsDone(); break;
      case Phase::MasterAck: masterAckDone(); break;
      case Phase::StopBit: stopDone(); break;
      case Phase::Idle:
      case Phase::Holding: break;
    }
  }

  // ------------------------------------------------- the transfer -----
  bool sequenceUsable(const I2C_TransferSeq_TypeDef *seq) const {
    if (seq == nullptr) return false;
    switch (seq->flags) {
      case I2C_FLAG_WRITE:
        return seq->buf[0].len == 0 || seq->buf[0].data != nullptr;
      case I2C_FLAG_READ:
        return seq->buf[0].len != 0 && seq->buf[0].data != nullptr;
      case I2C_FLAG_WRITE_READ:
        return seq->buf[1].len != 0 && seq->buf[1].data != nullptr &&
               (seq->buf[0].len == 0 || seq->buf[0].data != nullptr);
      case I2C_FLAG_WRITE_WRITE:
        return (seq->buf[0].len == 0 || seq->buf[0].data != nullptr) &&
               (seq->buf[1].len == 0 || seq->buf[1].data != nullptr);
      default:
        return false;  // 10-bit addresses and mixed flags are not supported
    }
  }

  // Index of the last buffer written from (-1: none).
  int lastWriteBuffer() const {
    switch (seq_->flags) {
      case I2C_FLAG_WRITE_WRITE: return 1;
      case I2C_FLAG_READ: return -1;
      default: return 0;
    }
  }

  void writeNextOrTurn() {
    while (static_cast<int>(bufferIndex_) <= lastWriteBuffer()) {
      const auto &buffer = seq_->buf[bufferIndex_];
      if (offset_ < buffer.len) {
        step_ = Step::Writing;
        beginWrite(buffer.data[offset_++]);
        return;
      }
      ++bufferIndex_;
      offset_ = 0;
    }
    if (seq_->flags == I2C_FLAG_WRITE_READ) {
      bufferIndex_ = 1;
      offset_ = 0;
      step_ = Step::AddressRead;
      beginAddress(true, true);
      return;
    }
    stopWith(i2cTransferDone);
  }

  void storeReceivedByte() {
    const auto &buffer = seq_->buf[bufferIndex_];
    buffer.data[offset_++] = static_cast<uint8_t>(regs_->RXDATA);
    if (offset_ < buffer.len) {
      beginMasterAck(true, false);
    } else {
      result_ = i2cTransferDone;
      step_ = Step::Stopping;
      beginMasterAck(false, true);  // NACK the last byte, then STOP
    }
  }

  void stopWith(I2C_TransferReturn_TypeDef result) {
    result_ = result;
    step_ = Step::Stopping;
    beginStop();
  }

  I2C_TransferReturn_TypeDef finishTransfer(I2C_TransferReturn_TypeDef result) {
    regs_->IEN = regs_->IEN & ~kTransferInterrupts;
    setFlags(regs_->IF & ~kTransferInterrupts);
    seq_ = nullptr;
    step_ = Step::Finished;
    result_ = result;
    return result;
  }

  // Forgets the transfer. One that was still running takes its interrupt
  // sources and flags with it: nothing can come for a transfer that is gone.
  void dropTransfer() {
    if (step_ != Step::None && step_ != Step::Finished) {
      regs_->IEN = regs_->IEN & ~kTransferInterrupts;
      setFlags(regs_->IF & ~kTransferInterrupts);
    }
    seq_ = nullptr;
    step_ = Step::None;
  }

  I2C_TypeDef *const regs_;
  const uint8_t index_;
  const IRQn_Type irq_;
  const CMU_Clock_TypeDef clock_;
  const char *const name_;

  std::vector<Attachment> devices_;
  std::vector<I2cBusEvent> log_;
  uint64_t logDropped_ = 0;

  // The bus.
  Phase phase_ = Phase::Idle;
  EventId event_;
  uint8_t address_ = 0;
  bool reading_ = false;
  I2cDevice *addressed_ = nullptr;   // the device in the transaction
  I2cDevice *candidate_ = nullptr;   // the device answering the address slot
  I2cDevice *stalledBy_ = nullptr;   // the device holding SCL for ever
  I2cReply pendingReply_;
  I2cReadReply pendingRead_;
  Nanos elementStart_ = 0;
  Nanos readDataStart_ = 0;
  uint8_t txByte_ = 0;
  bool masterAck_ = false;
  bool stopAfterAck_ = false;

  // The transfer.
  I2C_TransferSeq_TypeDef *seq_ = nullptr;
  Step step_ = Step::None;
  uint8_t bufferIndex_ = 0;
  uint16_t offset_ = 0;
  I2C_TransferReturn_TypeDef result_ = i2cTransferInProgress;
};

Port *portFor(const I2C_TypeDef *regs) {
  // One pair per thread (per simulated chip), never destroyed.
  VELKOR_PER_CHIP_LOCAL Port *ports = new Port[2]{
      Port(&I2C0_Registers, 0, I2C0_IRQn, cmuClock_I2C0, "I2C0"),
      Port(&I2C1_Registers, 1, I2C1_IRQn, cmuClock_I2C1, "I2C1"),
  };
  for (int i = 0; i < 2; ++i) {
    if (ports[i].registers() == regs) return &ports[i];
  }
  return nullptr;
}

Port *portOrDiagnostic(const I2C_TypeDef *regs, const char *operation) {
  Port *p = portFor(regs);
  if (p == nullptr) {
    Kernel::instance().diagnostic(std::string(operation) + ": not an I2C port of this chip");
  }
  return p;
}

const char *ackText(bool ack) { return ack ? "A" : "N"; }

std::string hexByte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  return text;
}

}  // namespace

// ------------------------------------------------------ world side -----

bool attachI2cDevice(I2C_TypeDef *port, uint8_t address, I2cDevice *device) {
  Port *p = portFor(port);
  return p != nullptr && p->attach(address, device);
}

void detachI2cDevice(I2C_TypeDef *port, I2cDevice *device) {
  if (Port *p = portFor(port)) p->detach(device);
}

void recordI2cBusEvent(I2C_TypeDef *port, const I2cBusEvent &event) {
  if (Port *p = portFor(port)) p->record(event);
}

I2cDevice *i2cDeviceAt(I2C_TypeDef *port, uint8_t address) {
  Port *p = portFor(port);
  return p != nullptr ? p->attachedAt(address) : nullptr;
}

void addI2cBusListener(I2cBusListener fn, void *context) {
  listeners().push_back(ListenerEntry{fn, context});
}

void removeI2cBusListener(I2cBusListener fn, void *context) {
  auto &all = listeners();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].fn == fn && all[i].context == context) {
      all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

const std::vector<I2cBusEvent> &i2cBusLog(I2C_TypeDef *port) {
  static const std::vector<I2cBusEvent> none;
  Port *p = portFor(port);
  return p != nullptr ? p->log() : none;
}

uint64_t i2cBusLogDropped(I2C_TypeDef *port) {
  Port *p = portFor(port);
  return p != nullptr ? p->logDropped() : 0;
}

void clearI2cBusLog(I2C_TypeDef *port) {
  if (Port *p = portFor(port)) p->clearLog();
}

std::string i2cBusTranscript(I2C_TypeDef *port) {
  std::string out;
  for (const I2cBusEvent &e : i2cBusLog(port)) {
    if (!out.empty()) out += ' ';
    switch (e.kind) {
      case I2cEventKind::Start: out += "S"; break;
      case I2cEventKind::RepeatedStart: out += "Sr"; break;
      case I2cEventKind::Address:
        out += hexByte((unsigned{e.address} << 1) | (e.read ? 1u : 0u));
        out += ' ';
        out += ackText(e.ack);
        break;
      case I2cEventKind::Write:
      case I2cEventKind::Read:
        out += hexByte(e.data);
        out += ' ';
        out += ackText(e.ack);
        break;
      case I2cEventKind::Stretch: out += "hold"; break;
      case I2cEventKind::Stop: out += "P"; break;
      case I2cEventKind::Abort: out += "abort"; break;
      case I2cEventKind::BusError: out += "buserr"; break;
      case I2cEventKind::ArbitrationLost: out += "arblost"; break;
    }
  }
  return out;
}

std::string formatI2cBusLog(I2C_TypeDef *port) {
  std::string out;
  char line[128];
  for (const I2cBusEvent &e : i2cBusLog(port)) {
    const double atMicros = static_cast<double>(e.at) / 1000.0;
    const char *what = "";
    std::string detail;
    switch (e.kind) {
      case I2cEventKind::Start: what = "START"; break;
      case I2cEventKind::RepeatedStart: what = "repeated START"; break;
      case I2cEventKind::Address:
        what = "address";
        detail = "0x" + hexByte(e.address) + (e.read ? " R " : " W ") + ackText(e.ack);
        break;
      case I2cEventKind::Write:
        what = "write";
        detail = "0x" + hexByte(e.data) + " " + ackText(e.ack);
        break;
      case I2cEventKind::Read:
        what = "read";
        detail = "0x" + hexByte(e.data) + " " + ackText(e.ack);
        break;
      case I2cEventKind::Stretch:
        what = "SCL held";
        detail = e.end == kI2cHoldForever
                     ? std::string("for ever")
                     : std::to_string(static_cast<double>(e.end - e.at) / 1000.0) + " us";
        break;
      case I2cEventKind::Stop: what = "STOP"; break;
      case I2cEventKind::Abort: what = "abort"; break;
      case I2cEventKind::BusError: what = "bus error"; break;
      case I2cEventKind::ArbitrationLost: what = "arbitration lost"; break;
    }
    std::snprintf(line, sizeof line, "%14.3f us  I2C%u  %s %s\n", atMicros,
                  static_cast<unsigned>(e.port), what, detail.c_str());
    out += line;
  }
  return out;
}

const I2C_TransferSeq_TypeDef *i2cActiveSequence(I2C_TypeDef *port) {
  Port *p = portFor(port);
  return p != nullptr ? p->activeSequence() : nullptr;
}

bool i2cBusBusy(I2C_TypeDef *port) {
  Port *p = portFor(port);
  return p != nullptr && p->busBusy();
}

Nanos i2cBitTime(I2C_TypeDef *port) {
  Port *p = portFor(port);
  return p != nullptr ? p->bitTime() : 0;
}

}  // namespace velkor::sim

// ------------------------------------------------------ platform API ---
using velkor::sim::portFor;
using velkor::sim::portOrDiagnostic;

extern "C" {

void I2C_Init(I2C_TypeDef *i2c, const I2C_Init_TypeDef *init) {
  VELKOR_PLATFORM_CALL("I2C_Init");
  velkor::sim::Port *p = portOrDiagnostic(i2c, "I2C_Init");
  if (p == nullptr) return;
  if (init == nullptr) {
    velkor::sim::Kernel::instance().diagnostic("I2C_Init: no init record");
    return;
  }
  p->init(*init);
}

void I2C_BusFreqSet(I2C_TypeDef *i2c, uint32_t refFreq, uint32_t freq,
                    I2C_ClockHLR_TypeDef type) {
  if (velkor::sim::Port *p = portOrDiagnostic(i2c, "I2C_BusFreqSet")) {
    p->busFreqSet(refFreq, freq, type);
  }
}

uint32_t I2C_BusFreqGet(I2C_TypeDef *i2c) {
  velkor::sim::Port *p = portOrDiagnostic(i2c, "I2C_BusFreqGet");
  return p != nullptr ? p->busFreqGet() : 0;
}

void I2C_Enable(I2C_TypeDef *i2c, bool enable) {
  if (velkor::sim::Port *p = portOrDiagnostic(i2c, "I2C_Enable")) p->enable(enable);
}

I2C_TransferReturn_TypeDef I2C_TransferInit(I2C_TypeDef *i2c, I2C_TransferSeq_TypeDef *seq) {
  VELKOR_PLATFORM_CALL("I2C_TransferInit");
  velkor::sim::Port *p = portFor(i2c);
  if (p == nullptr) return i2cTransferUsageFault;
  return p->transferInit(seq);
}

I2C_TransferReturn_TypeDef I2C_Transfer(I2C_TypeDef *i2c) {
  VELKOR_PLATFORM_CALL("I2C_Transfer");
  velkor::sim::Port *p = portFor(i2c);
  if (p == nullptr) return i2cTransferUsageFault;
  return p->transfer();
}

}  // extern "C"
