// CMU, the clock management unit: the clock tree every other block asks
// for its clock (HFCLK from the HFRCO band, the prescalers, the clock
// gates, the low-frequency A branch that clocks the RTC).
#pragma once

#include "block.h"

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
  // LFAPRESC0.RTC: the RTC counts LFACLK / 2^this.
  [[nodiscard]] uint32_t rtcPrescalerExponent() const;
  [[nodiscard]] bool lfxoReady() const;

 private:
  uint32_t status() const;
  uint32_t syncbusy() const;
  Nanos statusStable() const;
  Nanos syncbusyStable() const;
  void oscillatorCommand(uint32_t v);
  // The RTC follows its clock: a change of the LFA branch starts or stops it.
  void lfaChanged();
  static void startRc(bool &on, Nanos &readyAt, Nanos t);

  // Registers and fields, from the table.
  uint32_t hfcoreclkdiv_, hfperclkdiv_, hfrcoctrl_, lfclksel_, hfcoreclken0_, hfperclken0_,
      lfaclken0_, lfapresc0_;
  const facts::Field *band_, *coreDiv_, *perDiv_, *perEnable_, *leGate_, *dmaGate_, *lfa_,
      *rtcEnable_, *rtcPresc_;
  uint32_t lfaLfxo_;
  struct Oscillator {
    uint32_t enable, disable;  // OSCENCMD
    uint32_t enabled, ready;   // STATUS
  };
  Oscillator hfrco_, auxhfrco_, lfrco_, lfxo_;
  uint32_t hfrcoSel_;
  uint32_t busyLfaclken0_, busyLfapresc0_;  // SYNCBUSY

  bool hfrcoOn_ = true;
  Nanos hfrcoReadyAt_ = 0;
  bool auxOn_ = false;
  Nanos auxReadyAt_ = 0;
  bool lfrcoOn_ = false;
  Nanos lfrcoReadyAt_ = 0;
  bool lfxoOn_ = false;
  Nanos lfxoReadyAt_ = 0;
  Nanos lfaclkenBusyUntil_ = 0;
  Nanos lfaprescBusyUntil_ = 0;
};

}  // namespace velkor::chip
