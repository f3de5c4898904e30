// Serial console retarget: standard output to USART2 (location 1: TX PB3,
// RX PB4; PA12 driven high to enable the kit's level shifter), 115200 8N1.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
void RETARGET_SerialInit(void);
// on != 0: every LF and every CR is sent as CR LF.
void RETARGET_SerialCrLf(int on);
int RETARGET_ReadChar(void);
int RETARGET_WriteChar(char c);
void USART2_RX_IRQHandler(void);
#ifdef __cplusplus
}
#endif
