// The firmware's own execution time on the host engine.
//
// Linked with the simulation backend the firmware's modules run as host
// code, which takes no virtual time, while the chip spends cycles in them:
// the soft-float energy model and controller, the formatting of every
// console line, the protocol's own logic. The host engine charges those
// cycles from a table measured on the image itself (tools/gen_code_time.py,
// `make code-time-table`): the execution of each firmware function is cut
// into segments, each from the function's entry or the return of a
// firmware function it called to its next firmware call or its return, and
// the table gives each segment's mean cycles in the image (the function's
// own code and the library code it calls; platform code charges its own
// time in the platform's models). A segment is charged where it ends, at
// the core clock then in force, so that what follows (a transmission, a
// sleep, a console line) starts where it starts on the chip.
//
// Segments end where the firmware's modules call each other; the host build
// compiles them with -finstrument-functions (without a line in their
// sources), and the hooks below follow the calls on a shadow stack. Each
// interrupt handler's calls form a context of their own, so that the code
// they interrupted goes on with its segment. A function the image has no
// call of (inlined there) is transparent: its code belongs to its caller's
// segment, as on the chip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim_kernel.h"

namespace velkor::sim {

struct CodeTimeSegment {
  const char *function;  // the firmware function (demangled, without its parameters)
  const char *end;       // the firmware function it calls next, or "<return>"
  uint32_t cycles;       // mean cycles in the image
};

// The generated table (code_time_table.cpp): the digest of the image it was
// measured on (SHA-256 of its loadable segments) and its segments.
extern const char *const kCodeTimeImage;
extern const CodeTimeSegment kCodeTimeSegments[];
extern const unsigned kCodeTimeSegmentCount;

// The platform's own code. Where the firmware calls a platform function
// (an interrupt handler of the platform counts as such a call), the chip
// executes the image's driver for it, and the host runs a model that takes
// the hardware's time (the waits, the wire) but not the driver's
// instructions. The table's kCodeTimePlatform gives, per platform function,
// the image's cycles of one such call, measured where the firmware made it
// (platform code that platform code calls is part of its caller's). The
// host charges them at the call's entry, before the model acts.
struct CodeTimePlatform {
  const char *function;  // the platform function (its name in the image)
  uint32_t cycles;       // cycles per call the firmware made
};
extern const CodeTimePlatform kCodeTimePlatform[];
extern const unsigned kCodeTimePlatformCount;

// The table's cycles of the platform function called name (0: not in it,
// or null: a call whose driver time the model charges itself).
[[nodiscard]] uint32_t platformCycles(const char *name);

// Marks a platform call for its duration. When the firmware made it (no
// platform call open in its context, the thread's or an interrupt
// handler's, since the last firmware function was entered), its cycles are
// charged at once, before it acts.
namespace detail {
// What the hooks of every call read, constant-initialised (no guard on
// each access): charging on, the instrumented functions open, the mark of
// the platform call open in each context (-1: none), the known functions'
// direct map.
struct CodeTimeHot {
  bool on = false;
  int64_t depth = 0;
  int64_t platformOpen[2] = {-1, -1};
  uintptr_t base = 0;
  uintptr_t mask = ~uintptr_t{0};
  const int16_t *map = nullptr;
  size_t mapSize = 0;
};
extern constinit CodeTimeHot codeTimeHot;
void chargePlatform(uint32_t cycles);
}  // namespace detail

class PlatformCall {
 public:
  explicit PlatformCall(uint32_t cycles) : context_(Kernel::instance().inHandler() ? 1 : 0) {
    detail::CodeTimeHot &h = detail::codeTimeHot;
    outer_ = h.platformOpen[context_];
    h.platformOpen[context_] = h.depth;
    charged_ = outer_ != h.depth && h.on;
    if (charged_ && cycles != 0) detail::chargePlatform(cycles);
  }
  ~PlatformCall() { detail::codeTimeHot.platformOpen[context_] = outer_; }
  PlatformCall(const PlatformCall &) = delete;
  PlatformCall &operator=(const PlatformCall &) = delete;
  // Charges more of the call's cycles now, where the image's code runs
  // after a wait the model takes (when the firmware made the call).
  void chargeRest(uint32_t cycles) const {
    if (charged_ && cycles != 0) detail::chargePlatform(cycles);
  }

 private:
  int context_;
  int64_t outer_;  // the mark of the platform call open before this one
  bool charged_;   // the firmware made it: its cycles are charged
};

}  // namespace velkor::sim

// At the top of a platform function's body: the image's function of that
// name (a string literal) is charged from the table, its cycles looked up
// once.
#define VELKOR_PLATFORM_CALL(name)                                                     \
  static const uint32_t velkorPlatformCycles_ = ::velkor::sim::platformCycles(name); \
  const ::velkor::sim::PlatformCall velkorPlatformCall_(velkorPlatformCycles_)

namespace velkor::sim {

// Charging on or off (off unless a program that runs the node as the host
// engine turns it on: unit tests of the firmware's modules keep plain code
// free). The start-up code before main (the table's "<reset>" segment) is
// charged by chargeStartUp().
// The function names come from the program's own symbol table: the file at
// programPath (null: /proc/self/exe, the running program on Linux).
void setCodeTimeCharged(bool on, const char *programPath = nullptr);
[[nodiscard]] bool codeTimeCharged();
// The image's cycles from reset to main, at the core clock after reset.
void chargeStartUp();

// Cycles charged so far (for the summary and the tests).
[[nodiscard]] uint64_t codeTimeCyclesCharged();

}  // namespace velkor::sim
