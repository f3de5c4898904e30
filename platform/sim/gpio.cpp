// GPIO of the simulated chip: pin modes, output latches, what the pins read,
// the external interrupt lines, and the PRS channels that the GPIO drives
// onto output pins.
//
// The register record GPIO_Registers holds the configuration as the chip
// does (MODEL/MODEH, DOUT, EXTIPSELL/H, EXTIRISE/EXTIFALL, IEN, IF,
// INSENSE, ROUTE); the model derives from it, together with what the world
// drives onto each pin, the level of every pin and the DIN registers.
//
// Every change of configuration or of outside drive ends in settlePins(),
// which re-evaluates all 96 pins, records and reports each level change,
// and runs the edge detectors of the sixteen external interrupt lines. Each
// line n watches pin n of the port its EXTIPSEL field selects; an armed
// edge sets IF bit n, and an enabled flag makes the GPIO_EVEN (even n) or
// GPIO_ODD (odd n) interrupt pending. The interrupt logic and the PRS run
// asynchronously, so both work in EM2.
//
// PRS: a channel whose source is GPIO pins 0-7 (0x30) or 8-15 (0x31) carries
// the input of the pin that the EXTIPSEL field of that line selects, when
// INSENSE.PRS is set. PRS->ROUTE bit n puts channel n (n = 0..3, location 0:
// PA0, PA1, PC0, PC1) on its pin, overriding the output latch of a pin in an
// output mode. The firmware writes PRS->ROUTE directly, so the mirror is
// evaluated again whenever pins are settled or observed.
#include <array>
#include <string>

#include "em_device.h"
#include "em_gpio.h"
#include "sim_chip.h"
#include "sim_gpio.h"
#include "sim_internal.h"
#include "sim_kernel.h"

GPIO_TypeDef GPIO_Registers{};

