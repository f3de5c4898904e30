// Radio link: brings the Si4460 up and loads its configuration, lays packets
// out on the air, and turns the transceiver's interrupt line into three
// polled events (packet sent, packet received, CRC error).
//
// On-air layout (multi-byte fields little-endian):
//   0 dest_id | 1 length | 2 src_id | 3 type | payload from offset 4
//   DATA: 4-7 rhData, 8-11 tempData, 12 dc         (13 bytes)
//   SYNC: 4-7 cur_time                              (8 bytes)
// Preamble, sync word and CRC are added and removed by the transceiver.
#include "radio.h"

#include <stdio.h>

#include "em_cmu.h"
#include "em_device.h"
#include "em_gpio.h"
#include "em_prs.h"
#include "ezradio_api_lib.h"
#include "ezradio_cmd.h"
#include "ezradio_hal.h"
#include "rtcdriver.h"

volatile bool radioIrqReceived = false;
uint8_t radioPkt[RADIO_PACKET_BUFFER_SIZE];

namespace {

// The busy waits of the power-up and of the configuration retry were
// counted loops on a volatile 16-bit counter. On the Cortex-M3 at 28 MHz
// one pass of such a loop (load, add, zero-extend, store, compare, branch,
// with the flash wait state on the branch) takes about 8 cycles, so
//   61,440 passes after a reset       -> 491,520 cycles = 17.6 ms -> 18 ms
//   32,768 passes between attempts    -> 262,144 cycles =  9.4 ms ->  9 ms
// They are timed waits of that length on the RTC driver, during which the
// core stays awake and interrupts are taken, as they were in the loops.
constexpr uint32_t kCoreClockHz = 28000000U;
constexpr uint32_t kBusyLoopCyclesPerPass = 8U;
constexpr uint32_t kRetryWaitPasses = 32768U;

constexpr uint32_t busyWaitMs(uint32_t passes) {
  return (passes * kBusyLoopCyclesPerPass + kCoreClockHz / 2000U) / (kCoreClockHz / 1000U);
}
static_assert(busyWaitMs(61440U) == 18U, "power-up wait");
static_assert(busyWaitMs(kRetryWaitPasses) == 9U, "retry wait");

// Packet-handler pending flags (GET_INT_STATUS reply byte 2) and the masks
// that clear one of them (and every modem and chip flag).
constexpr uint8_t kPacketSentPending = EZRADIO_PH_PEND_PACKET_SENT;
constexpr uint8_t kPacketRxPending = EZRADIO_PH_PEND_PACKET_RX;
constexpr uint8_t kCrcErrorPending = EZRADIO_PH_PEND_CRC_ERROR;
constexpr uint8_t kClearPacketSent = 0xDF;
constexpr uint8_t kClearPacketRx = 0xEF;
constexpr uint8_t kClearCrcError = 0xF7;

constexpr uint8_t kFifoRx = 0x02;
constexpr uint8_t kFifoTxAndRx = 0x03;
// START_TX condition: back to RX (8) when the packet is sent, start now.
constexpr uint8_t kTxThenRx = 0x80;

// PRS: channels 0 and 1 follow GPIO pins 15 and 14 (source GPIOH = pins
// 8-15) and drive their location-0 outputs PA0 and PA1.
constexpr uint32_t kPrsSourceGpioHigh = PRS_CH_CTRL_SOURCESEL_GPIOH;
constexpr uint32_t kPrsSignalPin15 = PRS_CH_CTRL_SIGSEL_GPIOPIN15;
constexpr uint32_t kPrsSignalPin14 = PRS_CH_CTRL_SIGSEL_GPIOPIN14;
// Location 0 is the ROUTE.LOCATION field's zero value.
constexpr uint32_t kPrsRouteCh0Ch1Location0 = PRS_ROUTE_CH0PEN | PRS_ROUTE_CH1PEN;
// GPIO INSENSE.PRS routes the pin inputs to the PRS.
constexpr uint32_t kInsensePrs = GPIO_INSENSE_PRS;

// The receive path never reads more than one FIFO's worth, and never past
// the packet buffer (which is exactly that size).
constexpr uint8_t kMaxPacketLength = RADIO_PACKET_BUFFER_SIZE;

uint8_t clampedLength(uint8_t length) {
  return length > kMaxPacketLength ? kMaxPacketLength : length;
}

void putU32(uint8_t *at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t getU32(const uint8_t *at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Configuration with retry: the whole table after every reset until the
// transceiver takes it, then all interrupts cleared and the packet buffer
// seeded with the custom payload.
void configureTransceiver() {
  while (ezradio_configuration_init(RadioConfiguration.Radio_ConfigurationArray) !=
         EZRADIO_CONFIG_SUCCESS) {
    printf("ERROR: Radio configuration failed!\n");
    RTCDRV_Delay(busyWaitMs(kRetryWaitPasses));
    ezradioPowerUp();
  }
  ezradio_get_int_status(0, 0, 0);
  for (uint8_t pktPosCnt = 0; pktPosCnt < RadioConfiguration.Radio_PacketLength; ++pktPosCnt) {
    radioPkt[pktPosCnt] = RadioConfiguration.Radio_CustomPayload[pktPosCnt];
  }
}

}  // namespace

extern "C" {

void ezradioPowerUp(void) {
  ezradio_reset();
  RTCDRV_Delay(busyWaitMs(RadioConfiguration.Radio_Delay_Cnt_After_Reset));
}

void EZRADIO_Init(void) {
  ezradio_hal_GpioInit(GPIO_EZRadio_INT_IRQHandler);

  // Mirror PA15 and PE14 onto PA0 and PA1 through the PRS, without taking
  // any interrupt from them.
  CMU_ClockEnable(cmuClock_PRS, true);
  GPIO_PinModeSet(gpioPortA, 15, gpioModeInput, 0);
  GPIO_PinModeSet(gpioPortE, 14, gpioModeInput, 0);
  GPIO_PinModeSet(gpioPortA, 0, gpioModePushPull, 0);
  GPIO_PinModeSet(gpioPortA, 1, gpioModePushPull, 0);
  GPIO_IntConfig(gpioPortA, 15, false, false, false);
  GPIO_IntConfig(gpioPortE, 14, false, false, false);
  PRS_SourceAsyncSignalSet(0, kPrsSourceGpioHigh, kPrsSignalPin15);
  PRS_SourceAsyncSignalSet(1, kPrsSourceGpioHigh, kPrsSignalPin14);
  PRS->ROUTE = kPrsRouteCh0Ch1Location0;
  GPIO_InputSenseSet(kInsensePrs, kInsensePrs);

  ezradio_hal_SpiInit();
  ezradioPowerUp();
  configureTransceiver();
}

void EZRADIO_Restart(void) {
  ezradioPowerUp();
  configureTransceiver();
}

void EZRADIO_Shutdown(void) { ezradio_reset(); }

void EZRADIO_ResetTRxFifo(void) { ezradio_fifo_info(kFifoTxAndRx); }

bool EZRADIO_StartTx(uint8_t channel, radioPkt_data *data) {
  ezradio_request_device_state();
  if (ezradioReply.REQUEST_DEVICE_STATE.CURR_STATE == EZRADIO_STATE_TX) return false;

  radioPkt[0] = data->dest_id;
  radioPkt[1] = data->length;
  radioPkt[2] = data->src_id;
  radioPkt[3] = data->type;
  switch (data->type) {
    case NODE_DATA:
      putU32(&radioPkt[4], data->payload.node_data.sensor_data.rhData);
      putU32(&radioPkt[8], static_cast<uint32_t>(data->payload.node_data.sensor_data.tempData));
      radioPkt[12] = data->payload.node_data.dc;
      break;
    case SYNC_DATA:
      putU32(&radioPkt[4], static_cast<uint32_t>(data->payload.cur_time));
      break;
    default:  // the bytes from offset 4 on stay as the buffer holds them
      break;
  }
  const uint8_t length = clampedLength(data->length);
  ezradio_write_tx_fifo(length, radioPkt);
  ezradio_start_tx(channel, kTxThenRx, length);
  return true;
}

void EZRADIO_StartRx(uint8_t channel, uint8_t pkt_length) {
  // Start now, no change on a preamble time-out, back to RX after a valid
  // and after an invalid packet.
  ezradio_start_rx(channel, 0, pkt_length, EZRADIO_STATE_NOCHANGE, EZRADIO_STATE_RX,
                   EZRADIO_STATE_RX);
}

bool EZRADIO_CheckReceived(radioPkt_data *data) {
  if (ezradio_hal_NirqLevel() != 0) return false;
  ezradio_get_int_status(kClearPacketRx, 0, 0);
  if ((ezradioReply.GET_INT_STATUS.PH_PEND & kPacketRxPending) == 0) {
    ezradio_fifo_info(kFifoRx);
    return false;
  }
  ezradio_read_rx_fifo(clampedLength(data->length), radioPkt);
  data->src_id = radioPkt[2];
  data->type = static_cast<radioPkt_type>(radioPkt[3]);
  switch (data->type) {
    case NODE_DATA:
      data->payload.node_data.sensor_data.rhData = getU32(&radioPkt[4]);
      data->payload.node_data.sensor_data.tempData = static_cast<int32_t>(getU32(&radioPkt[8]));
      data->payload.node_data.dc = radioPkt[12];
      break;
    case SYNC_DATA:
      data->payload.cur_time = static_cast<netTime_t>(getU32(&radioPkt[4]));
      break;
    default:  // unknown type: the record's payload is left as it was
      break;
  }
  return true;
}

bool EZRADIO_CheckTransmitted(void) {
  if (ezradio_hal_NirqLevel() != 0) return false;
  ezradio_get_int_status(kClearPacketSent, 0, 0);
  return (ezradioReply.GET_INT_STATUS.PH_PEND & kPacketSentPending) != 0;
}

bool EZRADIO_CheckCRCError(void) {
  if (ezradio_hal_NirqLevel() != 0) return false;
  ezradio_get_int_status(kClearCrcError, 0, 0);
  if ((ezradioReply.GET_INT_STATUS.PH_PEND & kCrcErrorPending) == 0) return false;
  ezradio_fifo_info(kFifoRx);
  ezradio_change_state(EZRADIO_STATE_RX);
  return true;
}

void GPIO_EZRadio_INT_IRQHandler(uint8_t pin) {
  (void)pin;
  radioIrqReceived = true;
}

}  // extern "C"
