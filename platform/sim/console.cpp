// The serial console of the simulated chip: USART2 at location 1 (TX PB3,
// RX PB4, PA12 high to enable the kit's level shifter), 115200 baud 8N1,
// the retarget layer on it, and printf bound to it.
//
// Transmit: each byte is sent synchronously, as the retarget layer polls the
// transmit buffer. A character is 10 bit times (start, 8 data, stop); the
// bit time follows from the baud divider that RETARGET_SerialInit computed
// from the HFPER clock in force then, and from the HFPER clock now:
// 16x oversampling, a divider 1 + CLKDIV/256 with CLKDIV in quarter steps,
// so the divider is q/4 with q = round(4 * f / (16 * 115200)). At 28 MHz
// q = 61: 114754 baud, 87.142857 us per character. Virtual time passes with
// the core awake while a character is on the line (interrupts are taken
// meanwhile); the console listeners get each byte when its stop bit ends.
//
// Receive: a byte from the world lands in the USART's receive buffer (two
// frames plus the shift register) and raises USART2_RX; the handler moves
// it into an 8-byte ring that RETARGET_ReadChar reads. The USART runs from
// the HFPER clock, so a byte that arrives while the core is in EM2, or
// before the console is set up, is lost.
#include "velkor_per_chip.h"
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "code_time.h"
#include "em_cmu.h"
#include "em_device.h"
#include "em_gpio.h"
#include "retargetserial.h"
#include "sim_chip.h"
#include "sim_internal.h"
#include "sim_kernel.h"
#include "sim_libc.h"

namespace velkor::sim {

// The chip's console driver (platform/ezr32lg/retargetserial.c) between two
// bytes it sends, on its path without waiting, in the core's cycles
// (velkor-chip's Cortex-M3 cycle model, as the table of plain-code time
// counts them; code_time.h): a call of RETARGET_WriteChar takes 105 cycles
// at the fewest, of which 30 run while the byte is on the line (the TXDATA
// write's poll of STATUS up to TXC); the other 75 add to each byte.
constexpr uint64_t kConsoleDriverCyclesPerByte = 75;
namespace {

constexpr uint32_t kBaud = 115200;
constexpr uint32_t kOversampling = 16;
constexpr uint32_t kBitsPerCharacter = 10;
constexpr unsigned kRingSize = 8;
constexpr unsigned kReceiveBufferFrames = 3;
// Bytes handed to the listeners at once at most.
constexpr size_t kRunCapacity = 128;

struct Console {
  bool initialised = false;
  bool crlf = false;
  uint32_t dividerQuarters = 0;
  // Sub-nanosecond remainder of the character times sent so far, in units
  // of 1/f ns, and the clock it was accumulated at.
  uint64_t remainder = 0;
  uint32_t remainderClockHz = 0;
  // One character's time at remainderClockHz and dividerQuarters, as whole
  // nanoseconds and the remainder in units of 1/f ns, worked out once.
  uint32_t stepDivider = 0;
  uint64_t stepNanos = 0;
  bool stepDriverTimed = false;
  uint64_t stepRemainder = 0;
  // Listeners of bytes (byte set) or of runs (run set), in the order added.
  struct Listener {
    ConsoleListener byte;
    ConsoleRunListener run;
    void *context;
  };
  std::vector<Listener> listeners;
  // Bytes sent and not yet handed to the listeners: nothing else has
  // happened since the first of them (see addConsoleRunListener).
  std::array<uint8_t, kRunCapacity> runBytes{};
  std::array<Nanos, kRunCapacity> runEnds{};
  size_t runLength = 0;

