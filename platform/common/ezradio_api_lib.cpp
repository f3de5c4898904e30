// EZRadio driver: one function per Si446x command, and the walk of a
// configuration table.
#include "ezradio_api_lib.h"

#include <cstring>

#include "ezradio_comm.h"
#include "ezradio_hal.h"
#include "ustimer.h"

extern "C" {

ezradio_cmd_reply_t ezradioReply;
uint8_t ezradioCmd[16];

void ezradio_reset(void) {
  USTIMER_Init();
  ezradio_hal_AssertShutdown();
  USTIMER_Delay(10);
  ezradio_hal_DeassertShutdown();
  USTIMER_Delay(100);
  USTIMER_DeInit();
  // The transceiver restarts: a CTS seen before the reset means nothing now.
  ezradio_comm_ClearCTS();
}

EZRADIO_ConfigRet_t ezradio_configuration_init(const uint8_t *pSetPropCmd) {
  if (pSetPropCmd == nullptr) return EZRADIO_CONFIG_COMMAND_ERROR;
  const uint8_t *record = pSetPropCmd;
  for (;;) {
    const uint8_t length = *record++;
    if (length == 0) return EZRADIO_CONFIG_SUCCESS;
    // A record longer than the command buffer is refused before any of it
    // reaches the transceiver.
    if (length > sizeof(ezradioCmd)) return EZRADIO_CONFIG_COMMAND_ERROR;
    std::memcpy(ezradioCmd, record, length);
    record += length;
    uint8_t unusedReply = 0;
    // nIRQ low right after the record: the transceiver may have refused it.
    uint8_t nirq = 1;
    if (ezradio_comm_SendCmdGetRespNirq(length, ezradioCmd, 1, &unusedReply, &nirq) != 0xFF) {
      return EZRADIO_CONFIG_CTS_TIMEOUT;
    }
    if (nirq == 0) {
      ezradio_get_int_status(0, 0, 0);
      if ((ezradioReply.GET_INT_STATUS.CHIP_PEND & EZRADIO_CHIP_PEND_CMD_ERROR) != 0) {
        return EZRADIO_CONFIG_COMMAND_ERROR;
      }
    }
  }
}

void ezradio_get_int_status(uint8_t ph_clr_pend, uint8_t modem_clr_pend, uint8_t chip_clr_pend) {
  const uint8_t cmd[4] = {EZRADIO_CMD_ID_GET_INT_STATUS, ph_clr_pend, modem_clr_pend,
                          chip_clr_pend};
  ezradio_comm_SendCmdGetResp(sizeof(cmd), cmd, 8, ezradioReply.RAW);
}

void ezradio_request_device_state(void) {
  const uint8_t cmd[1] = {EZRADIO_CMD_ID_REQUEST_DEVICE_STATE};
  ezradio_comm_SendCmdGetResp(sizeof(cmd), cmd, 2, ezradioReply.RAW);
}

void ezradio_write_tx_fifo(uint8_t numBytes, uint8_t *pTxData) {
  ezradio_comm_WriteData(EZRADIO_CMD_ID_WRITE_TX_FIFO, numBytes, pTxData);
}

void ezradio_read_rx_fifo(uint8_t numBytes, uint8_t *pRxData) {
  ezradio_comm_ReadData(EZRADIO_CMD_ID_READ_RX_FIFO, numBytes, pRxData);
}

void ezradio_start_tx(uint8_t channel, uint8_t condition, uint16_t tx_len) {
  const uint8_t cmd[7] = {EZRADIO_CMD_ID_START_TX,
                          channel,
                          condition,
                          static_cast<uint8_t>(tx_len >> 8),
                          static_cast<uint8_t>(tx_len & 0xFF),
                          0,
                          0};
  ezradio_comm_SendCmd(sizeof(cmd), cmd);
}

void ezradio_start_rx(uint8_t channel, uint8_t condition, uint16_t rx_len, uint8_t next_state1,
                      uint8_t next_state2, uint8_t next_state3) {
  const uint8_t cmd[8] = {EZRADIO_CMD_ID_START_RX,
                          channel,
                          condition,
                          static_cast<uint8_t>(rx_len >> 8),
                          static_cast<uint8_t>(rx_len & 0xFF),
                          next_state1,
                          next_state2,
                          next_state3};
  ezradio_comm_SendCmd(sizeof(cmd), cmd);
}

void ezradio_change_state(uint8_t next_state1) {
  const uint8_t cmd[2] = {EZRADIO_CMD_ID_CHANGE_STATE, next_state1};
  ezradio_comm_SendCmd(sizeof(cmd), cmd);
}

void ezradio_fifo_info(uint8_t fifo) {
  const uint8_t cmd[2] = {EZRADIO_CMD_ID_FIFO_INFO, fifo};
  ezradio_comm_SendCmdGetResp(sizeof(cmd), cmd, 2, ezradioReply.RAW);
}

}  // extern "C"
