#include "cmu.h"

#include "virtual_chip.h"

namespace velkor::chip {

namespace {

// HFRCO band frequencies (data sheet; the "1 MHz" band runs at 1.2 MHz and
// the "7 MHz" one at 6.6 MHz), indexed by CMU HFRCOCTRL.BAND. Not in the
// register table.
constexpr uint32_t kHfrcoBandHz[8] = {1'200'000, 6'600'000, 11'000'000, 14'000'000,
                                      21'000'000, 28'000'000, 0, 0};

// Start-up times of the oscillators after their enable command. Assumed
// figures of the right order (the part's data sheet gives the crystal's
// start-up as a matter of the crystal and the board): the RC oscillators
// settle within microseconds, the 32.768 kHz crystal is given a
// millisecond.
constexpr Nanos kRcStartup = 2'000;
constexpr Nanos kLfxoStartup = 1'000'000;
// A write into the low-frequency domain (LFACLKEN0, LFAPRESC0) crosses
// over in about two cycles of that clock (SYNCBUSY meanwhile).
constexpr uint64_t kSyncLowFrequencyCycles = 2;

}  // namespace

Cmu::Cmu(Peripherals &owner) : Block(owner, "CMU") {
  onRead("STATUS", [this] { return status(); });
  onStable("STATUS", [this] { return statusStable(); });
  onRead("SYNCBUSY", [this] { return syncbusy(); });
  onStable("SYNCBUSY", [this] { return syncbusyStable(); });
  onWrite("OSCENCMD", [this](uint32_t v) { oscillatorCommand(v); });
  onWrite("CMD", [](uint32_t) {});  // HFCLK stays on the HFRCO on this node
  const auto coreClock = [this](const facts::Register &r) {
    onWrite(r, [this, which = &r](uint32_t v) {
      store(*which, v);
      chip_.setCoreClock(coreHz());
    });
  };
  coreClock(reg("HFRCOCTRL"));
  coreClock(reg("HFCORECLKDIV"));
  const facts::Register &lfaclken0 = reg("LFACLKEN0");
  onWrite(lfaclken0, [this, r = &lfaclken0](uint32_t v) {
    const Nanos t = now();
    store(*r, v);
    lfaclkenBusyUntil_ = t + lfCyclesToNanos(kSyncLowFrequencyCycles);
    lfaChanged();
  });
  const facts::Register &lfapresc0 = reg("LFAPRESC0");
  onWrite(lfapresc0, [this, r = &lfapresc0](uint32_t v) {
    const Nanos t = now();
    store(*r, v);
    lfaprescBusyUntil_ = t + lfCyclesToNanos(kSyncLowFrequencyCycles);
    lfaChanged();
  });
  const facts::Register &lfclksel = reg("LFCLKSEL");
  onWrite(lfclksel, [this, r = &lfclksel](uint32_t v) {
    store(*r, v);
    lfaChanged();
  });
}

uint32_t Cmu::hfclkHz() const { return kHfrcoBandHz[field(value(kHfrcoCtrl), 8, 3)]; }

uint32_t Cmu::coreHz() const { return hfclkHz() >> field(value(kHfcoreclkDiv), 0, 4); }

uint32_t Cmu::hfperHz() const { return hfclkHz() >> field(value(kHfperclkDiv), 0, 4); }

bool Cmu::hfperGate(unsigned bit) const {
  return field(value(kHfperclkDiv), 8, 1) != 0 && field(value(kHfperclken0), bit, 1) != 0;
}

bool Cmu::leGate() const { return field(value(kHfcoreclken0), 4, 1) != 0; }

bool Cmu::dmaGate() const { return (value(kHfcoreclken0) & 1U) != 0; }

bool Cmu::rtcClockRuns() const {
  return field(value(kLfaclken0), 1, 1) != 0 && lfxoReady() && field(value(kLfclksel), 0, 2) == 2;
}

uint32_t Cmu::rtcPrescalerExponent() const { return field(value(kLfapresc0), 4, 4); }

bool Cmu::lfxoReady() const { return lfxoOn_ && now() >= lfxoReadyAt_; }

uint32_t Cmu::status() const {
  const Nanos t = now();
  uint32_t s = 1U << 10;  // HFCLK from the HFRCO
  if (hfrcoOn_) s |= 1U << 0;
  if (hfrcoOn_ && t >= hfrcoReadyAt_) s |= 1U << 1;
  if (auxOn_) s |= 1U << 4;
  if (auxOn_ && t >= auxReadyAt_) s |= 1U << 5;
  if (lfrcoOn_) s |= 1U << 6;
  if (lfrcoOn_ && t >= lfrcoReadyAt_) s |= 1U << 7;
  if (lfxoOn_) s |= 1U << 8;
  if (lfxoReady()) s |= 1U << 9;
  if (field(value(kLfclksel), 0, 2) == 2) s |= 1U << 13;
  if (field(value(kLfclksel), 0, 2) == 1) s |= 1U << 12;
  return s;
}

uint32_t Cmu::syncbusy() const {
  uint32_t s = 0;
  if (now() < lfaclkenBusyUntil_) s |= 1U << 0;
  if (now() < lfaprescBusyUntil_) s |= 1U << 2;
  return s;
}

Nanos Cmu::statusStable() const {
  const Nanos t = now();
  Nanos next = sim::kNever;
  const auto consider = [&](Nanos at) {
    if (at > t && at < next) next = at;
  };
  if (hfrcoOn_) consider(hfrcoReadyAt_);
  if (auxOn_) consider(auxReadyAt_);
  if (lfrcoOn_) consider(lfrcoReadyAt_);
  if (lfxoOn_) consider(lfxoReadyAt_);
  return next;
}

Nanos Cmu::syncbusyStable() const {
  const Nanos t = now();
  Nanos next = sim::kNever;
  const auto consider = [&](Nanos at) {
    if (at > t && at < next) next = at;
  };
  consider(lfaclkenBusyUntil_);
  consider(lfaprescBusyUntil_);
  return next;
}

void Cmu::oscillatorCommand(uint32_t v) {
  const Nanos t = now();
  if (v & (1U << 0)) startRc(hfrcoOn_, hfrcoReadyAt_, t);
  if (v & (1U << 1)) hfrcoOn_ = false;
  if (v & (1U << 4)) startRc(auxOn_, auxReadyAt_, t);
  if (v & (1U << 5)) auxOn_ = false;
  if (v & (1U << 6)) startRc(lfrcoOn_, lfrcoReadyAt_, t);
  if (v & (1U << 7)) lfrcoOn_ = false;
  if ((v & (1U << 8)) && !lfxoOn_) {
    lfxoOn_ = true;
    lfxoReadyAt_ = t + kLfxoStartup;
  }
  if (v & (1U << 9)) lfxoOn_ = false;
  lfaChanged();
}

void Cmu::lfaChanged() {
  if (Block *rtc = owner_.block("RTC")) rtc->leaveSleep(false);
}

void Cmu::startRc(bool &on, Nanos &readyAt, Nanos t) {
  if (on) return;
  on = true;
  readyAt = t + kRcStartup;
}

VELKOR_CHIP_BLOCK("CMU", [](Peripherals &p) -> std::unique_ptr<Block> {
  return std::make_unique<Cmu>(p);
})

}  // namespace velkor::chip
