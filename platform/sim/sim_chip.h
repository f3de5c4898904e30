// What the simulated chip offers to the world around it (device models,
// the radio medium, recorders, tests): pin levels seen from outside, the
// clock gates, the console's output. Implemented by the peripheral models
// of this directory.
#pragma once

#include "velkor_per_chip.h"
#include <array>
#include <cstddef>
#include <cstdint>

#include "em_cmu.h"
#include "em_gpio.h"
#include "sim_kernel.h"

namespace velkor::sim {

// ------------------------------------------------------------- clocks ----
namespace cmu_detail {
// The clock gates of the clock management unit (cmu.cpp), indexed by the
// clock enum. The slots between the clocks never open.
inline constexpr unsigned kClockSlots = 32;
extern constinit VELKOR_PER_CHIP std::array<bool, kClockSlots> gateOpen;
// The diagnostic of requireClock() for a closed gate; returns false.
[[gnu::cold, gnu::noinline]] bool reportClockOff(CMU_Clock_TypeDef clock,
                                                 const char *operation);
}  // namespace cmu_detail

// True when the gate of clock is open (CMU_ClockEnable(clock, true)).
inline bool clockEnabled(CMU_Clock_TypeDef clock) {
  const unsigned slot = static_cast<unsigned>(clock);
  return slot < cmu_detail::kClockSlots && cmu_detail::gateOpen[slot];
}
// A peripheral model calls this before it acts; a closed gate is reported
// as a diagnostic naming the peripheral and the operation. Returns whether
// the clock runs.
inline bool requireClock(CMU_Clock_TypeDef clock, const char *operation) {
  if (clockEnabled(clock)) [[likely]] return true;
  return cmu_detail::reportClockOff(clock, operation);
}
// Frequency of the high-frequency peripheral clock now, Hz.
uint32_t hfperClockHz();
// What the clock management unit has recorded (tests, the energy report).
CMU_HFRCOBand_TypeDef hfrcoBand();
bool oscillatorEnabled(CMU_Osc_TypeDef oscillator);
// cmuSelect_Disabled when the branch was never selected.
CMU_Select_TypeDef clockSelection(CMU_Clock_TypeDef clock);
// cmuClkDiv_1 when never set.
CMU_ClkDiv_TypeDef clockDivider(CMU_Clock_TypeDef clock);

// The clocks' start-up as the chip has it: an oscillator enabled with wait
// takes its start-up (sim_rtc.h), and a write into the low-frequency domain
// its synchronisation, so that the RTC starts counting where the chip's
// does. Off (every oscillator ready at once, such writes instantaneous)
// unless the program that runs the node as the host engine turns it on;
// unit tests keep the counter starting at their RTCDRV_Init.
void setClockStartUpTimed(bool on);
[[nodiscard]] bool clockStartUpTimed();

// --------------------------------------------------------------- chip ----
// Number of CHIP_Init calls so far, and whether the first of them came
// before any other configuration call of the platform.
unsigned chipInitCalls();
bool chipInitCameFirst();

// --------------------------------------------------------------- pins ----
// Drive a pin from outside the chip (another chip's output, a button). The
// level is what the pin reads in an input mode; edges raise the external
// interrupt of the pin's line when it is configured for that port and edge.
void driveExternalPin(GPIO_Port_TypeDef port, unsigned pin, bool level);
// Stop driving from outside: the pin floats (reads its pull, or 0).
void releaseExternalPin(GPIO_Port_TypeDef port, unsigned pin);
// The level on the pin as an observer on the board would measure it: a
// push-pull output shows its latch (or the PRS channel routed onto it), an
// open-drain output its latch and the outside drive, an input the outside
// drive or else its pull (0 when floating). Details in gpio.cpp; the input
// value (DIN) and the level history are in sim_gpio.h.
bool pinLevel(GPIO_Port_TypeDef port, unsigned pin);
GPIO_Mode_TypeDef pinMode(GPIO_Port_TypeDef port, unsigned pin);

// Called on every change of a pin's level (recorders, device models that
// watch a chip output such as the transceiver's SDN or nSEL), after the
// chip has settled. A listener may drive pins; the changes it causes are
// reported once it has returned. Interrupts that a change makes pending
// are taken at the next safe point (after the event that drove the pin).
using PinListener = void (*)(void *context, GPIO_Port_TypeDef port, unsigned pin, bool level,
                             Nanos at);
// A listener of every pin.
void addPinListener(PinListener fn, void *context);
// A listener of one pin only. Listeners of a pin are called in the order
// they were added, whether they listen to that pin or to all.
void addPinListener(GPIO_Port_TypeDef port, unsigned pin, PinListener fn, void *context);
// Removes every listener added with this context (of every pin or of one):
// an object that listens removes itself before it is destroyed, so that no
// later pin change calls into it.
void removePinListeners(void *context);

// ------------------------------------------------------------ console ----
// Called for every byte the console USART sends, at the time its stop bit
// ends.
using ConsoleListener = void (*)(void *context, uint8_t byte, Nanos at);
void addConsoleListener(ConsoleListener fn, void *context);
// The same bytes in runs: bytes[i]'s stop bit ended at ends[i]. Between the
// bytes of one run nothing else happened in the simulation (no event, no
// interrupt handler, no firmware code), so a listener of runs sees the same
// bytes at the same times as one called per byte, only in fewer calls, at
// the end of the run. Every listener, of bytes or of runs, has had each
// byte before anything else happens (an event, a handler, the end of the
// run, the firmware going on after its output call). A listener must not
// send on the console itself.
using ConsoleRunListener = void (*)(void *context, const uint8_t *bytes, const Nanos *ends,
                                    size_t count);
void addConsoleRunListener(ConsoleRunListener fn, void *context);
// A byte that a console USART other than this backend's own (the
// register-level chip's) has sent: the listeners get it as if the console
// had sent it at `at`.
void emitConsoleByte(uint8_t byte, Nanos at);
// Duration of one character on the console line at the configured baud.
Nanos consoleCharacterTime();
// A character arriving on the console's receive line (its stop bit has
// just ended). Lost when the console is not set up, the core is in EM2 or
// the receive buffer is full.
void consoleReceive(uint8_t byte);
// Received characters lost so far (receive buffer or ring full, no clock).
uint64_t consoleReceiveLost();

}  // namespace velkor::sim
