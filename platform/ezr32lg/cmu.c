// Clock management unit of the EZR32LG330F256R60.
//
// The core and the high-frequency peripherals run from the internal RC
// oscillator (HFRCO); the node selects its 28 MHz band at start-up. Each
// band needs its own tuning value, which the factory wrote into the device
// information page; it is loaded together with the band. The flash comes
// out of reset with one wait state (MSC READCTRL.MODE = WS1), which covers
// every HFRCO band, so the band change needs no flash set-up.
//
// The low-frequency branch A (RTC) runs from the 32.768 kHz crystal
// oscillator (LFXO). Its enable, prescaler and clock gates cross into the
// low-frequency domain: a write there is synchronised over a few
// low-frequency cycles, and SYNCBUSY shows it is still under way. A second
// write before the first has crossed would be lost, so each such write
// waits for the previous one.
//
// HFCLK, the HFCORECLK and the HFPERCLK branch run from reset; HFCLK is not
// divided (CTRL.HFCLKDIV is left at its reset value).
#include "em_cmu.h"

#include "ezr32lg_registers.h"

// Nominal frequencies of the HFRCO bands (data sheet: the "1 MHz" band
// runs at 1.2 MHz, the "7 MHz" one at 6.6 MHz). The register table names
// the bands but does not give their frequencies: these are the family's
// data-sheet figures as this driver was written, unconfirmed against the
// EZR32LG data sheet (not found among the public documents searched).
static const uint32_t kBandHz[] = {1200000U, 6600000U, 11000000U, 14000000U, 21000000U,
                                   28000000U};
#define VELKOR_BAND_COUNT (sizeof kBandHz / sizeof kBandHz[0])

static const uint32_t kLowFrequencyHz = 32768U;  // LFXO crystal, LFRCO nominal
static const uint32_t kUltraLowFrequencyHz = 1000U;

static void waitLowFrequencySync(uint32_t mask) {
  while ((CMU->SYNCBUSY & mask) != 0U) {
  }
}

static void setBits(volatile uint32_t *reg, uint32_t mask, bool on) {
  if (on) {
    *reg |= mask;
  } else {
    *reg &= ~mask;
  }
}

void CMU_HFRCOBandSet(CMU_HFRCOBand_TypeDef band) {
  const uint32_t index = (uint32_t)band;
  if (index >= VELKOR_BAND_COUNT) return;
  const uint32_t tuning = DEVINFO->HFRCOCAL[index];
  // Band and tuning in one write: the oscillator never runs the new band
  // with the old band's tuning.
  const uint32_t kept = CMU->HFRCOCTRL & ~(CMU_HFRCOCTRL_TUNING_MASK | CMU_HFRCOCTRL_BAND_MASK);
  CMU->HFRCOCTRL = kept | (index << CMU_HFRCOCTRL_BAND_SHIFT) | (tuning & CMU_HFRCOCTRL_TUNING_MASK);
}

CMU_HFRCOBand_TypeDef CMU_HFRCOBandGet(void) {
  return (CMU_HFRCOBand_TypeDef)((CMU->HFRCOCTRL & CMU_HFRCOCTRL_BAND_MASK) >>
                                 CMU_HFRCOCTRL_BAND_SHIFT);
}

void CMU_ClockEnable(CMU_Clock_TypeDef clock, bool enable) {
  switch (clock) {
    case cmuClock_HFPER: setBits(&CMU->HFPERCLKDIV, CMU_HFPERCLKDIV_HFPERCLKEN, enable); break;
    // The interface clock of the low-energy peripherals (RTC registers).
    case cmuClock_CORELE: setBits(&CMU->HFCORECLKEN0, CMU_HFCORECLKEN0_LE, enable); break;
    case cmuClock_DMA: setBits(&CMU->HFCORECLKEN0, CMU_HFCORECLKEN0_DMA, enable); break;
    case cmuClock_RTC:
      waitLowFrequencySync(CMU_SYNCBUSY_LFACLKEN0);
      setBits(&CMU->LFACLKEN0, CMU_LFACLKEN0_RTC, enable);
      waitLowFrequencySync(CMU_SYNCBUSY_LFACLKEN0);
      break;
    case cmuClock_GPIO: setBits(&CMU->HFPERCLKEN0, CMU_HFPERCLKEN0_GPIO, enable); break;
    case cmuClock_PRS: setBits(&CMU->HFPERCLKEN0, CMU_HFPERCLKEN0_PRS, enable); break;
    case cmuClock_ADC0: setBits(&CMU->HFPERCLKEN0, CMU_HFPERCLKEN0_ADC0, enable); break;
    case cmuClock_I2C0: setBits(&CMU->HFPERCLKEN0, CMU_HFPERCLKEN0_I2C0, enable); break;
    case cmuClock_I2C1: setBits(&CMU->HFPERCLKEN0, CMU_HFPERCLKEN0_I2C1, enable); break;
    case cmuClock_TIMER0: setBits(&CMU->HFPERCLKEN0, CMU_HFPERCLKEN0_TIMER0, enable); break;
    case cmuClock_USART2: setBits(&CMU->HFPERCLKEN0, CMU_HFPERCLKEN0_USART2, enable); break;
    case cmuClock_USARTRF0: setBits(&CMU->HFPERCLKEN0, CMU_HFPERCLKEN0_USARTRF0, enable); break;
    // HFCLK, the core clock and the low-frequency branches have no gate.
    case cmuClock_HF:
    case cmuClock_CORE:
    case cmuClock_LFA:
    case cmuClock_LFB: break;
  }
}

