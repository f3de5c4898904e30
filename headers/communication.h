// Network protocol: the start-up clock synchronisation, the SYNC slot and
// the data slot with its neighbour table.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "app_config.h"
#include "rtcdriver.h"

#ifdef __cplusplus
extern "C" {
#endif

// One entry of the neighbour table.
typedef struct {
  uint8_t node;  // neighbour identifier; 0 marks an empty entry
  uint8_t dc;    // duty cycle (percent) it last reported
} nodeInfo;

#define NODE_INFO_TABLE_SIZE 256U

// The activity window is open (set and cleared by the clock tick).
extern volatile bool activeMode;

// Join wait: listens up to 30 minutes for a SYNC packet; returns the time
// it carries, or 0.
time_t COMMUNICATION_Init_Clk_Sync(void);
// SYNC slot: sends the network time 360 ms into a 1500 ms slot.
void COMMUNICATION_Sync_TRx(void);
// Data slot: sends one DATA packet at a random moment of the common window
// and listens until the activity window closes.
void COMMUNICATION_Data_TRx(sensorData *sensor_data, uint8_t dc);
// Random delay in ms from min_limit to the larger of the two limits.
uint16_t rand_time(uint16_t min_limit, uint16_t max_limit);

#ifdef __cplusplus
}
#endif