  std::array<uint8_t, kReceiveBufferFrames> receiveBuffer{};
  unsigned receiveCount = 0;
  std::array<uint8_t, kRingSize> ring{};
  unsigned ringRead = 0;
  unsigned ringCount = 0;
  uint64_t receiveLost = 0;
};

Console &console() {
  // One per thread (per simulated chip), never destroyed: models may
  // still use it while the process exits.
  VELKOR_PER_CHIP_LOCAL Console *state = new Console;
  return *state;
}

uint32_t dividerQuartersFor(uint32_t clockHz) {
  const uint64_t step = static_cast<uint64_t>(kOversampling) * kBaud;
  const uint64_t q = (4ULL * clockHz + step / 2) / step;
  return static_cast<uint32_t>(q > 4 ? q : 4);  // CLKDIV cannot go below 0
}

// HFPER cycles per character: 10 bits of 16 samples of q/4 cycles.
uint64_t cyclesPerCharacter(uint32_t dividerQuarters) {
  return static_cast<uint64_t>(kBitsPerCharacter) * kOversampling * dividerQuarters / 4;
}

uint32_t activeDivider() {
  const Console &c = console();
  return c.initialised ? c.dividerQuarters : dividerQuartersFor(hfperClockHz());
}

// Hands the bytes sent so far to every listener. Called before anything
// else can happen in the simulation.
void deliverRun(Console &c) {
  const size_t count = c.runLength;
  if (count == 0) return;
  c.runLength = 0;
  for (const Console::Listener &l : c.listeners) {
    if (l.run != nullptr) {
      l.run(l.context, c.runBytes.data(), c.runEnds.data(), count);
    } else {
      for (size_t i = 0; i < count; ++i) l.byte(l.context, c.runBytes[i], c.runEnds[i]);
    }
  }
}

// A byte whose stop bit ended at `at`, for the listeners. With the
// shortcuts off (the exact path) each byte goes to them at once.
void noteSent(Console &c, const Kernel &kernel, uint8_t byte, Nanos at) {
  c.runBytes[c.runLength] = byte;
  c.runEnds[c.runLength] = at;
  ++c.runLength;
  if (c.runLength == kRunCapacity || !kernel.shortcuts()) deliverRun(c);
}

// One character's time at the clock and divider last checked, with the
// sub-nanosecond remainder carried on.
uint64_t nextCharacterNanos(Console &c) {
  uint64_t nanos = c.stepNanos;
  c.remainder += c.stepRemainder;
  if (c.remainder >= c.remainderClockHz) {
    c.remainder -= c.remainderClockHz;
    ++nanos;
  }
  return nanos;
}

// The byte's stop bit ends `nanos` from now. While nothing else can happen
// before then, the byte only joins the run (and true: nothing else ran);
// otherwise the listeners have the bytes before it first, then time passes
// with events and handlers taken on the way.
[[gnu::always_inline]] inline bool passCharacter(Console &c, Kernel &kernel, uint8_t byte,
                                                 uint64_t nanos) {
  const bool quiet = kernel.passQuietly(kernel.now() + static_cast<Nanos>(nanos));
  if (!quiet) {
    deliverRun(c);
    kernel.spend(static_cast<Nanos>(nanos));
  }
  noteSent(c, kernel, byte, kernel.now());
  return quiet;
}

// Sends one byte on the line, the console's state checked first; false when
// the console cannot send. `quiet` tells whether nothing else ran while the
// byte was on the line (see sendText).
bool sendByte(Console &c, Kernel &kernel, uint8_t byte, bool &quiet) {
  quiet = false;
  if (!c.initialised) {
    deliverRun(c);
    kernel.diagnostic("console output before RETARGET_SerialInit");
    return false;
  }
  if (!clockEnabled(cmuClock_USART2)) {
    deliverRun(c);
    return requireClock(cmuClock_USART2, "console output");
  }
  const uint32_t clockHz = hfperClockHz();
  if (clockHz != c.remainderClockHz) {
    c.remainder = 0;
    c.remainderClockHz = clockHz;
    c.stepDivider = 0;
  }
  const bool driverTimed = codeTimeCharged();
  if (c.stepDivider != c.dividerQuarters || c.stepDriverTimed != driverTimed) {
    // The wire's time, and with the image's code time charged, the chip's
    // driver around it: it writes TXDATA only once the previous byte has
    // left the line (TXC), so its code between two bytes adds to each.
    const uint64_t step =
        (cyclesPerCharacter(c.dividerQuarters) + (driverTimed ? kConsoleDriverCyclesPerByte : 0)) *
        static_cast<uint64_t>(kNanosPerSecond);
    c.stepDriverTimed = driverTimed;
    c.stepNanos = step / clockHz;
    c.stepRemainder = step % clockHz;
    c.stepDivider = c.dividerQuarters;
  }
  quiet = passCharacter(c, kernel, byte, nextCharacterNanos(c));
  return true;
}

// Sends length characters of text (stopping at one that cannot be sent)
// and hands them all to the listeners. After a byte that passed quietly
// nothing can have changed the USART, its clock or the divider (no
// firmware code, event or handler ran), so the next byte goes out without
// the checks: the same steps as sendByte's, in the same order.
void sendText(const char *text, size_t length) {
  Console &c = console();
  Kernel &kernel = Kernel::instance();
  bool quiet = false;
  // With the shortcuts on, a stretch of quiet bytes is checked against the
  // kernel's quiet bound, which nothing in it can change, and time moves
  // to the end of the last of them (`at`) only when something else needs
  // it: the listeners at a full run, a byte that does not pass quietly,
  // the end of the text.
  bool stretch = false;
  Nanos at = 0;
  Nanos bound = 0;
  auto send = [&](uint8_t byte) __attribute__((always_inline)) {
    if (stretch) {
      const auto nanos = static_cast<Nanos>(nextCharacterNanos(c));
      if (at + nanos <= bound) {
        at += nanos;
        c.runBytes[c.runLength] = byte;
        c.runEnds[c.runLength] = at;
        if (++c.runLength == kRunCapacity) {
          kernel.passQuietly(at);
          deliverRun(c);
        }
        return true;
      }
      kernel.passQuietly(at);
      stretch = false;
      quiet = false;
      deliverRun(c);
      kernel.spend(nanos);
      noteSent(c, kernel, byte, kernel.now());
      return true;
    }
    if (quiet) {
      quiet = passCharacter(c, kernel, byte, nextCharacterNanos(c));
    } else if (!sendByte(c, kernel, byte, quiet)) {
      return false;
    }
    if (quiet && kernel.shortcuts()) {
      stretch = true;
      at = kernel.now();
      bound = kernel.quietBound();
    }
    return true;
  };
  for (size_t i = 0; i < length; ++i) {
    const char ch = text[i];
    const bool sent = c.crlf && (ch == '\n' || ch == '\r')
                          ? send('\r') && send('\n')
                          : send(static_cast<uint8_t>(ch));
    if (!sent) break;
  }
  if (stretch) kernel.passQuietly(at);
  deliverRun(c);
}

// printf's own formatting of the conversions the node's messages use:
// literal text, %%, %c, %s, and %d %i %u %x %X with the flags '-' and '0',
// a width and the length h, hh, l or ll. Writes at most `capacity` bytes
// (no terminating NUL) and returns the length; -1 for anything else (other
// flags, a precision, '*', a null string, output past capacity), and then
// the caller formats with vsnprintf from its own copy of the arguments.
int formatCommon(char *out, size_t capacity, const char *format, va_list args) {
  size_t length = 0;
  auto put = [&](char ch) {
    if (length == capacity) return false;
    out[length++] = ch;
    return true;
  };
  auto putRun = [&](const char *text, size_t count) {
    if (count > capacity - length) return false;
    std::memcpy(out + length, text, count);
    length += count;
    return true;
  };
  for (const char *f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      // Literal text up to the next conversion.
      const char *next = std::strchr(f, '%');
      const size_t run = next != nullptr ? static_cast<size_t>(next - f) : std::strlen(f);
      if (!putRun(f, run)) return -1;
      f += run - 1;
      continue;
    }
    ++f;
    bool left = false;
    bool zero = false;
    for (;; ++f) {
      if (*f == '-') {
        left = true;
      } else if (*f == '0') {
        zero = true;
      } else {
        break;
      }
    }
    size_t width = 0;
    while (*f >= '0' && *f <= '9') {
      width = width * 10 + static_cast<size_t>(*f - '0');
      if (width > capacity) return -1;
      ++f;
    }
    int longs = 0;  // -2 hh, -1 h, 1 l, 2 ll
    if (*f == 'h') {
      longs = f[1] == 'h' ? -2 : -1;
      f += f[1] == 'h' ? 2 : 1;
    } else if (*f == 'l') {
      longs = f[1] == 'l' ? 2 : 1;
      f += f[1] == 'l' ? 2 : 1;
    }
    // The converted text: digits are built backwards at the end of digits.
    char digits[24];
    const char *text = digits;
    size_t textLength = 0;
    bool negative = false;
    switch (*f) {
      case '%':
        if (left || zero || width != 0 || longs != 0) return -1;
        if (!put('%')) return -1;
        continue;
      case 'c':
        if (longs != 0 || zero) return -1;
        digits[0] = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
        textLength = 1;
        break;
      case 's':
        if (longs != 0 || zero) return -1;
        text = va_arg(args, const char *);
        if (text == nullptr) return -1;
        textLength = std::strlen(text);
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        const bool isSigned = *f == 'd' || *f == 'i';
        uint64_t magnitude = 0;
        if (isSigned) {
          int64_t value = 0;
          switch (longs) {
            case -2: value = static_cast<signed char>(va_arg(args, int)); break;
            case -1: value = static_cast<short>(va_arg(args, int)); break;
            case 0: value = va_arg(args, int); break;
            case 1: value = va_arg(args, long); break;
            default: value = va_arg(args, long long); break;
          }
          negative = value < 0;
          magnitude = negative ? 0U - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        } else {
          switch (longs) {
            case -2: magnitude = static_cast<unsigned char>(va_arg(args, unsigned)); break;
            case -1: magnitude = static_cast<unsigned short>(va_arg(args, unsigned)); break;
            case 0: magnitude = va_arg(args, unsigned); break;
            case 1: magnitude = va_arg(args, unsigned long); break;
            default: magnitude = va_arg(args, unsigned long long); break;
          }
        }
        const unsigned base = (*f == 'x' || *f == 'X') ? 16U : 10U;
        const char *numerals = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char *end = digits + sizeof digits;
        char *p = end;
        do {
          *--p = numerals[magnitude % base];
          magnitude /= base;
        } while (magnitude != 0);
        text = p;
        textLength = static_cast<size_t>(end - p);
        break;
      }
      default:
        return -1;  // a precision, '*', another flag or conversion, or the end
    }
    const size_t body = textLength + (negative ? 1U : 0U);
    const size_t pad = width > body ? width - body : 0;
    if (!left && !zero) {
      for (size_t i = 0; i < pad; ++i) {
        if (!put(' ')) return -1;
      }
    }
    if (negative && !put('-')) return -1;
    if (!left && zero) {
      for (size_t i = 0; i < pad; ++i) {
        if (!put('0')) return -1;
      }
    }
    if (!putRun(text, textLength)) return -1;
    if (left) {
      for (size_t i = 0; i < pad; ++i) {
        if (!put(' ')) return -1;
      }
    }
  }
  return static_cast<int>(length);
}

}  // namespace

