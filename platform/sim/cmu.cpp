// Clock management unit of the simulated chip: the HFRCO band that clocks
// the core and the high-frequency peripherals, the oscillators, the clock
// branch selections and dividers, and the peripheral clock gates.
//
// At reset the core runs from the HFRCO in its 14 MHz band; HFCLK, the core
// clock and the HFPER branch run, every peripheral gate is closed. HFPER
// has no prescaler in this system, so it runs at the core clock.
#include "code_time.h"
#include "velkor_per_chip.h"
#include <array>
#include <cstdio>
#include <string>

#include "em_cmu.h"
#include "sim_chip.h"
#include "sim_internal.h"
#include "sim_kernel.h"
#include "sim_rtc.h"

namespace velkor::sim {

namespace cmu_detail {
namespace {
constexpr std::array<bool, kClockSlots> resetGates() {
  std::array<bool, kClockSlots> gates{};
  gates[cmuClock_HF] = true;
  gates[cmuClock_CORE] = true;
  gates[cmuClock_HFPER] = true;
  return gates;
}
}  // namespace

constinit VELKOR_PER_CHIP std::array<bool, kClockSlots> gateOpen = resetGates();
}  // namespace cmu_detail

namespace {

// The clock enum's low five bits index these tables (and the gates).
using cmu_detail::kClockSlots;
constexpr uint32_t kLfxoHz = 32768;
constexpr uint32_t kLfrcoHz = 32768;
constexpr uint32_t kUlfrcoHz = 1000;

// Everything but the gates (cmu_detail::gateOpen, read inline by the
// peripheral models).
struct CmuState {
  CMU_HFRCOBand_TypeDef band = cmuHFRCOBand_14MHz;
  std::array<CMU_Select_TypeDef, kClockSlots> selection{};
  std::array<CMU_ClkDiv_TypeDef, kClockSlots> divider{};
  std::array<bool, 6> oscillatorOn{};
  std::array<Nanos, 6> oscillatorReadyAt{};

