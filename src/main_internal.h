// Parts of the main module that only the module itself (its start-up code
// and main cycle) and the unit tests use: the helpers of the start-up, the
// clock tick, the aggregation of kept readings, and read access to the
// module's private state.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "app_config.h"
#include "main.h"
#include "rtcdriver.h"

extern "C" {

// The 1 s clock tick: callback of the periodic clock timer. Both arguments
// are ignored.
void clockUpdateCallback(RTCDRV_TimerID_t id, void *user);

// Port F outputs: pin 8 high, LED 7 and LED 6 off; the GPIO interrupt
// dispatcher is initialised first.
void gpioSetup(void);

// Folds one reading into the aggregate kept while the node cannot send.
void aggregateData(uint32_t rh, int32_t temp, sensorData *sdata);

// Serial-wire trace output on port F pin 2 (debug only).
void BSP_TraceSwoSetup(void);

}  // extern "C"

// Snapshot of the main module's private state.
struct mainModuleState {
  netTime_t cur_time;           // network time
  uint8_t cur_secs;             // second within the node's minute
  uint8_t cur_mins;             // minute boundaries since the last sync request
  bool saved_data;              // the aggregate holds readings not yet sent
  bool adcConversionComplete;   // set by the ADC interrupt
  fnptr *rtcCallback;           // registered by RtcIntCallbackRegister
  void *rtcCallbackArg;
};

mainModuleState mainReadState(void);