namespace velkor::sim {
namespace {

// Reset values as on the chip: serial-wire debug pins routed (SWCLK,
// SWDIO), both input senses (interrupt and PRS) on.
struct GpioResetValues {
  GpioResetValues() {
    GPIO->ROUTE = GPIO_ROUTE_SWCLKPEN | GPIO_ROUTE_SWDIOPEN;
    GPIO->INSENSE = GPIO_INSENSE_INT | GPIO_INSENSE_PRS;
  }
} const gpioResetValues;

constexpr unsigned kPorts = 6;
constexpr unsigned kPinsPerPort = 16;
constexpr unsigned kPrsSourceGpioLow = 0x30;
constexpr unsigned kPrsSourceGpioHigh = 0x31;
constexpr unsigned kPrsRoutedChannels = 4;

struct PinOutside {
  bool driven = false;
  bool level = false;
};

struct History {
  std::array<PinChange, kPinHistoryDepth> ring{};
  uint64_t count = 0;
};

struct GpioState {
  PinOutside outside[kPorts][kPinsPerPort];
  bool level[kPorts][kPinsPerPort] = {};
  bool input[kPorts][kPinsPerPort] = {};
  History history[kPorts][kPinsPerPort];
  // Input value each interrupt line saw at the last settle.
  bool lineInput[kPinsPerPort] = {};
  std::vector<std::pair<PinListener, void *>> listeners;
  bool settling = false;
  bool settleAgain = false;
};

GpioState &gpio() {
  static GpioState state;
  return state;
}

volatile uint32_t &writable(const volatile uint32_t &reg) {
  return const_cast<volatile uint32_t &>(reg);
}

bool validPin(GPIO_Port_TypeDef port, unsigned pin, const char *operation) {
  if (static_cast<unsigned>(port) < kPorts && pin < kPinsPerPort) return true;
  Kernel::instance().diagnostic(std::string(operation) + ": no pin " +
                                std::to_string(static_cast<unsigned>(port)) + "/" +
                                std::to_string(pin));
  return false;
}

GPIO_Mode_TypeDef modeOf(unsigned port, unsigned pin) {
  const volatile uint32_t &reg = pin < 8 ? GPIO->P[port].MODEL : GPIO->P[port].MODEH;
  return static_cast<GPIO_Mode_TypeDef>((reg >> ((pin % 8) * 4)) & 0xFU);
}

bool latchOf(unsigned port, unsigned pin) { return ((GPIO->P[port].DOUT >> pin) & 1U) != 0; }

bool isOutputMode(GPIO_Mode_TypeDef mode) { return mode >= gpioModePushPull; }

// The level on the pad from mode, latch and outside drive (before PRS).
bool padLevel(unsigned port, unsigned pin) {
  const PinOutside &outside = gpio().outside[port][pin];
  const bool latch = latchOf(port, pin);
  switch (modeOf(port, pin)) {
    case gpioModeDisabled:  // with DOUT set, the pin has a pull-up
      return outside.driven ? outside.level : latch;
    case gpioModeInput:
      return outside.driven && outside.level;
    case gpioModeInputPull:
    case gpioModeInputPullFilter:  // DOUT selects pull-up or pull-down
      return outside.driven ? outside.level : latch;
    case gpioModePushPull:
    case gpioModePushPullDrive:
      return latch;
    case gpioModeWiredOr:
    case gpioModeWiredOrPullDown:
      return latch || (outside.driven && outside.level);
    case gpioModeWiredAnd:
    case gpioModeWiredAndFilter:
    case gpioModeWiredAndDrive:
    case gpioModeWiredAndDriveFilter:
      return latch && outside.driven && outside.level;
    case gpioModeWiredAndPullUp:
    case gpioModeWiredAndPullUpFilter:
    case gpioModeWiredAndDrivePullUp:
    case gpioModeWiredAndDrivePullUpFilter:
      return latch && (!outside.driven || outside.level);
  }
  return false;
}

unsigned lineSourcePort(unsigned line) {
  const uint32_t sel = line < 8 ? GPIO->EXTIPSELL : GPIO->EXTIPSELH;
  return (sel >> ((line % 8) * 4)) & 0x7U;
}

// Pin of location 0 of PRS channel ch.
void prsLocation0(unsigned ch, unsigned &port, unsigned &pin) {
  port = ch < 2 ? gpioPortA : gpioPortC;
  pin = ch % 2;
}

// Value of PRS channel ch as the GPIO produces it, from the inputs of this
// settle. False for a channel with another source.
bool prsChannelValue(unsigned ch, const bool (&input)[kPorts][kPinsPerPort]) {
  const uint32_t ctrl = PRS->CH[ch].CTRL;
  const unsigned source = (ctrl >> PRS_CH_CTRL_SOURCESEL_SHIFT) & 0x3FU;
  const unsigned signal = (ctrl >> PRS_CH_CTRL_SIGSEL_SHIFT) & 0x7U;
  if (source != kPrsSourceGpioLow && source != kPrsSourceGpioHigh) return false;
  if ((GPIO->INSENSE & GPIO_INSENSE_PRS) == 0) return false;
  const unsigned line = (source == kPrsSourceGpioHigh ? 8U : 0U) + signal;
  const unsigned port = lineSourcePort(line);
  return port < kPorts && input[port][line];
}

void record(unsigned port, unsigned pin, bool level, Nanos at) {
  History &h = gpio().history[port][pin];
  h.ring[h.count % kPinHistoryDepth] = PinChange{at, level};
  ++h.count;
}

void raiseLineInterrupts() {
  const uint32_t active = GPIO->IF & GPIO->IEN;
  Kernel &kernel = Kernel::instance();
  if ((active & 0x5555U) != 0) kernel.setPendingIrq(GPIO_EVEN_IRQn);
  if ((active & 0xAAAAU) != 0) kernel.setPendingIrq(GPIO_ODD_IRQn);
}

void settleOnce() {
  GpioState &s = gpio();
  const Nanos now = Kernel::instance().now();
  bool level[kPorts][kPinsPerPort];
  bool input[kPorts][kPinsPerPort];
  for (unsigned port = 0; port < kPorts; ++port) {
    for (unsigned pin = 0; pin < kPinsPerPort; ++pin) {
      level[port][pin] = padLevel(port, pin);
      input[port][pin] = modeOf(port, pin) != gpioModeDisabled && level[port][pin];
    }
  }
  // PRS outputs, driven from the inputs of the GPIO lines.
  for (unsigned ch = 0; ch < kPrsRoutedChannels; ++ch) {
    if ((PRS->ROUTE & (1U << ch)) == 0) continue;
    if (((PRS->ROUTE >> 8) & 0x7U) != 0) continue;  // only location 0 is wired
    unsigned port = 0;
    unsigned pin = 0;
    prsLocation0(ch, port, pin);
    if (!isOutputMode(modeOf(port, pin))) continue;
    level[port][pin] = prsChannelValue(ch, input);
    input[port][pin] = level[port][pin];
  }
  for (unsigned port = 0; port < kPorts; ++port) {
    uint32_t din = 0;
    for (unsigned pin = 0; pin < kPinsPerPort; ++pin) {
      s.input[port][pin] = input[port][pin];
      if (input[port][pin]) din |= 1U << pin;
    }
    writable(GPIO->P[port].DIN) = din;
  }
  // Edge detectors of the external interrupt lines.
  // With INSENSE.INT off the edges are not seen (switching it is no edge).
  const bool sensing = (GPIO->INSENSE & GPIO_INSENSE_INT) != 0;
  uint32_t flags = 0;
  for (unsigned line = 0; line < kPinsPerPort; ++line) {
    const unsigned port = lineSourcePort(line);
    const bool now_in = port < kPorts && input[port][line];
    if (now_in != s.lineInput[line]) {
      const uint32_t armed = now_in ? GPIO->EXTIRISE : GPIO->EXTIFALL;
      if (sensing && ((armed >> line) & 1U) != 0) flags |= 1U << line;
      s.lineInput[line] = now_in;
    }
  }
  if (flags != 0) writable(GPIO->IF) = GPIO->IF | flags;
  // Report the level changes last, so that listeners see a settled chip.
  for (unsigned port = 0; port < kPorts; ++port) {
    for (unsigned pin = 0; pin < kPinsPerPort; ++pin) {
      if (level[port][pin] == s.level[port][pin]) continue;
      s.level[port][pin] = level[port][pin];
      record(port, pin, level[port][pin], now);
      for (auto &[fn, context] : s.listeners)
        fn(context, static_cast<GPIO_Port_TypeDef>(port), pin, level[port][pin], now);
    }
  }
  raiseLineInterrupts();
}

// A line's edge detector starts from the input it now watches, so that
// selecting another port is not taken as an edge.
void resetLineDetector(unsigned line) {
  const unsigned port = lineSourcePort(line);
  gpio().lineInput[line] = port < kPorts && gpio().input[port][line];
}

}  // namespace

void settlePins() {
  GpioState &s = gpio();
  if (s.settling) {
    // A listener changed something while the pins were being reported.
    s.settleAgain = true;
    return;
  }
  s.settling = true;
  do {
    s.settleAgain = false;
    settleOnce();
  } while (s.settleAgain);
  s.settling = false;
}

void driveExternalPin(GPIO_Port_TypeDef port, unsigned pin, bool level) {
  if (!validPin(port, pin, "driveExternalPin")) return;
  gpio().outside[port][pin] = PinOutside{true, level};
  settlePins();
}

void releaseExternalPin(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "releaseExternalPin")) return;
  gpio().outside[port][pin] = PinOutside{};
  settlePins();
}

