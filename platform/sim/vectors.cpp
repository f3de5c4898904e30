// Interrupt vector table of the simulated chip. Each entry is a weak alias
// of the default handler, so a line whose handler is not linked in reaches
// the default handler, which reports it instead of running off into the
// unknown. Firmware and platform drivers override entries by defining the
// handler under its vector name.
#include <string>

#include "em_device.h"
#include "sim_kernel.h"

extern "C" void velkor_sim_default_handler(void);
extern "C" void velkor_sim_default_handler(void) {
  auto &kernel = velkor::sim::Kernel::instance();
  const int irq = kernel.activeIrq();
  kernel.diagnostic(std::string("interrupt ") + std::to_string(irq) + " (" +
                    velkor::sim::irqName(irq) + ") taken but no handler is linked for it");
  // A real chip would spin in the default handler; with diagnostics not
  // strict the line is disabled so that the run can go on.
  kernel.disableIrq(irq);
}

#define VELKOR_WEAK_HANDLER(name) \
  extern "C" void name(void) __attribute__((weak, alias("velkor_sim_default_handler")));

VELKOR_WEAK_HANDLER(DMA_IRQHandler)
VELKOR_WEAK_HANDLER(GPIO_EVEN_IRQHandler)
VELKOR_WEAK_HANDLER(TIMER0_IRQHandler)
VELKOR_WEAK_HANDLER(USARTRF0_RX_IRQHandler)
VELKOR_WEAK_HANDLER(USARTRF0_TX_IRQHandler)
VELKOR_WEAK_HANDLER(USB_IRQHandler)
VELKOR_WEAK_HANDLER(ACMP0_IRQHandler)
VELKOR_WEAK_HANDLER(ADC0_IRQHandler)
VELKOR_WEAK_HANDLER(DAC0_IRQHandler)
VELKOR_WEAK_HANDLER(I2C0_IRQHandler)
VELKOR_WEAK_HANDLER(I2C1_IRQHandler)
VELKOR_WEAK_HANDLER(GPIO_ODD_IRQHandler)
VELKOR_WEAK_HANDLER(TIMER1_IRQHandler)
VELKOR_WEAK_HANDLER(TIMER2_IRQHandler)
VELKOR_WEAK_HANDLER(TIMER3_IRQHandler)
VELKOR_WEAK_HANDLER(USART1_RX_IRQHandler)
VELKOR_WEAK_HANDLER(USART1_TX_IRQHandler)
VELKOR_WEAK_HANDLER(LESENSE_IRQHandler)
VELKOR_WEAK_HANDLER(USART2_RX_IRQHandler)
VELKOR_WEAK_HANDLER(USART2_TX_IRQHandler)
VELKOR_WEAK_HANDLER(LEUART0_IRQHandler)
VELKOR_WEAK_HANDLER(LEUART1_IRQHandler)
VELKOR_WEAK_HANDLER(LETIMER0_IRQHandler)
VELKOR_WEAK_HANDLER(PCNT0_IRQHandler)
VELKOR_WEAK_HANDLER(PCNT1_IRQHandler)
VELKOR_WEAK_HANDLER(PCNT2_IRQHandler)
VELKOR_WEAK_HANDLER(RTC_IRQHandler)
VELKOR_WEAK_HANDLER(BURTC_IRQHandler)
VELKOR_WEAK_HANDLER(CMU_IRQHandler)
VELKOR_WEAK_HANDLER(VCMP_IRQHandler)
VELKOR_WEAK_HANDLER(MSC_IRQHandler)
VELKOR_WEAK_HANDLER(AES_IRQHandler)
VELKOR_WEAK_HANDLER(EMU_IRQHandler)

extern "C" void (*const velkor_sim_vectors[VELKOR_IRQ_LINES])(void) = {
    DMA_IRQHandler,          // 0
    GPIO_EVEN_IRQHandler,    // 1
    TIMER0_IRQHandler,       // 2
    USARTRF0_RX_IRQHandler,  // 3
    USARTRF0_TX_IRQHandler,  // 4
    USB_IRQHandler,          // 5
    ACMP0_IRQHandler,        // 6
    ADC0_IRQHandler,         // 7
    DAC0_IRQHandler,         // 8
    I2C0_IRQHandler,         // 9
    I2C1_IRQHandler,         // 10
    GPIO_ODD_IRQHandler,     // 11
    TIMER1_IRQHandler,       // 12
    TIMER2_IRQHandler,       // 13
    TIMER3_IRQHandler,       // 14
    USART1_RX_IRQHandler,    // 15
    USART1_TX_IRQHandler,    // 16
    LESENSE_IRQHandler,      // 17
    USART2_RX_IRQHandler,    // 18
    USART2_TX_IRQHandler,    // 19
    velkor_sim_default_handler,  // 20 UART0_RX
    velkor_sim_default_handler,  // 21 UART0_TX
    velkor_sim_default_handler,  // 22 UART1_RX
    velkor_sim_default_handler,  // 23 UART1_TX
    LEUART0_IRQHandler,      // 24
    LEUART1_IRQHandler,      // 25
    LETIMER0_IRQHandler,     // 26
    PCNT0_IRQHandler,        // 27
    PCNT1_IRQHandler,        // 28
    PCNT2_IRQHandler,        // 29
    RTC_IRQHandler,          // 30
    BURTC_IRQHandler,        // 31
    CMU_IRQHandler,          // 32
    VCMP_IRQHandler,         // 33
    velkor_sim_default_handler,  // 34 LCD
    MSC_IRQHandler,          // 35
    AES_IRQHandler,          // 36
    velkor_sim_default_handler,  // 37 EBI
    EMU_IRQHandler,          // 38
};
