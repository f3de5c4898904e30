// The network protocol's module state, for the main cycle's pass record and
// the unit tests. Only src/communication.cpp writes it.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "communication.h"
#include "rtcdriver.h"

// Timers of the join wait and of the two slots (allocated by the join wait).
extern RTCDRV_TimerID_t clockInitTimerId;
extern RTCDRV_TimerID_t syncTxOverTimerId;
extern RTCDRV_TimerID_t syncTxDelayTimerId;
extern RTCDRV_TimerID_t dataTxDelayTimerId;

// Flags raised by the timer callbacks (RTC interrupt).
extern volatile bool clockInitTimeout;
extern volatile bool slotOver;
extern volatile bool transmitSync;
extern volatile bool transmitData;

// RTC driver callbacks of the join wait and the two slots; each raises its
// flag. Both arguments are ignored.
extern "C" {
void clockInitCallback(RTCDRV_TimerID_t id, void *user);
void syncTxOverCallback(RTCDRV_TimerID_t id, void *user);
void syncTxDelayCallback(RTCDRV_TimerID_t id, void *user);
void dataTxDelayCallback(RTCDRV_TimerID_t id, void *user);
}

// Neighbour table: identifiers in the order first heard, each with the duty
// cycle it last reported. The used entries form an unbroken prefix.
extern nodeInfo nodeInfo_table[NODE_INFO_TABLE_SIZE];

// Network time and broken-down time of the latest log line.
extern time_t current_time;
extern struct tm *test_time;

// Shortest transmit delay of a DATA packet and the margin kept free at the
// end of the common window, ms.
inline constexpr uint16_t kShortestDataTxDelayMs = 360U;
inline constexpr int32_t kDataWindowMarginMs = 1860;

// Largest transmit delay (ms) of the next DATA packet for a node running at
// own_dc: the common window of the smallest duty cycle known, less the
// margin, never below the shortest delay.
uint16_t communicationMaxDataTxDelay(uint8_t own_dc);
// Stores the duty cycle that neighbour id reported.
void communicationRecordNeighbour(uint8_t id, uint8_t dc);
// Number of DATA packets the data slots have handed to the radio so far.
uint32_t communicationDataPacketsHanded(void);
