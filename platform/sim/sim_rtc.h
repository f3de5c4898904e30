// The real-time counter of the simulated chip, as the world and tests see
// it: the 32.768 kHz crystal's deviation from nominal, the count, and the
// exact time of every tick.
//
// The RTC counts at 32768 / 8 = 4096 Hz from RTCDRV_Init on. With the
// crystal on nominal, tick n comes n * 1e9 / 4096 ns (n * 244140.625 ns,
// rounded down) after the start, computed from n each time, so no rounding
// builds up however long a run lasts. A crystal off by p ppm runs at
// 32768 * (1 + p / 1e6) Hz and stretches or shrinks every tick alike.
#pragma once

#include <cstdint>

#include "sim_kernel.h"

namespace velkor::sim {

inline constexpr uint32_t kRtcTicksPerSecond = 4096;
inline constexpr uint32_t kRtcCounterMask = 0xFFFFFF;  // 24-bit counter

// Deviation of the crystal from 32768 Hz in ppm (positive: runs fast),
// kept to a thousandth of a ppm; at most +-1000 ppm. May change while the
// RTC runs: the ticks from then on follow the new rate.
void setCrystalPpm(double ppm);
double crystalPpm();

// True once RTCDRV_Init has started the counter.
bool rtcStarted();
// Ticks since the counter started (0 before), and the 24-bit counter.
uint64_t rtcTicks();
uint32_t rtcCounter();
// Virtual time at which the count reaches tick (tick >= the count at the
// last change of crystal rate; kNever before the RTC started).
Nanos rtcTickTime(uint64_t tick);

// Start-up of the oscillators after their enable command, the same figures
// for both engines (the virtual chip's CMU model and the simulated chip):
// assumed figures of the right order (the part's data sheet gives the
// crystal's start-up as a matter of the crystal and the board): the RC
// oscillators settle within microseconds, the 32.768 kHz crystal is given a
// millisecond. The RTC counts from the crystal's first cycles, so its count
// starts only after that.
inline constexpr Nanos kRcStartupNanos = 2'000;
inline constexpr Nanos kLfxoStartupNanos = 1'000'000;
// A write into the low-frequency domain (CMU LFACLKEN0 / LFAPRESC0, RTC
// CTRL / COMP0 / COMP1) crosses over in about two cycles of that clock;
// the drivers wait for it (SYNCBUSY).
inline constexpr uint64_t kLowFrequencySyncCycles = 2;
// The time of that many cycles of the 32.768 kHz crystal at its current
// deviation.
Nanos lowFrequencyCyclesToNanos(uint64_t cycles);

namespace detail {
// floor(a * b / c) and ceil(a * b / c) with a 128-bit intermediate product,
// for results that fit 64 bits. The portable forms run where the compiler
// has no 128-bit integer (the Cortex-M3 build).
uint64_t mulDivFloor(uint64_t a, uint64_t b, uint64_t c);
uint64_t mulDivCeil(uint64_t a, uint64_t b, uint64_t c);
uint64_t mulDivFloorPortable(uint64_t a, uint64_t b, uint64_t c);
uint64_t mulDivCeilPortable(uint64_t a, uint64_t b, uint64_t c);
}  // namespace detail

}  // namespace velkor::sim
