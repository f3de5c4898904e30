// Duty-cycle controller of the firmware, to the bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "duty_cycling.h"
#include "duty_cycling_internal.h"
#include "energy_harvesting.h"
#include "retargetserial.h"
#include "sim_chip.h"

namespace {

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }
float fromBits(uint32_t pattern) { return std::bit_cast<float>(pattern); }

// Everything the node prints on its console from the moment of creation.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    RETARGET_SerialInit();
    RETARGET_SerialCrLf(1);
    velkor::sim::addConsoleListener(&ConsoleCapture::onByte, this);
  }
  [[nodiscard]] const std::string &text() const { return text_; }

 private:
  static void onByte(void *context, uint8_t byte, velkor::sim::Nanos /*at*/) {
    static_cast<ConsoleCapture *>(context)->text_.push_back(static_cast<char>(byte));
  }
  std::string text_;
};

TEST(DutyCycling, ResetState) {
  const dutyCyclingState s = dutyCyclingReadState();
  EXPECT_EQ(bits(s.B_cur), 0x3F6DB6DBU);
  EXPECT_EQ(bits(s.B_tgt), 0x3F266666U);
  EXPECT_EQ(s.param_vector[0], 2.0f);
  EXPECT_EQ(s.param_vector[1], -1.0f);
  EXPECT_EQ(s.param_vector[2], 1.0f);
  EXPECT_EQ(bits(s.feature_vector[0]), 0x3F6DB6DBU);
  EXPECT_EQ(bits(s.feature_vector[1]), 0x3DCCCCCDU);
  EXPECT_EQ(bits(s.feature_vector[2]), 0xBF266666U);
  EXPECT_EQ(bits(s.dc), 0x3DCCCCCDU);
  EXPECT_EQ(bits(s.dc_smooth), 0x3DCCCCCDU);
  EXPECT_EQ(bits(s.dc_real), 0x3DCCCCCDU);
}

TEST(DutyCycling, FirstCallFromResetToTheBit) {
  // What the first call computes from the reset features and parameters.
  dutyCyclingState before = dutyCyclingReadState();
  const float norm = vector_mult(before.feature_vector, before.feature_vector, 3);
  EXPECT_EQ(bits(norm), 0x3FA5BA32U);
  EXPECT_EQ(bits(vector_mult(before.feature_vector, before.param_vector, 3)), 0x3F8DB6DBU);
  const float op1 = static_cast<float>(0.001 / static_cast<double>(norm));
  EXPECT_EQ(bits(op1), 0x3A4A77BCU);

  EXPECT_EQ(DUTY_CYCLING_GetDC(fromBits(0x3F6DB6DBU)), 32U);

  const dutyCyclingState s = dutyCyclingReadState();
  EXPECT_EQ(bits(s.param_vector[0]), 0x3FFFFBCEU);
  EXPECT_EQ(bits(s.param_vector[1]), 0xBF800074U);
  EXPECT_EQ(bits(s.param_vector[2]), 0x3F8002F0U);
  EXPECT_EQ(bits(s.dc), 0x3F0E94CDU);
  EXPECT_EQ(bits(s.dc_smooth), 0x3DCD4497U);
  EXPECT_EQ(bits(s.dc_real), 0x42036FF3U);
  // The decision becomes the next call's features.
  EXPECT_EQ(bits(s.B_cur), 0x3F6DB6DBU);
  EXPECT_EQ(bits(s.feature_vector[0]), 0x3F6DB6DBU);
  EXPECT_EQ(bits(s.feature_vector[1]), 0x3F0E94CDU);
  EXPECT_EQ(bits(s.feature_vector[2]), 0xBF266666U);
}

TEST(DutyCycling, MainCycleFirstLevelGives32Twice) {
  const float level = fromBits(0x3F6DB4EBU);
  EXPECT_EQ(DUTY_CYCLING_GetDC(level), 32U);
  const dutyCyclingState s = dutyCyclingReadState();
  EXPECT_EQ(bits(s.dc), 0x3F0E90EDU);
  EXPECT_EQ(bits(s.dc_smooth), 0x3DCD4493U);
  EXPECT_EQ(bits(s.dc_real), 0x42036CEBU);
  EXPECT_EQ(DUTY_CYCLING_GetDC(level), 32U);
}

TEST(DutyCycling, FullStoreFromReset) {
  EXPECT_EQ(DUTY_CYCLING_GetDC(1.0f), 40U);
  EXPECT_EQ(dutyCyclingReadState().dc, 0.69988245f);
}

// Levels at or below the target give a raw duty cycle at or below 0.04.
class DutyCyclingLowLevel : public ::testing::TestWithParam<float> {};

TEST_P(DutyCyclingLowLevel, ClampsToTheLowestDutyCycle) {
  EXPECT_EQ(DUTY_CYCLING_GetDC(GetParam()), 6U);
  const dutyCyclingState s = dutyCyclingReadState();
  EXPECT_EQ(bits(s.dc), 0x3D23D70AU);  // 0.04f
  EXPECT_EQ(s.dc_real, 6.9985003f);
}

