// The main cycle's pass logic, on the firmware run with a scripted energy
// model and controller (pass_logic_node.cpp holds the script): aggregation
// at duty cycle 4 and the send of the aggregate, passes without energy, and
// a SYNC request that waits for a pass with energy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_output.h"

using namespace velkor::scenario_test;

namespace {

const std::string kProgram = VELKOR_PASS_LOGIC_PROGRAM;
const std::string kOutput = VELKOR_PASS_LOGIC_OUTPUT_DIR;

struct PassLogicRun {
  RunOutput out;
  std::vector<unsigned> energyCalls;  // duty cycle handed to the energy model, per pass
};

PassLogicRun run(const std::string &as) {
  const std::string dir = kOutput + "/" + as;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  PassLogicRun r;
  const int status = runCommand("'" + kProgram + "' '" + dir + "'", dir + "/stderr.txt");
  r.out = readOutput(dir);
  r.out.exitStatus = status;
  std::istringstream calls(readFile(dir + "/energy_calls.csv"));
  std::string line;
  std::getline(calls, line);
  while (std::getline(calls, line)) {
    r.energyCalls.push_back(static_cast<unsigned>(std::stoul(line.substr(line.find(',') + 1))));
  }
  return r;
}

const PassRow &pass(const RunOutput &out, uint64_t n) { return out.passes.at(n - 1); }

// The node's frames of pass n (1-based).
std::vector<AirFrame> framesOfPass(const RunOutput &out, uint64_t n, bool data) {
  const Nanos from = pass(out, n).start;
  const Nanos to = n < out.passes.size() ? pass(out, n + 1).start : INT64_MAX;
  std::vector<AirFrame> frames;
  for (const AirFrame &f : out.nodeFrames(data)) {
    if (f.start >= from && f.start < to) frames.push_back(f);
  }
  return frames;
}

struct Reading {
  uint32_t rh;
  int32_t temp;
  bool operator==(const Reading &) const = default;
};

Reading sentIn(const RunOutput &out, uint64_t n) {
  const auto frames = framesOfPass(out, n, true);
  EXPECT_EQ(frames.size(), 1U) << "pass " << n;
  if (frames.size() != 1) return {0, 0};
  return {frames[0].rhData(), frames[0].tempData()};
}

// One step of the kept aggregate: humidity halved by a shift of the
// unsigned sum, temperature by a signed division that truncates towards 0.
Reading fold(Reading aggregate, Reading r) {
  return {(aggregate.rh + r.rh) >> 1, (aggregate.temp + r.temp) / 2};
}

class PassLogic : public ::testing::Test {
 protected:
  // Each test runs in a process of its own, possibly beside the others:
  // each runs the node into a directory of its own, kept when it fails.
  static void SetUpTestSuite() {
    directory_ = "run_" + std::to_string(static_cast<long>(::getpid()));
    result_ = new PassLogicRun(run(directory_));
  }
  static void TearDownTestSuite() {
    delete result_;
    result_ = nullptr;
    if (::testing::UnitTest::GetInstance()->current_test_suite()->Passed()) {
      std::filesystem::remove_all(kOutput + "/" + directory_);
    }
  }
  const RunOutput &out() const { return result_->out; }
  const std::vector<unsigned> &energyCalls() const { return result_->energyCalls; }

