// Hooks between the peripheral models of the simulated chip. Not for the
// world or for tests: they use sim_chip.h and the per-peripheral headers
// (only the GPIO tests hold the hooks below to their contract).
#pragma once

#include <cstdint>

#include "em_cmu.h"
#include "em_gpio.h"
#include "sim_kernel.h"

namespace velkor::sim {

// Name of the peripheral behind a clock gate ("GPIO", "USART2", ...).
const char *clockName(CMU_Clock_TypeDef clock);

// Counts a configuration call of the platform (CMU, GPIO, console, RTC
// driver, ADC, ...), so that a test can tell whether CHIP_Init came first.
void notePlatformCall();

// A write into the low-frequency domain and the driver's wait for its
// synchronisation (time passes only with the start-up timed, sim_chip.h).
void spendLowFrequencySync();
void notePlatformCalls(uint64_t calls);

// Re-evaluates every pin level (output latches, outside drive, pulls, the
// PRS mirror) and reports the changes: history, listeners, interrupt edges.
// Called by every model whose state feeds a pin (GPIO, PRS) and after
// register writes that the firmware made directly (PRS->ROUTE).
void settlePins();

// GPIO_PinOutSet(port, pin) for a caller that knows that nothing has run
// since the pins were last settled but platform code that writes no GPIO
// or PRS register (the transceiver link's own frame): the registers stand
// as that settle read them, but for this latch, so the settle compares
// nothing. Any other case takes the full GPIO_PinOutSet.
void pinOutSetSettled(GPIO_Port_TypeDef port, unsigned pin);
// The same for GPIO_PinOutClear (a frame's start that follows another
// frame within one platform call).
void pinOutClearSettled(GPIO_Port_TypeDef port, unsigned pin);
// GPIO_PinInGet(port, pin) for a caller that knows that nothing has run
// since the pins were last settled but platform code that writes no GPIO
// or PRS register (outside drive that the world changed meanwhile settles
// the pins by itself): the pins stand as that settle left them, and the
// read is the pin's DIN bit with no comparison of the registers. With the
// shortcuts off, or a settle pending, the full GPIO_PinInGet.
[[nodiscard]] unsigned pinInGetSettled(GPIO_Port_TypeDef port, unsigned pin);

// True when low pulses of the output pin (a clear then a set, each a GPIO
// call) would change nothing but the pin's own history: the pins are
// settled, the pin is a push-pull output standing high that no interrupt
// line or PRS channel reads, no listener watches it and no GPIO interrupt
// flag is raised. Then recordPinPulses() stands for the calls.
[[nodiscard]] bool pinPulsesUnobserved(GPIO_Port_TypeDef port, unsigned pin);
// Accounts `count` such pulses, back to back: the pin low at
// first + k * period and high again at first + (k + 1) * period, k = 0 ..
// count - 1, with the two GPIO calls of each.
void recordPinPulses(GPIO_Port_TypeDef port, unsigned pin, Nanos first, Nanos period,
                     uint64_t count);
// Two such pulses back to back, as recordPinPulses(first, firstWidth, 1)
// and then recordPinPulses(first + firstWidth, secondWidth, 1) account
// them: a command frame and its poll.
void recordPinPulsePair(GPIO_Port_TypeDef port, unsigned pin, Nanos first, Nanos firstWidth,
                        Nanos secondWidth);
// GPIO_PinInGet(port, pin) right after pulses that pinPulsesUnobserved
// allowed, with nothing run since that check but their accounting (and
// time passing with nothing due): the pins are settled and no interrupt
// flag is raised, so the read is the pin's DIN bit. Counts the call.
[[nodiscard]] unsigned pinInGetAfterPulses(GPIO_Port_TypeDef port, unsigned pin);

}  // namespace velkor::sim
