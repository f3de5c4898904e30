// Radio link: the transceiver's start-up and configuration, the on-air
// packet layout, and its interrupt line turned into polled events.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "app_config.h"

#ifdef __cplusplus
extern "C" {
#endif

// Constant record of the transceiver's configuration.
typedef struct {
  const uint8_t *Radio_ConfigurationArray;
  uint8_t Radio_ChannelNumber;
  uint8_t Radio_PacketLength;
  uint8_t Radio_State_After_Power_Up;
  uint16_t Radio_Delay_Cnt_After_Reset;
  uint8_t Radio_Variable_Packet_State;
  uint8_t Radio_CustomPayload[64];
} tRadioConfiguration;

#define RADIO_CONFIGURATION_DATA_ARRAY_SIZE 1433U
#define RADIO_PACKET_BUFFER_SIZE 64U

extern const uint8_t Radio_Configuration_Data_Array[RADIO_CONFIGURATION_DATA_ARRAY_SIZE];
extern const tRadioConfiguration RadioConfiguration;

// Raised by the transceiver interrupt; read and cleared by the protocol loops.
extern volatile bool radioIrqReceived;
// Staging buffer of the last packet written to or read from the transceiver.
extern uint8_t radioPkt[RADIO_PACKET_BUFFER_SIZE];

void EZRADIO_Init(void);
void EZRADIO_ResetTRxFifo(void);
void EZRADIO_Restart(void);
void EZRADIO_Shutdown(void);
bool EZRADIO_StartTx(uint8_t channel, radioPkt_data *data);
void EZRADIO_StartRx(uint8_t channel, uint8_t pkt_length);
bool EZRADIO_CheckReceived(radioPkt_data *data);
bool EZRADIO_CheckTransmitted(void);
bool EZRADIO_CheckCRCError(void);
void GPIO_EZRadio_INT_IRQHandler(uint8_t pin);
void ezradioPowerUp(void);

#ifdef __cplusplus
}
#endif
