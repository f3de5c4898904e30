// Network protocol: the start-up clock synchronisation (join wait), the
// SYNC slot and the data slot with its neighbour table.
//
// Every loop here sleeps in EM2 and re-tests one-byte flags after each
// wake-up. The flags are raised by RTC driver callbacks (which run with all
// interrupts masked) and by the transceiver's nIRQ callback; the events
// themselves are read back from the transceiver, so an interrupt that comes
// between a flag test and its clear loses nothing.
#include "communication.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "communication_internal.h"
#include "em_emu.h"
#include "ezradio_api_lib.h"
#include "main.h"
#include "radio.h"
#include "rtcdriver.h"
#include "ustimer.h"

// The C library's pseudo-random generator, seeded once at start-up. Declared
// here rather than through <stdlib.h>, whose C++ wrapper would take away the
// binding of the library calls that a bench build makes at compile time.
extern "C" int rand(void);

RTCDRV_TimerID_t clockInitTimerId = 0;
RTCDRV_TimerID_t syncTxOverTimerId = 0;
RTCDRV_TimerID_t syncTxDelayTimerId = 0;
RTCDRV_TimerID_t dataTxDelayTimerId = 0;

volatile bool clockInitTimeout = false;
volatile bool slotOver = false;
volatile bool transmitSync = false;
volatile bool transmitData = false;

nodeInfo nodeInfo_table[NODE_INFO_TABLE_SIZE] = {};

time_t current_time = 0;
struct tm *test_time = nullptr;

namespace {

constexpr uint32_t kJoinTimeoutMs = 1800000U;  // 30 minutes
constexpr uint32_t kSyncSlotMs = 1500U;
constexpr uint32_t kSyncTxDelayMs = 360U;
constexpr uint8_t kRadioChannel = 0U;
constexpr uint32_t kPauseAfterLogUs = 50U;
constexpr uint8_t kTransceiverStateSleep = 1U;
constexpr uint8_t kNoNeighbour = 0U;

uint32_t dataPacketsHanded = 0;

// Hour, minute and second of the network time t, for the start of a log
// line. Keeps the broken-down time in test_time.
void printTimeOfDay(time_t t) {
  test_time = localtime(&t);
  printf("%02d:%02d:%02d - ", test_time->tm_hour, test_time->tm_min, test_time->tm_sec);
}

// Short pause after a log line, with the microsecond timer switched on only
// for the wait.
void pauseAfterLog() {
  (void)USTIMER_Init();
  (void)USTIMER_Delay(kPauseAfterLogUs);
  (void)USTIMER_DeInit();
}

void endJoinWait() {
  (void)RTCDRV_StopTimer(clockInitTimerId);
  (void)RTCDRV_FreeTimer(clockInitTimerId);
}

}  // namespace

// RTC driver callbacks: they run in the RTC interrupt with all interrupts
// masked, and only raise their flag.

void clockInitCallback(RTCDRV_TimerID_t id, void *user) {
  (void)id;
  (void)user;
  clockInitTimeout = true;
}

void syncTxOverCallback(RTCDRV_TimerID_t id, void *user) {
  (void)id;
  (void)user;
  slotOver = true;
}

void syncTxDelayCallback(RTCDRV_TimerID_t id, void *user) {
  (void)id;
  (void)user;
  transmitSync = true;
}

void dataTxDelayCallback(RTCDRV_TimerID_t id, void *user) {
  (void)id;
  (void)user;
  transmitData = true;
}

// ------------------------------------------------------------ join wait ----

