// Alternative duty-cycle controller, to the bit (this program links
// lin_quad_tracking in place of duty_cycling).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "lin_quad_tracking.h"
#include "lin_quad_tracking_internal.h"

namespace {

uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

TEST(LinQuadTracking, ExportedConstants) {
  EXPECT_EQ(bits(step_size), 0x3A83126FU);
  EXPECT_EQ(bits(min_dc), 0x3D23D70AU);
  EXPECT_EQ(bits(max_dc), 0x3F7D70A4U);
  EXPECT_EQ(smoothing, 0.5f);
  EXPECT_EQ(variance, 0.5f);
}

TEST(LinQuadTracking, ResetState) {
  const linQuadTrackingState s = linQuadTrackingReadState();
  EXPECT_EQ(bits(s.B_cur), 0x3F733333U);
  EXPECT_EQ(bits(s.B_tgt), 0x3F266666U);
  EXPECT_EQ(s.param_vector[0], 2.0f);
  EXPECT_EQ(s.param_vector[1], -1.0f);
  EXPECT_EQ(s.param_vector[2], 1.0f);
  EXPECT_EQ(bits(s.feature_vector[0]), 0x3F733333U);
  EXPECT_EQ(bits(s.feature_vector[1]), 0x3E4CCCCDU);
  EXPECT_EQ(bits(s.feature_vector[2]), 0xBF266666U);
  for (const float value : {s.dc_aux, s.dc, s.dc_smooth, s.dc_real}) {
    EXPECT_EQ(bits(value), 0x3E4CCCCDU);
  }
}

TEST(LinQuadTracking, FirstCallAtNinetyFivePercentToTheBit) {
  EXPECT_EQ(LIN_QUAD_TRACKING_GetDC(0.95f), 49U);
  const linQuadTrackingState s = linQuadTrackingReadState();
  EXPECT_EQ(bits(s.dc_aux), 0x3F1992A9U);
  EXPECT_EQ(bits(s.dc), 0x3F1992A9U);
  EXPECT_EQ(bits(s.dc_smooth), 0x3ECCC5DCU);
  EXPECT_EQ(bits(s.dc_real), 0x3EFFF597U);  // the fraction, not a percentage
  // The decision becomes the next call's feature vector.
  EXPECT_EQ(bits(s.feature_vector[0]), bits(0.95f));
  EXPECT_EQ(bits(s.feature_vector[1]), 0x3F1992A9U);
  EXPECT_EQ(bits(s.feature_vector[2]), 0xBF266666U);
}

// One test per level, so that each starts from the reset state (every test
// runs in a process of its own).
struct FirstCall {
  float level;
  uint8_t result;
};

void PrintTo(const FirstCall &c, std::ostream *os) {
  *os << "level " << c.level << " -> " << static_cast<int>(c.result);
}

class LinQuadTrackingFirstCall : public ::testing::TestWithParam<FirstCall> {};

TEST_P(LinQuadTrackingFirstCall, ResultFromReset) {
  EXPECT_EQ(LIN_QUAD_TRACKING_GetDC(GetParam().level), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Levels, LinQuadTrackingFirstCall,
                         ::testing::Values(FirstCall{0.95f, 49}, FirstCall{0.9285714f, 46},
                                           FirstCall{1.0f, 57}, FirstCall{0.65f, 8}));

TEST(LinQuadTracking, TargetLevelClampsToTheLowestDutyCycle) {
  EXPECT_EQ(LIN_QUAD_TRACKING_GetDC(0.65f), 8U);
  const linQuadTrackingState s = linQuadTrackingReadState();
  EXPECT_EQ(s.dc_aux, -0.00030474068f);
  EXPECT_LT(s.dc_aux, 0.0f);
  EXPECT_EQ(bits(s.dc), bits(0.04f));
  EXPECT_EQ(s.dc_real, 0.08f);
}

TEST(LinQuadTracking, VectorMultAccumulatesInFloatInIndexOrder) {
  float a[] = {1.0e8f, 1.0f, -1.0e8f};
  float ones[] = {1.0f, 1.0f, 1.0f};
  // (1e8 + 1) rounds back to 1e8 in float, so the sum is 0, not 1.
  EXPECT_EQ(vector_mult(a, ones, 3), 0.0f);
  float b[] = {0.5f, 2.0f, 4.0f};
  EXPECT_EQ(vector_mult(b, b, 3), 20.25f);
  EXPECT_EQ(vector_mult(b, b, 2), 4.25f);
  EXPECT_EQ(bits(vector_mult(b, b, 0)), 0U);
  EXPECT_EQ(bits(vector_mult(b, b, -1)), 0U);
}

TEST(LinQuadTracking, ParametersKeepTheirSignsOverADay) {
  // A level far above what the model expects pulls the parameters hard;
  // whatever the levels, the invariants hold and the result stays 4..99.
  for (int call = 0; call < 1440; ++call) {
    const float level = static_cast<float>(call % 101) / 100.0f;
    const uint8_t result = LIN_QUAD_TRACKING_GetDC(level);
    const linQuadTrackingState s = linQuadTrackingReadState();
    ASSERT_GT(s.param_vector[0], 0.0f) << "call " << call;
    ASSERT_LT(s.param_vector[1], 0.0f) << "call " << call;
    ASSERT_GT(s.param_vector[2], 0.0f) << "call " << call;
    ASSERT_GE(s.dc, 0.04f);
    ASSERT_LE(s.dc, 0.99f);
    ASSERT_GE(result, 4U);
    ASSERT_LE(result, 99U);
  }
}

}  // namespace
