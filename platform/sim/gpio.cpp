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
// which evaluates the 96 pins (sixteen per port at once, as bit masks),
// records and reports each level change, and runs the edge detectors of
// the sixteen external interrupt lines. Settling is frequent (every nSEL
// edge and nIRQ read of the transceiver link), so it first compares the
// registers it reads with those of the last settle: with nothing changed
// there is nothing to evaluate, and a changed latch of a push-pull output
// that no line or PRS channel reads changes that pin alone. The GPIO calls
// go further when the shortcuts are on: with every register as the last
// settle read it (ten vector compares, since the firmware may have written
// any of them directly), a latch write to such an output that no listener
// watches updates that one pin, a read returns DIN, and a change of the
// world's drive of one pin evaluates that pin alone. The transceiver
// link's own steps within one platform call, with nothing run in between,
// skip even the compares (pinOutSetSettled and its kin). Each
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
#include "velkor_per_chip.h"
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "code_time.h"
#include "em_device.h"
#include "em_gpio.h"
#include "em_prs.h"
#include "sim_chip.h"
#include "sim_gpio.h"
#include "sim_internal.h"
#include "sim_kernel.h"

constinit VELKOR_PER_CHIP GPIO_TypeDef GPIO_Registers{};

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
constexpr uint32_t kPinMask = 0xFFFFU;
constexpr unsigned kPrsSourceGpioLow = PRS_CH_CTRL_SOURCESEL_GPIOL >> PRS_CH_CTRL_SOURCESEL_SHIFT;
constexpr unsigned kPrsSourceGpioHigh = PRS_CH_CTRL_SOURCESEL_GPIOH >> PRS_CH_CTRL_SOURCESEL_SHIFT;
constexpr unsigned kPrsRoutedChannels = 4;

// A pin's last changes, ring[count % depth] the next to be written (the
// counts are kept apart, so that a pin's ring is a power of two in size).
struct History {
  std::array<PinChange, kPinHistoryDepth> ring{};
};

// The pins of one port grouped by how their pad level is formed (bit n is
// pin n), decoded from MODEL/MODEH:
//   pullOrLatch     disabled, input with pull: the outside drive, else
//                   the latch (DOUT selects the pull; with the input
//                   disabled a set DOUT is a pull-up)
//   floating        input: the outside drive, else low
//   pushPull        the latch
//   wiredOr         the latch or a high outside drive
//   wiredAnd        the latch and a high outside drive
//   wiredAndPullUp  the latch unless the outside drives low
struct PortModes {
  uint32_t model = 0;
  uint32_t modeh = 0;
  uint32_t pullOrLatch = kPinMask;  // all pins disabled
  uint32_t floating = 0;
  uint32_t pushPull = 0;
  uint32_t wiredOr = 0;
  uint32_t wiredAnd = 0;
  uint32_t wiredAndPullUp = 0;
  uint32_t disabled = kPinMask;
  uint32_t output = 0;
};

// Everything a settle reads from the registers. When none of it (and none
// of the outside drive) has changed since the last settle, the pins stand
// as they were and the settle has nothing to evaluate.
struct SettleInputs {
  std::array<uint32_t, kPorts> model;
  std::array<uint32_t, kPorts> modeh;
  std::array<uint32_t, kPorts> dout;
  uint32_t extipsell;
  uint32_t extipselh;
  uint32_t insense;
  uint32_t prsRoute;
  std::array<uint32_t, kPrsRoutedChannels> prsCtrl;
};

// The registers that feed the pins, as the change check reads them: four
// neighbouring registers at a time, compared as one. Per port CTRL,
// MODEL, MODEH, DOUT; then EXTIPSELL, EXTIPSELH, EXTIRISE, EXTIFALL; ROUTE,
// INSENSE, LOCK, CTRL; PRS SWPULSE, SWLEVEL, ROUTE and the word after it;
// PRS CH0-CH3 CTRL. Some of them feed no pin (CTRL, EXTIRISE, LOCK, ...):
// a change there costs a full evaluation and nothing else.
// The registers are only 4-byte aligned. The vector type is declared first
// and its alignment lowered on a typedef of it: on an alias declaration
// clang keeps the vector's 16-byte alignment (and loads it with an aligned
// instruction, which faults on these addresses).
typedef uint32_t RegisterVector __attribute__((vector_size(16)));
typedef RegisterVector RegisterQuad __attribute__((aligned(4), may_alias));
static_assert(alignof(RegisterQuad) == 4);
constexpr unsigned kDoutLane = 3;

// The registers as the last settle read them (plain memory, so aligned as
// the vector type wants).
struct RegisterImage {
  RegisterVector port[kPorts];
  RegisterVector lines;
  RegisterVector sense;
  RegisterVector prsRoute;
  RegisterVector prsChannels;
};

static_assert(offsetof(GPIO_P_TypeDef, MODEL) == offsetof(GPIO_P_TypeDef, CTRL) + 4 &&
              offsetof(GPIO_P_TypeDef, MODEH) == offsetof(GPIO_P_TypeDef, CTRL) + 8 &&
              offsetof(GPIO_P_TypeDef, DOUT) == offsetof(GPIO_P_TypeDef, CTRL) + 12);
static_assert(offsetof(GPIO_TypeDef, EXTIPSELH) == offsetof(GPIO_TypeDef, EXTIPSELL) + 4 &&
              offsetof(GPIO_TypeDef, EXTIFALL) == offsetof(GPIO_TypeDef, EXTIPSELL) + 12);
static_assert(offsetof(GPIO_TypeDef, INSENSE) == offsetof(GPIO_TypeDef, ROUTE) + 4 &&
              offsetof(GPIO_TypeDef, CTRL) == offsetof(GPIO_TypeDef, ROUTE) + 12);
