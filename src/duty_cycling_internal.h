// Read access to the duty-cycle controller's private state, for the unit
// tests. Only DUTY_CYCLING_GetDC changes it.
#pragma once

struct dutyCyclingState {
  float B_cur;              // level passed to the latest call
  float B_tgt;              // target level
  float param_vector[3];    // model parameters p0, p1, p2
  float feature_vector[3];  // features of the latest decision
  float dc;                 // latest clamped duty cycle, a fraction
  float dc_smooth;          // slowly moving average of dc
  float dc_real;            // blended duty cycle; after a call, in percent
};

dutyCyclingState dutyCyclingReadState(void);
