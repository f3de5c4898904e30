// EZRadio command transport: clear-to-send (CTS) polling, command frames and
// replies over the SPI link.
//
// The transceiver answers READ_CMD_BUFF (0x44) with 0xFF once it has
// finished the previous command, followed in the same frame by that
// command's reply. The transport remembers a CTS it has seen until the next
// command is sent, so that a command after a reply does not poll again.
//
// A transceiver that never gives CTS ends a command after
// EZRADIO_CTS_POLL_LIMIT polls: the command is then not sent (or its reply
// not read), the reply is all zero and the event is counted. Nothing here
// waits without bound.
#include "ezradio_comm.h"

#include <cstring>

#include "ezradio_api_lib.h"
#include "ezradio_cmd.h"
#include "ezradio_hal.h"

namespace {

constexpr uint8_t kCtsReady = 0xFF;

bool ctsWentHigh = false;
uint32_t ctsTimeouts = 0;

// The CTS polls of a response after the poll numbered `poll` read `cts`
// (not CTS): the hardware layer may know that the next polls read the
// same; then on up to EZRADIO_CTS_POLL_LIMIT polls in all.
uint8_t pollOn(uint32_t poll, uint8_t cts, uint8_t byteCount, uint8_t *pData) {
  const uint8_t replyBytes = pData != nullptr ? byteCount : 0;
  for (;;) {
    poll += ezradio_hal_RepeatPoll(EZRADIO_CMD_ID_READ_CMD_BUFF, cts,
                                   EZRADIO_CTS_POLL_LIMIT - 1U - poll);
    if (++poll >= EZRADIO_CTS_POLL_LIMIT) break;
    // READ_CMD_BUFF; the reply follows in the same frame once CTS is high.
    cts = ezradio_hal_SpiPollFrame(EZRADIO_CMD_ID_READ_CMD_BUFF, kCtsReady, replyBytes, pData);
    if (cts == kCtsReady) {
      ctsWentHigh = true;
      return cts;
    }
  }
  // Never a stale reply: the caller sees "nothing pending, no state".
  if (byteCount != 0 && pData != nullptr) std::memset(pData, 0, byteCount);
  ++ctsTimeouts;
  return cts;
}

// A command and its response. The command frame and the first poll go to
// the hardware layer as one step (with the nIRQ read after a reply when
// pNirq is not null); the polls after a first one without CTS follow.
uint8_t sendCmdGetResp(uint8_t cmdByteCount, const uint8_t *pCmdData, uint8_t respByteCount,
                       uint8_t *pRespData, uint8_t *pNirq) {
  if (!ctsWentHigh) {
    const uint8_t cts = ezradio_comm_PollCTS();
    if (cts != kCtsReady) {
      if (respByteCount != 0 && pRespData != nullptr) std::memset(pRespData, 0, respByteCount);
      return cts;
    }
  }
  ctsWentHigh = false;
  uint8_t cts = 0;
  if (cmdByteCount == 0) {
    ezradio_hal_ClearNsel();
    ezradio_hal_SetNsel();
    cts = ezradio_comm_GetResp(respByteCount, pRespData);
  } else {
    const uint8_t replyBytes = pRespData != nullptr ? respByteCount : 0;
    cts = ezradio_hal_SpiWriteFramePoll(pCmdData[0], static_cast<uint8_t>(cmdByteCount - 1U),
                                        pCmdData + 1, EZRADIO_CMD_ID_READ_CMD_BUFF, kCtsReady,
                                        replyBytes, pRespData, pNirq);
    if (cts == kCtsReady) {
      ctsWentHigh = true;
      return cts;
    }
    cts = pollOn(0, cts, respByteCount, pRespData);
  }
  if (cts == kCtsReady && pNirq != nullptr) *pNirq = ezradio_hal_NirqLevel();
  return cts;
}

}  // namespace

extern "C" {

uint8_t ezradio_comm_GetResp(uint8_t byteCount, uint8_t *pData) {
  const uint8_t replyBytes = pData != nullptr ? byteCount : 0;
  // READ_CMD_BUFF; the reply follows in the same frame once CTS is high.
  const uint8_t cts =
      ezradio_hal_SpiPollFrame(EZRADIO_CMD_ID_READ_CMD_BUFF, kCtsReady, replyBytes, pData);
  if (cts == kCtsReady) {
    ctsWentHigh = true;
    return cts;
  }
  return pollOn(0, cts, byteCount, pData);
}

uint8_t ezradio_comm_PollCTS(void) { return ezradio_comm_GetResp(0, nullptr); }

void ezradio_comm_ClearCTS(void) { ctsWentHigh = false; }

uint8_t ezradio_comm_SendCmd(uint8_t byteCount, const uint8_t *pData) {
  if (!ctsWentHigh) {
    const uint8_t cts = ezradio_comm_PollCTS();
    if (cts != kCtsReady) return cts;
  }
  if (byteCount == 0) {
    ezradio_hal_ClearNsel();
    ezradio_hal_SetNsel();
  } else {
    ezradio_hal_SpiWriteFrame(pData[0], static_cast<uint8_t>(byteCount - 1U), pData + 1);
  }
  ctsWentHigh = false;
  return kCtsReady;
}

uint8_t ezradio_comm_SendCmdGetResp(uint8_t cmdByteCount, const uint8_t *pCmdData,
                                    uint8_t respByteCount, uint8_t *pRespData) {
  return sendCmdGetResp(cmdByteCount, pCmdData, respByteCount, pRespData, nullptr);
}

uint8_t ezradio_comm_SendCmdGetRespNirq(uint8_t cmdByteCount, const uint8_t *pCmdData,
                                        uint8_t respByteCount, uint8_t *pRespData,
                                        uint8_t *pNirq) {
  return sendCmdGetResp(cmdByteCount, pCmdData, respByteCount, pRespData, pNirq);
}

void ezradio_comm_WriteData(uint8_t cmd, uint8_t byteCount, const uint8_t *pData) {
  ezradio_hal_SpiWriteFrame(cmd, byteCount, pData);
}

void ezradio_comm_ReadData(uint8_t cmd, uint8_t byteCount, uint8_t *pData) {
  ezradio_hal_SpiReadFrame(cmd, byteCount, pData);
}

uint32_t ezradio_comm_CtsTimeoutCount(void) { return ctsTimeouts; }

}  // extern "C"