static_assert(offsetof(PRS_TypeDef, ROUTE) == 8 && sizeof(PRS_CH_TypeDef) == 4 &&
              offsetof(PRS_TypeDef, CH) == 16);

// Four registers from `first` on, read as volatile.
RegisterVector readQuad(const volatile uint32_t &first) {
  return *reinterpret_cast<const volatile RegisterQuad *>(&first);
}

RegisterImage readImage() {
  RegisterImage image;
  for (unsigned port = 0; port < kPorts; ++port) image.port[port] = readQuad(GPIO->P[port].CTRL);
  image.lines = readQuad(GPIO->EXTIPSELL);
  image.sense = readQuad(GPIO->ROUTE);
  image.prsRoute = readQuad(PRS->SWPULSE);
  image.prsChannels = readQuad(PRS->CH[0].CTRL);
  return image;
}

bool anyBits(RegisterVector v) {
#if defined(__SSE2__)
  // All four lanes compared with zero at once.
  const auto lanes = reinterpret_cast<__m128i>(v);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(lanes, _mm_setzero_si128())) != 0xFFFF;
#else
  return (v[0] | v[1] | v[2] | v[3]) != 0;
#endif
}

struct GpioState {
  // Outside drive per port: driven pins, and of those the ones driven high.
  uint32_t driven[kPorts] = {};
  uint32_t drivenHigh[kPorts] = {};
  // Level on each pin and what its input buffer reads, as last reported.
  uint32_t level[kPorts] = {};
  uint32_t input[kPorts] = {};
  History history[kPorts][kPinsPerPort];
  uint64_t historyCount[kPorts][kPinsPerPort] = {};
  // Input value each interrupt line saw at the last settle (bit n: line n).
  uint32_t lineInput = 0;
  // Lines whose EXTIPSEL field selects each port, for the EXTIPSEL values
  // in linesFor.
  uint32_t linesOfPort[kPorts] = {};
  uint32_t linesForL = 0;
  uint32_t linesForH = 0;
  bool linesValid = false;
  PortModes modes[kPorts];
  // Plain outputs are push-pull outputs that no interrupt line or PRS
  // channel reads and that no PRS channel drives: a change of their latch
  // changes their own level and nothing else. Per port, the latch bits of
  // all other pins (their change needs a full evaluation), as of the last
  // full evaluation.
  uint32_t latchesNotPlain[kPorts] = {kPinMask, kPinMask, kPinMask, kPinMask, kPinMask, kPinMask};
  // The same as a mask over a port's registers: all of CTRL, MODEL and
  // MODEH, and those DOUT bits.
  RegisterVector notPlainMask[kPorts] = {};
  // Pins with at least one listener, and the plain outputs among the
  // others (as of the last full evaluation): a latch write to one of those
  // changes its own level, DIN bit and history and nothing else.
  uint32_t watched[kPorts] = {};
  uint32_t directPins[kPorts] = {};
  // As of the last full evaluation: the pins a PRS channel drives, and the
  // lines whose input a PRS channel may carry (any channel with a GPIO
  // source, routed or not).
  uint32_t prsDriven[kPorts] = {};
  uint32_t prsSourceLines = 0;
  // Set by driveOutside: the outside drive of this one pin changed, the
  // registers standing as the last settle read them.
  bool knownDrive = false;
  unsigned knownDrivePort = 0;
  unsigned knownDrivePin = 0;
  // The registers as the last settle read them.
  RegisterImage image{};
  // Set by pinOutSetSettled: the DOUT bits of one port that changed since
  // the last settle, the registers standing otherwise as it read them.
  bool knownLatchChange = false;
  unsigned knownPort = 0;
  uint32_t knownDiff = 0;
  // False until the first settle, and after a change that the registers do
  // not show (outside drive, an edge detector restarted).
  bool lastValid = false;
  // Listeners of each pin in the order they were added; one added for
  // every pin is in each list.
  std::vector<std::pair<PinListener, void *>> listeners[kPorts][kPinsPerPort];
  bool settling = false;
  bool settleAgain = false;
  // lastValid and not settling: a GPIO call may settle directly.
  bool directReady = false;
};

// Constant-initialised, so that it is usable from any static constructor.
// One per thread (per simulated chip), never destroyed: models may still
// use it while the process exits.
union GpioStorage {
  GpioState state;
  constexpr GpioStorage() : state() {}
  ~GpioStorage() {}
};
constinit VELKOR_PER_CHIP GpioStorage gpioStorage;

inline Kernel &kernel() { return Kernel::instance(); }

GpioState &gpio() { return gpioStorage.state; }

volatile uint32_t &writable(const volatile uint32_t &reg) {
  return const_cast<volatile uint32_t &>(reg);
}

[[gnu::noinline, gnu::cold]] bool noSuchPin(GPIO_Port_TypeDef port, unsigned pin,
                                            const char *operation) {
  Kernel::instance().diagnostic(std::string(operation) + ": no pin " +
                                std::to_string(static_cast<unsigned>(port)) + "/" +
                                std::to_string(pin));
  return false;
}

inline bool validPin(GPIO_Port_TypeDef port, unsigned pin, const char *operation) {
  if (static_cast<unsigned>(port) < kPorts && pin < kPinsPerPort) [[likely]]
    return true;
  return noSuchPin(port, pin, operation);
}

GPIO_Mode_TypeDef modeOf(unsigned port, unsigned pin) {
  const volatile uint32_t &reg = pin < 8 ? GPIO->P[port].MODEL : GPIO->P[port].MODEH;
  return static_cast<GPIO_Mode_TypeDef>((reg >> ((pin % 8) * GPIO_MODE_BITS_PER_PIN)) &
                                        GPIO_MODE_FIELD_MASK);
}

