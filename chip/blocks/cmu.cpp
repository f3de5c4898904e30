#include "cmu.h"

#include <algorithm>
#include <string>

#include "sim_rtc.h"
#include "virtual_chip.h"

namespace velkor::chip {

namespace {

// HFRCO band frequencies (data sheet; the "1 MHz" band runs at 1.2 MHz and
// the "7 MHz" one at 6.6 MHz), indexed by CMU HFRCOCTRL.BAND. Not in the
// register table.
constexpr uint32_t kHfrcoBandHz[8] = {1'200'000, 6'600'000, 11'000'000, 14'000'000,
                                      21'000'000, 28'000'000, 0, 0};

// Start-up times of the oscillators after their enable command: the
// figures the simulated chip uses too (sim_rtc.h), so that both engines
// start the RTC at the same moment.
constexpr Nanos kRcStartup = sim::kRcStartupNanos;
constexpr Nanos kLfxoStartup = sim::kLfxoStartupNanos;
}  // namespace

Cmu::Cmu(Peripherals &owner)
    : Block(owner, "CMU"),
      lfaSync_(chip_, [this] { return lfaRunsFrom(); }),
      lfbSync_(chip_, [this] { return lfbRunsFrom(); }) {
  hfcoreclkdiv_ = offsetOf("HFCORECLKDIV");
  hfperclkdiv_ = offsetOf("HFPERCLKDIV");
  hfrcoctrl_ = offsetOf("HFRCOCTRL");
  lfclksel_ = offsetOf("LFCLKSEL");
  hfcoreclken0_ = offsetOf("HFCORECLKEN0");
  hfperclken0_ = offsetOf("HFPERCLKEN0");
  lfaclken0_ = offsetOf("LFACLKEN0");
  lfapresc0_ = offsetOf("LFAPRESC0");
  band_ = &fieldOf("HFRCOCTRL", "BAND");
  coreDiv_ = &fieldOf("HFCORECLKDIV", "HFCORECLKDIV");
  perDiv_ = &fieldOf("HFPERCLKDIV", "HFPERCLKDIV");
  perEnable_ = &fieldOf("HFPERCLKDIV", "HFPERCLKEN");
  leGate_ = &fieldOf("HFCORECLKEN0", "LE");
  dmaGate_ = &fieldOf("HFCORECLKEN0", "DMA");
  lfa_ = &fieldOf("LFCLKSEL", "LFA");
  lfb_ = &fieldOf("LFCLKSEL", "LFB");
  for (const char *branch : {"LFA", "LFB"}) {
    sources_.push_back({valueOf("LFCLKSEL", branch, "LFRCO"), valueOf("LFCLKSEL", branch, "LFXO"),
                        valueOf("LFCLKSEL", branch, "HFCORECLKLEDIV2")});
  }
  lfaLfxo_ = sources_[0].lfxo;
  rtcEnable_ = &fieldOf("LFACLKEN0", "RTC");
  rtcPresc_ = &fieldOf("LFAPRESC0", "RTC");
  const auto oscillator = [this](const char *name) {
    const std::string n(name);
    return Oscillator{maskOf("OSCENCMD", n + "EN"), maskOf("OSCENCMD", n + "DIS"),
                      maskOf("STATUS", n + "ENS"), maskOf("STATUS", n + "RDY")};
  };
  hfrco_ = oscillator("HFRCO");
  auxhfrco_ = oscillator("AUXHFRCO");
  lfrco_ = oscillator("LFRCO");
  lfxo_ = oscillator("LFXO");
  hfrcoSel_ = maskOf("STATUS", "HFRCOSEL");
  onRead("STATUS", [this] { return status(); });
  onStable("STATUS", [this] { return statusStable(); });
  onRead("SYNCBUSY", [this] { return syncbusy(); });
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
  // The low-frequency branches' enables and prescalers cross into their
  // branch's clock domain; the RTC follows what has landed.
  const auto synchronised = [this](LowFrequencySync &sync, const char *name, uint32_t *landed) {
    const facts::Register &r = reg(name);
    sync.add(r, maskOf("SYNCBUSY", name), [this, landed](uint32_t v) {
      if (landed == nullptr) return;
      *landed = v;
      lfaChanged();
    });
    onWrite(r, [this, &sync, which = &r](uint32_t v) {
      if (sync.write(*which, v)) store(*which, v);
    });
  };
  synchronised(lfaSync_, "LFACLKEN0", &lfaclken0Landed_);
  synchronised(lfaSync_, "LFAPRESC0", &lfapresc0Landed_);
  synchronised(lfbSync_, "LFBCLKEN0", nullptr);
  synchronised(lfbSync_, "LFBPRESC0", nullptr);
  lfaclken0Landed_ = value(lfaclken0_);
  lfapresc0Landed_ = value(lfapresc0_);
  const facts::Register &lfclksel = reg("LFCLKSEL");
  onWrite(lfclksel, [this, r = &lfclksel](uint32_t v) {
    store(*r, v);
    lfaChanged();
  });
  onStable("SYNCBUSY", [this] { return std::min(lfaSync_.stableUntil(), lfbSync_.stableUntil()); });
}

uint32_t Cmu::hfclkHz() const { return kHfrcoBandHz[get(*band_, value(hfrcoctrl_))]; }

uint32_t Cmu::coreHz() const { return hfclkHz() >> get(*coreDiv_, value(hfcoreclkdiv_)); }

uint32_t Cmu::hfperHz() const { return hfclkHz() >> get(*perDiv_, value(hfperclkdiv_)); }

bool Cmu::hfperGate(unsigned bit) const {
  return get(*perEnable_, value(hfperclkdiv_)) != 0 && ((value(hfperclken0_) >> bit) & 1U) != 0;
}

bool Cmu::leGate() const { return get(*leGate_, value(hfcoreclken0_)) != 0; }

bool Cmu::dmaGate() const { return get(*dmaGate_, value(hfcoreclken0_)) != 0; }

bool Cmu::rtcClockRuns() const {
  return get(*rtcEnable_, lfaclken0Landed_) != 0 && lfxoReady() &&
         get(*lfa_, value(lfclksel_)) == lfaLfxo_;
}

Nanos Cmu::rtcClockFrom() const {
  return get(*rtcEnable_, lfaclken0Landed_) != 0 ? lfaRunsFrom() : sim::kNever;
}

uint32_t Cmu::rtcPrescalerExponent() const { return get(*rtcPresc_, lfapresc0Landed_); }

Nanos Cmu::branchRunsFrom(uint32_t source, const Sources &values) const {
  if (source == values.lfrco) return lfrcoOn_ ? lfrcoReadyAt_ : sim::kNever;
  if (source == values.lfxo) return lfxoOn_ ? lfxoReadyAt_ : sim::kNever;
  if (source == values.hfcoreclk) return 0;
  return sim::kNever;  // DISABLED
}

Nanos Cmu::lfaRunsFrom() const { return branchRunsFrom(get(*lfa_, value(lfclksel_)), sources_[0]); }

Nanos Cmu::lfbRunsFrom() const { return branchRunsFrom(get(*lfb_, value(lfclksel_)), sources_[1]); }

bool Cmu::lfxoReady() const { return lfxoOn_ && now() >= lfxoReadyAt_; }

uint32_t Cmu::status() const {
  const Nanos t = now();
  // HFRCOSEL, HFXOSEL, LFRCOSEL and LFXOSEL tell which oscillator drives
  // HFCLK (the four sit together, and the image's CMU driver reads them so
  // too); here that is always the HFRCO. Which oscillator feeds the LFA and
  // LFB branches is LFCLKSEL's, not STATUS's: at reset LFCLKSEL selects the
  // LFRCO for both, yet STATUS reads the table's 0x403.
  uint32_t s = hfrcoSel_;
  if (hfrcoOn_) s |= hfrco_.enabled;
  if (hfrcoOn_ && t >= hfrcoReadyAt_) s |= hfrco_.ready;
  if (auxOn_) s |= auxhfrco_.enabled;
  if (auxOn_ && t >= auxReadyAt_) s |= auxhfrco_.ready;
  if (lfrcoOn_) s |= lfrco_.enabled;
  if (lfrcoOn_ && t >= lfrcoReadyAt_) s |= lfrco_.ready;
  if (lfxoOn_) s |= lfxo_.enabled;
  if (lfxoReady()) s |= lfxo_.ready;
  return s;
}

uint32_t Cmu::syncbusy() const { return lfaSync_.syncbusy() | lfbSync_.syncbusy(); }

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

void Cmu::oscillatorCommand(uint32_t v) {
  const Nanos t = now();
  if (v & hfrco_.enable) startRc(hfrcoOn_, hfrcoReadyAt_, t);
  if (v & hfrco_.disable) hfrcoOn_ = false;
  if (v & auxhfrco_.enable) startRc(auxOn_, auxReadyAt_, t);
  if (v & auxhfrco_.disable) auxOn_ = false;
  if (v & lfrco_.enable) startRc(lfrcoOn_, lfrcoReadyAt_, t);
  if (v & lfrco_.disable) lfrcoOn_ = false;
  if ((v & lfxo_.enable) && !lfxoOn_) {
    lfxoOn_ = true;
    lfxoReadyAt_ = t + kLfxoStartup;
  }
  if (v & lfxo_.disable) lfxoOn_ = false;
  lfaChanged();
}

void Cmu::lfaChanged() {
  // A branch's clock may have started: writes waiting for it cross.
  lfaSync_.clockChanged();
  lfbSync_.clockChanged();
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
