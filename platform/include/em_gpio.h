// General-purpose I/O: pin modes, output latches, external interrupts.
#pragma once
#include "em_device.h"
#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  gpioPortA = 0,
  gpioPortB = 1,
  gpioPortC = 2,
  gpioPortD = 3,
  gpioPortE = 4,
  gpioPortF = 5,
} GPIO_Port_TypeDef;

typedef enum {
  gpioModeDisabled = 0,
  gpioModeInput = 1,
  gpioModeInputPull = 2,
  gpioModeInputPullFilter = 3,
  gpioModePushPull = 4,
  gpioModePushPullDrive = 5,
  gpioModeWiredOr = 6,
  gpioModeWiredOrPullDown = 7,
  gpioModeWiredAnd = 8,
  gpioModeWiredAndFilter = 9,
  gpioModeWiredAndPullUp = 10,
  gpioModeWiredAndPullUpFilter = 11,
  gpioModeWiredAndDrive = 12,
  gpioModeWiredAndDriveFilter = 13,
  gpioModeWiredAndDrivePullUp = 14,
  gpioModeWiredAndDrivePullUpFilter = 15,
} GPIO_Mode_TypeDef;

// out: the output latch (and, for input modes, the pull direction or filter).
void GPIO_PinModeSet(GPIO_Port_TypeDef port, unsigned int pin, GPIO_Mode_TypeDef mode,
                     unsigned int out);
void GPIO_PinOutSet(GPIO_Port_TypeDef port, unsigned int pin);
void GPIO_PinOutClear(GPIO_Port_TypeDef port, unsigned int pin);
void GPIO_PinOutToggle(GPIO_Port_TypeDef port, unsigned int pin);
unsigned int GPIO_PinInGet(GPIO_Port_TypeDef port, unsigned int pin);
unsigned int GPIO_PinOutGet(GPIO_Port_TypeDef port, unsigned int pin);
// Selects port as the source of external interrupt line pin, arms the
// chosen edges and enables or disables the line; clears its pending flag.
void GPIO_IntConfig(GPIO_Port_TypeDef port, unsigned int pin, bool risingEdge,
                    bool fallingEdge, bool enable);
void GPIO_IntClear(uint32_t flags);
uint32_t GPIO_IntGet(void);
uint32_t GPIO_IntGetEnabled(void);
// INSENSE = (INSENSE & ~mask) | (val & mask).
void GPIO_InputSenseSet(uint32_t val, uint32_t mask);

#ifdef __cplusplus
}
#endif