bool isOutputMode(GPIO_Mode_TypeDef mode) { return mode >= gpioModePushPull; }

void decodeModes(PortModes &m, uint32_t model, uint32_t modeh) {
  m = PortModes{};
  m.model = model;
  m.modeh = modeh;
  m.pullOrLatch = 0;
  m.disabled = 0;
  for (unsigned pin = 0; pin < kPinsPerPort; ++pin) {
    const uint32_t reg = pin < 8 ? model : modeh;
    const auto mode = static_cast<GPIO_Mode_TypeDef>((reg >> ((pin % 8) * GPIO_MODE_BITS_PER_PIN)) &
                                                     GPIO_MODE_FIELD_MASK);
    const uint32_t bit = 1U << pin;
    if (mode == gpioModeDisabled) m.disabled |= bit;
    if (isOutputMode(mode)) m.output |= bit;
    switch (mode) {
      case gpioModeDisabled:
      case gpioModeInputPull:
      case gpioModeInputPullFilter:
        m.pullOrLatch |= bit;
        break;
      case gpioModeInput:
        m.floating |= bit;
        break;
      case gpioModePushPull:
      case gpioModePushPullDrive:
        m.pushPull |= bit;
        break;
      case gpioModeWiredOr:
      case gpioModeWiredOrPullDown:
        m.wiredOr |= bit;
        break;
      case gpioModeWiredAnd:
      case gpioModeWiredAndFilter:
      case gpioModeWiredAndDrive:
      case gpioModeWiredAndDriveFilter:
        m.wiredAnd |= bit;
        break;
      case gpioModeWiredAndPullUp:
      case gpioModeWiredAndPullUpFilter:
      case gpioModeWiredAndDrivePullUp:
      case gpioModeWiredAndDrivePullUpFilter:
        m.wiredAndPullUp |= bit;
        break;
    }
  }
}

// The levels on the pads of a port from modes, latches and outside drive
// (before PRS).
uint32_t padLevels(const PortModes &m, uint32_t latch, uint32_t driven, uint32_t high) {
  const uint32_t outsideOrLatch = high | (~driven & latch);
  return ((m.pullOrLatch & outsideOrLatch) | (m.floating & high) | (m.pushPull & latch) |
          (m.wiredOr & (latch | high)) | (m.wiredAnd & latch & high) |
          (m.wiredAndPullUp & latch & (~driven | high))) &
         kPinMask;
}

unsigned lineSourcePort(const SettleInputs &in, unsigned line) {
  const uint32_t sel = line < 8 ? in.extipsell : in.extipselh;
  return (sel >> ((line % 8) * GPIO_EXTIPSEL_BITS_PER_LINE)) & GPIO_EXTIPSEL_FIELD_MASK;
}

unsigned lineSourcePort(unsigned line) {
  const uint32_t sel = line < 8 ? GPIO->EXTIPSELL : GPIO->EXTIPSELH;
  return (sel >> ((line % 8) * GPIO_EXTIPSEL_BITS_PER_LINE)) & GPIO_EXTIPSEL_FIELD_MASK;
}

// Pin of location 0 of PRS channel ch.
void prsLocation0(unsigned ch, unsigned &port, unsigned &pin) {
  port = ch < 2 ? gpioPortA : gpioPortC;
  pin = ch % 2;
}

// Value of PRS channel ch as the GPIO produces it, from the inputs of this
// settle. False for a channel with another source.
bool prsChannelValue(const SettleInputs &in, unsigned ch, const uint32_t (&input)[kPorts]) {
  const uint32_t ctrl = in.prsCtrl[ch];
  const unsigned source = (ctrl & PRS_CH_CTRL_SOURCESEL_MASK) >> PRS_CH_CTRL_SOURCESEL_SHIFT;
  const unsigned signal = (ctrl & PRS_CH_CTRL_SIGSEL_MASK) >> PRS_CH_CTRL_SIGSEL_SHIFT;
  if (source != kPrsSourceGpioLow && source != kPrsSourceGpioHigh) return false;
  if ((in.insense & GPIO_INSENSE_PRS) == 0) return false;
  const unsigned line = (source == kPrsSourceGpioHigh ? 8U : 0U) + signal;
  const unsigned port = lineSourcePort(in, line);
  return port < kPorts && ((input[port] >> line) & 1U) != 0;
}

void record(GpioState &s, unsigned port, unsigned pin, bool level, Nanos at) {
  uint64_t &count = s.historyCount[port][pin];
  const uint64_t n = count;
  count = n + 1;
  s.history[port][pin].ring[n % kPinHistoryDepth] = PinChange{at, level};
}

[[gnu::noinline]] void raiseActiveLines(uint32_t active) {
  if ((active & 0x5555U) != 0) kernel().setPendingIrq(GPIO_EVEN_IRQn);
  if ((active & 0xAAAAU) != 0) kernel().setPendingIrq(GPIO_ODD_IRQn);
}

inline void raiseLineInterrupts() {
  const uint32_t active = GPIO->IF & GPIO->IEN & kPinMask;
  if (active != 0) [[unlikely]]
    raiseActiveLines(active);
}

void readSettleInputs(SettleInputs &in) {
  for (unsigned port = 0; port < kPorts; ++port) {
    const GPIO_P_TypeDef &p = GPIO->P[port];
    in.model[port] = p.MODEL;
    in.modeh[port] = p.MODEH;
    in.dout[port] = p.DOUT;
  }
  in.extipsell = GPIO->EXTIPSELL;
  in.extipselh = GPIO->EXTIPSELH;
  in.insense = GPIO->INSENSE;
  in.prsRoute = PRS->ROUTE;
  for (unsigned ch = 0; ch < kPrsRoutedChannels; ++ch) in.prsCtrl[ch] = PRS->CH[ch].CTRL;
}

