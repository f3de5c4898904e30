// Start-up code and vector table of the EZR32LG330F256R60 (Cortex-M3).
//
// Reset: SystemInit, copy of the initialised data from flash, zeroing of
// the zero-initialised data, the static constructors, then main. main never
// returns; if it did, the core would stay in an endless loop here.
//
// Every vector without a handler of its own is a weak alias of
// Default_Handler, an endless loop. Firmware and platform drivers take over
// a vector by defining a function of the vector's name.
#include <stdint.h>

#include "em_device.h"

// Linker-script symbols (ezr32lg330f256.ld).
extern uint32_t __etext;
extern uint32_t __data_start__;
extern uint32_t __data_end__;
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;
extern uint32_t __StackTop;

typedef void (*VectorHandler)(void);
extern VectorHandler __preinit_array_start[];
extern VectorHandler __preinit_array_end[];
extern VectorHandler __init_array_start[];
extern VectorHandler __init_array_end[];

extern int main(void);
void SystemInit(void);

// Handle of this image for the C++ runtime's registration of destructors
// (crtbegin, which brings it elsewhere, is not linked). Dropped from the
// image unless something refers to it.
extern void *const __dso_handle;
void *const __dso_handle = (void *)&__dso_handle;

void Reset_Handler(void);
void Default_Handler(void);

// System exceptions.
void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void MemManage_Handler(void) __attribute__((weak, alias("Default_Handler")));
void BusFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void UsageFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void DebugMon_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Default_Handler")));

// Interrupt lines of the EZR32LG (numbers in em_device.h).
#define VELKOR_WEAK_IRQ(name) void name(void) __attribute__((weak, alias("Default_Handler")));
VELKOR_WEAK_IRQ(DMA_IRQHandler)
VELKOR_WEAK_IRQ(GPIO_EVEN_IRQHandler)
VELKOR_WEAK_IRQ(TIMER0_IRQHandler)
VELKOR_WEAK_IRQ(USARTRF0_RX_IRQHandler)
VELKOR_WEAK_IRQ(USARTRF0_TX_IRQHandler)
VELKOR_WEAK_IRQ(USB_IRQHandler)
VELKOR_WEAK_IRQ(ACMP0_IRQHandler)
VELKOR_WEAK_IRQ(ADC0_IRQHandler)
VELKOR_WEAK_IRQ(DAC0_IRQHandler)
VELKOR_WEAK_IRQ(I2C0_IRQHandler)
VELKOR_WEAK_IRQ(I2C1_IRQHandler)
VELKOR_WEAK_IRQ(GPIO_ODD_IRQHandler)
VELKOR_WEAK_IRQ(TIMER1_IRQHandler)
VELKOR_WEAK_IRQ(TIMER2_IRQHandler)
VELKOR_WEAK_IRQ(TIMER3_IRQHandler)
VELKOR_WEAK_IRQ(USART1_RX_IRQHandler)
VELKOR_WEAK_IRQ(USART1_TX_IRQHandler)
VELKOR_WEAK_IRQ(LESENSE_IRQHandler)
VELKOR_WEAK_IRQ(USART2_RX_IRQHandler)
VELKOR_WEAK_IRQ(USART2_TX_IRQHandler)
VELKOR_WEAK_IRQ(LEUART0_IRQHandler)
VELKOR_WEAK_IRQ(LEUART1_IRQHandler)
VELKOR_WEAK_IRQ(LETIMER0_IRQHandler)
VELKOR_WEAK_IRQ(PCNT0_IRQHandler)
VELKOR_WEAK_IRQ(PCNT1_IRQHandler)
VELKOR_WEAK_IRQ(PCNT2_IRQHandler)
VELKOR_WEAK_IRQ(RTC_IRQHandler)
VELKOR_WEAK_IRQ(BURTC_IRQHandler)
VELKOR_WEAK_IRQ(CMU_IRQHandler)
VELKOR_WEAK_IRQ(VCMP_IRQHandler)
VELKOR_WEAK_IRQ(MSC_IRQHandler)
VELKOR_WEAK_IRQ(AES_IRQHandler)
VELKOR_WEAK_IRQ(EMU_IRQHandler)

#define VELKOR_SYSTEM_VECTORS 15

