// EZRadio command transport: framing, CTS polling and replies over SPI.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
// Poll CTS (READ_CMD_BUFF) until 0xFF or the poll limit; returns the last
// CTS byte (0xFF: ready).
uint8_t ezradio_comm_PollCTS(void);
void ezradio_comm_ClearCTS(void);
// Sends a command after CTS; returns the CTS byte.
uint8_t ezradio_comm_SendCmd(uint8_t byteCount, const uint8_t *pData);
// Waits for CTS and clocks in byteCount reply bytes; returns the CTS byte.
// On a CTS time-out the reply is all zero.
uint8_t ezradio_comm_GetResp(uint8_t byteCount, uint8_t *pData);
uint8_t ezradio_comm_SendCmdGetResp(uint8_t cmdByteCount, const uint8_t *pCmdData,
                                    uint8_t respByteCount, uint8_t *pRespData);
// ezradio_comm_SendCmdGetResp, and when it returns CTS (0xFF) *pNirq is
// the level of nIRQ read right after the reply (ezradio_hal_NirqLevel);
// otherwise *pNirq is left as it was.
uint8_t ezradio_comm_SendCmdGetRespNirq(uint8_t cmdByteCount, const uint8_t *pCmdData,
                                        uint8_t respByteCount, uint8_t *pRespData,
                                        uint8_t *pNirq);
// FIFO accesses: no CTS wait.
void ezradio_comm_WriteData(uint8_t cmd, uint8_t byteCount, const uint8_t *pData);
void ezradio_comm_ReadData(uint8_t cmd, uint8_t byteCount, uint8_t *pData);
// Number of commands ended by a CTS time-out since start-up.
uint32_t ezradio_comm_CtsTimeoutCount(void);
#ifdef __cplusplus
}
#endif