// Frequency of HFCLK from the oscillator that drives it.
static uint32_t hfclkHz(void) {
  const uint32_t status = CMU->STATUS;
  if ((status & CMU_STATUS_HFRCOSEL) != 0U) {
    const uint32_t band = (CMU->HFRCOCTRL & CMU_HFRCOCTRL_BAND_MASK) >> CMU_HFRCOCTRL_BAND_SHIFT;
    return band < VELKOR_BAND_COUNT ? kBandHz[band] : 0U;
  }
  if ((status & (CMU_STATUS_LFXOSEL | CMU_STATUS_LFRCOSEL)) != 0U) return kLowFrequencyHz;
  // The HF crystal's frequency is a matter of the board; this node's board
  // never selects it.
  return 0U;
}

static uint32_t lowFrequencyBranchHz(uint32_t shift, uint32_t mask, uint32_t extension) {
  const uint32_t select = (CMU->LFCLKSEL & mask) >> shift;
  if ((CMU->LFCLKSEL & extension) != 0U) return select == 0U ? kUltraLowFrequencyHz : 0U;
  switch (select) {
    case CMU_LFCLKSEL_LFRCO:
    case CMU_LFCLKSEL_LFXO: return kLowFrequencyHz;
    case CMU_LFCLKSEL_HFCORECLKLEDIV2:
      return (hfclkHz() >> (CMU->HFCORECLKDIV & CMU_HFCORECLKDIV_DIV_MASK)) / 2U;
    default: return 0U;
  }
}

uint32_t CMU_ClockFreqGet(CMU_Clock_TypeDef clock) {
  switch (clock) {
    case cmuClock_HF: return hfclkHz();
    case cmuClock_CORE:
    case cmuClock_DMA: return hfclkHz() >> (CMU->HFCORECLKDIV & CMU_HFCORECLKDIV_DIV_MASK);
    case cmuClock_CORELE:
      return (hfclkHz() >> (CMU->HFCORECLKDIV & CMU_HFCORECLKDIV_DIV_MASK)) / 2U;
    case cmuClock_LFA:
      return lowFrequencyBranchHz(CMU_LFCLKSEL_LFA_SHIFT, CMU_LFCLKSEL_LFA_MASK, CMU_LFCLKSEL_LFAE);
    case cmuClock_LFB:
      return lowFrequencyBranchHz(CMU_LFCLKSEL_LFB_SHIFT, CMU_LFCLKSEL_LFB_MASK, CMU_LFCLKSEL_LFBE);
    case cmuClock_RTC:
      return lowFrequencyBranchHz(CMU_LFCLKSEL_LFA_SHIFT, CMU_LFCLKSEL_LFA_MASK,
                                  CMU_LFCLKSEL_LFAE) >>
             ((CMU->LFAPRESC0 & CMU_LFAPRESC0_RTC_MASK) >> CMU_LFAPRESC0_RTC_SHIFT);
    // HFPERCLK and every peripheral clocked from it.
    case cmuClock_HFPER:
    case cmuClock_GPIO:
    case cmuClock_PRS:
    case cmuClock_ADC0:
    case cmuClock_I2C0:
    case cmuClock_I2C1:
    case cmuClock_TIMER0:
    case cmuClock_USART2:
    case cmuClock_USARTRF0: return hfclkHz() >> (CMU->HFPERCLKDIV & CMU_HFPERCLKDIV_DIV_MASK);
  }
  return 0U;
}

