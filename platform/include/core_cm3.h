// Cortex-M3 core interface: interrupt controller, interrupt masking and the
// debug/trace units that the start-up code switches on.
#pragma once

#include <stdint.h>

#include "em_device.h"

#ifdef __cplusplus
extern "C" {
#endif

// NVIC accessors. IRQn is one of the device's IRQn_Type values (>= 0).
void NVIC_EnableIRQ(IRQn_Type IRQn);
void NVIC_DisableIRQ(IRQn_Type IRQn);
void NVIC_SetPendingIRQ(IRQn_Type IRQn);
void NVIC_ClearPendingIRQ(IRQn_Type IRQn);
uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn);
uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn);

// PRIMASK: __disable_irq masks every configurable interrupt until
// __enable_irq; pending interrupts are taken when the mask is lifted.
void __disable_irq(void);
void __enable_irq(void);
uint32_t __get_PRIMASK(void);

// One instruction that does nothing; used in the endless halt loops.
void __NOP(void);

// Debug and trace units (only the fields the start-up code writes).
typedef struct {
  volatile uint32_t DHCSR;
  volatile uint32_t DCRSR;
  volatile uint32_t DCRDR;
  volatile uint32_t DEMCR;
} CoreDebug_Type;

#define CoreDebug_DEMCR_TRCENA_Msk (1UL << 24)

typedef struct {
  volatile uint32_t PORT[32];
  uint32_t RESERVED0[864];
  volatile uint32_t TER;
  uint32_t RESERVED1[15];
  volatile uint32_t TPR;
  uint32_t RESERVED2[15];
  volatile uint32_t TCR;
  uint32_t RESERVED3[29];
  volatile uint32_t IWR;
  volatile uint32_t IRR;
  volatile uint32_t IMCR;
  uint32_t RESERVED4[43];
  volatile uint32_t LAR;
  volatile uint32_t LSR;
} ITM_Type;

typedef struct {
  volatile uint32_t CTRL;
  volatile uint32_t CYCCNT;
  volatile uint32_t CPICNT;
  volatile uint32_t EXCCNT;
  volatile uint32_t SLEEPCNT;
  volatile uint32_t LSUCNT;
  volatile uint32_t FOLDCNT;
  volatile uint32_t PCSR;
} DWT_Type;

typedef struct {
  volatile uint32_t SSPSR;
  volatile uint32_t CSPSR;
  uint32_t RESERVED0[2];
  volatile uint32_t ACPR;
  uint32_t RESERVED1[55];
  volatile uint32_t SPPR;
  uint32_t RESERVED2[131];
  volatile uint32_t FFSR;
  volatile uint32_t FFCR;
  volatile uint32_t FSCR;
} TPI_Type;

extern CoreDebug_Type CoreDebug_Registers;
extern ITM_Type ITM_Registers;
extern DWT_Type DWT_Registers;
extern TPI_Type TPI_Registers;

#define CoreDebug (&CoreDebug_Registers)
#define ITM (&ITM_Registers)
#define DWT (&DWT_Registers)
#define TPI (&TPI_Registers)

#define ITM_LAR_UNLOCK 0xC5ACCE55UL
#define ITM_TCR_ITMENA_Msk (1UL << 0)
#define ITM_TCR_DWTENA_Msk (1UL << 3)
#define ITM_TCR_TraceBusID_Pos 16
#define DWT_CTRL_CYCCNTENA_Msk (1UL << 0)
#define DWT_CTRL_PCSAMPLENA_Msk (1UL << 12)
#define DWT_CTRL_EXCTRCENA_Msk (1UL << 16)
#define TPI_SPPR_NRZ 2UL

#ifdef __cplusplus
}
#endif
