// GPIO interrupt dispatcher: one callback per external interrupt line.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef void (*GPIOINT_IrqCallbackPtr_t)(uint8_t pin);
// Enables the even-pin and odd-pin GPIO interrupts in the NVIC.
void GPIOINT_Init(void);
void GPIOINT_CallbackRegister(uint8_t pin, GPIOINT_IrqCallbackPtr_t callbackPtr);
void GPIO_EVEN_IRQHandler(void);
void GPIO_ODD_IRQHandler(void);
#ifdef __cplusplus
}
#endif
