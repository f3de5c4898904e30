// Register blocks of the EZR32LG330F256R60 that the chip's drivers use and
// the firmware never touches: clock management (CMU), real-time counter
// (RTC), TIMER0, the USARTs (console USART2, transceiver link USARTRF0),
// the factory calibration of the device information page, and the
// Cortex-M3 interrupt controller and system control block.
//
// Registers the chip only lets software read are declared const, so that a
// write to one does not compile.
//
// As in em_device.h, each instance is an object named <NAME>_Registers; the
// linker places it at the block's base address (ezr32lg_registers.ld). The
// drivers reach the blocks only through these objects, so a host test can
// link the same driver sources against blocks in ordinary memory.
//
// Offsets, bit positions, widths and field values below are those of the
// chip's register table (chip/facts); test_register_headers holds every
// record and constant here against it. What the table does not settle (the
// device information page, the Cortex-M3's own blocks) says where it comes
// from where it is defined.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ------------------------------------------------------------------ CMU ----
typedef struct {
  volatile uint32_t CTRL;            // 0x000
  volatile uint32_t HFCORECLKDIV;    // 0x004
  volatile uint32_t HFPERCLKDIV;     // 0x008
  volatile uint32_t HFRCOCTRL;       // 0x00C
  volatile uint32_t LFRCOCTRL;       // 0x010
  volatile uint32_t AUXHFRCOCTRL;    // 0x014
  volatile uint32_t CALCTRL;         // 0x018
  volatile uint32_t CALCNT;          // 0x01C
  volatile uint32_t OSCENCMD;        // 0x020
  volatile uint32_t CMD;             // 0x024
  volatile uint32_t LFCLKSEL;        // 0x028
  volatile const uint32_t STATUS;    // 0x02C
  volatile const uint32_t IF;        // 0x030
  volatile uint32_t IFS;             // 0x034
  volatile uint32_t IFC;             // 0x038
  volatile uint32_t IEN;             // 0x03C
  volatile uint32_t HFCORECLKEN0;    // 0x040
  volatile uint32_t HFPERCLKEN0;     // 0x044
  uint32_t RESERVED0[2];
  volatile const uint32_t SYNCBUSY;  // 0x050
  volatile uint32_t FREEZE;          // 0x054
  volatile uint32_t LFACLKEN0;       // 0x058
  uint32_t RESERVED1[1];
  volatile uint32_t LFBCLKEN0;       // 0x060
  uint32_t RESERVED2[1];
  volatile uint32_t LFAPRESC0;       // 0x068
  uint32_t RESERVED3[1];
  volatile uint32_t LFBPRESC0;       // 0x070
} CMU_TypeDef;

// HFCORECLKDIV / HFPERCLKDIV: the divider is 2^field (bits 3:0).
#define CMU_HFCORECLKDIV_DIV_MASK 0xFUL
#define CMU_HFPERCLKDIV_DIV_MASK 0xFUL
#define CMU_HFPERCLKDIV_HFPERCLKEN (0x1UL << 8)
// The largest HFPERCLK divider: HFCLK / 512.
#define CMU_HFPERCLKDIV_HFCLK512 0x9UL

#define CMU_HFRCOCTRL_TUNING_MASK 0xFFUL
#define CMU_HFRCOCTRL_BAND_SHIFT 8
#define CMU_HFRCOCTRL_BAND_MASK (0x7UL << 8)

// OSCENCMD: an enable bit per oscillator, its disable bit just above it.
#define CMU_OSCENCMD_HFRCOEN (0x1UL << 0)
#define CMU_OSCENCMD_HFXOEN (0x1UL << 2)
#define CMU_OSCENCMD_AUXHFRCOEN (0x1UL << 4)
#define CMU_OSCENCMD_LFRCOEN (0x1UL << 6)
#define CMU_OSCENCMD_LFXOEN (0x1UL << 8)

// STATUS: enabled and ready flags per oscillator, and the HFCLK source.
#define CMU_STATUS_HFRCOENS (0x1UL << 0)
#define CMU_STATUS_HFRCORDY (0x1UL << 1)
#define CMU_STATUS_HFXOENS (0x1UL << 2)
#define CMU_STATUS_HFXORDY (0x1UL << 3)
#define CMU_STATUS_AUXHFRCOENS (0x1UL << 4)
#define CMU_STATUS_AUXHFRCORDY (0x1UL << 5)
#define CMU_STATUS_LFRCOENS (0x1UL << 6)
#define CMU_STATUS_LFRCORDY (0x1UL << 7)
#define CMU_STATUS_LFXOENS (0x1UL << 8)
#define CMU_STATUS_LFXORDY (0x1UL << 9)
#define CMU_STATUS_HFRCOSEL (0x1UL << 10)
#define CMU_STATUS_HFXOSEL (0x1UL << 11)
#define CMU_STATUS_LFRCOSEL (0x1UL << 12)
#define CMU_STATUS_LFXOSEL (0x1UL << 13)