time_t COMMUNICATION_Init_Clk_Sync(void) {
  radioPkt_data dataRX;
  memset(&dataRX, 0, sizeof dataRX);
  printf("Waiting for clk sync\n");

  // The slot timers stay allocated for the whole run; the join timer takes
  // the fourth and last one until the wait ends.
  if (RTCDRV_AllocateTimer(&syncTxDelayTimerId) != ECODE_EMDRV_RTCDRV_OK) {
    haltWithMessage("Failed to allocate RTC 2!!");
  }
  if (RTCDRV_AllocateTimer(&syncTxOverTimerId) != ECODE_EMDRV_RTCDRV_OK) {
    haltWithMessage("Failed to allocate RTC 3!!");
  }
  if (RTCDRV_AllocateTimer(&dataTxDelayTimerId) != ECODE_EMDRV_RTCDRV_OK) {
    haltWithMessage("Failed to allocate RTC 4!!");
  }
  if (RTCDRV_AllocateTimer(&clockInitTimerId) != ECODE_EMDRV_RTCDRV_OK) {
    return 0;
  }
  if (RTCDRV_StartTimer(clockInitTimerId, rtcdrvTimerTypeOneshot, kJoinTimeoutMs,
                        clockInitCallback, NULL) != ECODE_EMDRV_RTCDRV_OK) {
    return 0;
  }

  dataRX.length = SYNC_PACKET_LENGTH;
  EZRADIO_StartRx(kRadioChannel, dataRX.length);

  do {
    EMU_EnterEM2(true);
    if (radioIrqReceived) {
      radioIrqReceived = false;
      if (EZRADIO_CheckReceived(&dataRX) && dataRX.type == SYNC_DATA) {
        endJoinWait();
        const time_t received = dataRX.payload.cur_time;
        printTimeOfDay(received);
        printf("init clk RX\n");
        return received;
      }
      // No packet, or a packet of another type (dropped without a word).
      if (EZRADIO_CheckCRCError()) {
        printf("Pkt rxd - CRC Error\n");
      }
    }
  } while (!clockInitTimeout);

  endJoinWait();
  return 0;
}

// ------------------------------------------------------------ SYNC slot ----

void COMMUNICATION_Sync_TRx(void) {
  radioPkt_data dataTX;
  memset(&dataTX, 0, sizeof dataTX);
  transmitSync = false;
  slotOver = false;

  (void)RTCDRV_StartTimer(syncTxOverTimerId, rtcdrvTimerTypeOneshot, kSyncSlotMs,
                          syncTxOverCallback, NULL);
  (void)RTCDRV_StartTimer(syncTxDelayTimerId, rtcdrvTimerTypeOneshot, kSyncTxDelayMs,
                          syncTxDelayCallback, NULL);

  // The radio event is handled before a due transmission, the end of the
  // slot is tested last. The slot does not listen: whatever the receiver
  // picks up after the transmission is left pending.
  do {
    EMU_EnterEM2(true);
    if (radioIrqReceived) {
      radioIrqReceived = false;
      if (EZRADIO_CheckTransmitted()) {
        clearLED(LED_TX);
        current_time = getTime();
        printTimeOfDay(current_time);
        printf("SYNC TX to: %02d\n", dataTX.dest_id);
        pauseAfterLog();
      }
    }
    if (transmitSync) {
      transmitSync = false;
      dataTX.dest_id = SINK_ID;
      dataTX.src_id = NODE_ID;
      dataTX.type = SYNC_DATA;
      dataTX.length = SYNC_PACKET_LENGTH;
      dataTX.payload.cur_time = static_cast<netTime_t>(getTime());
      (void)EZRADIO_StartTx(kRadioChannel, &dataTX);
      setLED(LED_TX);
    }
  } while (!slotOver);

  (void)RTCDRV_StopTimer(syncTxDelayTimerId);
  (void)RTCDRV_StopTimer(syncTxOverTimerId);
  ezradio_change_state(kTransceiverStateSleep);
}

// ------------------------------------------------------------ data slot ----

uint16_t rand_time(uint16_t min_limit, uint16_t max_limit) {
  int32_t ran_time = static_cast<int32_t>(rand()) % (static_cast<int32_t>(max_limit) + 1);
  if (ran_time < static_cast<int32_t>(min_limit)) {
    ran_time = min_limit;
  }
  return static_cast<uint16_t>(ran_time);
}

uint16_t communicationMaxDataTxDelay(uint8_t own_dc) {
  // The smallest duty cycle known: the own one and the neighbours'.
  uint8_t min_dc = own_dc;
  for (uint32_t i = 0; i < NODE_INFO_TABLE_SIZE && nodeInfo_table[i].node != kNoNeighbour; ++i) {
    if (nodeInfo_table[i].dc < min_dc) {
      min_dc = nodeInfo_table[i].dc;
    }
  }
  // All windows open together at the minute boundary, so the shortest one
  // is the window common to every node known.
  const int32_t window_s = (static_cast<int32_t>(min_dc) * 60) / 100;
  int32_t max_delay = window_s * 1000 - kDataWindowMarginMs;
  // A neighbour running other firmware may report a duty cycle below 4,
  // whose window is shorter than the margin: the packet then goes at the
  // shortest delay instead of at a wrapped-around time beyond any window.
  if (max_delay < static_cast<int32_t>(kShortestDataTxDelayMs)) {
    max_delay = kShortestDataTxDelayMs;
  }
  if (max_delay > static_cast<int32_t>(UINT16_MAX)) {
    max_delay = UINT16_MAX;
  }
  return static_cast<uint16_t>(max_delay);
}

