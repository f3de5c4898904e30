// Device header of the EZR32LG330F256R60: interrupt numbers and the
// peripheral register records that the firmware touches directly.
//
// Interrupt lines, register offsets, bit positions, widths and field values
// are those of the chip's register table (chip/facts); test_register_headers
// holds every record and constant here against it.
//
// Every peripheral instance is an object named <NAME>_Registers. On the chip
// the linker script places these symbols at the peripheral base addresses;
// in the simulation they are ordinary objects owned by the backend. Code
// reaches them only through the instance macros (I2C0, ADC0, PRS, GPIO, ...).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "velkor_per_chip.h"

#ifdef __cplusplus
extern "C" {
#endif

#define __IO volatile
#define __I volatile const
#define __O volatile

typedef enum IRQn {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  DMA_IRQn = 0,
  GPIO_EVEN_IRQn = 1,
  TIMER0_IRQn = 2,
  USARTRF0_RX_IRQn = 3,
  USARTRF0_TX_IRQn = 4,
  USB_IRQn = 5,
  ACMP0_IRQn = 6,
  ADC0_IRQn = 7,
  DAC0_IRQn = 8,
  I2C0_IRQn = 9,
  I2C1_IRQn = 10,
  GPIO_ODD_IRQn = 11,
  TIMER1_IRQn = 12,
  TIMER2_IRQn = 13,
  TIMER3_IRQn = 14,
  USART1_RX_IRQn = 15,
  USART1_TX_IRQn = 16,
  LESENSE_IRQn = 17,
  USART2_RX_IRQn = 18,
  USART2_TX_IRQn = 19,
  LEUART0_IRQn = 24,
  LEUART1_IRQn = 25,
  LETIMER0_IRQn = 26,
  PCNT0_IRQn = 27,
  PCNT1_IRQn = 28,
  PCNT2_IRQn = 29,
  RTC_IRQn = 30,
  BURTC_IRQn = 31,
  CMU_IRQn = 32,
  VCMP_IRQn = 33,
  MSC_IRQn = 35,
  AES_IRQn = 36,
  EMU_IRQn = 38,
} IRQn_Type;

// Number of external interrupt lines of the NVIC on this part.
#define VELKOR_IRQ_LINES 39

// ---------------------------------------------------------------- I2C ----
typedef struct {
  __IO uint32_t CTRL;
  __IO uint32_t CMD;
  __I uint32_t STATE;
  __I uint32_t STATUS;
  __IO uint32_t CLKDIV;
  __IO uint32_t SADDR;
  __IO uint32_t SADDRMASK;
  __I uint32_t RXDATA;
  __I uint32_t RXDATAP;
  __O uint32_t TXDATA;
  __I uint32_t IF;
  __IO uint32_t IFS;
  __IO uint32_t IFC;
  __IO uint32_t IEN;
  __IO uint32_t ROUTE;
} I2C_TypeDef;

#define I2C_ROUTE_SDAPEN (0x1UL << 0)
#define I2C_ROUTE_SCLPEN (0x1UL << 1)
#define I2C_ROUTE_LOCATION_SHIFT 8

// I2C interrupt flags (IF/IEN bit positions of this peripheral).
#define I2C_IF_START (0x1UL << 0)
#define I2C_IF_RSTART (0x1UL << 1)
#define I2C_IF_ADDR (0x1UL << 2)
#define I2C_IF_TXC (0x1UL << 3)
#define I2C_IF_TXBL (0x1UL << 4)
#define I2C_IF_RXDATAV (0x1UL << 5)
#define I2C_IF_ACK (0x1UL << 6)
#define I2C_IF_NACK (0x1UL << 7)
#define I2C_IF_MSTOP (0x1UL << 8)
#define I2C_IF_ARBLOST (0x1UL << 9)
#define I2C_IF_BUSERR (0x1UL << 10)
#define I2C_IF_BUSHOLD (0x1UL << 11)
#define I2C_IF_TXOF (0x1UL << 12)
#define I2C_IF_RXUF (0x1UL << 13)
#define I2C_IF_BITO (0x1UL << 14)
#define I2C_IF_CLTO (0x1UL << 15)
#define I2C_IF_SSTOP (0x1UL << 16)
#define _I2C_IF_MASK 0x0001FFFFUL
// IFC clears every flag but TXBL and RXDATAV, which follow the transmit
// and receive buffers (a write fills TXDATA, a read empties RXDATA).
#define _I2C_IFC_MASK 0x0001FFCFUL

#define I2C_CTRL_EN (0x1UL << 0)
#define I2C_CTRL_SLAVE (0x1UL << 1)
#define _I2C_CTRL_CLHR_SHIFT 8
#define _I2C_CTRL_CLHR_MASK (0x3UL << 8)
#define _I2C_CLKDIV_DIV_MASK 0x1FFUL

// Commands (CMD is write-only; the peripheral acts on a write at once).
#define I2C_CMD_START (0x1UL << 0)
#define I2C_CMD_STOP (0x1UL << 1)
#define I2C_CMD_ACK (0x1UL << 2)
#define I2C_CMD_NACK (0x1UL << 3)
#define I2C_CMD_CONT (0x1UL << 4)
#define I2C_CMD_ABORT (0x1UL << 5)  // drop the transfer, the bus goes idle at once
#define I2C_CMD_CLEARTX (0x1UL << 6)
#define I2C_CMD_CLEARPC (0x1UL << 7)

#define I2C_STATE_BUSY (0x1UL << 0)
#define I2C_STATE_MASTER (0x1UL << 1)
#define I2C_STATE_TRANSMITTER (0x1UL << 2)
#define I2C_STATE_NACKED (0x1UL << 3)
#define I2C_STATE_BUSHOLD (0x1UL << 4)

#define I2C_STATUS_RXDATAV (0x1UL << 8)

// ---------------------------------------------------------------- ADC ----
typedef struct {
  __IO uint32_t CTRL;
  __IO uint32_t CMD;
  __I uint32_t STATUS;
  __IO uint32_t SINGLECTRL;
  __IO uint32_t SCANCTRL;
  __IO uint32_t IEN;
  __I uint32_t IF;
  __IO uint32_t IFS;
  __IO uint32_t IFC;
  __I uint32_t SINGLEDATA;
  __I uint32_t SCANDATA;
  __I uint32_t SINGLEDATAP;
  __I uint32_t SCANDATAP;
  __IO uint32_t CAL;
  uint32_t RESERVED0;
  __IO uint32_t BIASPROG;
} ADC_TypeDef;

#define ADC_IF_SINGLE (0x1UL << 0)
#define ADC_IF_SCAN (0x1UL << 1)

// CTRL fields: shift and mask (in place).
#define _ADC_CTRL_WARMUPMODE_SHIFT 0
#define _ADC_CTRL_WARMUPMODE_MASK (0x3UL << 0)
#define _ADC_CTRL_TAILGATE_SHIFT 3
#define _ADC_CTRL_TAILGATE_MASK (0x1UL << 3)
#define _ADC_CTRL_LPFMODE_SHIFT 4
#define _ADC_CTRL_LPFMODE_MASK (0x3UL << 4)
#define _ADC_CTRL_PRESC_SHIFT 8
#define _ADC_CTRL_PRESC_MASK (0x7FUL << 8)
#define _ADC_CTRL_TIMEBASE_SHIFT 16
#define _ADC_CTRL_TIMEBASE_MASK (0x7FUL << 16)
#define _ADC_CTRL_OVSRSEL_SHIFT 24
#define _ADC_CTRL_OVSRSEL_MASK (0xFUL << 24)

// SINGLECTRL fields.
#define _ADC_SINGLECTRL_REP_SHIFT 0
#define _ADC_SINGLECTRL_REP_MASK (0x1UL << 0)
#define _ADC_SINGLECTRL_DIFF_SHIFT 1
#define _ADC_SINGLECTRL_DIFF_MASK (0x1UL << 1)
#define _ADC_SINGLECTRL_ADJ_SHIFT 2
#define _ADC_SINGLECTRL_ADJ_MASK (0x1UL << 2)
#define _ADC_SINGLECTRL_RES_SHIFT 4
#define _ADC_SINGLECTRL_RES_MASK (0x3UL << 4)
#define _ADC_SINGLECTRL_INPUTSEL_SHIFT 8
#define _ADC_SINGLECTRL_INPUTSEL_MASK (0xFUL << 8)
#define _ADC_SINGLECTRL_REF_SHIFT 16
#define _ADC_SINGLECTRL_REF_MASK (0x7UL << 16)
#define _ADC_SINGLECTRL_AT_SHIFT 20
#define _ADC_SINGLECTRL_AT_MASK (0xFUL << 20)
#define _ADC_SINGLECTRL_PRSEN_SHIFT 24
#define _ADC_SINGLECTRL_PRSEN_MASK (0x1UL << 24)
#define _ADC_SINGLECTRL_PRSSEL_SHIFT 28
#define _ADC_SINGLECTRL_PRSSEL_MASK (0xFUL << 28)

// CAL: the single conversions' offset and gain trim.
#define _ADC_CAL_SINGLEOFFSET_MASK (0x7FUL << 0)
#define _ADC_CAL_SINGLEGAIN_MASK (0x7FUL << 8)

// ---------------------------------------------------------------- PRS ----
typedef struct {
  __IO uint32_t CTRL;
} PRS_CH_TypeDef;

typedef struct {
  __IO uint32_t SWPULSE;
  __IO uint32_t SWLEVEL;
  __IO uint32_t ROUTE;
  uint32_t RESERVED0[1];
  PRS_CH_TypeDef CH[12];
} PRS_TypeDef;

#define PRS_CH_CTRL_SOURCESEL_SHIFT 16
#define PRS_CH_CTRL_SOURCESEL_MASK (0x3FUL << 16)
#define PRS_CH_CTRL_SIGSEL_SHIFT 0
#define PRS_CH_CTRL_SIGSEL_MASK (0x7UL << 0)
#define PRS_CH_CTRL_ASYNC (0x1UL << 28)
#define PRS_ROUTE_CH0PEN (0x1UL << 0)
#define PRS_ROUTE_CH1PEN (0x1UL << 1)

// --------------------------------------------------------------- GPIO ----
typedef struct {
  __IO uint32_t CTRL;
  __IO uint32_t MODEL;
  __IO uint32_t MODEH;
  __IO uint32_t DOUT;
  __O uint32_t DOUTSET;
  __O uint32_t DOUTCLR;
  __O uint32_t DOUTTGL;
  __I uint32_t DIN;
  __IO uint32_t PINLOCKN;
} GPIO_P_TypeDef;

typedef struct {
  GPIO_P_TypeDef P[6];
  uint32_t RESERVED0[10];
  __IO uint32_t EXTIPSELL;
  __IO uint32_t EXTIPSELH;
  __IO uint32_t EXTIRISE;
  __IO uint32_t EXTIFALL;
  __IO uint32_t IEN;
  __I uint32_t IF;
  __IO uint32_t IFS;
  __IO uint32_t IFC;
  __IO uint32_t ROUTE;
  __IO uint32_t INSENSE;
  __IO uint32_t LOCK;
  __IO uint32_t CTRL;
  __IO uint32_t CMD;
  __IO uint32_t EM4WUEN;
  __IO uint32_t EM4WUPOL;
  __I uint32_t EM4WUCAUSE;
} GPIO_TypeDef;

// MODEL / MODEH: a four-bit mode field per pin, pin 0 (8) in the lowest.
// EXTIPSELL / EXTIPSELH: a three-bit port field per line, every four bits.
#define GPIO_MODE_BITS_PER_PIN 4U
#define GPIO_MODE_FIELD_MASK 0xFUL
#define GPIO_EXTIPSEL_BITS_PER_LINE 4U
#define GPIO_EXTIPSEL_FIELD_MASK 0x7UL

#define GPIO_INSENSE_INT (0x1UL << 0)
#define GPIO_INSENSE_PRS (0x1UL << 1)
#define GPIO_ROUTE_SWCLKPEN (0x1UL << 0)
#define GPIO_ROUTE_SWDIOPEN (0x1UL << 1)
#define GPIO_ROUTE_SWOPEN (0x1UL << 2)
#define GPIO_ROUTE_SWLOCATION_SHIFT 8
#define GPIO_ROUTE_SWLOCATION_MASK (0x3UL << 8)
#define GPIO_ROUTE_SWLOCATION_LOC0 (0x0UL << 8)

// ------------------------------------------------------- instances -------
extern VELKOR_PER_CHIP_EXTERN I2C_TypeDef I2C0_Registers;
extern VELKOR_PER_CHIP_EXTERN I2C_TypeDef I2C1_Registers;
extern VELKOR_PER_CHIP_EXTERN ADC_TypeDef ADC0_Registers;
extern VELKOR_PER_CHIP_EXTERN PRS_TypeDef PRS_Registers;
extern VELKOR_PER_CHIP_EXTERN GPIO_TypeDef GPIO_Registers;

#define I2C0 (&I2C0_Registers)
#define I2C1 (&I2C1_Registers)
#define ADC0 (&ADC0_Registers)
#define PRS (&PRS_Registers)
#define GPIO (&GPIO_Registers)

#ifdef __cplusplus
}
#endif

#include "core_cm3.h"
