// Read access to the alternative controller's private state, for the unit
// tests. Only LIN_QUAD_TRACKING_GetDC changes it.
#pragma once

struct linQuadTrackingState {
  float B_cur;              // level passed to the latest call
  float B_tgt;              // target level
  float param_vector[3];    // model parameters p0, p1, p2
  float feature_vector[3];  // features of the latest decision
  float dc_aux;             // unclamped duty cycle of the latest call
  float dc;                 // clamped duty cycle, a fraction
  float dc_smooth;          // moving average of dc
  float dc_real;            // blended duty cycle, a fraction
};

linQuadTrackingState linQuadTrackingReadState(void);
