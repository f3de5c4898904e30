// A block whose registers live in a record of the simulation backend (GPIO,
// PRS): the backend's pin model derives the pin levels, DIN and the edge
// flags from that record, so the chip and the backend share one pin world.
#pragma once

#include <cstddef>

#include "block.h"
#include "board.h"
#include "sim_chip.h"
#include "sim_internal.h"

namespace velkor::chip {

class PinBlock final : public Block {
 public:
  PinBlock(Peripherals &owner, std::string_view name, const char *gate, volatile uint32_t *record,
           size_t words)
      : Block(owner, name, gate), record_(record) {
    for (size_t i = 0; i < words && i < values_.size(); ++i) record_[i] = values_[i];
    forEachRegister([this](const facts::Register &r) {
      onRead(r, [this, i = r.offset / 4] { return static_cast<uint32_t>(record_[i]); });
      onWrite(r, [this, which = &r](uint32_t v) { written(*which, v); });
    });
    watchesSdn_ = name == "GPIO";
  }
  // At power-on every pin is disabled, SDN too.
  void connect() override {
    if (watchesSdn_) settleSdn();
  }
  // A chip that goes leaves its drive of SDN in the backend's pin model:
  // releasing it would move the pin under the pin listeners of a chip
  // being taken apart. The next chip floats SDN at its power-on again, so
  // it finds the line where it would put it.
  ~PinBlock() override = default;
  PinBlock(const PinBlock &) = delete;
  PinBlock &operator=(const PinBlock &) = delete;

 private:
  void written(const facts::Register &r, uint32_t v) {
    const uint32_t i = r.offset / 4;
    const std::string_view name = r.name;
    if (name.size() > 3 && name[0] == 'P' && name[2] == '_') {
      // A port register; DOUTSET / DOUTCLR / DOUTTGL act on the port's DOUT.
      const std::string_view port = name.substr(3);
      volatile uint32_t &dout = record_[(r.offset - (port == "DOUTSET"   ? 0x010
                                                     : port == "DOUTCLR" ? 0x014
                                                     : port == "DOUTTGL" ? 0x018
                                                                         : 0x000) +
                                         0x00C) /
                                        4];
      if (port == "DOUTSET") {
        dout = dout | (v & 0xFFFF);
      } else if (port == "DOUTCLR") {
        dout = dout & ~(v & 0xFFFF);
      } else if (port == "DOUTTGL") {
        dout = dout ^ (v & 0xFFFF);
      } else {
        record_[i] = v;
      }
    } else if (r.role == facts::Role::InterruptFlagSet) {
      record_[i - 1] = record_[i - 1] | v;
    } else if (r.role == facts::Role::InterruptFlagClear) {
      record_[i - 2] = record_[i - 2] & ~v;
    } else {
      record_[i] = v;
    }
    if (watchesSdn_) settleSdn();
    sim::settlePins();
    owner_.syncInterrupts();
  }

  void settleSdn() {
    board::settleTransceiverShutdown(owner_, holdingSdn_);
    owner_.setTransceiverHeldOff(holdingSdn_);
  }

  volatile uint32_t *record_;
  bool watchesSdn_ = false;
  bool holdingSdn_ = false;  // driving SDN high from outside while it floats
};

}  // namespace velkor::chip
