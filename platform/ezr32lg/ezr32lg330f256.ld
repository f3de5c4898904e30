/* Memory map of the EZR32LG330F256R60: 256 KB flash at 0x00000000, 32 KB
 * RAM at 0x20000000. RAM holds initialised data, zeroed data, a 3072-byte
 * heap reserve (not used by the node's own code) and, at its top, the
 * 1024 bytes of the main stack.
 *
 * The peripheral records that the firmware reaches directly (em_device.h,
 * core_cm3.h) are placed at their register base addresses here.
 */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

__heap_size  = 3072;
__stack_size = 1024;

ENTRY(Reset_Handler)

/* Peripheral register blocks. */
I2C0_Registers      = 0x4000A000;
I2C1_Registers      = 0x4000A400;
ADC0_Registers      = 0x40002000;
GPIO_Registers      = 0x40006000;
PRS_Registers       = 0x400CC000;
/* Cortex-M3 debug and trace units. */
ITM_Registers       = 0xE0000000;
DWT_Registers       = 0xE0001000;
CoreDebug_Registers = 0xE000EDF0;
TPI_Registers       = 0xE0040000;

SECTIONS
{
  .text :
  {
    KEEP(*(.isr_vector))
    *(.text .text.*)
    *(.glue_7) *(.glue_7t) *(.vfp11_veneer) *(.v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } > FLASH

  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .init_arrays :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
    /* Destructors are never run (main does not return); kept for the record. */
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
  } > FLASH

  __etext = ALIGN(4);

  .data : AT (__etext)
  {
    . = ALIGN(4);
    __data_start__ = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > RAM

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > RAM

  .heap (NOLOAD) :
  {
    . = ALIGN(8);
    __HeapBase = .;
    . = . + __heap_size;
    __HeapLimit = .;
  } > RAM

  __StackTop   = ORIGIN(RAM) + LENGTH(RAM);
  __StackLimit = __StackTop - __stack_size;

  ASSERT(__HeapLimit <= __StackLimit, "RAM overflow: data, bss and heap run into the stack")

  /DISCARD/ :
  {
    *(.note.GNU-stack)
    *(.gnu_debuglink)
  }

  .ARM.attributes 0 : { *(.ARM.attributes) }
}
