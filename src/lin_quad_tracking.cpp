// Alternative duty-cycle controller (same interface as duty_cycling, never
// linked together with it).
//
// Like the firmware's controller it keeps a linear model of how the battery
// level responds to a cycle, level ~ p . (level, duty cycle, -target), and
// corrects the parameters p on every call by a normalised least-mean-squares
// step on the difference between the level that arrived and the level the
// model expected. The new duty cycle is the one for which the model expects
// the target at the next call. It works entirely in float, moves its
// average halfway per call and has no range guard.
//
// Every arithmetic step is its own statement with one IEEE float operation,
// so that results agree to the bit with the soft-float build on the chip.
#include "lin_quad_tracking.h"

#include <bit>
#include <stdint.h>

#include "lin_quad_tracking_internal.h"

// Tuning constants, exported read-only.
const float step_size = 0.001f;  // NLMS step
const float min_dc = 0.04f;      // lowest duty cycle the controller asks for
const float max_dc = 0.99f;      // highest duty cycle
const float smoothing = 0.5f;    // share of the way the average moves per call
const float variance = 0.5f;     // weight of the new duty cycle in the blend

namespace {

constexpr int kFeatures = 3;
constexpr float kTargetLevel = 0.65f;
constexpr float kStartLevel = 0.95f;
constexpr float kStartDutyCycle = 0.2f;
// Values a parameter returns to when it crosses its sign limit.
constexpr float kParamStart0 = 2.0f;
constexpr float kParamStart1 = -1.0f;
constexpr float kParamStart2 = 1.0f;
constexpr float kPercent = 100.0f;

static_assert(std::bit_cast<uint32_t>(kStartLevel) == 0x3F733333U);
static_assert(std::bit_cast<uint32_t>(kStartDutyCycle) == 0x3E4CCCCDU);
static_assert(std::bit_cast<uint32_t>(kTargetLevel) == 0x3F266666U);

float B_cur = kStartLevel;
constexpr float B_tgt = kTargetLevel;  // never written
float param_vector[kFeatures] = {kParamStart0, kParamStart1, kParamStart2};
float feature_vector[kFeatures] = {kStartLevel, kStartDutyCycle, -kTargetLevel};
float dc_aux = kStartDutyCycle;
float dc = kStartDutyCycle;
float dc_smooth = kStartDutyCycle;
float dc_real = kStartDutyCycle;

}  // namespace

float vector_mult(const float *a, const float *b, int n) {
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float product = a[i] * b[i];
    sum = sum + product;
  }
  return sum;
}

uint8_t LIN_QUAD_TRACKING_GetDC(float battery_level) {
  B_cur = battery_level;

  // Normalised step: step_size over the squared length of the features of
  // the previous decision (at least 0.65^2, since f2 is always -0.65).
  const float feature_norm = vector_mult(feature_vector, feature_vector, kFeatures);
  const float temp1 = step_size / feature_norm;
  // Error of the model: the level that arrived minus the level expected.
  const float expected_level = vector_mult(feature_vector, param_vector, kFeatures);
  const float temp2 = B_cur - expected_level;
  const float temp = temp1 * temp2;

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

  // Solve p0 * level + p1 * dc - p2 * target = target for dc.
  const float level_term = param_vector[0] * B_cur;
  const float target_minus_level = B_tgt - level_term;
  const float target_term = param_vector[2] * B_tgt;
  const float numerator = target_minus_level + target_term;
  dc_aux = numerator / param_vector[1];

  if (dc_aux < min_dc) {
    dc = min_dc;
  } else if (dc_aux > max_dc) {
    dc = max_dc;
  } else {
    dc = dc_aux;
  }

  feature_vector[0] = B_cur;
  feature_vector[1] = dc;
  feature_vector[2] = -B_tgt;

  const float smooth_gap = dc - dc_smooth;
  const float smooth_move = smooth_gap * smoothing;
  dc_smooth = smooth_move + dc_smooth;

  const float weighted_dc = variance * dc;
  const float smooth_weight = 1.0f - variance;
  const float weighted_smooth = smooth_weight * dc_smooth;
  dc_real = weighted_dc + weighted_smooth;

  const float percent = dc_real * kPercent;
  return static_cast<uint8_t>(static_cast<unsigned>(percent));
}

linQuadTrackingState linQuadTrackingReadState(void) {
  return linQuadTrackingState{B_cur,
                              B_tgt,
                              {param_vector[0], param_vector[1], param_vector[2]},
                              {feature_vector[0], feature_vector[1], feature_vector[2]},
                              dc_aux,
                              dc,
                              dc_smooth,
                              dc_real};
}
