#include "board.h"

#include <array>

#include "block.h"
#include "sim_chip.h"

namespace velkor::chip::board {

namespace {

std::string portRegister(Pin pin, std::string_view suffix) {
  return std::string("P") + pin.port + "_" + std::string(suffix);
}

const facts::Field &lookUpModeField(Pin pin) {
  const facts::Register &r =
      registerFact("GPIO", portRegister(pin, pin.pin < 8 ? "MODEL" : "MODEH"));
  const std::string name = "MODE" + std::to_string(pin.pin);
  const facts::Field *f = facts::findField(r, name);
  if (f == nullptr) missingFact("GPIO field " + name);
  return *f;
}

// Looked up once a pin: the models ask on every frame.
const facts::Field &modeField(Pin pin) {
  static std::array<const facts::Field *, 6 * 16> fields{};
  const facts::Field *&f = fields[static_cast<size_t>(pin.port - 'A') * 16 + pin.pin];
  if (f == nullptr) f = &lookUpModeField(pin);
  return *f;
}

const facts::Register &doutRegister(Pin pin) {
  static std::array<const facts::Register *, 6> registers{};
  const facts::Register *&r = registers[static_cast<size_t>(pin.port - 'A')];
  if (r == nullptr) r = &registerFact("GPIO", portRegister(pin, "DOUT"));
  return *r;
}

uint32_t registerValue(const Peripherals &p, const facts::Register &r) {
  return p.peek(r.address).value_or(r.reset);
}

}  // namespace

std::string_view pinMode(const Peripherals &p, Pin pin) {
  const facts::Field &f = modeField(pin);
  const uint32_t v = (registerValue(p, facts::registerOf(f)) & f.mask()) >> f.bit;
  for (const facts::NamedValue &named : facts::valuesOf(f)) {
    if (named.value == v) return named.name;
  }
  return "RESERVED";
}

bool drivesBothLevels(const Peripherals &p, Pin pin) {
  const std::string_view m = pinMode(p, pin);
  return m == "PUSHPULL" || m == "PUSHPULLDRIVE" || openDrainWithPullUp(p, pin);
}

bool reads(const Peripherals &p, Pin pin) { return pinMode(p, pin) != "DISABLED"; }

bool openDrainWithPullUp(const Peripherals &p, Pin pin) {
  const std::string_view m = pinMode(p, pin);
  return m.starts_with("WIREDAND") && m.find("PULLUP") != std::string_view::npos;
}

bool floats(const Peripherals &p, Pin pin) {
  const std::string_view m = pinMode(p, pin);
  const bool high = latch(p, pin);
  if (m == "DISABLED") return !high;
  if (m == "INPUT") return true;
  // Open-drain outputs released (latch 1) without the pin's pull-up.
  if (m.starts_with("WIREDAND") && m.find("PULLUP") == std::string_view::npos) return high;
  // Open-source outputs at 0 without the pin's pull-down.
  if (m == "WIREDOR") return !high;
  return false;
}

void settleTransceiverShutdown(const Peripherals &p, bool &holding) {
  const bool floating = floats(p, kRadioSdn);
  if (floating == holding) return;
  holding = floating;
  // The backend numbers ports as the table orders their registers (PA_
  // first).
  const auto port = static_cast<GPIO_Port_TypeDef>(kRadioSdn.port - 'A');
  if (floating) {
    sim::driveExternalPin(port, kRadioSdn.pin, true);
  } else {
    sim::releaseExternalPin(port, kRadioSdn.pin);
  }
}

bool latch(const Peripherals &p, Pin pin) {
  return ((registerValue(p, doutRegister(pin)) >> pin.pin) & 1U) != 0;
}

std::string describe(const Peripherals &p, Pin pin) {
  return std::string("P") + pin.port + std::to_string(pin.pin) + " (" +
         std::string(pinMode(p, pin)) + ")";
}

}  // namespace velkor::chip::board
