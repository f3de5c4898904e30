// The register blocks of the host's stand-in chip (ezr32lg_fake_chip.h),
// in ordinary memory, and their return to all zero.
#include <string.h>

#include "em_device.h"
#include "ezr32lg_registers.h"

void fake_clear_registers(void);

CMU_TypeDef CMU_Registers;
RTC_TypeDef RTC_Registers;
TIMER_TypeDef TIMER0_Registers;
USART_TypeDef USART2_Registers;
USART_TypeDef USARTRF0_Registers;
DEVINFO_TypeDef DEVINFO_Registers;
NVIC_Type NVIC_Registers;
SCB_Type SCB_Registers;
VELKOR_PER_CHIP I2C_TypeDef I2C0_Registers;
VELKOR_PER_CHIP I2C_TypeDef I2C1_Registers;
VELKOR_PER_CHIP ADC_TypeDef ADC0_Registers;
VELKOR_PER_CHIP PRS_TypeDef PRS_Registers;
VELKOR_PER_CHIP GPIO_TypeDef GPIO_Registers;

#define VELKOR_CLEAR(block) memset((void *)&(block), 0, sizeof(block))

void fake_clear_registers(void) {
  VELKOR_CLEAR(CMU_Registers);
  VELKOR_CLEAR(RTC_Registers);
  VELKOR_CLEAR(TIMER0_Registers);
  VELKOR_CLEAR(USART2_Registers);
  VELKOR_CLEAR(USARTRF0_Registers);
  VELKOR_CLEAR(DEVINFO_Registers);
  VELKOR_CLEAR(NVIC_Registers);
  VELKOR_CLEAR(SCB_Registers);
  VELKOR_CLEAR(I2C0_Registers);
  VELKOR_CLEAR(I2C1_Registers);
  VELKOR_CLEAR(ADC0_Registers);
  VELKOR_CLEAR(PRS_Registers);
  VELKOR_CLEAR(GPIO_Registers);
}