bool pinLevel(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "pinLevel")) return false;
  settlePins();
  return gpio().level[port][pin];
}

bool pinInput(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "pinInput")) return false;
  settlePins();
  return gpio().input[port][pin];
}

GPIO_Mode_TypeDef pinMode(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "pinMode")) return gpioModeDisabled;
  return modeOf(port, pin);
}

void addPinListener(PinListener fn, void *context) {
  if (fn != nullptr) gpio().listeners.emplace_back(fn, context);
}

std::vector<PinChange> pinHistory(GPIO_Port_TypeDef port, unsigned pin) {
  std::vector<PinChange> out;
  if (!validPin(port, pin, "pinHistory")) return out;
  settlePins();
  const History &h = gpio().history[port][pin];
  const uint64_t kept = h.count < kPinHistoryDepth ? h.count : kPinHistoryDepth;
  out.reserve(kept);
  for (uint64_t i = h.count - kept; i < h.count; ++i) out.push_back(h.ring[i % kPinHistoryDepth]);
  return out;
}

uint64_t pinChangeCount(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "pinChangeCount")) return 0;
  settlePins();
  return gpio().history[port][pin].count;
}

}  // namespace velkor::sim

using velkor::sim::Kernel;

namespace {

bool gpioUsable(GPIO_Port_TypeDef port, unsigned pin, const char *operation) {
  velkor::sim::notePlatformCall();
  return velkor::sim::validPin(port, pin, operation) &&
         velkor::sim::requireClock(cmuClock_GPIO, operation);
}

// End of a GPIO call: pins settle, and an interrupt that became pending is
// taken before the call returns.
void settleAndDeliver() {
  velkor::sim::settlePins();
  Kernel::instance().safePoint();
}

}  // namespace

