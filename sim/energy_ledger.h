// Energy ledger: what the node's parts drew from the supply, integrated over
// virtual time from the states the simulated hardware went through, with
// each state's current taken from the parts' data sheets (one table, in
// energy_ledger.cpp).
//
// Four parts are tracked independently, each always in exactly one state:
// the core (energy mode), the transceiver (shutdown through SDN, or its
// operating state), the sensor (converting or idle) and the console USART
// (sending a character or idle). Time is kept per state and per pass in
// whole nanoseconds; charge is current × time, energy charge × supply.
//
// A pass runs from the moment LED 7 lights for it to the moment it lights
// for the next pass (a whole minute: the window and the sleep after it);
// row 0 is the start-up before the first pass. The ledger keeps the open
// pass and the run's totals only: each pass's record goes to a sink as it
// closes (ledger.csv writes it as a row), so that a run of any length takes
// the same memory. Next to the measured charge
// each pass row shows what the firmware's own energy model charged for the
// same minute: (dc × 45.7 + (1 − dc) × 0.0076) power units for 60 s. Taking
// one power unit as 1 mW, one store unit (1000 power-unit-seconds) is 1 J.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "number_text.h"
#include "scenario.h"

namespace velkor::world {

enum class LedgerPart : uint8_t { Core, Radio, Sensor, Console };
inline constexpr unsigned kLedgerParts = 4;

enum class LedgerState : uint8_t {
  CoreEM0,
  CoreEM1,
  CoreEM2,
  RadioShutdown,      // SDN high
  RadioUnconfigured,  // SDN low after a reset, before POWER_UP
  RadioSleep,
  RadioReady,     // also SPI_ACTIVE: crystal and digital regulator on
  RadioTuneRx,
  RadioTuneTx,
  RadioRx,
  RadioTx,
  SensorIdle,
  SensorConverting,
  ConsoleIdle,
  ConsoleSending,
};
inline constexpr unsigned kLedgerStates = 15;

// Supply voltage of the node's parts.
inline constexpr double kSupplyVolts = 3.3;

struct CurrentRow {
  LedgerState state;
  LedgerPart part;
  const char *name;    // column name in ledger.csv ("core_em0")
  double amps;         // typical supply current in this state
  const char *source;  // data sheet, table and condition
};
// The table, in LedgerState order.
const std::array<CurrentRow, kLedgerStates> &currentTable();
const CurrentRow &currentOf(LedgerState state);
LedgerPart partOf(LedgerState state);

// The transceiver's operating state as the Si446x reports it
// (REQUEST_DEVICE_STATE: 1 SLEEP, 2 SPI_ACTIVE, 3 READY, 4 READY2,
// 5 TX_TUNE, 6 RX_TUNE, 7 TX, 8 RX; 0 here: reset and not yet powered up)
// in ledger terms.
LedgerState radioLedgerState(uint8_t si446xState);

struct LedgerPass {
  uint64_t pass = 0;        // 0: start-up
  Nanos start = 0;
  Nanos end = 0;
  int dutyCycle = -1;       // the pass's duty cycle; -1 when not known
  std::array<Nanos, kLedgerStates> time{};
};

class EnergyLedger {
 public:
  EnergyLedger();

  // Called with each pass's record as it closes: at the next pass's
  // beginPass() and, for the last one, at finish(). Null: no one.
  using PassSink = void (*)(void *context, const LedgerPass &pass);
  void setPassSink(PassSink sink, void *context) {
    sink_ = sink;
    sinkContext_ = context;
  }

  // A part enters a state at `at`. Times of one part never go back; a
  // time before the part's last change counts as that change's time.
  void enter(LedgerState state, Nanos at);
  // The same for a state of the core (CoreEM0..CoreEM2), without looking
  // up its part: the core changes mode on every wake-up.
  void enterCore(LedgerState state, Nanos at) {
    if (finished_) return;
    constexpr auto kCore = static_cast<unsigned>(LedgerPart::Core);
    if (at > since_[kCore]) {
      pass_.time[static_cast<unsigned>(state_[kCore])] += at - since_[kCore];
      since_[kCore] = at;
    }
    state_[kCore] = state;
  }
  // The transceiver's SDN line and its reported operating state; the
  // ledger's radio state is shutdown while SDN is high.
  void radioShutdown(bool sdnHigh, Nanos at);
  void radioState(uint8_t si446xState, Nanos at);
  // A console character whose stop bit ended at `end`.
  void consoleCharacter(Nanos end, Nanos characterTime);
  // The same for count characters, in the order sent.
  void consoleCharacters(const Nanos *ends, size_t count, Nanos characterTime);

  // A new pass begins (LED 7 on) and the duty cycle it runs with.
  void beginPass(Nanos at);
  void passDutyCycle(uint8_t dutyCycle);

  // Closes the run at `end`; nothing is counted after it.
  void finish(Nanos end);

  // The open pass (after finish(): the last one, closed).
  [[nodiscard]] const LedgerPass &currentPass() const { return pass_; }
  // Records so far, the open one included (1 before the first pass).
  [[nodiscard]] uint64_t passCount() const { return pass_.pass + 1; }
  [[nodiscard]] Nanos total(LedgerState state) const {
    const auto i = static_cast<unsigned>(state);
    return finished_ ? closed_[i] : closed_[i] + pass_.time[i];
  }
  // What the firmware's model charged over the passes closed so far (µJ),
  // summed in pass order.
  [[nodiscard]] double modelMicroJoulesClosed() const { return modelMicroJoules_; }
  [[nodiscard]] Nanos end() const { return end_; }
  [[nodiscard]] LedgerState state(LedgerPart part) const;

  // Charge (µC) and energy (µJ) of a state's time.
  static double chargeMicroCoulombs(LedgerState state, Nanos time);
  static double energyMicroJoules(LedgerState state, Nanos time);
  // What the firmware's model charged for a pass at dutyCycle: store units
  // and µJ (1 store unit = 1 J).
  static double modelStoreUnits(uint8_t dutyCycle);
  static double modelMicroJoules(uint8_t dutyCycle);

  // ledger.csv: its header line, and the row of one pass (at most
  // kCsvRowBytes, formatted at `out`; returns the end of the text).
  static void writeCsvHeader(std::FILE *out);
  [[nodiscard]] static std::string csvHeader();
  static char *formatCsvRow(char *out, const LedgerPass &pass);
  static constexpr std::size_t kCsvRowBytes = (8 + 2 * kLedgerStates) * (text::kMaxNumberText + 1);
  // The table of states with time, charge and energy over the whole run.
  void printTotals(std::FILE *out) const;

 private:
  void account(LedgerPart part, Nanos upTo);
  void close(const LedgerPass &pass);

  std::array<LedgerState, kLedgerParts> state_{};
  std::array<Nanos, kLedgerParts> since_{};
  bool sdnHigh_ = false;
  uint8_t radioReported_ = 0;
  bool radioKnown_ = false;
  LedgerPass pass_;                               // the open one
  std::array<Nanos, kLedgerStates> closed_{};     // time per state of the closed passes
  double modelMicroJoules_ = 0;
  PassSink sink_ = nullptr;
  void *sinkContext_ = nullptr;
  bool finished_ = false;
  Nanos end_ = 0;
};

}  // namespace velkor::world