void emitConsoleByte(uint8_t byte, Nanos at) {
  Console &c = console();
  deliverRun(c);
  c.runBytes[0] = byte;
  c.runEnds[0] = at;
  c.runLength = 1;
  deliverRun(c);
}

void addConsoleListener(ConsoleListener fn, void *context) {
  if (fn != nullptr) console().listeners.push_back(Console::Listener{fn, nullptr, context});
}

void addConsoleRunListener(ConsoleRunListener fn, void *context) {
  if (fn != nullptr) console().listeners.push_back(Console::Listener{nullptr, fn, context});
}

Nanos consoleCharacterTime() {
  const uint64_t clockHz = hfperClockHz();
  const uint64_t scaled =
      cyclesPerCharacter(activeDivider()) * static_cast<uint64_t>(kNanosPerSecond);
  return static_cast<Nanos>((scaled + clockHz / 2) / clockHz);
}

void consoleReceive(uint8_t byte) {
  Console &c = console();
  Kernel &kernel = Kernel::instance();
  if (!c.initialised || !clockEnabled(cmuClock_USART2) || kernel.mode() == EnergyMode::EM2 ||
      c.receiveCount == kReceiveBufferFrames) {
    ++c.receiveLost;
    return;
  }
  c.receiveBuffer[c.receiveCount++] = byte;
  kernel.setPendingIrq(USART2_RX_IRQn);
}

