// Energy ledger: time per state adds up to the run, charge is current ×
// time, passes split the run where LED 7 lights, and the radio's states
// follow SDN and the transceiver's reports.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "energy_ledger.h"
#include "store_model.h"

namespace {

using namespace velkor::world;

constexpr Nanos kUs = 1000;
constexpr Nanos kMs = 1000 * kUs;

Nanos partTime(const EnergyLedger &ledger, LedgerPart part) {
  Nanos sum = 0;
  for (const CurrentRow &row : currentTable()) {
    if (row.part == part) sum += ledger.total(row.state);
  }
  return sum;
}

// A scripted minute and a half: start-up, two passes, radio, sensor, console;
// the records of the passes as the ledger hands them on when they close.
struct ScriptedRun {
  ScriptedRun();
  ScriptedRun(const ScriptedRun &) = delete;
  ScriptedRun &operator=(const ScriptedRun &) = delete;
  EnergyLedger ledger;
  std::vector<LedgerPass> passes;
};

ScriptedRun::ScriptedRun() {
  ledger.setPassSink(
      [](void *context, const LedgerPass &pass) {
        static_cast<std::vector<LedgerPass> *>(context)->push_back(pass);
      },
      &passes);
  ledger.radioShutdown(true, 2 * kMs);        // reset pulse
  ledger.radioShutdown(false, 2 * kMs + 10 * kUs);
  ledger.radioState(3, 20 * kMs);             // configured: READY
  ledger.consoleCharacter(30 * kMs, 86'800);  // one character
  ledger.beginPass(100 * kMs);                // pass 1
  ledger.passDutyCycle(32);
  ledger.enter(LedgerState::CoreEM1, 110 * kMs);
  ledger.enter(LedgerState::SensorConverting, 111 * kMs);
  ledger.enter(LedgerState::SensorIdle, 129 * kMs);
  ledger.enter(LedgerState::CoreEM0, 130 * kMs);
  ledger.radioState(8, 140 * kMs);            // RX
  ledger.radioState(7, 5'000 * kMs);          // TX
  ledger.radioState(8, 5'002 * kMs);
  ledger.enter(LedgerState::CoreEM2, 6'000 * kMs);
  ledger.radioShutdown(true, 19'200 * kMs);   // shutdown at the end of the window
  ledger.radioShutdown(false, 19'200 * kMs + 10 * kUs);
  ledger.beginPass(60'100 * kMs);             // pass 2
  ledger.passDutyCycle(4);
  ledger.enter(LedgerState::CoreEM0, 60'100 * kMs);
  ledger.consoleCharacter(60'200 * kMs, 86'800);
  ledger.finish(90'000 * kMs);
}

TEST(EnergyLedger, TimeOfEveryPartAddsUpToTheRun) {
  const ScriptedRun run;
  const EnergyLedger &ledger = run.ledger;
  ASSERT_EQ(run.passes.size(), 3U);  // start-up and the two passes
  for (const LedgerPart part :
       {LedgerPart::Core, LedgerPart::Radio, LedgerPart::Sensor, LedgerPart::Console}) {
    EXPECT_EQ(partTime(ledger, part), 90'000 * kMs) << static_cast<int>(part);
  }
  for (const LedgerPass &pass : run.passes) {
    Nanos core = 0;
    for (const CurrentRow &row : currentTable()) {
      if (row.part == LedgerPart::Core) core += pass.time[static_cast<unsigned>(row.state)];
    }
    EXPECT_EQ(core, pass.end - pass.start) << "pass " << pass.pass;
  }
}

TEST(EnergyLedger, StatesGetTheirExactTimes) {
  const ScriptedRun run;
  const EnergyLedger &ledger = run.ledger;
  struct Case {
    LedgerState state;
    Nanos time;
  };
  const Case cases[] = {
      {LedgerState::CoreEM1, 20 * kMs},
      {LedgerState::CoreEM2, 54'100 * kMs},
      {LedgerState::CoreEM0, 90'000 * kMs - 20 * kMs - 54'100 * kMs},
      {LedgerState::SensorConverting, 18 * kMs},
      {LedgerState::RadioTx, 2 * kMs},
      {LedgerState::RadioRx, (5'000 - 140) * kMs + (19'200 - 5'002) * kMs},
      {LedgerState::RadioReady, 120 * kMs},
      {LedgerState::RadioShutdown, 20 * kUs},
      {LedgerState::RadioUnconfigured,
       2 * kMs + (20 * kMs - 2 * kMs - 10 * kUs) + (90'000 - 19'200) * kMs - 10 * kUs},
      {LedgerState::ConsoleSending, 2 * 86'800},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ledger.total(c.state), c.time) << currentOf(c.state).name;
  }
}

TEST(EnergyLedger, ChargeIsCurrentTimesTime) {
  const ScriptedRun run;
  const EnergyLedger &ledger = run.ledger;
  double sumOfPasses = 0;
  for (const LedgerPass &pass : run.passes) {
    for (const CurrentRow &row : currentTable()) {
      sumOfPasses += EnergyLedger::chargeMicroCoulombs(
          row.state, pass.time[static_cast<unsigned>(row.state)]);
    }
  }
  double direct = 0;
  for (const CurrentRow &row : currentTable()) {
    const double seconds = static_cast<double>(ledger.total(row.state)) / 1e9;
    direct += row.amps * seconds * 1e6;
    EXPECT_DOUBLE_EQ(EnergyLedger::energyMicroJoules(row.state, ledger.total(row.state)),
                     EnergyLedger::chargeMicroCoulombs(row.state, ledger.total(row.state)) *
                         kSupplyVolts);
  }
  EXPECT_NEAR(sumOfPasses, direct, direct * 1e-12);
  // 2 ms of TX at 18 mA is 36 uC.
  EXPECT_NEAR(EnergyLedger::chargeMicroCoulombs(LedgerState::RadioTx, 2 * kMs), 36.0, 1e-9);
}

TEST(EnergyLedger, PassesSplitWhereLed7Lights) {
  const ScriptedRun run;
  ASSERT_EQ(run.passes.size(), 3U);
  const LedgerPass &startup = run.passes[0];
  const LedgerPass &first = run.passes[1];
  const LedgerPass &second = run.passes[2];
  EXPECT_EQ(startup.pass, 0U);
  EXPECT_EQ(startup.end, 100 * kMs);
  EXPECT_EQ(startup.dutyCycle, -1);
  EXPECT_EQ(first.start, 100 * kMs);
  EXPECT_EQ(first.end, 60'100 * kMs);
  EXPECT_EQ(first.dutyCycle, 32);
  EXPECT_EQ(second.dutyCycle, 4);
  EXPECT_EQ(second.end, 90'000 * kMs);
  // Console characters fall into the pass in which they were sent.
  EXPECT_EQ(startup.time[static_cast<unsigned>(LedgerState::ConsoleSending)], 86'800);
  EXPECT_EQ(second.time[static_cast<unsigned>(LedgerState::ConsoleSending)], 86'800);
  EXPECT_EQ(first.time[static_cast<unsigned>(LedgerState::ConsoleSending)], 0);
}

// The ledger keeps only the open pass: each closed pass goes to the sink
// once, in order, and the totals and the model's charge are those of the
// records handed on.
TEST(EnergyLedger, ClosedPassesAreHandedOnOnceAndMakeTheTotals) {
  const ScriptedRun run;
  const EnergyLedger &ledger = run.ledger;
  ASSERT_EQ(run.passes.size(), 3U);
  EXPECT_EQ(ledger.passCount(), 3U);
  for (std::size_t i = 0; i < run.passes.size(); ++i) {
    EXPECT_EQ(run.passes[i].pass, i);
    if (i > 0) {
      EXPECT_EQ(run.passes[i].start, run.passes[i - 1].end);
    }
  }
  for (const CurrentRow &row : currentTable()) {
    Nanos sum = 0;
    for (const LedgerPass &pass : run.passes) sum += pass.time[static_cast<unsigned>(row.state)];
    EXPECT_EQ(ledger.total(row.state), sum) << row.name;
  }
  // Start-up charges nothing in the model; the passes at 32 % and 4 %, in
  // that order.
  EXPECT_EQ(ledger.modelMicroJoulesClosed(),
            EnergyLedger::modelMicroJoules(32) + EnergyLedger::modelMicroJoules(4));
  // The open pass counts in the totals before the end, once.
  EnergyLedger open;
  open.beginPass(10 * kMs);
  open.enter(LedgerState::CoreEM2, 15 * kMs);
  open.beginPass(20 * kMs);
  EXPECT_EQ(open.total(LedgerState::CoreEM0), 15 * kMs);
  EXPECT_EQ(open.total(LedgerState::CoreEM2), 5 * kMs);
  open.finish(30 * kMs);
  EXPECT_EQ(open.total(LedgerState::CoreEM2), 15 * kMs);
  EXPECT_EQ(open.currentPass().end, 30 * kMs);
}

TEST(EnergyLedger, RadioReportsWhileSdnIsHighDoNotCount) {
  EnergyLedger ledger;
  ledger.radioShutdown(true, 0);
  ledger.radioState(8, 1 * kMs);  // the model cannot be in RX while shut down
  ledger.radioShutdown(false, 5 * kMs);
  ledger.radioState(3, 6 * kMs);
  ledger.finish(10 * kMs);
  EXPECT_EQ(ledger.total(LedgerState::RadioRx), 0);
  EXPECT_EQ(ledger.total(LedgerState::RadioShutdown), 5 * kMs);
  EXPECT_EQ(ledger.total(LedgerState::RadioUnconfigured), 1 * kMs);
  EXPECT_EQ(ledger.total(LedgerState::RadioReady), 4 * kMs);
}

TEST(EnergyLedger, NothingCountsAfterTheEndAndTimeNeverGoesBack) {
  EnergyLedger ledger;
  ledger.enter(LedgerState::CoreEM2, 10 * kMs);
  ledger.enter(LedgerState::CoreEM0, 5 * kMs);  // late report: counts from 10 ms
  ledger.finish(20 * kMs);
  ledger.enter(LedgerState::CoreEM1, 25 * kMs);
  ledger.beginPass(30 * kMs);
  EXPECT_EQ(ledger.total(LedgerState::CoreEM2), 0);
  EXPECT_EQ(ledger.total(LedgerState::CoreEM0), 20 * kMs);
  EXPECT_EQ(ledger.total(LedgerState::CoreEM1), 0);
  EXPECT_EQ(ledger.passCount(), 1U);
  EXPECT_EQ(ledger.end(), 20 * kMs);
}

// A run of console characters counts as the same characters one by one:
// back to back (the character time rounded up, so each start lies before
// the end before it), with gaps, starting idle or still sending, and after
// the ledger has closed.
struct ConsoleRun {
  const char *name;
  std::vector<Nanos> ends;
  Nanos characterTime;
  bool sendingBefore;  // a character still on the line when the run begins
  bool finishedBefore;
};

class ConsoleRuns : public ::testing::TestWithParam<ConsoleRun> {};

TEST_P(ConsoleRuns, CountAsTheirCharactersOneByOne) {
  const ConsoleRun &run = GetParam();
  EnergyLedger single;
  EnergyLedger together;
  for (EnergyLedger *ledger : {&single, &together}) {
    if (run.sendingBefore) ledger->enter(LedgerState::ConsoleSending, 5 * kMs);
    if (run.finishedBefore) ledger->finish(6 * kMs);
  }
  for (const Nanos end : run.ends) single.consoleCharacter(end, run.characterTime);
  together.consoleCharacters(run.ends.data(), run.ends.size(), run.characterTime);
  const Nanos end = run.ends.empty() ? 20 * kMs : run.ends.back() + kMs;
  single.finish(end);
  together.finish(end);
  for (const CurrentRow &row : currentTable()) {
    EXPECT_EQ(together.total(row.state), single.total(row.state)) << row.name;
  }
  EXPECT_EQ(together.state(LedgerPart::Console), single.state(LedgerPart::Console));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ConsoleRuns,
    ::testing::Values(
        ConsoleRun{"BackToBack", {10'087'142, 10'174'285, 10'261'428, 10'348'571}, 87'143, false,
                   false},
        ConsoleRun{"WithGaps", {10 * kMs, 10 * kMs + 90'000, 12 * kMs, 12 * kMs + 87'143}, 87'143,
                   false, false},
        ConsoleRun{"StillSending", {5 * kMs + 40'000, 5 * kMs + 127'143}, 87'143, true, false},
        ConsoleRun{"OneCharacter", {10 * kMs}, 86'800, false, false},
        ConsoleRun{"Empty", {}, 86'800, false, false},
        ConsoleRun{"AfterTheEnd", {10 * kMs, 11 * kMs}, 86'800, false, true}),
    [](const ::testing::TestParamInfo<ConsoleRun> &param) { return param.param.name; });

TEST(EnergyLedger, TransceiverStatesMapToLedgerStates) {
  struct Case {
    uint8_t reported;
    LedgerState state;
  };
  const Case cases[] = {{0, LedgerState::RadioUnconfigured}, {1, LedgerState::RadioSleep},
                        {2, LedgerState::RadioReady},        {3, LedgerState::RadioReady},
                        {4, LedgerState::RadioReady},        {5, LedgerState::RadioTuneTx},
                        {6, LedgerState::RadioTuneRx},       {7, LedgerState::RadioTx},
                        {8, LedgerState::RadioRx},           {9, LedgerState::RadioUnconfigured}};
  for (const Case &c : cases) EXPECT_EQ(radioLedgerState(c.reported), c.state) << int(c.reported);
}

TEST(EnergyLedger, CurrentTableIsCompleteAndCited) {
  std::set<std::string> names;
  for (unsigned i = 0; i < kLedgerStates; ++i) {
    const CurrentRow &row = currentTable()[i];
    EXPECT_EQ(static_cast<unsigned>(row.state), i);
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_GT(std::string(row.source).size(), 10U) << row.name;
    EXPECT_GE(row.amps, 0.0);
    EXPECT_LT(row.amps, 0.1) << row.name;
  }
  // The transmitter draws the most, the shutdown transceiver the least.
  EXPECT_GT(currentOf(LedgerState::RadioTx).amps, currentOf(LedgerState::RadioRx).amps);
  EXPECT_GT(currentOf(LedgerState::RadioRx).amps, currentOf(LedgerState::CoreEM0).amps);
  EXPECT_GT(currentOf(LedgerState::CoreEM0).amps, currentOf(LedgerState::CoreEM1).amps);
  EXPECT_GT(currentOf(LedgerState::CoreEM1).amps, currentOf(LedgerState::CoreEM2).amps);
}

TEST(EnergyLedger, ModelChargeIsTheFirmwaresSubtraction) {
  for (const uint8_t dc : {0, 4, 10, 32, 99}) {
    const float consumed = consumedPower(static_cast<float>(dc) / 100.0f);
    EXPECT_EQ(EnergyLedger::modelStoreUnits(dc), static_cast<double>((consumed * 60.0f) / 1000.0f));
    EXPECT_DOUBLE_EQ(EnergyLedger::modelMicroJoules(dc), EnergyLedger::modelStoreUnits(dc) * 1e6);
  }
  // 10 %: 4.57684 power units (float bits 0x40927579) for a minute, in
  // float, 0.2746 store units.
  EXPECT_EQ(EnergyLedger::modelStoreUnits(10),
            static_cast<double>((std::bit_cast<float>(0x40927579U) * 60.0f) / 1000.0f));
  EXPECT_NEAR(EnergyLedger::modelStoreUnits(10), 0.27461, 1e-5);
}

std::vector<std::string> splitCsv(const std::string &line) {
  std::vector<std::string> fields;
  std::string field;
  for (const char c : line) {
    if (c == ',' || c == '\n') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

TEST(EnergyLedger, CsvHasOneRowPerPassWithConsistentTotals) {
  const ScriptedRun run;
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EnergyLedger::writeCsvHeader(file);
  for (const LedgerPass &pass : run.passes) {
    std::vector<char> row(EnergyLedger::kCsvRowBytes);
    const char *end = EnergyLedger::formatCsvRow(row.data(), pass);
    std::fwrite(row.data(), 1, static_cast<std::size_t>(end - row.data()), file);
  }
  std::rewind(file);
  char line[4096];
  ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
  const std::string header(line);
  EXPECT_EQ(header.rfind("pass,start_ns,end_ns,duty_cycle,core_em0_ns,", 0), 0U);
  EXPECT_NE(header.find(",charge_uC,energy_uJ,model_units,model_uJ\n"), std::string::npos);
  const std::vector<std::string> names = splitCsv(header);
  // pass, start, end, duty cycle; a time and a charge per state; the totals.
  ASSERT_EQ(names.size(), 4U + 2U * kLedgerStates + 4U);

  // The scripted run: start-up to 100 ms, pass 1 at 32 % to 60.1 s, pass 2
  // at 4 % to the end at 90 s.
  struct Row {
    const char *pass, *start, *end, *dutyCycle;
  };
  const Row expected[] = {{"0", "0", "100000000", ""},
                          {"1", "100000000", "60100000000", "32"},
                          {"2", "60100000000", "90000000000", "4"}};
  std::vector<std::vector<std::string>> rows;
  while (std::fgets(line, sizeof line, file) != nullptr) rows.push_back(splitCsv(line));
  std::fclose(file);
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::vector<std::string> &row = rows[r];
    ASSERT_EQ(row.size(), names.size()) << "row " << r;
    EXPECT_EQ(row[0], expected[r].pass);
    EXPECT_EQ(row[1], expected[r].start);
    EXPECT_EQ(row[2], expected[r].end);
    EXPECT_EQ(row[3], expected[r].dutyCycle);
    // The core is in one of its states all the time; the charge is the sum
    // of the states' charges, and the energy that charge at the supply.
    long long core = 0;
    double charges = 0;
    for (unsigned i = 0; i < kLedgerStates; ++i) {
      if (names[4 + i].rfind("core_", 0) == 0) core += std::stoll(row[4 + i]);
      charges += std::stod(row[4 + kLedgerStates + i]);
    }
    EXPECT_EQ(core, std::stoll(row[2]) - std::stoll(row[1])) << "row " << r;
    const double charge = std::stod(row[4 + 2 * kLedgerStates]);
    EXPECT_GT(charge, 0.0) << "row " << r;
    EXPECT_NEAR(charge, charges, 1e-5 * kLedgerStates) << "row " << r;
    EXPECT_NEAR(std::stod(row[5 + 2 * kLedgerStates]), charge * kSupplyVolts, 1e-5 * charge)
        << "row " << r;
  }
}

}  // namespace
