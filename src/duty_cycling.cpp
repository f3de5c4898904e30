// Duty-cycle controller of the node.
//
// Turns the battery level of each one-minute cycle into the share of the
// minute the node stays awake, steering the store towards a 65 % fill. It
// keeps a linear model of how the level responds to one cycle:
//
//   expected level = p0 * level + p1 * duty cycle + p2 * (-target)
//
// On every call the parameters p are corrected by a normalised
// least-mean-squares step on the difference between the level that arrived
// and the level the model expected from the previous decision. The new duty
// cycle is the one for which the model expects the target at the next call.
// That raw value is clamped to 4..99 % and blended half and half with a
// slow moving average of itself.
//
// The chip has no FPU, and every node must decide as its peers and the
// bench model do: each step below is one IEEE operation in the precision
// written (three steps in double, the rest in float), as its own statement
// with explicit conversions, so nothing can be regrouped or fused.
#include "duty_cycling.h"

#include <bit>
#include <stdint.h>
#include <stdio.h>

#include "duty_cycling_internal.h"

namespace {

constexpr int kFeatures = 3;
constexpr float kTargetLevel = 0.65f;
// The first call works from a level of 13/14 and 10 %: the store at reset
// and the duty cycle the node starts with.
constexpr float kStartLevel = 0.9285714f;
constexpr float kStartDutyCycle = 0.1f;
// Values a parameter returns to when it crosses its sign limit.
constexpr float kParamStart0 = 2.0f;
constexpr float kParamStart1 = -1.0f;
constexpr float kParamStart2 = 1.0f;
constexpr double kStepSize = 0.001;         // NLMS step, normalised in double
constexpr float kMinDutyCycle = 0.04f;
constexpr float kMaxDutyCycle = 0.99f;
constexpr double kSmoothingRate = 0.0005;   // share of the way per call
constexpr double kBlendWeight = 0.5;
constexpr float kPercent = 100.0f;
constexpr float kLowestPercent = 4.0f;
constexpr float kHighestPercent = 99.0f;
constexpr uint8_t kGuardResult = 4U;

static_assert(std::bit_cast<uint32_t>(kStartLevel) == 0x3F6DB6DBU);
static_assert(std::bit_cast<uint32_t>(kStartDutyCycle) == 0x3DCCCCCDU);
static_assert(std::bit_cast<uint32_t>(kTargetLevel) == 0x3F266666U);
static_assert(std::bit_cast<uint32_t>(kMinDutyCycle) == 0x3D23D70AU);
static_assert(std::bit_cast<uint32_t>(kMaxDutyCycle) == 0x3F7D70A4U);

float B_cur = kStartLevel;             // level passed to the latest call
constexpr float B_tgt = kTargetLevel;  // target level, never written
float param_vector[kFeatures] = {kParamStart0, kParamStart1, kParamStart2};
float feature_vector[kFeatures] = {kStartLevel, kStartDutyCycle, -kTargetLevel};
float dc = kStartDutyCycle;         // latest clamped duty cycle, a fraction
float dc_smooth = kStartDutyCycle;  // slow moving average of dc
float dc_real = kStartDutyCycle;    // blend; after a call, in percent

}  // namespace

float vector_mult(const float *a, const float *b, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float product = a[i] * b[i];
    sum = sum + product;
  }
  return sum;
}

uint8_t DUTY_CYCLING_GetDC(float bat_level) {
  B_cur = bat_level;

  // Normalised step: 0.001 over the squared length of the previous features
  // (at least 0.65^2, since f2 is always -0.65), divided in double.
  const float feature_norm = vector_mult(feature_vector, feature_vector, kFeatures);
  const double step_wide = kStepSize / static_cast<double>(feature_norm);
  const float op1 = static_cast<float>(step_wide);
  // Error of the model: the level that arrived minus the level expected.
  const float expected_level = vector_mult(feature_vector, param_vector, kFeatures);
  const float op2 = B_cur - expected_level;
  const float temp = op1 * op2;

  // Each parameter keeps its sign; one that crosses it starts over.
  const float step0 = feature_vector[0] * temp;
  param_vector[0] = param_vector[0] + step0;
  if (param_vector[0] <= 0.0f) {
    param_vector[0] = kParamStart0;
  }
  const float step1 = feature_vector[1] * temp;
  param_vector[1] = param_vector[1] + step1;
  if (param_vector[1] >= 0.0f) {
    param_vector[1] = kParamStart1;
  }
  const float step2 = feature_vector[2] * temp;
  param_vector[2] = param_vector[2] + step2;
  if (param_vector[2] <= 0.0f) {
    param_vector[2] = kParamStart2;
  }

  // Solve p0 * level + p1 * dc - p2 * target = target for dc (p1 < 0).
  const float level_term = param_vector[0] * B_cur;
  const float target_minus_level = B_tgt - level_term;
  const float target_term = param_vector[2] * B_tgt;
  const float numerator = target_minus_level + target_term;
  dc = numerator / param_vector[1];

  if (dc < kMinDutyCycle) {
    dc = kMinDutyCycle;
  } else if (dc > kMaxDutyCycle) {
    dc = kMaxDutyCycle;
  }

  feature_vector[0] = B_cur;
  feature_vector[1] = dc;
  feature_vector[2] = -B_tgt;

  const float smooth_gap = dc - dc_smooth;
  const double smooth_move = static_cast<double>(smooth_gap) * kSmoothingRate;
  const double smooth_wide = static_cast<double>(dc_smooth) + smooth_move;
  dc_smooth = static_cast<float>(smooth_wide);

  const double weighted_dc = static_cast<double>(dc) * kBlendWeight;
  const double weighted_smooth = static_cast<double>(dc_smooth) * kBlendWeight;
  const double blend_wide = weighted_dc + weighted_smooth;
  dc_real = static_cast<float>(blend_wide);
  dc_real = dc_real * kPercent;

  // The clamp and the blend keep the percentage within 4..99; the guard is
  // written as "not inside" so that a level that is not a number (which
  // would make every comparison false) is caught here too instead of
  // reaching the integer conversion.
  if (!(dc_real >= kLowestPercent && dc_real <= kHighestPercent)) {
    printf("error: invalid duty cycle");
    return kGuardResult;
  }
  return static_cast<uint8_t>(static_cast<unsigned>(dc_real));
}

dutyCyclingState dutyCyclingReadState(void) {
  return dutyCyclingState{B_cur,
                          B_tgt,
                          {param_vector[0], param_vector[1], param_vector[2]},
                          {feature_vector[0], feature_vector[1], feature_vector[2]},
                          dc,
                          dc_smooth,
                          dc_real};
}
