// Start-up code of the QEMU board (mps2-an385, Cortex-M3).
//
// Reset: copy of the initialised data, zeroing of the zeroed data, the
// semihosting handles of the C library (stdin, stdout, stderr and the
// host's files), the static constructors, then main; its result is the
// exit status of the run.
//
// The simulated chip delivers the node's interrupts itself, as calls at its
// safe points, so no interrupt line of the board is used. Every processor
// exception ends the run with a message and VELKOR_QEMU_EXIT_FAULT.
#include <stdint.h>
#include <stdlib.h>

#include "semihosting.h"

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
extern void initialise_monitor_handles(void);

// What crti/crtbegin would bring (not linked, this file is the start-up):
// the image's handle for the C++ runtime's destructor registration, and
// the empty _init/_fini sections' entry points the C library calls.
extern void *const __dso_handle;
void *const __dso_handle = (void *)&__dso_handle;
void _init(void);
void _fini(void);
void _init(void) {}
void _fini(void) {}

void Reset_Handler(void);
void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void Unexpected_Handler(void);

#define VELKOR_QEMU_SYSTEM_VECTORS 15
#define VELKOR_QEMU_IRQ_LINES 32

typedef struct {
  uint32_t *initialStackPointer;
  VectorHandler system[VELKOR_QEMU_SYSTEM_VECTORS];
  VectorHandler interrupt[VELKOR_QEMU_IRQ_LINES];
} VectorTable;

#define UNEXPECTED_8                                                                     \
  Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler,      \
      Unexpected_Handler, Unexpected_Handler, Unexpected_Handler, Unexpected_Handler

__attribute__((used, section(".isr_vector"))) const VectorTable velkorQemuVectorTable = {
    &__StackTop,
    {
        Reset_Handler,
        NMI_Handler,
        HardFault_Handler,
        MemManage_Handler,
        BusFault_Handler,
        UsageFault_Handler,
        0,
        0,
        0,
        0,
        Unexpected_Handler,  // SVCall
        Unexpected_Handler,  // DebugMonitor
        0,
        Unexpected_Handler,  // PendSV
        Unexpected_Handler,  // SysTick
    },
    {UNEXPECTED_8, UNEXPECTED_8, UNEXPECTED_8, UNEXPECTED_8},
};

static void runConstructors(VectorHandler *begin, VectorHandler *end) {
  for (VectorHandler *entry = begin; entry < end; ++entry) {
    (*entry)();
  }
}

void Reset_Handler(void) {
  const volatile uint32_t *source = &__etext;
  for (volatile uint32_t *target = &__data_start__; target < &__data_end__; ++target) {
    *target = *source++;
  }
  for (volatile uint32_t *target = &__bss_start__; target < &__bss_end__; ++target) {
    *target = 0U;
  }
  initialise_monitor_handles();
  runConstructors(__preinit_array_start, __preinit_array_end);
  runConstructors(__init_array_start, __init_array_end);
  exit(main());
}

static void stopOnFault(const char *what) {
  velkor_qemu_write_debug("velkor-qemu: processor exception: ");
  velkor_qemu_write_debug(what);
  velkor_qemu_write_debug("\n");
  velkor_qemu_exit(VELKOR_QEMU_EXIT_FAULT);
}

void NMI_Handler(void) { stopOnFault("NMI"); }
void HardFault_Handler(void) { stopOnFault("HardFault"); }
void MemManage_Handler(void) { stopOnFault("MemManage"); }
void BusFault_Handler(void) { stopOnFault("BusFault"); }
void UsageFault_Handler(void) { stopOnFault("UsageFault"); }
void Unexpected_Handler(void) { stopOnFault("unexpected exception or interrupt"); }