// CMD.HFCLKSEL (bits 2:0): 2 selects the HF crystal oscillator (only
// written to restore an HFXO selection after EM2, which this node never
// makes).
#define CMU_CMD_HFCLKSEL_HFXO 0x2UL

// LFCLKSEL: LFA in bits 1:0 (1 LFRCO, 2 LFXO, 3 HFCORECLK_LE / 2) with the
// extension bit LFAE (16) selecting the ULFRCO; LFB likewise in 3:2 / 20.
#define CMU_LFCLKSEL_LFA_SHIFT 0
#define CMU_LFCLKSEL_LFB_SHIFT 2
#define CMU_LFCLKSEL_LFA_MASK (0x3UL << 0)
#define CMU_LFCLKSEL_LFB_MASK (0x3UL << 2)
#define CMU_LFCLKSEL_LFAE (0x1UL << 16)
#define CMU_LFCLKSEL_LFBE (0x1UL << 20)
#define CMU_LFCLKSEL_DISABLED 0x0UL
#define CMU_LFCLKSEL_LFRCO 0x1UL
#define CMU_LFCLKSEL_LFXO 0x2UL
#define CMU_LFCLKSEL_HFCORECLKLEDIV2 0x3UL

#define CMU_HFCORECLKEN0_DMA (0x1UL << 0)
#define CMU_HFCORECLKEN0_LE (0x1UL << 4)

#define CMU_HFPERCLKEN0_USARTRF0 (0x1UL << 0)  // the USART0 gate, see below
#define CMU_HFPERCLKEN0_USART2 (0x1UL << 2)
#define CMU_HFPERCLKEN0_TIMER0 (0x1UL << 5)
#define CMU_HFPERCLKEN0_I2C0 (0x1UL << 11)
#define CMU_HFPERCLKEN0_I2C1 (0x1UL << 12)
#define CMU_HFPERCLKEN0_GPIO (0x1UL << 13)
#define CMU_HFPERCLKEN0_PRS (0x1UL << 15)
#define CMU_HFPERCLKEN0_ADC0 (0x1UL << 16)
// USARTRF0, the EZR32LG's internal USART to the transceiver, is the USART0
// block of the family: its base address, interrupt lines 3 and 4 and clock
// gate bit 0 are USART0's.

#define CMU_SYNCBUSY_LFACLKEN0 (0x1UL << 0)
#define CMU_SYNCBUSY_LFAPRESC0 (0x1UL << 2)

#define CMU_LFACLKEN0_RTC (0x1UL << 1)

// LFAPRESC0.RTC (bits 7:4): the RTC's clock is LFACLK / 2^field.
#define CMU_LFAPRESC0_RTC_SHIFT 4
#define CMU_LFAPRESC0_RTC_MASK (0xFUL << 4)
#define CMU_LFAPRESC0_RTC_DIV32768 0xFUL  // the largest prescaler

// ------------------------------------------------------------------ RTC ----
typedef struct {
  volatile uint32_t CTRL;            // 0x000
  volatile uint32_t CNT;             // 0x004 (24 bits)
  volatile uint32_t COMP0;           // 0x008
  volatile uint32_t COMP1;           // 0x00C
  volatile const uint32_t IF;        // 0x010
  volatile uint32_t IFS;             // 0x014
  volatile uint32_t IFC;             // 0x018
  volatile uint32_t IEN;             // 0x01C
  volatile uint32_t FREEZE;          // 0x020
  volatile const uint32_t SYNCBUSY;  // 0x024
} RTC_TypeDef;

#define RTC_CTRL_EN (0x1UL << 0)
#define RTC_CNT_MASK 0xFFFFFFUL
#define RTC_IF_OF (0x1UL << 0)
#define RTC_IF_COMP0 (0x1UL << 1)
#define RTC_IF_COMP1 (0x1UL << 2)
#define RTC_IF_MASK 0x7UL
#define RTC_SYNCBUSY_CTRL (0x1UL << 0)
#define RTC_SYNCBUSY_COMP0 (0x1UL << 1)