void communicationRecordNeighbour(uint8_t id, uint8_t dc) {
  // The search stops at the entry already holding id, or else at the first
  // empty one, which becomes id's entry. With at most 255 non-zero
  // identifiers the last entry always stays empty.
  uint32_t next = 0;
  while (next < NODE_INFO_TABLE_SIZE && nodeInfo_table[next].node != kNoNeighbour &&
         nodeInfo_table[next].node != id) {
    ++next;
  }
  if (next < NODE_INFO_TABLE_SIZE) {
    nodeInfo_table[next].node = id;
    nodeInfo_table[next].dc = dc;
  }
}

uint32_t communicationDataPacketsHanded(void) { return dataPacketsHanded; }

void COMMUNICATION_Data_TRx(sensorData *sensor_data, uint8_t dc) {
  radioPkt_data dataRX;
  radioPkt_data dataTX;
  memset(&dataRX, 0, sizeof dataRX);
  memset(&dataTX, 0, sizeof dataTX);

  const uint16_t max_tx_data_delay = communicationMaxDataTxDelay(dc);
  const uint16_t tx_data_delay = rand_time(kShortestDataTxDelayMs, max_tx_data_delay);
  // transmitData is not cleared: a delay that ran out after the last window
  // closed sends its packet at the first wake-up of this slot.
  (void)RTCDRV_StartTimer(dataTxDelayTimerId, rtcdrvTimerTypeOneshot, tx_data_delay,
                          dataTxDelayCallback, NULL);

  // A SYNC slot before this one left the transceiver listening after its
  // transmission, and whatever it heard then (a neighbour's packet, a CRC
  // error) is still there: its bytes in the receive FIFO, ahead of the next
  // packet, and its pending flag holding nIRQ low, while the interrupt
  // fires only on a falling edge. This slot would never learn of its own
  // transmission or of any packet. What nobody looked at is dropped before
  // the receiver starts (after a restart both are empty already).
  EZRADIO_ResetTRxFifo();
  ezradio_get_int_status(0U, 0U, 0U);
  dataRX.length = DATA_PACKET_LENGTH;
  EZRADIO_StartRx(kRadioChannel, dataRX.length);

  do {
    EMU_EnterEM2(true);
    if (transmitData) {
      transmitData = false;
      (void)RTCDRV_StopTimer(dataTxDelayTimerId);
      dataTX.dest_id = SINK_ID;
      dataTX.src_id = NODE_ID;
      dataTX.type = NODE_DATA;
      dataTX.length = DATA_PACKET_LENGTH;
      dataTX.payload.node_data.sensor_data.rhData = sensor_data->rhData;
      dataTX.payload.node_data.sensor_data.tempData = sensor_data->tempData;
      dataTX.payload.node_data.dc = dc;
      if (EZRADIO_StartTx(kRadioChannel, &dataTX)) {
        ++dataPacketsHanded;
      }
      setLED(LED_TX);
    }
    if (radioIrqReceived) {
      radioIrqReceived = false;
      if (EZRADIO_CheckTransmitted()) {
        clearLED(LED_TX);
        current_time = getTime();
        printTimeOfDay(current_time);
        printf("DATA TX to: %02d\n", dataTX.dest_id);
        pauseAfterLog();
      }
      if (EZRADIO_CheckReceived(&dataRX) && dataRX.type == NODE_DATA) {
        current_time = getTime();
        printTimeOfDay(current_time);
        printf("DATA RX from: %02d ", dataRX.src_id);
        printf("-> (%05d, %05d)\n",
               static_cast<int>(static_cast<int32_t>(dataRX.payload.node_data.sensor_data.rhData)),
               static_cast<int>(dataRX.payload.node_data.sensor_data.tempData));
        pauseAfterLog();
        communicationRecordNeighbour(dataRX.src_id, dataRX.payload.node_data.dc);
      }
      if (EZRADIO_CheckCRCError()) {
        printf("Pkt rxd - CRC Error\n");
      }
    }
  } while (activeMode);
}
