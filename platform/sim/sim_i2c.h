// The simulated chip's I2C ports as the world sees them: the devices wired
// to a port's bus, and the bus traffic (for tests and the waveform
// recorder).
//
// A device answers the master's bus elements as they happen in virtual
// time: its address, each byte written to it, each byte read from it, the
// master's acknowledge of a read byte, and STOP. With each answer it may
// hold SCL low (clock stretching) for a while or for ever, and it may make
// the element fail with a bus error or a lost arbitration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "em_device.h"
#include "em_i2c.h"
#include "sim_kernel.h"

namespace velkor::sim {

// What a device does in the acknowledge slot of an element (or, for
// BusError and ArbitrationLost, what goes wrong on the bus during it).
enum class I2cLine : uint8_t {
  Ack,              // pulls SDA low in the acknowledge slot
  Nack,             // leaves SDA high (as a bus without the device does)
  BusError,         // a misplaced START or STOP during the element
  ArbitrationLost,  // another master drove SDA low while this one sent a 1
};

// A stretch that never ends.
inline constexpr Nanos kI2cHoldForever = kNever;

// Answer to the address or a written byte. stretch: how long the device
// holds SCL low after the eighth bit, before the acknowledge clock.
struct I2cReply {
  I2cLine line = I2cLine::Ack;
  Nanos stretch = 0;
};

// Answer to a byte the master clocks in. stretch: how long the device holds
// SCL low before the first data bit (a conversion in progress). line: Ack
// for a plain byte; BusError or ArbitrationLost make the byte fail.
struct I2cReadReply {
  uint8_t data = 0xFF;
  I2cLine line = I2cLine::Ack;
  Nanos stretch = 0;
};

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // START or repeated START, then this device's 7-bit address with the R/W
  // bit (read true: the master reads next). at: end of the eighth bit.
  virtual I2cReply addressed(bool read, Nanos at) = 0;
  // A byte the master wrote to this device. at: end of its eighth bit.
  virtual I2cReply written(uint8_t byte, Nanos at) = 0;
  // The master starts to clock in a byte. at: before its first bit.
  virtual I2cReadReply read(Nanos at) = 0;
  // The master's acknowledge slot after a read byte: ack true asks for more.
  virtual void readAcknowledged(bool ack, Nanos at) {
    (void)ack;
    (void)at;
  }
  // STOP, or the master gave up on the transaction (abort, bus error, lost
  // arbitration, another device addressed): the device is idle again.
  virtual void stopped(Nanos at) { (void)at; }
};

// Wires device to the bus of port (I2C0 or I2C1) at a 7-bit address.
// False (and nothing attached) for another port, an address above 0x7F, a
// null device, or an address already taken on that bus.
bool attachI2cDevice(I2C_TypeDef *port, uint8_t address, I2cDevice *device);
// Removes device from the bus of port. A stretch it holds ends at once (the
// line floats high: the element ends without acknowledge); the engine never
// calls the device again.
void detachI2cDevice(I2C_TypeDef *port, I2cDevice *device);
// The device wired to the bus of port at a 7-bit address, or nullptr (for
// a bus master other than this backend's own engine: the register-level
// chip's).
I2cDevice *i2cDeviceAt(I2C_TypeDef *port, uint8_t address);

// ------------------------------------------------------ bus traffic ----
enum class I2cEventKind : uint8_t {
  Start,
  RepeatedStart,
  Address,          // address, read, ack (the device's)
  Write,            // data, ack (the device's)
  Read,             // data, ack (the master's)
  Stretch,          // a device holds SCL low from at to end (kI2cHoldForever)
  Stop,
  Abort,            // the master stopped driving the bus mid-transaction
  BusError,
  ArbitrationLost,
};

struct I2cBusEvent {
  Nanos at = 0;    // start of the element
  Nanos end = 0;   // end of the element (for Stretch: when SCL is released)
  uint8_t port = 0;  // 0: I2C0, 1: I2C1
  I2cEventKind kind = I2cEventKind::Start;
  uint8_t address = 0;  // 7-bit
  bool read = false;
  uint8_t data = 0;
  bool ack = false;
};

// Called for every element, in bus order, when the element has ended (a
// Stretch when it begins).
using I2cBusListener = void (*)(void *context, const I2cBusEvent &event);
void addI2cBusListener(I2cBusListener fn, void *context);
// An element that such a master put on the bus of port: into the port's
// log and to the bus listeners (waveforms, the energy ledger).
void recordI2cBusEvent(I2C_TypeDef *port, const I2cBusEvent &event);
void removeI2cBusListener(I2cBusListener fn, void *context);

// The elements seen on a port so far: the first kI2cBusLogLimit are kept,
// later ones only counted (listeners see every one).
inline constexpr size_t kI2cBusLogLimit = 1u << 16;
const std::vector<I2cBusEvent> &i2cBusLog(I2C_TypeDef *port);
uint64_t i2cBusLogDropped(I2C_TypeDef *port);
void clearI2cBusLog(I2C_TypeDef *port);
// The log as bus bytes: "S 80 A E5 A Sr 81 A hold 66 A 7C N P" (address
// bytes with their R/W bit; A/N the acknowledge; hold a stretch; P STOP;
// abort, buserr, arblost).
std::string i2cBusTranscript(I2C_TypeDef *port);
// One line per element with its time in microseconds (debugging).
std::string formatI2cBusLog(I2C_TypeDef *port);

// ---------------------------------------------------- engine state -----
// The transfer sequence the engine works on, null when none (between
// transfers, after the end of one, after an abort).
const I2C_TransferSeq_TypeDef *i2cActiveSequence(I2C_TypeDef *port);
// True while the port drives the bus or a device holds it.
bool i2cBusBusy(I2C_TypeDef *port);
// Duration of one SCL period at the port's present divider and clock.
Nanos i2cBitTime(I2C_TypeDef *port);

}  // namespace velkor::sim