[[gnu::noinline]] void callListeners(const std::vector<std::pair<PinListener, void *>> &listeners,
                                     unsigned port, unsigned pin, bool high, Nanos now) {
  for (const auto &[fn, context] : listeners)
    fn(context, static_cast<GPIO_Port_TypeDef>(port), pin, high, now);
}

// Records and reports a level change of each pin in changed (bits) of
// port, in pin order; s.level follows pin by pin.
inline void reportChanges(GpioState &s, unsigned port, uint32_t changed, uint32_t level,
                          Nanos now) {
  while (changed != 0) {
    const auto pin = static_cast<unsigned>(__builtin_ctz(changed));
    const uint32_t bit = 1U << pin;
    changed &= ~bit;
    const bool high = (level & bit) != 0;
    s.level[port] ^= bit;
    record(s, port, pin, high, now);
    const auto &listeners = s.listeners[port][pin];
    if (!listeners.empty()) callListeners(listeners, port, pin, high, now);
  }
}

// True when every register a settle reads (and its neighbours in the
// four-register groups) stands as the last settle read it: ten vector
// compares, cheaper than changeSinceLast's classification.
[[gnu::always_inline]] inline bool registersAsSettled(const GpioState &s) {
  const RegisterImage &was = s.image;
  RegisterVector changed = (readQuad(GPIO->EXTIPSELL) ^ was.lines) |
                           (readQuad(GPIO->ROUTE) ^ was.sense) |
                           (readQuad(PRS->SWPULSE) ^ was.prsRoute) |
                           (readQuad(PRS->CH[0].CTRL) ^ was.prsChannels);
#pragma GCC unroll 6
  for (unsigned port = 0; port < kPorts; ++port)
    changed |= readQuad(GPIO->P[port].CTRL) ^ was.port[port];
  return !anyBits(changed);
}

// A settle may take a direct path when the shortcuts are on, the last
// settle's picture of the pins holds (no outside drive changed since, no
// edge detector restarted) and no settle is under way.
inline bool directSettleAllowed(const GpioState &s) {
  return s.directReady && kernel().shortcuts();
}

enum class Change : uint8_t { None, PlainLatches, Other };

// What changed in the registers since the last settle: nothing, only
// latches of plain outputs (see latchesNotPlain), or anything else. diff
// holds, for PlainLatches, the DOUT bits that changed per port.
Change changeSinceLast(const GpioState &s, std::array<uint32_t, kPorts> &diff) {
  const RegisterImage &was = s.image;
  RegisterVector other = (readQuad(GPIO->EXTIPSELL) ^ was.lines) |
                       (readQuad(GPIO->ROUTE) ^ was.sense) |
                       (readQuad(PRS->SWPULSE) ^ was.prsRoute) |
                       (readQuad(PRS->CH[0].CTRL) ^ was.prsChannels);
  RegisterVector changed[kPorts];
  RegisterVector latches = {};
#pragma GCC unroll 6
  for (unsigned port = 0; port < kPorts; ++port) {
    changed[port] = readQuad(GPIO->P[port].CTRL) ^ was.port[port];
    other |= changed[port] & s.notPlainMask[port];
    latches |= changed[port];
  }
  if (anyBits(other)) return Change::Other;
  if (!anyBits(latches)) return Change::None;
#pragma GCC unroll 6
  for (unsigned port = 0; port < kPorts; ++port) diff[port] = changed[port][kDoutLane];
  return Change::PlainLatches;
}

// A plain output shows its latch on the pin and in DIN; no interrupt line
// and no PRS channel sees it.
void settlePlainLatches(GpioState &s, const std::array<uint32_t, kPorts> &diff) {
  bool any = false;
#pragma GCC unroll 6
  for (unsigned port = 0; port < kPorts; ++port) {
    s.image.port[port][kDoutLane] ^= diff[port];
    const uint32_t changed = diff[port] & kPinMask;
    if (changed != 0) {
      s.input[port] ^= changed;
      writable(GPIO->P[port].DIN) = s.input[port];
      any = true;
    }
  }
  if (any) {
    const Nanos now = kernel().now();
#pragma GCC unroll 6
    for (unsigned port = 0; port < kPorts; ++port) {
      const uint32_t changed = diff[port] & kPinMask;
      if (changed != 0) reportChanges(s, port, changed, s.image.port[port][kDoutLane], now);
    }
  }
  raiseLineInterrupts();
}