  constexpr CmuState() {
    divider.fill(cmuClkDiv_1);
    selection[cmuClock_HF] = cmuSelect_HFRCO;
    oscillatorOn[cmuOsc_HFRCO] = true;
  }
};

constinit VELKOR_PER_CHIP CmuState cmuState;
constinit VELKOR_PER_CHIP bool startUpTimed = false;

CmuState &cmu() { return cmuState; }

static_assert(cmuClock_DMA < kClockSlots, "every clock has a slot");

bool knownClock(CMU_Clock_TypeDef clock) {
  const unsigned v = static_cast<unsigned>(clock);
  return (v >= cmuClock_HF && v <= cmuClock_RTC) || (v >= cmuClock_GPIO && v <= cmuClock_DMA);
}

bool knownOscillator(CMU_Osc_TypeDef osc) {
  return static_cast<unsigned>(osc) <= static_cast<unsigned>(cmuOsc_ULFRCO);
}

std::string hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

uint32_t bandHz(CMU_HFRCOBand_TypeDef band) {
  switch (band) {
    case cmuHFRCOBand_1MHz: return 1'200'000;
    case cmuHFRCOBand_7MHz: return 6'600'000;
    case cmuHFRCOBand_11MHz: return 11'000'000;
    case cmuHFRCOBand_14MHz: return 14'000'000;
    case cmuHFRCOBand_21MHz: return 21'000'000;
    case cmuHFRCOBand_28MHz: return 28'000'000;
  }
  return 14'000'000;
}

uint32_t lowFrequencyBranchHz(CMU_Clock_TypeDef branch) {
  switch (cmu().selection[branch]) {
    case cmuSelect_LFXO: return kLfxoHz;
    case cmuSelect_LFRCO: return kLfrcoHz;
    case cmuSelect_ULFRCO: return kUlfrcoHz;
    case cmuSelect_CORELEDIV2: return bandHz(cmu().band) / 2;
    default: return 0;
  }
}

}  // namespace

const char *clockName(CMU_Clock_TypeDef clock) {
  switch (clock) {
    case cmuClock_HF: return "HFCLK";
    case cmuClock_CORE: return "CORE";
    case cmuClock_HFPER: return "HFPER";
    case cmuClock_CORELE: return "CORELE";
    case cmuClock_LFA: return "LFA";
    case cmuClock_LFB: return "LFB";
    case cmuClock_RTC: return "RTC";
    case cmuClock_GPIO: return "GPIO";
    case cmuClock_PRS: return "PRS";
    case cmuClock_ADC0: return "ADC0";
    case cmuClock_I2C0: return "I2C0";
    case cmuClock_I2C1: return "I2C1";
    case cmuClock_TIMER0: return "TIMER0";
    case cmuClock_USART2: return "USART2";
    case cmuClock_USARTRF0: return "USARTRF0";
    case cmuClock_DMA: return "DMA";
  }
  return "unknown clock";
}

bool cmu_detail::reportClockOff(CMU_Clock_TypeDef clock, const char *operation) {
  Kernel::instance().diagnostic(std::string(clockName(clock)) +
                                " used with its clock off: " + operation);
  return false;
}

uint32_t hfperClockHz() { return bandHz(cmu().band); }

void setClockStartUpTimed(bool on) { startUpTimed = on; }
bool clockStartUpTimed() { return startUpTimed; }

void spendLowFrequencySync() {
  if (startUpTimed) Kernel::instance().spend(lowFrequencyCyclesToNanos(kLowFrequencySyncCycles));
}

CMU_HFRCOBand_TypeDef hfrcoBand() { return cmu().band; }

bool oscillatorEnabled(CMU_Osc_TypeDef oscillator) {
  return knownOscillator(oscillator) && cmu().oscillatorOn[static_cast<unsigned>(oscillator)];
}

CMU_Select_TypeDef clockSelection(CMU_Clock_TypeDef clock) {
  return knownClock(clock) ? cmu().selection[static_cast<unsigned>(clock)] : cmuSelect_Disabled;
}

CMU_ClkDiv_TypeDef clockDivider(CMU_Clock_TypeDef clock) {
  return knownClock(clock) ? cmu().divider[static_cast<unsigned>(clock)] : cmuClkDiv_1;
}

}  // namespace velkor::sim

using velkor::sim::cmu;
using velkor::sim::Kernel;