// The table the core reads at reset: the initial main stack pointer, then
// one handler per exception number (1 = reset ... 15 = SysTick, 16 + n =
// interrupt line n).
typedef struct {
  uint32_t *initialStackPointer;
  VectorHandler system[VELKOR_SYSTEM_VECTORS];
  VectorHandler interrupt[VELKOR_IRQ_LINES];
} VectorTable;

__attribute__((used, section(".isr_vector"))) const VectorTable velkorVectorTable = {
    &__StackTop,
    {
        Reset_Handler,       // 1
        NMI_Handler,         // 2
        HardFault_Handler,   // 3
        MemManage_Handler,   // 4
        BusFault_Handler,    // 5
        UsageFault_Handler,  // 6
        0,                   // 7 reserved
        0,                   // 8 reserved
        0,                   // 9 reserved
        0,                   // 10 reserved
        SVC_Handler,         // 11
        DebugMon_Handler,    // 12
        0,                   // 13 reserved
        PendSV_Handler,      // 14
        SysTick_Handler,     // 15
    },
    {
        [DMA_IRQn] = DMA_IRQHandler,
        [GPIO_EVEN_IRQn] = GPIO_EVEN_IRQHandler,
        [TIMER0_IRQn] = TIMER0_IRQHandler,
        [USARTRF0_RX_IRQn] = USARTRF0_RX_IRQHandler,
        [USARTRF0_TX_IRQn] = USARTRF0_TX_IRQHandler,
        [USB_IRQn] = USB_IRQHandler,
        [ACMP0_IRQn] = ACMP0_IRQHandler,
        [ADC0_IRQn] = ADC0_IRQHandler,
        [DAC0_IRQn] = DAC0_IRQHandler,
        [I2C0_IRQn] = I2C0_IRQHandler,
        [I2C1_IRQn] = I2C1_IRQHandler,
        [GPIO_ODD_IRQn] = GPIO_ODD_IRQHandler,
        [TIMER1_IRQn] = TIMER1_IRQHandler,
        [TIMER2_IRQn] = TIMER2_IRQHandler,
        [TIMER3_IRQn] = TIMER3_IRQHandler,
        [USART1_RX_IRQn] = USART1_RX_IRQHandler,
        [USART1_TX_IRQn] = USART1_TX_IRQHandler,
        [LESENSE_IRQn] = LESENSE_IRQHandler,
        [USART2_RX_IRQn] = USART2_RX_IRQHandler,
        [USART2_TX_IRQn] = USART2_TX_IRQHandler,
        [20] = Default_Handler,
        [21] = Default_Handler,
        [22] = Default_Handler,
        [23] = Default_Handler,
        [LEUART0_IRQn] = LEUART0_IRQHandler,
        [LEUART1_IRQn] = LEUART1_IRQHandler,
        [LETIMER0_IRQn] = LETIMER0_IRQHandler,
        [PCNT0_IRQn] = PCNT0_IRQHandler,
        [PCNT1_IRQn] = PCNT1_IRQHandler,
        [PCNT2_IRQn] = PCNT2_IRQHandler,
        [RTC_IRQn] = RTC_IRQHandler,
        [BURTC_IRQn] = BURTC_IRQHandler,
        [CMU_IRQn] = CMU_IRQHandler,
        [VCMP_IRQn] = VCMP_IRQHandler,
        [34] = Default_Handler,
        [MSC_IRQn] = MSC_IRQHandler,
        [AES_IRQn] = AES_IRQHandler,
        [37] = Default_Handler,
        [EMU_IRQn] = EMU_IRQHandler,
    },
};

// Kept out of line so that the stack analysis sees its indirect calls in
// one place (their targets are the init arrays' entries).
__attribute__((noinline)) static void runConstructors(VectorHandler *begin, VectorHandler *end) {
  for (VectorHandler *entry = begin; entry < end; ++entry) {
    (*entry)();
  }
}

void Reset_Handler(void) {
  SystemInit();

  // Plain word loops: the C library is not ready yet and memcpy/memset
  // could be rewritten by the compiler into calls of themselves.
  const volatile uint32_t *source = &__etext;
  for (volatile uint32_t *target = &__data_start__; target < &__data_end__; ++target) {
    *target = *source++;
  }
  for (volatile uint32_t *target = &__bss_start__; target < &__bss_end__; ++target) {
    *target = 0U;
  }

  runConstructors(__preinit_array_start, __preinit_array_end);
  runConstructors(__init_array_start, __init_array_end);

  (void)main();
  for (;;) {
  }
}

void Default_Handler(void) {
  for (;;) {
  }
}