// Evaluates every pin from the registers and the outside drive.
[[gnu::noinline]] void settleAll(GpioState &s) {
  SettleInputs in;
  readSettleInputs(in);
  s.image = readImage();
  s.lastValid = true;
  const Nanos now = kernel().now();
  uint32_t level[kPorts];
  uint32_t input[kPorts];
  uint32_t prsDriven[kPorts] = {};
  for (unsigned port = 0; port < kPorts; ++port) {
    PortModes &m = s.modes[port];
    if (m.model != in.model[port] || m.modeh != in.modeh[port])
      decodeModes(m, in.model[port], in.modeh[port]);
    level[port] = padLevels(m, in.dout[port], s.driven[port], s.drivenHigh[port]);
    input[port] = level[port] & ~m.disabled;
  }
  // PRS outputs, driven from the inputs of the GPIO lines.
  for (unsigned ch = 0; ch < kPrsRoutedChannels; ++ch) {
    if ((in.prsRoute & (1U << ch)) == 0) continue;
    if (((in.prsRoute >> 8) & 0x7U) != 0) continue;  // only location 0 is wired
    unsigned port = 0;
    unsigned pin = 0;
    prsLocation0(ch, port, pin);
    const uint32_t bit = 1U << pin;
    if ((s.modes[port].output & bit) == 0) continue;
    prsDriven[port] |= bit;
    if (prsChannelValue(in, ch, input)) {
      level[port] |= bit;
      input[port] |= bit;
    } else {
      level[port] &= ~bit;
      input[port] &= ~bit;
    }
  }
  s.prsSourceLines = 0;
  for (unsigned ch = 0; ch < kPrsRoutedChannels; ++ch) {
    const uint32_t ctrl = in.prsCtrl[ch];
    const unsigned source = (ctrl & PRS_CH_CTRL_SOURCESEL_MASK) >> PRS_CH_CTRL_SOURCESEL_SHIFT;
    const unsigned signal = (ctrl & PRS_CH_CTRL_SIGSEL_MASK) >> PRS_CH_CTRL_SIGSEL_SHIFT;
    if (source == kPrsSourceGpioLow) s.prsSourceLines |= 1U << signal;
    if (source == kPrsSourceGpioHigh) s.prsSourceLines |= 1U << (8U + signal);
  }
  for (unsigned port = 0; port < kPorts; ++port) {
    s.prsDriven[port] = prsDriven[port];
    s.input[port] = input[port];
    writable(GPIO->P[port].DIN) = input[port];
  }
  // Edge detectors of the external interrupt lines.
  // With INSENSE.INT off the edges are not seen (switching it is no edge).
  if (!s.linesValid || s.linesForL != in.extipsell || s.linesForH != in.extipselh) {
    for (unsigned port = 0; port < kPorts; ++port) s.linesOfPort[port] = 0;
    for (unsigned line = 0; line < kPinsPerPort; ++line) {
      const unsigned port = lineSourcePort(in, line);
      if (port < kPorts) s.linesOfPort[port] |= 1U << line;
    }
    s.linesForL = in.extipsell;
    s.linesForH = in.extipselh;
    s.linesValid = true;
  }
  for (unsigned port = 0; port < kPorts; ++port) {
    const uint32_t plain = s.modes[port].pushPull & ~s.linesOfPort[port] & ~prsDriven[port];
    s.latchesNotPlain[port] = kPinMask & ~plain;
    s.notPlainMask[port] = RegisterVector{~0U, ~0U, ~0U, s.latchesNotPlain[port]};
    s.directPins[port] = plain & ~s.watched[port];
  }
  uint32_t lineNow = 0;
  for (unsigned port = 0; port < kPorts; ++port) lineNow |= input[port] & s.linesOfPort[port];
  const uint32_t lineChanged = lineNow ^ s.lineInput;
  if (lineChanged != 0) {
    if ((in.insense & GPIO_INSENSE_INT) != 0) {
      const uint32_t flags = ((lineChanged & lineNow & GPIO->EXTIRISE) |
                              (lineChanged & ~lineNow & GPIO->EXTIFALL)) &
                             kPinMask;
      if (flags != 0) writable(GPIO->IF) = GPIO->IF | flags;
    }
    s.lineInput = lineNow;
  }
  // Report the level changes last, so that listeners see a settled chip.
  for (unsigned port = 0; port < kPorts; ++port) {
    const uint32_t changed = level[port] ^ s.level[port];
    if (changed != 0) reportChanges(s, port, changed, level[port], now);
  }
  raiseLineInterrupts();
}

// driveOutside's change of one pin's outside drive, the registers standing
// as the last settle read them: only that pin's pad can change, and with
// it only the line that watches it (a PRS channel carries none of its
// lines, see driveOutside). The same steps as settleAll for that pin.
void settleDrivenPin(GpioState &s) {
  const unsigned port = s.knownDrivePort;
  const uint32_t bit = 1U << s.knownDrivePin;
  if ((s.prsDriven[port] & bit) == 0) {
    const PortModes &m = s.modes[port];
    const uint32_t pad =
        padLevels(m, s.image.port[port][kDoutLane], s.driven[port], s.drivenHigh[port]);
    const uint32_t level = (s.level[port] & ~bit) | (pad & bit);
    if (level != s.level[port]) {
      const uint32_t input = (s.input[port] & ~bit) | (pad & bit & ~m.disabled);
      if (input != s.input[port]) {
        s.input[port] = input;
        writable(GPIO->P[port].DIN) = input;
        if ((s.linesOfPort[port] & bit) != 0) {
          // With INSENSE.INT off the edges are not seen.
          if ((GPIO->INSENSE & GPIO_INSENSE_INT) != 0) {
            const uint32_t armed = (input & bit) != 0 ? GPIO->EXTIRISE : GPIO->EXTIFALL;
            if ((armed & bit) != 0) writable(GPIO->IF) = GPIO->IF | bit;
          }
          s.lineInput ^= bit;
        }
      }
      reportChanges(s, port, bit, level, kernel().now());
    }
  }
  raiseLineInterrupts();
}

void settleOnce() {
  GpioState &s = gpio();
  if (s.knownDrive) {
    s.knownDrive = false;
    settleDrivenPin(s);
    return;
  }
  if (s.knownLatchChange) {
    // settlePlainLatches with a single port's latch changed.
    s.knownLatchChange = false;
    const unsigned port = s.knownPort;
    const uint32_t latch = s.image.port[port][kDoutLane] ^ s.knownDiff;
    s.image.port[port][kDoutLane] = latch;
    const uint32_t pins = s.knownDiff & kPinMask;
    if (pins != 0) {
      s.input[port] ^= pins;
      writable(GPIO->P[port].DIN) = s.input[port];
      reportChanges(s, port, pins, latch, kernel().now());
    }
    raiseLineInterrupts();
    return;
  }
  if (s.lastValid) [[likely]] {
    std::array<uint32_t, kPorts> diff;
    switch (changeSinceLast(s, diff)) {
      case Change::None:
        // Nothing that feeds a pin has changed: levels, inputs, DIN and the
        // edge detectors stand as the last settle left them.
        raiseLineInterrupts();
        return;
      case Change::PlainLatches:
        settlePlainLatches(s, diff);
        return;
      case Change::Other:
        break;
    }
  }
  settleAll(s);
}