extern "C" {

void CMU_HFRCOBandSet(CMU_HFRCOBand_TypeDef band) {
  VELKOR_PLATFORM_CALL("CMU_HFRCOBandSet");
  velkor::sim::notePlatformCall();
  if (static_cast<unsigned>(band) > static_cast<unsigned>(cmuHFRCOBand_28MHz)) {
    Kernel::instance().diagnostic("CMU_HFRCOBandSet: no HFRCO band " +
                                  std::to_string(static_cast<unsigned>(band)));
    return;
  }
  cmu().band = band;
}

CMU_HFRCOBand_TypeDef CMU_HFRCOBandGet(void) { return cmu().band; }

void CMU_ClockEnable(CMU_Clock_TypeDef clock, bool enable) {
  VELKOR_PLATFORM_CALL("CMU_ClockEnable");
  velkor::sim::notePlatformCall();
  if (!velkor::sim::knownClock(clock)) {
    Kernel::instance().diagnostic("CMU_ClockEnable: unknown clock " +
                                  velkor::sim::hex(static_cast<unsigned>(clock)));
    return;
  }
  // Only known clocks get here: the slots between them stay closed.
  velkor::sim::cmu_detail::gateOpen[static_cast<unsigned>(clock)] = enable;
  // The RTC's gate lies in the low-frequency domain (as its prescaler).
  if (clock == cmuClock_RTC) velkor::sim::spendLowFrequencySync();
}

uint32_t CMU_ClockFreqGet(CMU_Clock_TypeDef clock) {
  using namespace velkor::sim;
  switch (clock) {
    case cmuClock_CORELE: return bandHz(cmu().band) / 2;
    case cmuClock_LFA:
    case cmuClock_LFB: return lowFrequencyBranchHz(clock);
    case cmuClock_RTC: return lowFrequencyBranchHz(cmuClock_LFA) / cmu().divider[cmuClock_RTC];
    default:
      if (!knownClock(clock)) {
        Kernel::instance().diagnostic("CMU_ClockFreqGet: unknown clock " +
                                      hex(static_cast<unsigned>(clock)));
        return 0;
      }
      // HFCLK, the core, the HFPER branch and every peripheral on it.
      return bandHz(cmu().band);
  }
}

void CMU_ClockSelectSet(CMU_Clock_TypeDef clock, CMU_Select_TypeDef ref) {
  using namespace velkor::sim;
  notePlatformCall();
  if (!knownClock(clock)) {
    Kernel::instance().diagnostic("CMU_ClockSelectSet: unknown clock " +
                                  hex(static_cast<unsigned>(clock)));
    return;
  }
  // Selecting an oscillator as a branch source starts it, and waits until
  // it is ready.
  if (ref == cmuSelect_LFXO) CMU_OscillatorEnable(cmuOsc_LFXO, true, true);
  if (ref == cmuSelect_LFRCO) CMU_OscillatorEnable(cmuOsc_LFRCO, true, true);
  cmu().selection[static_cast<unsigned>(clock)] = ref;
  if (ref == cmuSelect_AUXHFRCO) cmu().oscillatorOn[cmuOsc_AUXHFRCO] = true;
  if (ref == cmuSelect_ULFRCO) cmu().oscillatorOn[cmuOsc_ULFRCO] = true;
}

void CMU_ClockDivSet(CMU_Clock_TypeDef clock, CMU_ClkDiv_TypeDef div) {
  using namespace velkor::sim;
  notePlatformCall();
  if (!knownClock(clock)) {
    Kernel::instance().diagnostic("CMU_ClockDivSet: unknown clock " +
                                  hex(static_cast<unsigned>(clock)));
    return;
  }
  // Dividers are powers of two from 1 to 32768.
  if (div == 0 || div > 32768 || (div & (div - 1)) != 0) {
    Kernel::instance().diagnostic("CMU_ClockDivSet: no divider " + std::to_string(div) +
                                  " for " + clockName(clock));
    return;
  }
  cmu().divider[static_cast<unsigned>(clock)] = div;
  // The RTC's prescaler lies in the low-frequency domain: the write takes
  // its synchronisation, which the driver waits out.
  if (clock == cmuClock_RTC) spendLowFrequencySync();
}

void CMU_OscillatorEnable(CMU_Osc_TypeDef osc, bool enable, bool wait) {
  VELKOR_PLATFORM_CALL("CMU_OscillatorEnable");
  using namespace velkor::sim;
  notePlatformCall();
  if (!knownOscillator(osc)) {
    Kernel::instance().diagnostic("CMU_OscillatorEnable: unknown oscillator " +
                                  std::to_string(static_cast<unsigned>(osc)));
    return;
  }
  const auto slot = static_cast<unsigned>(osc);
  Kernel &kernel = Kernel::instance();
  if (!enable) {
    cmu().oscillatorOn[slot] = false;
    return;
  }
  if (!cmu().oscillatorOn[slot]) {
    cmu().oscillatorOn[slot] = true;
    cmu().oscillatorReadyAt[slot] =
        kernel.now() + (osc == cmuOsc_LFXO ? kLfxoStartupNanos : kRcStartupNanos);
  }
  // With wait the driver polls the oscillator's ready flag.
  if (wait && velkor::sim::startUpTimed && kernel.now() < cmu().oscillatorReadyAt[slot])
    kernel.spend(cmu().oscillatorReadyAt[slot] - kernel.now());
}

}  // extern "C"
