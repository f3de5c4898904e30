/* Memory of the Arm MPS2 board with the AN385 image (Cortex-M3) as QEMU's
 * mps2-an385 machine models it:
 *   0x00000000  4 MB  ZBT SSRAM1: code, constants, initialised data image
 *   0x20000000  4 MB  ZBT SSRAM2/3: data, zeroed data, main stack at the top
 *   0x21000000 16 MB  PSRAM: heap of the simulation (std::vector, strings)
 * The core boots from the vector table at 0x00000000.
 */

MEMORY
{
  CODE  (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  DATA  (rwx) : ORIGIN = 0x20000000, LENGTH = 4M
  PSRAM (rwx) : ORIGIN = 0x21000000, LENGTH = 16M
}

__stack_size = 256K;

ENTRY(Reset_Handler)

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
  } > CODE

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > CODE

  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > CODE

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
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
  } > CODE

  __etext = ALIGN(4);

  .data : AT (__etext)
  {
    . = ALIGN(4);
    __data_start__ = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > DATA

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
    end = .;
  } > DATA

  __StackTop   = ORIGIN(DATA) + LENGTH(DATA);
  __StackLimit = __StackTop - __stack_size;
  ASSERT(__bss_end__ <= __StackLimit, "data and zeroed data run into the stack")

  __heap_start = ORIGIN(PSRAM);
  __heap_end   = ORIGIN(PSRAM) + LENGTH(PSRAM);

  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
  .ARM.attributes 0 : { *(.ARM.attributes) }
}
