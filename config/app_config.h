// Records and constants shared by the node's modules.
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

// Node identifiers: this node, and the destination of all its packets
#include "node_identifiers.h"  // NODE_ID, SINK_ID: 1 and 2 unless built for
                               // another node (build options)

// Network time: whole seconds since 1970-01-01 00:00:00 UTC. The clock
// keeps it in a 32-bit signed word so that one aligned load or store moves
// it whole (the C libraries of both the chip and the host have a 64-bit
// time_t); it is widened to time_t where the C library wants one.
typedef int32_t netTime_t;

// Network time at reset: 2015-01-01 00:00:00 UTC.
#define NETWORK_TIME_AT_RESET ((netTime_t)1420070400)

// One reading of the climate sensor.
typedef struct {
  uint32_t rhData;   // relative humidity, thousandths of a percent
  int32_t tempData;  // temperature, thousandths of a degree Celsius
} sensorData;

// What a DATA packet carries: the reading and the sender's duty cycle.
typedef struct {
  sensorData sensor_data;
  uint8_t dc;  // percent
} nodeData;

// Packet types (one byte on the air).
typedef enum : uint8_t {
  NODE_DATA = 0,  // DATA packet
  SYNC_DATA = 1,  // SYNC packet
} radioPkt_type;

typedef union {
  nodeData node_data;
  netTime_t cur_time;
} radioPkt_payload;

// A packet as the protocol fills and reads it. The on-air byte order is
// fixed by the radio link, not by this field order.
typedef struct {
  uint8_t length;  // packet length in bytes, header included
  uint8_t src_id;
  uint8_t dest_id;
  radioPkt_type type;
  radioPkt_payload payload;
} radioPkt_data;

// Packet lengths on the air.
#define DATA_PACKET_LENGTH 13U
#define SYNC_PACKET_LENGTH 8U
