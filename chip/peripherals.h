// The peripheral bus of the virtual EZR32LG: the register models of its
// blocks (one file each under chip/blocks/, see blocks/block.h), looked up
// by address.
//
// Every access goes through the register table (chip/facts): an address
// where it lists no register, a write to a read-only or a read of a
// write-only register, and an access to a block whose clock gate is closed
// are faults of the firmware. Registers start at the table's reset values;
// a 1 written to IFS sets the flag in IF, a 1 written to IFC clears it.
//
// The models drive the same world as the simulation backend: the GPIO and
// PRS blocks keep their registers in the backend's GPIO and PRS records and
// let its pin model settle the pins (levels, outside drive, listeners,
// waveforms, edge detectors); USARTRF0 clocks bytes through the device on
// the transceiver link; I2C0 drives the devices wired to the bus; USART2's
// characters reach the console listeners. Blocks the node never uses keep
// their registers as plain storage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ezr32lg_register_table.h"
#include "sim_kernel.h"

namespace velkor::chip {

class VirtualChip;
class Block;
class Cmu;

// Contents of the device information page (mapped at 0x0FE08000).
std::vector<uint8_t> deviceInformationPage();

class Peripherals {
 public:
  explicit Peripherals(VirtualChip &chip);
  Peripherals(const Peripherals &) = delete;
  Peripherals &operator=(const Peripherals &) = delete;
  ~Peripherals();

  // A word access of the firmware at address (in the peripheral region).
  uint32_t read(uint32_t address);
  // Until when a read at address keeps its value with time alone (see
  // Block::stableUntil); now() where the value may change at any cycle.
  [[nodiscard]] sim::Nanos stableUntil(uint32_t address);
  void write(uint32_t address, uint32_t value);
  // A debugger's read at address: what the firmware's read would return
  // now, without its side effects (no FIFO popped, no flag cleared, no
  // fault, whatever the clock gates say). Empty where the table has no
  // readable register.
  [[nodiscard]] std::optional<uint32_t> peek(uint32_t address) const;
  // Whether the firmware's write at address would be taken (a writable
  // register of a clocked block), so that a debugger's write can be
  // refused before it reaches the model.
  [[nodiscard]] bool writable(uint32_t address) const;
  // "GPIO.PF_DOUT" for a register, "" elsewhere.
  [[nodiscard]] std::string registerName(uint32_t address) const;

  // WFI: in EM2 (deep) the high-frequency clocks stop.
  void enterSleep(bool deep);
  void leaveSleep(bool deep);
  // Interrupt flags that the backend's pin model raised (GPIO edges) onto
  // the chip's interrupt lines.
  void syncInterrupts();

  // Clocks, Hz.
  [[nodiscard]] uint32_t hfclkHz() const;
  [[nodiscard]] uint32_t hfperHz() const;
  // Whether the clock gate of the block is open.
  [[nodiscard]] bool clockRuns(const Block &block) const;

  [[nodiscard]] VirtualChip &chip() { return chip_; }
  // The table's register at address (in the peripheral region), nullptr
  // where it lists none: a direct look-up, made for every access.
  [[nodiscard]] const ezr32lg::facts::Register *registerAt(uint32_t address) const;

  // The model of a block by its table name, nullptr where none is.
  [[nodiscard]] Block *block(std::string_view name) const;

  // Whether the transceiver is held in shutdown because its SDN pin
  // floats (board.h; kept by the GPIO block after every write).
  [[nodiscard]] bool transceiverHeldOff() const { return transceiverHeldOff_; }
  void setTransceiverHeldOff(bool held) { transceiverHeldOff_ = held; }

 private:
  bool transceiverHeldOff_ = false;
  VirtualChip &chip_;
  // In address order.
  std::vector<std::unique_ptr<Block>> blocks_;
  Cmu *cmu_ = nullptr;
  Block *gpio_ = nullptr;
  const ezr32lg::facts::Register *gpioIf_ = nullptr;
  const ezr32lg::facts::Register *gpioIen_ = nullptr;
  int gpioEvenIrq_ = -1;
  int gpioOddIrq_ = -1;
  // Block by (address - 0x40000000) >> 10.
  std::vector<Block *> byAddress_;
  // The register at an address, by word (address - 0x40000000) / 4: an
  // index into the table plus one, 0 where it lists none. Every access of
  // the firmware looks its register up here.
  std::vector<uint16_t> registerIndex_;
};

}  // namespace velkor::chip