// A new latch value of a plain output that no listener watches (directPins),
// the port's other latches and every other register standing as the last
// settle read them: the pin's level, DIN bit and history follow the latch,
// and nothing else changes (the general settle would find PlainLatches with
// this bit, or None).
inline void settleDirectPin(GpioState &s, unsigned port, unsigned pin, uint32_t latch) {
  const uint32_t bit = 1U << pin;
  if (((latch ^ s.image.port[port][kDoutLane]) & bit) != 0) {
    s.image.port[port][kDoutLane] = latch;
    s.input[port] ^= bit;
    writable(GPIO->P[port].DIN) = s.input[port];
    s.level[port] ^= bit;
    record(s, port, pin, (latch & bit) != 0, kernel().now());
  }
  raiseLineInterrupts();
}

// GPIO_PinOutSet/Clear/Toggle of a direct pin with every register as the
// last settle read it. False, with nothing written, in any other case (the
// caller then writes the latch and settles).
enum class LatchWrite : uint8_t { Set, Clear, Toggle };

template <LatchWrite kWrite>
[[gnu::always_inline]] inline bool latchWriteDirect(GPIO_Port_TypeDef port, unsigned pin) {
  GpioState &s = gpio();
  const uint32_t bit = 1U << pin;
  if ((s.directPins[port] & bit) == 0 || !directSettleAllowed(s) || !registersAsSettled(s))
    return false;
  volatile uint32_t &dout = GPIO->P[port].DOUT;
  const uint32_t was = dout;
  const uint32_t latch = kWrite == LatchWrite::Set     ? (was | bit)
                         : kWrite == LatchWrite::Clear ? (was & ~bit)
                                                       : (was ^ bit);
  dout = latch;
  settleDirectPin(s, port, pin, latch);
  return true;
}

// A line's edge detector starts from the input it now watches, so that
// selecting another port is not taken as an edge.
void resetLineDetector(unsigned line) {
  GpioState &s = gpio();
  const unsigned port = lineSourcePort(line);
  const uint32_t bit = 1U << line;
  if (port < kPorts && (s.input[port] & bit) != 0)
    s.lineInput |= bit;
  else
    s.lineInput &= ~bit;
  s.lastValid = false;
  s.directReady = false;
}

// The world's drive of a pin changes; the caller settles next. When every
// register stands as the last settle read them and no PRS channel carries
// a line that watches the pin, that settle evaluates this pin alone.
void driveOutside(GPIO_Port_TypeDef port, unsigned pin, bool driven, bool high) {
  GpioState &s = gpio();
  const uint32_t bit = 1U << pin;
  const bool direct = directSettleAllowed(s) &&
                      (s.linesOfPort[port] & s.prsSourceLines & bit) == 0 &&
                      registersAsSettled(s);
  s.driven[port] = driven ? (s.driven[port] | bit) : (s.driven[port] & ~bit);
  s.drivenHigh[port] = high ? (s.drivenHigh[port] | bit) : (s.drivenHigh[port] & ~bit);
  if (direct) {
    s.knownDrive = true;
    s.knownDrivePort = port;
    s.knownDrivePin = pin;
  } else {
    s.lastValid = false;
    s.directReady = false;
  }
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
  s.directReady = false;
  do {
    s.settleAgain = false;
    settleOnce();
  } while (s.settleAgain);
  s.settling = false;
  s.directReady = s.lastValid;
}

bool pinPulsesUnobserved(GPIO_Port_TypeDef port, unsigned pin) {
  if (static_cast<unsigned>(port) >= kPorts || pin >= kPinsPerPort) return false;
  GpioState &s = gpio();
  // A plain output that no listener watches (directPins), standing high,
  // with the pins settled and nothing changed since.
  const uint32_t bit = 1U << pin;
  if (!s.directReady || (s.directPins[port] & bit) == 0 || (s.level[port] & bit) == 0)
    return false;
  if ((GPIO->IF & GPIO->IEN & kPinMask) != 0) return false;
  return registersAsSettled(s);
}

void recordPinPulses(GPIO_Port_TypeDef port, unsigned pin, Nanos first, Nanos period,
                     uint64_t count) {
  GpioState &s = gpio();
  // Only the last pulses stay in the ring; the earlier ones are counted.
  constexpr uint64_t kKeptPulses = kPinHistoryDepth / 2;
  const uint64_t skipped = count > kKeptPulses ? count - kKeptPulses : 0;
  uint64_t &changes = s.historyCount[port][pin];
  auto &ring = s.history[port][pin].ring;
  uint64_t n = changes + 2 * skipped;
  changes = n + 2 * (count - skipped);
  Nanos fall = first + static_cast<Nanos>(skipped) * period;
  for (uint64_t k = skipped; k < count; ++k) {
    ring[n % kPinHistoryDepth] = PinChange{fall, false};
    ring[(n + 1) % kPinHistoryDepth] = PinChange{fall + period, true};
    n += 2;
    fall += period;
  }
  notePlatformCalls(2 * count);
}

