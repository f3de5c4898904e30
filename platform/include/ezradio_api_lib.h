// EZRadio driver: one function per Si446x command. Every command but the
// two FIFO accesses first waits for the transceiver's clear-to-send (CTS).
//
// CTS is polled with READ_CMD_BUFF at most EZRADIO_CTS_POLL_LIMIT times. A
// transceiver that never gives CTS ends the command without sending it (or
// without reading its reply): the reply buffer is then all zero, never a
// stale reply, and ezradio_comm_CtsTimeoutCount() counts the event. With a
// zero reply the callers see "no state", "no pending flags", so the link
// reports nothing sent and nothing received and the node goes on.
#pragma once
#include <stdint.h>
#include "ezradio_cmd.h"
#ifdef __cplusplus
extern "C" {
#endif

#define EZRADIO_CTS_POLL_LIMIT 10000

typedef enum {
  EZRADIO_CONFIG_SUCCESS = 0,
  EZRADIO_CONFIG_NO_PATCH = 1,
  EZRADIO_CONFIG_CTS_TIMEOUT = 2,
  EZRADIO_CONFIG_PATCH_FAIL = 3,
  EZRADIO_CONFIG_COMMAND_ERROR = 4,
} EZRADIO_ConfigRet_t;

// Reply of the last command that returns data.
extern ezradio_cmd_reply_t ezradioReply;
// Command buffer of the table walk.
extern uint8_t ezradioCmd[16];

// SDN high for 10 us, low, then a 100 us wait; forgets any earlier CTS.
void ezradio_reset(void);
// Walks a table of records {n, n command bytes}, ended by n == 0.
EZRADIO_ConfigRet_t ezradio_configuration_init(const uint8_t *pSetPropCmd);
void ezradio_get_int_status(uint8_t ph_clr_pend, uint8_t modem_clr_pend, uint8_t chip_clr_pend);
void ezradio_request_device_state(void);
void ezradio_write_tx_fifo(uint8_t numBytes, uint8_t *pTxData);
void ezradio_read_rx_fifo(uint8_t numBytes, uint8_t *pRxData);
void ezradio_start_tx(uint8_t channel, uint8_t condition, uint16_t tx_len);
void ezradio_start_rx(uint8_t channel, uint8_t condition, uint16_t rx_len, uint8_t next_state1,
                      uint8_t next_state2, uint8_t next_state3);
void ezradio_change_state(uint8_t next_state1);
void ezradio_fifo_info(uint8_t fifo);

#ifdef __cplusplus
}
#endif