uint64_t consoleReceiveLost() { return console().receiveLost; }

}  // namespace velkor::sim

using velkor::sim::console;
using velkor::sim::Kernel;

extern "C" {

void RETARGET_SerialInit(void) {
  VELKOR_PLATFORM_CALL("RETARGET_SerialInit");
  velkor::sim::notePlatformCall();
  CMU_ClockEnable(cmuClock_HFPER, true);
  CMU_ClockEnable(cmuClock_GPIO, true);
  CMU_ClockEnable(cmuClock_USART2, true);
  GPIO_PinModeSet(gpioPortB, 3, gpioModePushPull, 1);  // TX, idle high
  GPIO_PinModeSet(gpioPortB, 4, gpioModeInput, 0);     // RX
  GPIO_PinModeSet(gpioPortA, 12, gpioModePushPull, 1);  // level shifter enable
  auto &c = console();
  c.dividerQuarters = velkor::sim::dividerQuartersFor(velkor::sim::hfperClockHz());
  c.remainder = 0;
  c.initialised = true;
  NVIC_ClearPendingIRQ(USART2_RX_IRQn);
  NVIC_EnableIRQ(USART2_RX_IRQn);
}

void RETARGET_SerialCrLf(int on) {
  VELKOR_PLATFORM_CALL("RETARGET_SerialCrLf");
  console().crlf = on != 0;
}

int RETARGET_WriteChar(char c) {
  Kernel &kernel = Kernel::instance();
  kernel.safePoint();
  auto &state = console();
  bool quiet = false;
  const bool sent = state.crlf && (c == '\n' || c == '\r')
                        ? velkor::sim::sendByte(state, kernel, '\r', quiet) &&
                              velkor::sim::sendByte(state, kernel, '\n', quiet)
                        : velkor::sim::sendByte(state, kernel, static_cast<uint8_t>(c), quiet);
  velkor::sim::deliverRun(state);
  return sent ? static_cast<unsigned char>(c) : -1;
}

int RETARGET_ReadChar(void) {
  auto &c = console();
  const uint32_t masked = __get_PRIMASK();
  __disable_irq();
  int ch = -1;
  if (c.ringCount > 0) {
    ch = c.ring[c.ringRead];
    c.ringRead = (c.ringRead + 1) % velkor::sim::kRingSize;
    --c.ringCount;
  }
  if (masked == 0) __enable_irq();
  return ch;
}

void USART2_RX_IRQHandler(void) {
  auto &c = console();
  for (unsigned i = 0; i < c.receiveCount; ++i) {
    if (c.ringCount == velkor::sim::kRingSize) {
      ++c.receiveLost;  // ring full: the character is dropped
      continue;
    }
    c.ring[(c.ringRead + c.ringCount) % velkor::sim::kRingSize] = c.receiveBuffer[i];
    ++c.ringCount;
  }
  c.receiveCount = 0;
}

int velkor_sim_printf(const char *__restrict format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  va_list common;
  va_copy(common, args);
  int length = velkor::sim::formatCommon(small, sizeof small - 1, format, common);
  va_end(common);
  if (length < 0) {
    length = std::vsnprintf(small, sizeof small, format, args);
  } else {
    small[length] = '\0';
  }
  va_end(args);
  if (length < 0) {
    va_end(again);
    return length;
  }
  std::string large;
  const char *text = small;
  if (static_cast<size_t>(length) >= sizeof small) {
    large.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    text = large.data();
  }
  va_end(again);
  Kernel::instance().safePoint();
  velkor::sim::sendText(text, static_cast<size_t>(length));
  Kernel::instance().safePoint();
  return length;
}

}  // extern "C"
