#include "energy_ledger.h"

#include <cinttypes>
#include <iterator>

#include "number_text.h"
#include "store_model.h"

namespace velkor::world {

namespace {

constexpr double kMilliamps = 1e-3;
constexpr double kMicroamps = 1e-6;
constexpr double kNanoamps = 1e-9;
constexpr double kCoreMegahertz = 28.0;

// Supply currents, typical values at 25 °C. The transceiver's figures are
// given at 3.3 V, the sensor's over 1.9..3.6 V and the MCU's at 3.0 V; the
// MCU core runs from its internal regulator, so its current is taken as is
// at 3.3 V.
//
// [MCU]   EZR32LG330 / EFM32LG (Leopard Gecko) data sheet, MCU electrical
//         characteristics, "Current Consumption" table: EM0 and EM1 per MHz
//         with the 28 MHz HFRCO, all peripheral clocks off; EM2 with the RTC
//         running, full RAM retention; digital peripheral table for the USART.
//         These four figures (EM0 211 uA/MHz, EM1 63 uA/MHz, EM2 0.95 uA,
//         USART 7.5 uA/MHz) are as remembered from that data sheet: no copy
//         of the EZR32LG or EFM32LG data sheet was found among the public
//         documents searched, so they are unconfirmed and kept as they were.
//         The one public Silicon Labs figure found near them, in the training
//         slides "EFM32 Series 0: Energy Optimization" (EM0 current against
//         frequency: 4200 uA at 28 MHz, 210 uA at 1 MHz), is for an unnamed
//         device of the family, not this part, and is not taken.
// [RADIO] Si4463/61/60-C data sheet (rev 1.0), Table 1 "DC Characteristics",
//         VDD = 3.3 V.
// [RHT]   Si7013 data sheet (rev 0.95), Table 2 "General Specifications",
//         current consumption.
constexpr std::array<CurrentRow, kLedgerStates> kTable = {{
    {LedgerState::CoreEM0, LedgerPart::Core, "core_em0", 211.0 * kMicroamps * kCoreMegahertz,
     "[MCU] EM0, 28 MHz HFRCO: 211 uA/MHz x 28 MHz"},
    {LedgerState::CoreEM1, LedgerPart::Core, "core_em1", 63.0 * kMicroamps * kCoreMegahertz,
     "[MCU] EM1, 28 MHz HFRCO: 63 uA/MHz x 28 MHz"},
    {LedgerState::CoreEM2, LedgerPart::Core, "core_em2", 0.95 * kMicroamps,
     "[MCU] EM2, RTC running from the 32.768 kHz oscillator: 0.95 uA"},
    {LedgerState::RadioShutdown, LedgerPart::Radio, "radio_shutdown", 30.0 * kNanoamps,
     "[RADIO] I_Shutdown (SDN high): 30 nA"},
    {LedgerState::RadioUnconfigured, LedgerPart::Radio, "radio_unconfigured", 50.0 * kNanoamps,
     "[RADIO] no figure for the inactive state after reset; taken as I_Standby: 50 nA"},
    {LedgerState::RadioSleep, LedgerPart::Radio, "radio_sleep", 50.0 * kNanoamps,
     "[RADIO] I_Standby (SLEEP, wake-up timer off): 50 nA"},
    {LedgerState::RadioReady, LedgerPart::Radio, "radio_ready", 1.8 * kMilliamps,
     "[RADIO] I_Ready (crystal and main regulator on): 1.8 mA"},
    {LedgerState::RadioTuneRx, LedgerPart::Radio, "radio_tune_rx", 7.2 * kMilliamps,
     "[RADIO] I_Tune_RX: 7.2 mA"},
    {LedgerState::RadioTuneTx, LedgerPart::Radio, "radio_tune_tx", 8.0 * kMilliamps,
     "[RADIO] I_Tune_TX: 8 mA"},
    {LedgerState::RadioRx, LedgerPart::Radio, "radio_rx", 13.0 * kMilliamps,
     "[RADIO] I_RXH (high-performance mode): 13 mA"},
    {LedgerState::RadioTx, LedgerPart::Radio, "radio_tx", 18.0 * kMilliamps,
     "[RADIO] I_TX_+10, +10 dBm, 868 MHz, 3.3 V (PA_PWR_LVL 0x64): 18 mA"},
    {LedgerState::SensorIdle, LedgerPart::Sensor, "sensor_idle", 0.06 * kMicroamps,
     "[RHT] standby: 0.06 uA"},
    {LedgerState::SensorConverting, LedgerPart::Sensor, "sensor_converting", 150.0 * kMicroamps,
     "[RHT] RH conversion in progress: 150 uA"},
    {LedgerState::ConsoleIdle, LedgerPart::Console, "console_idle", 0.0,
     "USART clock gated between characters: 0"},
    {LedgerState::ConsoleSending, LedgerPart::Console, "console_sending",
     7.5 * kMicroamps * kCoreMegahertz, "[MCU] USART: 7.5 uA/MHz x 28 MHz"},
}};

constexpr bool tableInStateOrder() {
  for (unsigned i = 0; i < kLedgerStates; ++i) {
    if (static_cast<unsigned>(kTable[i].state) != i) return false;
  }
  return true;
}
static_assert(tableInStateOrder(), "current table rows follow LedgerState");

constexpr LedgerState kInitial[kLedgerParts] = {LedgerState::CoreEM0,
                                                LedgerState::RadioUnconfigured,
                                                LedgerState::SensorIdle, LedgerState::ConsoleIdle};

}  // namespace

const std::array<CurrentRow, kLedgerStates> &currentTable() { return kTable; }
const CurrentRow &currentOf(LedgerState state) { return kTable[static_cast<unsigned>(state)]; }
LedgerPart partOf(LedgerState state) { return currentOf(state).part; }

LedgerState radioLedgerState(uint8_t si446xState) {
  switch (si446xState) {
    case 1: return LedgerState::RadioSleep;
    case 2:
    case 3:
    case 4: return LedgerState::RadioReady;
    case 5: return LedgerState::RadioTuneTx;
    case 6: return LedgerState::RadioTuneRx;
    case 7: return LedgerState::RadioTx;
    case 8: return LedgerState::RadioRx;
    default: return LedgerState::RadioUnconfigured;
  }
}

EnergyLedger::EnergyLedger() {
  for (unsigned p = 0; p < kLedgerParts; ++p) state_[p] = kInitial[p];
}

void EnergyLedger::account(LedgerPart part, Nanos upTo) {
  const auto p = static_cast<unsigned>(part);
  if (upTo <= since_[p]) return;
  pass_.time[static_cast<unsigned>(state_[p])] += upTo - since_[p];
  since_[p] = upTo;
}

void EnergyLedger::enter(LedgerState state, Nanos at) {
  if (finished_) return;
  const LedgerPart part = partOf(state);
  account(part, at);
  state_[static_cast<unsigned>(part)] = state;
}

void EnergyLedger::radioShutdown(bool sdnHigh, Nanos at) {
  sdnHigh_ = sdnHigh;
  if (sdnHigh) {
    enter(LedgerState::RadioShutdown, at);
  } else {
    // Releasing SDN resets the transceiver: it waits for POWER_UP.
    radioReported_ = 0;
    enter(LedgerState::RadioUnconfigured, at);
  }
}

void EnergyLedger::radioState(uint8_t si446xState, Nanos at) {
  radioReported_ = si446xState;
  radioKnown_ = true;
  if (!sdnHigh_) enter(radioLedgerState(si446xState), at);
}

void EnergyLedger::consoleCharacter(Nanos end, Nanos characterTime) {
  enter(LedgerState::ConsoleSending, end - characterTime);
  enter(LedgerState::ConsoleIdle, end);
}

void EnergyLedger::consoleCharacters(const Nanos *ends, size_t count, Nanos characterTime) {
  if (finished_ || count == 0) return;
  // enter(ConsoleSending, end - characterTime) and enter(ConsoleIdle, end)
  // for each character, with the console's time summed locally: the
  // console part alone changes here, inside one pass. Before the first
  // character the part is in whichever console state it was left in.
  constexpr auto kPart = static_cast<unsigned>(LedgerPart::Console);
  std::array<Nanos, kLedgerStates> &time = pass_.time;
  Nanos since = since_[kPart];
  const Nanos firstStart = ends[0] - characterTime;
  if (firstStart > since) {
    time[static_cast<unsigned>(state_[kPart])] += firstStart - since;
    since = firstStart;
  }
  Nanos idle = 0;
  Nanos sending = 0;
  for (size_t i = 0; i < count; ++i) {
    const Nanos start = ends[i] - characterTime;
    // (Never for the first: since is at its start or later already.)
    if (start > since) {
      idle += start - since;
      since = start;
    }
    if (ends[i] > since) {
      sending += ends[i] - since;
      since = ends[i];
    }
  }
  time[static_cast<unsigned>(LedgerState::ConsoleIdle)] += idle;
  time[static_cast<unsigned>(LedgerState::ConsoleSending)] += sending;
  since_[kPart] = since;
  state_[kPart] = LedgerState::ConsoleIdle;
}

void EnergyLedger::close(const LedgerPass &pass) {
  for (unsigned i = 0; i < kLedgerStates; ++i) closed_[i] += pass.time[i];
  // The model charges whole minutes at the pass's duty cycle.
  if (pass.pass > 0 && pass.dutyCycle >= 0) {
    modelMicroJoules_ += modelMicroJoules(static_cast<uint8_t>(pass.dutyCycle));
  }
  if (sink_ != nullptr) sink_(sinkContext_, pass);
}

void EnergyLedger::beginPass(Nanos at) {
  if (finished_) return;
  for (unsigned p = 0; p < kLedgerParts; ++p) account(static_cast<LedgerPart>(p), at);
  pass_.end = at;
  close(pass_);
  LedgerPass next;
  next.pass = pass_.pass + 1;
  next.start = at;
  pass_ = next;
}

void EnergyLedger::passDutyCycle(uint8_t dutyCycle) { pass_.dutyCycle = dutyCycle; }

void EnergyLedger::finish(Nanos end) {
  if (finished_) return;
  for (unsigned p = 0; p < kLedgerParts; ++p) account(static_cast<LedgerPart>(p), end);
  pass_.end = end;
  end_ = end;
  finished_ = true;
  // The last pass stays readable as the current one (closed: total()
  // counts it once).
  close(pass_);
}

LedgerState EnergyLedger::state(LedgerPart part) const {
  return state_[static_cast<unsigned>(part)];
}

double EnergyLedger::chargeMicroCoulombs(LedgerState state, Nanos time) {
  return currentOf(state).amps * static_cast<double>(time) * 1e-3;  // A × ns = 1e-9 C
}

double EnergyLedger::energyMicroJoules(LedgerState state, Nanos time) {
  return chargeMicroCoulombs(state, time) * kSupplyVolts;
}

double EnergyLedger::modelStoreUnits(uint8_t dutyCycle) {
  // The firmware subtracts (P_cons × 60) / 1000 store units for the minute.
  const float dc = static_cast<float>(dutyCycle) / 100.0f;
  const float consumed = consumedPower(dc);
  return static_cast<double>((consumed * 60.0f) / 1000.0f);
}

double EnergyLedger::modelMicroJoules(uint8_t dutyCycle) {
  return modelStoreUnits(dutyCycle) * 1e6;  // 1 store unit = 1 J
}

std::string EnergyLedger::csvHeader() {
  std::string header = "pass,start_ns,end_ns,duty_cycle";
  for (const CurrentRow &row : kTable) header += std::string(",") + row.name + "_ns";
  for (const CurrentRow &row : kTable) header += std::string(",") + row.name + "_uC";
  header += ",charge_uC,energy_uJ,model_units,model_uJ\n";
  return header;
}

void EnergyLedger::writeCsvHeader(std::FILE *out) {
  const std::string header = csvHeader();
  std::fwrite(header.data(), 1, header.size(), out);
}

char *EnergyLedger::formatCsvRow(char *out, const LedgerPass &pass) {
  // The fields formatted by hand, as "%" PRId64 ... ",%.6f" ... "%.9g,%.3f"
  // would print them.
  char *end = out;
  end = text::putUnsigned(end, pass.pass);
  *end++ = ',';
  end = text::putSigned(end, pass.start);
  *end++ = ',';
  end = text::putSigned(end, pass.end);
  *end++ = ',';
  if (pass.dutyCycle >= 0) end = text::putSigned(end, pass.dutyCycle);
  double charge = 0;
  for (const CurrentRow &r : kTable) {
    *end++ = ',';
    end = text::putSigned(end, pass.time[static_cast<unsigned>(r.state)]);
  }
  for (const CurrentRow &r : kTable) {
    const double c = chargeMicroCoulombs(r.state, pass.time[static_cast<unsigned>(r.state)]);
    charge += c;
    *end++ = ',';
    end = text::putFixed(end, c, 6);
  }
  *end++ = ',';
  end = text::putFixed(end, charge, 6);
  *end++ = ',';
  end = text::putFixed(end, charge * kSupplyVolts, 6);
  *end++ = ',';
  // The model charges whole minutes at the pass's duty cycle.
  if (pass.pass > 0 && pass.dutyCycle >= 0) {
    const auto dc = static_cast<uint8_t>(pass.dutyCycle);
    end = text::putGeneral(end, modelStoreUnits(dc), 9);
    *end++ = ',';
    end = text::putFixed(end, modelMicroJoules(dc), 3);
  } else {
    *end++ = ',';
  }
  *end++ = '\n';
  return end;
}

void EnergyLedger::printTotals(std::FILE *out) const {
  std::fprintf(out, "%-20s %14s %14s %14s %10s\n", "state", "time (s)", "charge (mC)",
               "energy (mJ)", "current");
  double charge = 0;
  for (const CurrentRow &row : kTable) {
    const Nanos t = total(row.state);
    const double c = chargeMicroCoulombs(row.state, t);
    charge += c;
    char current[32];
    if (row.amps >= 1e-3) {
      std::snprintf(current, sizeof current, "%.3f mA", row.amps * 1e3);
    } else if (row.amps >= 1e-6) {
      std::snprintf(current, sizeof current, "%.3f uA", row.amps * 1e6);
    } else {
      std::snprintf(current, sizeof current, "%.0f nA", row.amps * 1e9);
    }
    std::fprintf(out, "%-20s %14.6f %14.3f %14.3f %10s\n", row.name,
                 static_cast<double>(t) / 1e9, c / 1e3, c * kSupplyVolts / 1e3, current);
  }
  std::fprintf(out, "%-20s %14s %14.3f %14.3f   at %.1f V\n", "total", "", charge / 1e3,
               charge * kSupplyVolts / 1e3, kSupplyVolts);
}

}  // namespace velkor::world
