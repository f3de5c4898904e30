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

  static constexpr uint32_t kHfcoreclkDiv = 0x004;
  static constexpr uint32_t kHfperclkDiv = 0x008;
  static constexpr uint32_t kHfrcoCtrl = 0x00C;
  static constexpr uint32_t kLfclksel = 0x028;
  static constexpr uint32_t kHfcoreclken0 = 0x040;
  static constexpr uint32_t kHfperclken0 = 0x044;
  static constexpr uint32_t kLfaclken0 = 0x058;
  static constexpr uint32_t kLfapresc0 = 0x068;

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