void CMU_OscillatorEnable(CMU_Osc_TypeDef osc, bool enable, bool wait) {
  uint32_t command;
  uint32_t ready;
  switch (osc) {
    case cmuOsc_HFRCO:
      command = CMU_OSCENCMD_HFRCOEN;
      ready = CMU_STATUS_HFRCORDY;
      break;
    case cmuOsc_HFXO:
      command = CMU_OSCENCMD_HFXOEN;
      ready = CMU_STATUS_HFXORDY;
      break;
    case cmuOsc_AUXHFRCO:
      command = CMU_OSCENCMD_AUXHFRCOEN;
      ready = CMU_STATUS_AUXHFRCORDY;
      break;
    case cmuOsc_LFRCO:
      command = CMU_OSCENCMD_LFRCOEN;
      ready = CMU_STATUS_LFRCORDY;
      break;
    case cmuOsc_LFXO:
      command = CMU_OSCENCMD_LFXOEN;
      ready = CMU_STATUS_LFXORDY;
      break;
    case cmuOsc_ULFRCO:
    default: return;  // the ULFRCO always runs
  }
  if (!enable) {
    CMU->OSCENCMD = command << 1;  // each disable bit sits just above its enable bit
    return;
  }
  CMU->OSCENCMD = command;
  // A crystal that never starts keeps the caller here: the node cannot
  // keep time without it.
  if (wait) {
    while ((CMU->STATUS & ready) == 0U) {
    }
  }
}

void CMU_ClockSelectSet(CMU_Clock_TypeDef clock, CMU_Select_TypeDef ref) {
  uint32_t shift;
  uint32_t mask;
  uint32_t extension;
  if (clock == cmuClock_LFA) {
    shift = CMU_LFCLKSEL_LFA_SHIFT;
    mask = CMU_LFCLKSEL_LFA_MASK;
    extension = CMU_LFCLKSEL_LFAE;
  } else if (clock == cmuClock_LFB) {
    shift = CMU_LFCLKSEL_LFB_SHIFT;
    mask = CMU_LFCLKSEL_LFB_MASK;
    extension = CMU_LFCLKSEL_LFBE;
  } else {
    return;  // the HF clock stays on the HFRCO on this node
  }
  uint32_t select;
  bool ultraLow = false;
  switch (ref) {
    case cmuSelect_LFXO:
      CMU_OscillatorEnable(cmuOsc_LFXO, true, true);
      select = CMU_LFCLKSEL_LFXO;
      break;
    case cmuSelect_LFRCO:
      CMU_OscillatorEnable(cmuOsc_LFRCO, true, true);
      select = CMU_LFCLKSEL_LFRCO;
      break;
    case cmuSelect_CORELEDIV2:
      CMU_ClockEnable(cmuClock_CORELE, true);
      select = CMU_LFCLKSEL_HFCORECLKLEDIV2;
      break;
    case cmuSelect_ULFRCO:
      select = CMU_LFCLKSEL_DISABLED;
      ultraLow = true;
      break;
    case cmuSelect_Disabled: select = CMU_LFCLKSEL_DISABLED; break;
    default: return;
  }
  uint32_t value = CMU->LFCLKSEL & ~(mask | extension);
  value |= select << shift;
  if (ultraLow) value |= extension;
  CMU->LFCLKSEL = value;
}

void CMU_ClockDivSet(CMU_Clock_TypeDef clock, CMU_ClkDiv_TypeDef div) {
  // Dividers are powers of two; the registers hold the exponent.
  if (div == 0U || (div & (div - 1U)) != 0U) return;
  uint32_t exponent = 0U;
  while ((1UL << exponent) < div) ++exponent;
  if (clock == cmuClock_RTC) {
    if (exponent > CMU_LFAPRESC0_RTC_DIV32768) return;
    waitLowFrequencySync(CMU_SYNCBUSY_LFAPRESC0);
    CMU->LFAPRESC0 =
        (CMU->LFAPRESC0 & ~CMU_LFAPRESC0_RTC_MASK) | (exponent << CMU_LFAPRESC0_RTC_SHIFT);
    waitLowFrequencySync(CMU_SYNCBUSY_LFAPRESC0);
  } else if (clock == cmuClock_HFPER) {
    if (exponent > CMU_HFPERCLKDIV_HFCLK512) return;
    CMU->HFPERCLKDIV = (CMU->HFPERCLKDIV & ~CMU_HFPERCLKDIV_DIV_MASK) | exponent;
  }
}