INSTANTIATE_TEST_SUITE_P(Levels, DutyCyclingLowLevel,
                         ::testing::Values(0.0001f, 0.1f, 0.3f, 0.5f, 0.6f, 0.65f));

TEST(DutyCycling, VectorMultAccumulatesInFloatInIndexOrder) {
  float a[] = {1.0e8f, 1.0f, -1.0e8f};
  float ones[] = {1.0f, 1.0f, 1.0f};
  // (1e8 + 1) rounds back to 1e8 in float, so the sum is 0, not 1.
  EXPECT_EQ(vector_mult(a, ones, 3), 0.0f);
  float b[] = {0.5f, 2.0f, 4.0f};
  EXPECT_EQ(vector_mult(b, b, 3), 20.25f);
  EXPECT_EQ(vector_mult(b, b, 1), 0.25f);
  EXPECT_EQ(bits(vector_mult(b, b, 0)), 0U);
  EXPECT_EQ(bits(vector_mult(b, b, -3)), 0U);
}

// A level far off what the model expects drives parameters across their
// sign limits; each is put back to its start value right after its update.
// (Levels outside 0..1 do not come from the energy model; they are the
// simple way to reach the limits from the reset state.)
struct SignLimitCase {
  float level;
  bool p0_reset, p1_reset, p2_reset;
};

void PrintTo(const SignLimitCase &c, std::ostream *os) { *os << "level " << c.level; }

class DutyCyclingSignLimit : public ::testing::TestWithParam<SignLimitCase> {};

TEST_P(DutyCyclingSignLimit, ParametersThatCrossTheirSignStartOver) {
  const SignLimitCase &c = GetParam();
  DUTY_CYCLING_GetDC(c.level);
  const dutyCyclingState s = dutyCyclingReadState();
  if (c.p0_reset) {
    EXPECT_EQ(s.param_vector[0], 2.0f);
  } else {
    EXPECT_NE(s.param_vector[0], 2.0f);
    EXPECT_GT(s.param_vector[0], 0.0f);
  }
  if (c.p1_reset) {
    EXPECT_EQ(s.param_vector[1], -1.0f);
  } else {
    EXPECT_NE(s.param_vector[1], -1.0f);
    EXPECT_LT(s.param_vector[1], 0.0f);
  }
  if (c.p2_reset) {
    EXPECT_EQ(s.param_vector[2], 1.0f);
  } else {
    EXPECT_NE(s.param_vector[2], 1.0f);
    EXPECT_GT(s.param_vector[2], 0.0f);
  }
}

// From reset, temp = op1 * (level - 1.1071428) with op1 = 0.000772353:
// p0 = 2 + 0.93 temp, p1 = -1 + 0.1 temp, p2 = 1 - 0.65 temp.
INSTANTIATE_TEST_SUITE_P(
    Levels, DutyCyclingSignLimit,
    ::testing::Values(SignLimitCase{20000.0f, false, true, true},    // temp ~ 15.4
                      SignLimitCase{3000.0f, false, false, true},    // temp ~ 2.3
                      SignLimitCase{-20000.0f, true, false, false},  // temp ~ -15.4
                      SignLimitCase{2.0f, false, false, false}));

TEST(DutyCycling, GuardCatchesALevelThatIsNotANumber) {
  ConsoleCapture console;
  EXPECT_EQ(DUTY_CYCLING_GetDC(std::nanf("")), 4U);
  EXPECT_EQ(console.text(), "error: invalid duty cycle");
}

// The main cycle over two simulated days: the energy model's level goes to
// the controller whenever it is above 0, and the controller's result is
// charged on the next call (0 after a cycle without energy).
TEST(DutyCycling, StaysInRangeWithoutTheGuardOverTwoDays) {
  ConsoleCapture console;
  uint8_t duty_cycle = 10;
  unsigned passes_with_energy = 0;
  for (int cycle = 0; cycle < 2 * 1440; ++cycle) {
    const float battery = ENERGY_HARVESTING_getBatteryLevel(duty_cycle);
    if (battery > 0.0f) {
      duty_cycle = DUTY_CYCLING_GetDC(battery);
      ++passes_with_energy;
      ASSERT_GE(duty_cycle, 4U) << "cycle " << cycle;
      ASSERT_LE(duty_cycle, 99U) << "cycle " << cycle;
      const dutyCyclingState s = dutyCyclingReadState();
      ASSERT_GT(s.param_vector[0], 0.0f);
      ASSERT_LT(s.param_vector[1], 0.0f);
      ASSERT_GT(s.param_vector[2], 0.0f);
      ASSERT_GE(s.dc, 0.04f);
      ASSERT_LE(s.dc, 0.99f);
    } else {
      duty_cycle = 0;
    }
  }
  EXPECT_GT(passes_with_energy, 0U);
  EXPECT_EQ(console.text(), "");
}

}  // namespace