// ---------------------------------------------------------------- TIMER ----
typedef struct {
  volatile uint32_t CTRL;          // 0x000
  volatile uint32_t CMD;           // 0x004
  volatile const uint32_t STATUS;  // 0x008
  volatile uint32_t IEN;           // 0x00C
  volatile const uint32_t IF;      // 0x010
  volatile uint32_t IFS;           // 0x014
  volatile uint32_t IFC;           // 0x018
  volatile uint32_t TOP;           // 0x01C
  volatile uint32_t TOPB;          // 0x020
  volatile uint32_t CNT;           // 0x024
} TIMER_TypeDef;

// CTRL: MODE (1:0) 0 = count up, OSMEN (4) one-shot; PRESC (27:24) and
// CLKSEL (17:16) left at 0: HFPERCLK undivided.
#define TIMER_CTRL_OSMEN (0x1UL << 4)
#define TIMER_CMD_START (0x1UL << 0)
#define TIMER_CMD_STOP (0x1UL << 1)
// IF.OF (bit 0) and the mask of all flags (OF, UF, CC0-2, ICBOF0-2).
#define TIMER_IF_OF (0x1UL << 0)
#define TIMER_IF_MASK 0x773UL
#define TIMER_COUNTER_RANGE 0x10000UL  // 16-bit counter

// ---------------------------------------------------------------- USART ----
typedef struct {
  volatile uint32_t CTRL;              // 0x000
  volatile uint32_t FRAME;             // 0x004
  volatile uint32_t TRIGCTRL;          // 0x008
  volatile uint32_t CMD;               // 0x00C
  volatile const uint32_t STATUS;      // 0x010
  volatile uint32_t CLKDIV;            // 0x014
  volatile const uint32_t RXDATAX;     // 0x018
  volatile const uint32_t RXDATA;      // 0x01C
  volatile const uint32_t RXDOUBLEX;   // 0x020
  volatile const uint32_t RXDOUBLE;    // 0x024
  volatile const uint32_t RXDATAXP;    // 0x028
  volatile const uint32_t RXDOUBLEXP;  // 0x02C
  volatile uint32_t TXDATAX;           // 0x030
  volatile uint32_t TXDATA;            // 0x034
  volatile uint32_t TXDOUBLEX;         // 0x038
  volatile uint32_t TXDOUBLE;          // 0x03C
  volatile const uint32_t IF;          // 0x040
  volatile uint32_t IFS;               // 0x044
  volatile uint32_t IFC;               // 0x048
  volatile uint32_t IEN;               // 0x04C
  volatile uint32_t IRCTRL;            // 0x050
  volatile uint32_t ROUTE;             // 0x054
} USART_TypeDef;

#define USART_CTRL_SYNC (0x1UL << 0)
#define USART_CTRL_CLKPOL (0x1UL << 8)
#define USART_CTRL_CLKPHA (0x1UL << 9)
#define USART_CTRL_MSBF (0x1UL << 10)
// OVS (6:5) = 0: 16 times oversampling in asynchronous mode.

// FRAME: DATABITS (3:0) 5 = eight, PARITY (9:8) 0 = none, STOPBITS (13:12)
// 1 = one: the peripheral's reset value (0x1005).
#define USART_FRAME_DATABITS_EIGHT (0x5UL << 0)
#define USART_FRAME_PARITY_NONE (0x0UL << 8)
#define USART_FRAME_STOPBITS_ONE (0x1UL << 12)
#define USART_FRAME_8N1 \
  (USART_FRAME_DATABITS_EIGHT | USART_FRAME_PARITY_NONE | USART_FRAME_STOPBITS_ONE)

#define USART_CMD_RXEN (0x1UL << 0)
#define USART_CMD_RXDIS (0x1UL << 1)
#define USART_CMD_TXEN (0x1UL << 2)
#define USART_CMD_TXDIS (0x1UL << 3)
#define USART_CMD_MASTEREN (0x1UL << 4)
#define USART_CMD_MASTERDIS (0x1UL << 5)
#define USART_CMD_CLEARTX (0x1UL << 10)
#define USART_CMD_CLEARRX (0x1UL << 11)

#define USART_STATUS_TXC (0x1UL << 5)
#define USART_STATUS_TXBL (0x1UL << 6)
#define USART_STATUS_RXDATAV (0x1UL << 7)

