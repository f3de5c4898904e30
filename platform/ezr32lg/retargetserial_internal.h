// Pieces of the serial console (retargetserial.c) that its tests call.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CLKDIV of USART2 for 115200 baud from a clock of hz.
uint32_t velkor_console_clock_divider(uint32_t hz);
// The bytes that character c goes out as: CR LF for an LF or a CR when
// crLf is on, c itself otherwise. Returns how many (1 or 2).
unsigned velkor_console_encode(char c, bool crLf, uint8_t bytes[2]);
// Puts a received byte into the receive ring (called by the receive
// interrupt); false when the ring was full and the byte was dropped.
// Called with the receive interrupt unable to preempt the caller.
bool velkor_console_receive(uint8_t byte);

#ifdef __cplusplus
}
#endif