extern "C" {

void GPIO_PinModeSet(GPIO_Port_TypeDef port, unsigned int pin, GPIO_Mode_TypeDef mode,
                     unsigned int out) {
  if (!gpioUsable(port, pin, "GPIO_PinModeSet")) return;
  if (static_cast<unsigned>(mode) > 0xFU) {
    Kernel::instance().diagnostic("GPIO_PinModeSet: no mode " +
                                  std::to_string(static_cast<unsigned>(mode)));
    return;
  }
  GPIO_P_TypeDef &p = GPIO->P[port];
  if (out != 0)
    p.DOUT = p.DOUT | (1U << pin);
  else
    p.DOUT = p.DOUT & ~(1U << pin);
  volatile uint32_t &reg = pin < 8 ? p.MODEL : p.MODEH;
  const unsigned shift = (pin % 8) * 4;
  reg = (reg & ~(0xFU << shift)) | (static_cast<uint32_t>(mode) << shift);
  settleAndDeliver();
}

void GPIO_PinOutSet(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!gpioUsable(port, pin, "GPIO_PinOutSet")) return;
  GPIO->P[port].DOUT = GPIO->P[port].DOUT | (1U << pin);
  settleAndDeliver();
}

void GPIO_PinOutClear(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!gpioUsable(port, pin, "GPIO_PinOutClear")) return;
  GPIO->P[port].DOUT = GPIO->P[port].DOUT & ~(1U << pin);
  settleAndDeliver();
}

void GPIO_PinOutToggle(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!gpioUsable(port, pin, "GPIO_PinOutToggle")) return;
  GPIO->P[port].DOUT = GPIO->P[port].DOUT ^ (1U << pin);
  settleAndDeliver();
}

unsigned int GPIO_PinInGet(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!gpioUsable(port, pin, "GPIO_PinInGet")) return 0;
  velkor::sim::settlePins();
  return (GPIO->P[port].DIN >> pin) & 1U;
}

unsigned int GPIO_PinOutGet(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!gpioUsable(port, pin, "GPIO_PinOutGet")) return 0;
  return (GPIO->P[port].DOUT >> pin) & 1U;
}

void GPIO_IntConfig(GPIO_Port_TypeDef port, unsigned int pin, bool risingEdge, bool fallingEdge,
                    bool enable) {
  if (!gpioUsable(port, pin, "GPIO_IntConfig")) return;
  velkor::sim::settlePins();
  volatile uint32_t &sel = pin < 8 ? GPIO->EXTIPSELL : GPIO->EXTIPSELH;
  const unsigned shift = (pin % 8) * 4;
  sel = (sel & ~(0xFU << shift)) | (static_cast<uint32_t>(port) << shift);
  velkor::sim::resetLineDetector(pin);
  const uint32_t mask = 1U << pin;
  GPIO->EXTIRISE = risingEdge ? (GPIO->EXTIRISE | mask) : (GPIO->EXTIRISE & ~mask);
  GPIO->EXTIFALL = fallingEdge ? (GPIO->EXTIFALL | mask) : (GPIO->EXTIFALL & ~mask);
  GPIO->IFC = mask;
  velkor::sim::writable(GPIO->IF) = GPIO->IF & ~mask;
  GPIO->IEN = enable ? (GPIO->IEN | mask) : (GPIO->IEN & ~mask);
  settleAndDeliver();
}

void GPIO_IntClear(uint32_t flags) {
  if (!velkor::sim::requireClock(cmuClock_GPIO, "GPIO_IntClear")) return;
  GPIO->IFC = flags;
  velkor::sim::writable(GPIO->IF) = GPIO->IF & ~flags;
}

uint32_t GPIO_IntGet(void) {
  if (!velkor::sim::requireClock(cmuClock_GPIO, "GPIO_IntGet")) return 0;
  return GPIO->IF;
}

uint32_t GPIO_IntGetEnabled(void) {
  if (!velkor::sim::requireClock(cmuClock_GPIO, "GPIO_IntGetEnabled")) return 0;
  return GPIO->IF & GPIO->IEN;
}

void GPIO_InputSenseSet(uint32_t val, uint32_t mask) {
  velkor::sim::notePlatformCall();
  if (!velkor::sim::requireClock(cmuClock_GPIO, "GPIO_InputSenseSet")) return;
  GPIO->INSENSE = (GPIO->INSENSE & ~mask) | (val & mask);
  settleAndDeliver();
}

}  // extern "C"