void recordPinPulsePair(GPIO_Port_TypeDef port, unsigned pin, Nanos first, Nanos firstWidth,
                        Nanos secondWidth) {
  GpioState &s = gpio();
  uint64_t &changes = s.historyCount[port][pin];
  auto &ring = s.history[port][pin].ring;
  const uint64_t n = changes;
  changes = n + 4;
  const Nanos between = first + firstWidth;
  const Nanos last = between + secondWidth;
  const uint64_t at = n % kPinHistoryDepth;
  if (at + 4 <= kPinHistoryDepth) [[likely]] {
    PinChange *four = &ring[at];
    four[0] = PinChange{first, false};
    four[1] = PinChange{between, true};
    four[2] = PinChange{between, false};
    four[3] = PinChange{last, true};
  } else {
    ring[at] = PinChange{first, false};
    ring[(n + 1) % kPinHistoryDepth] = PinChange{between, true};
    ring[(n + 2) % kPinHistoryDepth] = PinChange{between, false};
    ring[(n + 3) % kPinHistoryDepth] = PinChange{last, true};
  }
  notePlatformCalls(4);
}

unsigned pinInGetAfterPulses(GPIO_Port_TypeDef port, unsigned pin) {
  notePlatformCall();
  return (GPIO->P[port].DIN >> pin) & 1U;
}

void driveExternalPin(GPIO_Port_TypeDef port, unsigned pin, bool level) {
  if (!validPin(port, pin, "driveExternalPin")) return;
  driveOutside(port, pin, true, level);
  settlePins();
}

void releaseExternalPin(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "releaseExternalPin")) return;
  driveOutside(port, pin, false, false);
  settlePins();
}

bool pinLevel(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "pinLevel")) return false;
  settlePins();
  return ((gpio().level[port] >> pin) & 1U) != 0;
}

bool pinInput(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "pinInput")) return false;
  settlePins();
  return ((gpio().input[port] >> pin) & 1U) != 0;
}

GPIO_Mode_TypeDef pinMode(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "pinMode")) return gpioModeDisabled;
  return modeOf(port, pin);
}

void addPinListener(PinListener fn, void *context) {
  if (fn == nullptr) return;
  GpioState &s = gpio();
  for (auto &port : s.listeners)
    for (auto &pin : port) pin.emplace_back(fn, context);
  for (unsigned port = 0; port < kPorts; ++port) {
    s.watched[port] = kPinMask;
    s.directPins[port] = 0;
  }
}

void addPinListener(GPIO_Port_TypeDef port, unsigned pin, PinListener fn, void *context) {
  if (fn == nullptr || !validPin(port, pin, "addPinListener")) return;
  GpioState &s = gpio();
  s.listeners[port][pin].emplace_back(fn, context);
  s.watched[port] |= 1U << pin;
  s.directPins[port] &= ~(1U << pin);
}

void removePinListeners(void *context) {
  GpioState &s = gpio();
  for (unsigned port = 0; port < kPorts; ++port) {
    uint32_t watched = 0;
    for (unsigned pin = 0; pin < kPinsPerPort; ++pin) {
      auto &list = s.listeners[port][pin];
      std::erase_if(list, [context](const auto &entry) { return entry.second == context; });
      if (!list.empty()) watched |= 1U << pin;
    }
    // A pin nobody listens to any more is a plain output again at the next
    // full evaluation; until then it keeps the full path (always correct).
    s.watched[port] = watched;
  }
}

std::vector<PinChange> pinHistory(GPIO_Port_TypeDef port, unsigned pin) {
  std::vector<PinChange> out;
  if (!validPin(port, pin, "pinHistory")) return out;
  settlePins();
  const History &h = gpio().history[port][pin];
  const uint64_t count = gpio().historyCount[port][pin];
  const uint64_t kept = count < kPinHistoryDepth ? count : kPinHistoryDepth;
  out.reserve(kept);
  for (uint64_t i = count - kept; i < count; ++i) out.push_back(h.ring[i % kPinHistoryDepth]);
  return out;
}

uint64_t pinChangeCount(GPIO_Port_TypeDef port, unsigned pin) {
  if (!validPin(port, pin, "pinChangeCount")) return 0;
  settlePins();
  return gpio().historyCount[port][pin];
}

}  // namespace velkor::sim

using velkor::sim::Kernel;

namespace {

[[gnu::always_inline]] inline bool gpioUsable(GPIO_Port_TypeDef port, unsigned pin,
                                              const char *operation) {
  velkor::sim::notePlatformCall();
  return velkor::sim::validPin(port, pin, operation) &&
         velkor::sim::requireClock(cmuClock_GPIO, operation);
}

// End of a GPIO call: pins settle, and an interrupt that became pending is
// taken before the call returns.
void settleAndDeliver() {
  velkor::sim::settlePins();
  velkor::sim::kernel().safePoint();
}

// GPIO_PinOutSet / Clear / Toggle: the direct path when it applies, else
// the latch written and the pins settled.
template <velkor::sim::LatchWrite kWrite>
[[gnu::noinline]] void latchWriteSettling(GPIO_Port_TypeDef port, unsigned pin) {
  volatile uint32_t &dout = GPIO->P[port].DOUT;
  const uint32_t bit = 1U << pin;
  dout = kWrite == velkor::sim::LatchWrite::Set     ? (dout | bit)
         : kWrite == velkor::sim::LatchWrite::Clear ? (dout & ~bit)
                                                    : (dout ^ bit);
  settleAndDeliver();
}

template <velkor::sim::LatchWrite kWrite>
[[gnu::always_inline]] inline void latchWrite(GPIO_Port_TypeDef port, unsigned pin,
                                              const char *operation) {
  if (!gpioUsable(port, pin, operation)) return;
  if (velkor::sim::latchWriteDirect<kWrite>(port, pin)) {
    velkor::sim::kernel().safePoint();
    return;
  }
  latchWriteSettling<kWrite>(port, pin);
}

}  // namespace

