/* Base addresses of the register blocks that the chip's drivers reach
 * through ezr32lg_registers.h. Read by the linker beside the memory map
 * (ezr32lg330f256.ld), which places the blocks that the firmware itself
 * touches (em_device.h, core_cm3.h).
 *
 * CMU, RTC, TIMER0, USART2, USARTRF0 (the family's USART0 block): the
 * chip's register table (chip/facts), checked by test_register_headers.
 * DEVINFO: the start of the calibration entries of the Series 0 device
 * information page (see ezr32lg_registers.h; not in the table). NVIC and
 * SCB: the Cortex-M3 system control space.
 */
CMU_Registers      = 0x400C8000;
RTC_Registers      = 0x40080000;
TIMER0_Registers   = 0x40010000;
USART2_Registers   = 0x4000C800;
USARTRF0_Registers = 0x4000C000;
DEVINFO_Registers  = 0x0FE081B0;
NVIC_Registers     = 0xE000E100;
SCB_Registers      = 0xE000ED00;