  static PassLogicRun *result_;
  static std::string directory_;
};

PassLogicRun *PassLogic::result_ = nullptr;
std::string PassLogic::directory_;

TEST_F(PassLogic, TheRunReachesItsEnd) {
  ASSERT_EQ(out().exitStatus, 0) << out().stderrText;
  ASSERT_GE(out().passes.size(), 62U);
  EXPECT_EQ(energyCalls().size(), out().passes.size());
}

TEST_F(PassLogic, PassesAtDutyCycleFourKeepTheReadingAndSendNothing) {
  ASSERT_GE(out().passes.size(), 62U);
  for (uint64_t n : {5U, 6U, 7U, 10U, 61U}) {
    const PassRow &p = pass(out(), n);
    EXPECT_EQ(p.dutyCycle, 4) << "pass " << n;
    EXPECT_EQ(p.activePeriod, 2) << "pass " << n;
    EXPECT_EQ(p.sent, 0) << "pass " << n;
    EXPECT_EQ(p.aggregated, 1) << "pass " << n;
    EXPECT_TRUE(framesOfPass(out(), n, true).empty()) << "pass " << n;
    // The window closes at the next tick: the next pass opens at the next
    // minute boundary.
    EXPECT_EQ(pass(out(), n + 1).start - p.start, 60 * kS) << "pass " << n;
  }
  EXPECT_EQ(out().linesContaining("NO ENERGY FOR TX - DATA AGGREGATED").size(), 5U);
  for (const std::string &line : out().linesContaining("NO ENERGY")) {
    EXPECT_EQ(line, "NO ENERGY FOR TX - DATA AGGREGATED");
  }
}

TEST_F(PassLogic, TheNextPassThatSendsCarriesTheAggregate) {
  ASSERT_GE(out().passes.size(), 62U);
  // Passes 1-4 sent the readings of climates A, B, C and D as they are.
  const Reading a = sentIn(out(), 1);
  const Reading b = sentIn(out(), 2);
  const Reading c = sentIn(out(), 3);
  const Reading d = sentIn(out(), 4);
  ASSERT_NE(a, b);
  ASSERT_LT(a.temp, 0);
  ASSERT_LT(c.temp, 0);
  // Kept in passes 5, 6, 7: ((A + B) / 2 + C) / 2; pass 8 folds D in.
  const Reading kept = fold(fold(a, b), c);
  EXPECT_EQ(sentIn(out(), 8), fold(kept, d));
  // The aggregate was cleared: pass 9 sends its own reading (climate E).
  const Reading e = sentIn(out(), 9);
  EXPECT_EQ(sentIn(out(), 33), d);  // climate D again, nothing kept
  // Pass 10 starts a new aggregate from its reading alone; the pass without
  // energy (11) leaves it, and pass 12 sends (A + B) / 2.
  EXPECT_EQ(sentIn(out(), 12), fold(a, b));
  // Pass 61 keeps A, pass 62 sends (A + E) / 2.
  EXPECT_EQ(sentIn(out(), 62), fold(a, e));
  EXPECT_EQ(pass(out(), 8).sent, 1);
  EXPECT_EQ(pass(out(), 8).aggregated, 0);
}

TEST_F(PassLogic, APassWithoutEnergyDoesNothingButItsBookkeeping) {
  ASSERT_GE(out().passes.size(), 62U);
  for (uint64_t n : {11U, 31U, 32U}) {
    const PassRow &p = pass(out(), n);
    EXPECT_EQ(p.dutyCycle, 0) << "pass " << n;
    EXPECT_EQ(p.activePeriod, 0) << "pass " << n;
    EXPECT_EQ(p.sent, 0) << "pass " << n;
    EXPECT_EQ(p.aggregated, 0) << "pass " << n;
    EXPECT_TRUE(framesOfPass(out(), n, true).empty()) << "pass " << n;
    EXPECT_TRUE(framesOfPass(out(), n, false).empty()) << "pass " << n;
    // The next pass hands the energy model a duty cycle of 0.
    EXPECT_EQ(energyCalls().at(n), 0U) << "pass " << n + 1;
  }
  // Otherwise the model gets the duty cycle of the last pass: 10 at first,
  // the controller's value after, also after a pass at duty cycle 4.
  EXPECT_EQ(energyCalls().at(0), 10U);
  EXPECT_EQ(energyCalls().at(1), 50U);
  EXPECT_EQ(energyCalls().at(5), 4U);
  EXPECT_EQ(energyCalls().at(7), 4U);
}

TEST_F(PassLogic, ASyncRequestWaitsForAPassWithEnergy) {
  ASSERT_GE(out().passes.size(), 62U);
  const auto syncs = out().nodeFrames(false);
  ASSERT_EQ(syncs.size(), 2U);
  // Requested at the 30th minute boundary (pass 31, no energy, nor in 32):
  // served by pass 33. Requested at the 60th (pass 61, duty cycle 4): served
  // there, although no data slot follows.
  EXPECT_EQ(framesOfPass(out(), 33, false).size(), 1U);
  EXPECT_EQ(framesOfPass(out(), 61, false).size(), 1U);
  EXPECT_EQ(out().linesContaining("SYNC TX to: 02").size(), 2U);
}

}  // namespace