namespace velkor::sim {
namespace {

// GPIO_PinOutSet / GPIO_PinOutClear for a caller that knows the registers
// stand as the last settle read them but for this latch.
template <LatchWrite kWrite>
void pinOutSettled(GPIO_Port_TypeDef port, unsigned pin, const char *operation) {
  if (!gpioUsable(port, pin, operation)) return;
  volatile uint32_t &dout = GPIO->P[port].DOUT;
  const uint32_t bit = 1U << pin;
  const uint32_t latch = kWrite == LatchWrite::Set ? (dout | bit) : (dout & ~bit);
  dout = latch;
  GpioState &s = gpio();
  const uint32_t diff = latch ^ s.image.port[port][kDoutLane];
  if ((diff & ~bit) == 0 && (s.directPins[port] & bit) != 0 && directSettleAllowed(s)) {
    settleDirectPin(s, port, pin, latch);
    kernel().safePoint();
    return;
  }
  // Only this plain output's latch may differ from what the last settle
  // read; anything else is left to the full settle.
  if (kernel().shortcuts() && s.lastValid && !s.settling && (diff & ~bit) == 0 &&
      (s.latchesNotPlain[port] & bit) == 0) {
    s.knownPort = port;
    s.knownDiff = diff;
    s.knownLatchChange = true;
  }
  settleAndDeliver();
}

}  // namespace
}  // namespace velkor::sim

void velkor::sim::pinOutSetSettled(GPIO_Port_TypeDef port, unsigned pin) {
  pinOutSettled<LatchWrite::Set>(port, pin, "GPIO_PinOutSet");
}

void velkor::sim::pinOutClearSettled(GPIO_Port_TypeDef port, unsigned pin) {
  pinOutSettled<LatchWrite::Clear>(port, pin, "GPIO_PinOutClear");
}

unsigned velkor::sim::pinInGetSettled(GPIO_Port_TypeDef port, unsigned pin) {
  if (!gpioUsable(port, pin, "GPIO_PinInGet")) return 0;
  GpioState &s = gpio();
  if (directSettleAllowed(s)) {
    // The pins stand as the last settle left them.
    raiseLineInterrupts();
  } else {
    settlePins();
  }
  return (GPIO->P[port].DIN >> pin) & 1U;
}

extern "C" {

void GPIO_PinModeSet(GPIO_Port_TypeDef port, unsigned int pin, GPIO_Mode_TypeDef mode,
                     unsigned int out) {
  VELKOR_PLATFORM_CALL("GPIO_PinModeSet");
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
  const unsigned shift = (pin % 8) * GPIO_MODE_BITS_PER_PIN;
  reg = (reg & ~(GPIO_MODE_FIELD_MASK << shift)) | (static_cast<uint32_t>(mode) << shift);
  settleAndDeliver();
}

void GPIO_PinOutSet(GPIO_Port_TypeDef port, unsigned int pin) {
  VELKOR_PLATFORM_CALL("GPIO_PinOutSet");
  latchWrite<velkor::sim::LatchWrite::Set>(port, pin, "GPIO_PinOutSet");
}

void GPIO_PinOutClear(GPIO_Port_TypeDef port, unsigned int pin) {
  VELKOR_PLATFORM_CALL("GPIO_PinOutClear");
  latchWrite<velkor::sim::LatchWrite::Clear>(port, pin, "GPIO_PinOutClear");
}

void GPIO_PinOutToggle(GPIO_Port_TypeDef port, unsigned int pin) {
  latchWrite<velkor::sim::LatchWrite::Toggle>(port, pin, "GPIO_PinOutToggle");
}

unsigned int GPIO_PinInGet(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!gpioUsable(port, pin, "GPIO_PinInGet")) return 0;
  velkor::sim::GpioState &s = velkor::sim::gpio();
  if (velkor::sim::directSettleAllowed(s) && velkor::sim::registersAsSettled(s)) {
    // Nothing that feeds a pin changed: DIN stands as the last settle wrote
    // it; only a flag the firmware enabled meanwhile may raise an interrupt.
    velkor::sim::raiseLineInterrupts();
  } else {
    velkor::sim::settlePins();
  }
  return (GPIO->P[port].DIN >> pin) & 1U;
}

unsigned int GPIO_PinOutGet(GPIO_Port_TypeDef port, unsigned int pin) {
  if (!gpioUsable(port, pin, "GPIO_PinOutGet")) return 0;
  return (GPIO->P[port].DOUT >> pin) & 1U;
}

void GPIO_IntConfig(GPIO_Port_TypeDef port, unsigned int pin, bool risingEdge, bool fallingEdge,
                    bool enable) {
  VELKOR_PLATFORM_CALL("GPIO_IntConfig");
  if (!gpioUsable(port, pin, "GPIO_IntConfig")) return;
  velkor::sim::settlePins();
  volatile uint32_t &sel = pin < 8 ? GPIO->EXTIPSELL : GPIO->EXTIPSELH;
  const unsigned shift = (pin % 8) * GPIO_EXTIPSEL_BITS_PER_LINE;
  sel = (sel & ~(GPIO_EXTIPSEL_FIELD_MASK << shift)) | (static_cast<uint32_t>(port) << shift);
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
  VELKOR_PLATFORM_CALL("GPIO_InputSenseSet");
  velkor::sim::notePlatformCall();
  if (!velkor::sim::requireClock(cmuClock_GPIO, "GPIO_InputSenseSet")) return;
  GPIO->INSENSE = (GPIO->INSENSE & ~mask) | (val & mask);
  settleAndDeliver();
}

}  // extern "C"