// CLKDIV.DIV occupies bits 20:6: the divider is 1 + CLKDIV / 256, in
// quarter steps (the field's lowest bit is a quarter).
#define USART_CLKDIV_DIV_SHIFT 6
#define USART_CLKDIV_MASK 0x1FFFC0UL

// IF / IEN: RXDATAV is bit 2. IFC clears every flag but TXBL and RXDATAV,
// which follow the buffers.
#define USART_IF_RXDATAV (0x1UL << 2)
#define USART_IF_MASK 0x1FFFUL
#define USART_IFC_MASK 0x1FF9UL

#define USART_ROUTE_RXPEN (0x1UL << 0)
#define USART_ROUTE_TXPEN (0x1UL << 1)
#define USART_ROUTE_CSPEN (0x1UL << 2)
#define USART_ROUTE_CLKPEN (0x1UL << 3)
#define USART_ROUTE_LOCATION_SHIFT 8

// ------------------------------------------- device information page ----
// Factory calibration on the device information page (DI page at
// 0x0FE08000), from 0x0FE081B0 on: the ADC's gain (bits 14:8) and offset
// (bits 6:0) per reference, and the HFRCO tuning byte per band. These are
// the addresses of the EFM32 Series 0 DI page as public documents give
// them; the register table (chip/facts) does not hold the page, so that
// the EZR32LG keeps them at the same addresses is assumed, not confirmed
// from an EZR32LG document. The page is flash: read only.
typedef struct {
  volatile uint32_t CAL;            // 0x0FE081B0: CRC-16, calibration temperature
  volatile uint16_t ADC0CAL_1V25;   // 0x0FE081B4
  volatile uint16_t ADC0CAL_2V5;    // 0x0FE081B6
  volatile uint16_t ADC0CAL_VDD;    // 0x0FE081B8
  volatile uint16_t ADC0CAL_5VDIFF; // 0x0FE081BA
  volatile uint16_t ADC0CAL_2XVDD;  // 0x0FE081BC
  volatile uint16_t ADC0TEMP;       // 0x0FE081BE
  uint32_t RESERVED0[2];                  // 0x0FE081C0
  volatile uint32_t DAC0CAL[3];     // 0x0FE081C8
  volatile uint8_t AUXHFRCOCAL[8];  // 0x0FE081D4: 1, 7, 11, 14, 21, 28 MHz bands
  volatile uint8_t HFRCOCAL[8];     // 0x0FE081DC: 1, 7, 11, 14, 21, 28 MHz bands
} DEVINFO_TypeDef;

// ------------------------------------------------- Cortex-M3 core (NVIC) ----
// The architecture's system control space (ARMv7-M Architecture Reference
// Manual), not the chip's register table.
typedef struct {
  volatile uint32_t ISER[8];  // 0xE000E100
  uint32_t RESERVED0[24];
  volatile uint32_t ICER[8];  // 0xE000E180
  uint32_t RESERVED1[24];
  volatile uint32_t ISPR[8];  // 0xE000E200
  uint32_t RESERVED2[24];
  volatile uint32_t ICPR[8];  // 0xE000E280
} NVIC_Type;

typedef struct {
  volatile const uint32_t CPUID;  // 0xE000ED00
  volatile uint32_t ICSR;         // 0xE000ED04
  volatile uint32_t VTOR;         // 0xE000ED08
  volatile uint32_t AIRCR;        // 0xE000ED0C
  volatile uint32_t SCR;          // 0xE000ED10
} SCB_Type;

#define SCB_SCR_SLEEPDEEP (0x1UL << 2)

// ------------------------------------------------------------ instances ----
extern CMU_TypeDef CMU_Registers;
extern RTC_TypeDef RTC_Registers;
extern TIMER_TypeDef TIMER0_Registers;
extern USART_TypeDef USART2_Registers;
extern USART_TypeDef USARTRF0_Registers;
extern DEVINFO_TypeDef DEVINFO_Registers;
extern NVIC_Type NVIC_Registers;
extern SCB_Type SCB_Registers;

#define CMU (&CMU_Registers)
#define RTC (&RTC_Registers)
#define TIMER0 (&TIMER0_Registers)
#define USART2 (&USART2_Registers)
#define USARTRF0 (&USARTRF0_Registers)
#define DEVINFO (&DEVINFO_Registers)
#define NVIC (&NVIC_Registers)
#define SCB (&SCB_Registers)

#ifdef __cplusplus
}
#endif
