// CMU, the clock management unit: the clock tree every other block asks
// for its clock (HFCLK from the HFRCO band, the prescalers, the clock
// gates, the low-frequency A branch that clocks the RTC).
#pragma once

#include <vector>

#include "block.h"
#include "lf_sync.h"

namespace velkor::chip {

class Cmu final : public Block {
 public:
  explicit Cmu(Peripherals &owner);

  [[nodiscard]] uint32_t hfclkHz() const;
  [[nodiscard]] uint32_t coreHz() const;
  [[nodiscard]] uint32_t hfperHz() const;
  // Whether the HFPERCLK gate of bit `bit` in HFPERCLKEN0 is open.
  [[nodiscard]] bool hfperGate(unsigned bit) const;
  // HFCORECLKEN0.LE: the clock of the low-energy blocks' interface.
  [[nodiscard]] bool leGate() const;
  // HFCORECLKEN0.DMA.
  [[nodiscard]] bool dmaGate() const;
  // LFACLK reaches the RTC: its gate open, LFA on the crystal, which is up.
  [[nodiscard]] bool rtcClockRuns() const;
  // From when the RTC's clock runs (its gate as landed in the LFA domain,
  // LFA's oscillator), sim::kNever while it does not: the clock its
  // registers synchronise on.
  [[nodiscard]] Nanos rtcClockFrom() const;
  // LFAPRESC0.RTC (as landed): the RTC counts LFACLK / 2^this.
  [[nodiscard]] uint32_t rtcPrescalerExponent() const;
  [[nodiscard]] bool lfxoReady() const;

 private:
  uint32_t status() const;
  uint32_t syncbusy() const;
  Nanos statusStable() const;
  // The values LFCLKSEL.LFA / LFB select each source with.
  struct Sources {
    uint32_t lfrco, lfxo, hfcoreclk;
  };
  // From when the branch's clock runs (sim::kNever: it does not).
  Nanos branchRunsFrom(uint32_t source, const Sources &values) const;
  Nanos lfaRunsFrom() const;
  Nanos lfbRunsFrom() const;
  void oscillatorCommand(uint32_t v);
  // The RTC follows its clock: a change of the LFA branch starts or stops it.
  void lfaChanged();
  static void startRc(bool &on, Nanos &readyAt, Nanos t);

  // Registers and fields, from the table.
  uint32_t hfcoreclkdiv_, hfperclkdiv_, hfrcoctrl_, lfclksel_, hfcoreclken0_, hfperclken0_,
      lfaclken0_, lfapresc0_;
  const facts::Field *band_, *coreDiv_, *perDiv_, *perEnable_, *leGate_, *dmaGate_, *lfa_, *lfb_,
      *rtcEnable_, *rtcPresc_;
  std::vector<Sources> sources_;  // LFA's, LFB's
  uint32_t lfaLfxo_;
  struct Oscillator {
    uint32_t enable, disable;  // OSCENCMD
    uint32_t enabled, ready;   // STATUS
  };
  Oscillator hfrco_, auxhfrco_, lfrco_, lfxo_;
  uint32_t hfrcoSel_;
  LowFrequencySync lfaSync_;
  LowFrequencySync lfbSync_;
  // LFACLKEN0 and LFAPRESC0 as they have landed in the LFA domain.
  uint32_t lfaclken0Landed_ = 0;
  uint32_t lfapresc0Landed_ = 0;

  bool hfrcoOn_ = true;
  Nanos hfrcoReadyAt_ = 0;
  bool auxOn_ = false;
  Nanos auxReadyAt_ = 0;
  bool lfrcoOn_ = false;
  Nanos lfrcoReadyAt_ = 0;
  bool lfxoOn_ = false;
  Nanos lfxoReadyAt_ = 0;
};

}  // namespace velkor::chip
