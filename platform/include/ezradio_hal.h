// EZRadio hardware layer: the transceiver's pins and its SPI link (USARTRF0).
#pragma once
#include <stdint.h>
#include "gpiointerrupt.h"
#ifdef __cplusplus
extern "C" {
#endif
// GPIO clock on; SDN (PE8), nSEL (PE9), MOSI (PE10), MISO (PE11), SCLK
// (PE12) set up; nIRQ (PE13) input with pull-up and a falling-edge
// interrupt through GPIOINT calling callback.
void ezradio_hal_GpioInit(GPIOINT_IrqCallbackPtr_t callback);
// USARTRF0 as synchronous master, 1 Mbit/s, 8 bits, MSB first, mode 0.
void ezradio_hal_SpiInit(void);
void ezradio_hal_AssertShutdown(void);
void ezradio_hal_DeassertShutdown(void);
void ezradio_hal_ClearNsel(void);
void ezradio_hal_SetNsel(void);
// Level of nIRQ: 0 while an enabled transceiver interrupt is pending.
uint8_t ezradio_hal_NirqLevel(void);
void ezradio_hal_SpiWriteByte(uint8_t byteToWrite);
void ezradio_hal_SpiReadByte(uint8_t *readByte);
void ezradio_hal_SpiWriteData(uint8_t byteCount, const uint8_t *pData);
void ezradio_hal_SpiReadData(uint8_t byteCount, uint8_t *pData);
// Whole frames, each the same as its single steps in a row: nSEL low,
// `command`, the bytes, nSEL high.
// byteCount bytes of pData after the command.
void ezradio_hal_SpiWriteFrame(uint8_t command, uint8_t byteCount, const uint8_t *pData);
// byteCount bytes read into pData after the command.
void ezradio_hal_SpiReadFrame(uint8_t command, uint8_t byteCount, uint8_t *pData);
// One byte read after the command, and only when it is `ready` byteCount
// more into pData. Returns the first byte read.
uint8_t ezradio_hal_SpiPollFrame(uint8_t command, uint8_t ready, uint8_t byteCount,
                                 uint8_t *pData);
// A command frame and the first poll after it, back to back: the same as
// ezradio_hal_SpiWriteFrame(command, byteCount, pData) and then
// ezradio_hal_SpiPollFrame(pollCommand, ready, replyCount, pReply); when
// that poll reads `ready` and pNirq is not null, *pNirq is then set to
// ezradio_hal_NirqLevel(). Returns the poll's first byte.
uint8_t ezradio_hal_SpiWriteFramePoll(uint8_t command, uint8_t byteCount, const uint8_t *pData,
                                      uint8_t pollCommand, uint8_t ready, uint8_t replyCount,
                                      uint8_t *pReply, uint8_t *pNirq);
// After a poll frame (nSEL low, `command`, one byte read as `answer`, nSEL
// high): makes the same poll again, up to maxPolls times, as far as this
// layer can tell in advance that each would read `answer` too, and returns
// how many it made. The chip's link cannot tell and makes none; the caller
// polls on as before.
uint32_t ezradio_hal_RepeatPoll(uint8_t command, uint8_t answer, uint32_t maxPolls);
#ifdef __cplusplus
}
#endif
