"""Hand-written register-level mistakes in the image's platform layer.

Each mutant is one plausible slip of a driver writer (a wrong bit, a
missing enable, a wait left out, a number off by one), made in
platform/ezr32lg/ or platform/include/ and nowhere else. A mutant is a list
of edits; an edit replaces one exact piece of text, which must occur exactly
once in its file (a few pieces carry a neighbouring line only to be unique).
Nearly every mutant changes one line; the two swaps change the two lines of
the pair.

`equivalent` holds, for a mutant that no run can tell from the good image,
the argument why: such a mutant is run like the others but left out of the
kill rate. Everything else is expected to show: a board with that image
would be dead or wrong. `missed_because` holds, for a counted mutant that the
chip is known not to catch, why not (the report prints it; it changes no
verdict).
"""
from dataclasses import dataclass, field


@dataclass(frozen=True)
class Edit:
    path: str
    find: str
    replace: str


@dataclass(frozen=True)
class Mutant:
    name: str
    area: str
    what: str
    edits: tuple
    equivalent: str = ""
    missed_because: str = ""


def one(name, area, what, path, find, replace, equivalent="", missed_because=""):
    return Mutant(name, area, what, (Edit(path, find, replace),), equivalent, missed_because)


HAL = "platform/ezr32lg/ezradio_hal.c"
CONSOLE = "platform/ezr32lg/retargetserial.c"
DEVICE = "platform/include/em_device.h"
REGS = "platform/ezr32lg/ezr32lg_registers.h"
START = "platform/ezr32lg/startup_ezr32lg.c"
RTCDRV = "platform/ezr32lg/rtcdriver.c"
CMU = "platform/ezr32lg/cmu.c"
GPIO = "platform/ezr32lg/gpio.c"
GPIOINT = "platform/ezr32lg/gpiointerrupt.c"
I2C = "platform/ezr32lg/i2c.cpp"
EMU = "platform/ezr32lg/emu.c"
CORE = "platform/ezr32lg/core.c"
USTIMER = "platform/ezr32lg/ustimer.c"
LD = "platform/ezr32lg/ezr32lg330f256.ld"
REGS_LD = "platform/ezr32lg/ezr32lg_registers.ld"
GPIO_H = "platform/include/em_gpio.h"

SPI_CTRL = "USARTRF0->CTRL = USART_CTRL_SYNC | USART_CTRL_MSBF;"
SPI_ROUTE = "USARTRF0->ROUTE = USART_ROUTE_RXPEN | USART_ROUTE_TXPEN | USART_ROUTE_CLKPEN;"
SPI_CMD = "USARTRF0->CMD = USART_CMD_MASTEREN | USART_CMD_TXEN | USART_CMD_RXEN;"
CON_ROUTE = "USART2->ROUTE = USART_ROUTE_RXPEN | USART_ROUTE_TXPEN |"

MUTANTS = [
    # ------------------------------------------------ SPI link to the Si4460
    one("spi-mode1", "spi", "USARTRF0 in SPI mode 1 (CLKPHA set)", HAL, SPI_CTRL,
        "USARTRF0->CTRL = USART_CTRL_SYNC | USART_CTRL_MSBF | USART_CTRL_CLKPHA;"),
    one("spi-mode2", "spi", "USARTRF0 in SPI mode 2 (CLKPOL set)", HAL, SPI_CTRL,
        "USARTRF0->CTRL = USART_CTRL_SYNC | USART_CTRL_MSBF | USART_CTRL_CLKPOL;"),
    one("spi-lsb-first", "spi", "USARTRF0 sends LSB first (MSBF left out)", HAL, SPI_CTRL,
        "USARTRF0->CTRL = USART_CTRL_SYNC;"),
    one("spi-async", "spi", "USARTRF0 left asynchronous (SYNC left out)", HAL, SPI_CTRL,
        "USARTRF0->CTRL = USART_CTRL_MSBF;"),
    one("spi-msbf-bit", "spi", "MSBF constant one bit too high (CSMA instead)", REGS,
        "#define USART_CTRL_MSBF (0x1UL << 10)", "#define USART_CTRL_MSBF (0x1UL << 11)"),
    one("spi-frame-9bit", "spi", "USARTRF0 frames of nine data bits", HAL,
        "USARTRF0->FRAME = USART_FRAME_8N1;", "USARTRF0->FRAME = USART_FRAME_8N1 + 1U;"),
    one("spi-no-clkpen", "spi", "SCLK not routed (CLKPEN left out)", HAL, SPI_ROUTE,
        "USARTRF0->ROUTE = USART_ROUTE_RXPEN | USART_ROUTE_TXPEN;"),
    one("spi-no-rxpen", "spi", "MISO not routed (RXPEN left out)", HAL, SPI_ROUTE,
        "USARTRF0->ROUTE = USART_ROUTE_TXPEN | USART_ROUTE_CLKPEN;"),
    one("spi-no-txpen", "spi", "MOSI not routed (TXPEN left out)", HAL, SPI_ROUTE,
        "USARTRF0->ROUTE = USART_ROUTE_RXPEN | USART_ROUTE_CLKPEN;"),
    one("spi-location1", "spi", "USARTRF0 routed to location 1", HAL, SPI_ROUTE,
        "USARTRF0->ROUTE = USART_ROUTE_RXPEN | USART_ROUTE_TXPEN | USART_ROUTE_CLKPEN | "
        "(1UL << USART_ROUTE_LOCATION_SHIFT);"),
    one("spi-no-master", "spi", "USARTRF0 never made master (MASTEREN left out)", HAL, SPI_CMD,
        "USARTRF0->CMD = USART_CMD_TXEN | USART_CMD_RXEN;"),
    one("spi-no-rxen", "spi", "USARTRF0 receiver never enabled", HAL, SPI_CMD,
        "USARTRF0->CMD = USART_CMD_MASTEREN | USART_CMD_TXEN;"),
    one("spi-bit-rate", "spi", "SPI bit rate 14 Mbit/s (above the Si4460's 10 MHz SCLK)",
        HAL, "#define VELKOR_SPI_BIT_RATE 1000000U", "#define VELKOR_SPI_BIT_RATE 14000000U"),
    one("spi-miso-disabled", "spi", "MISO pin (PE11) left disabled", HAL,
        "VELKOR_MISO_PIN, gpioModeInput, 0);", "VELKOR_MISO_PIN, gpioModeDisabled, 0);"),
    one("spi-sclk-input", "spi", "SCLK pin (PE12) an input", HAL,
        "VELKOR_SCLK_PIN, gpioModePushPull, 0);", "VELKOR_SCLK_PIN, gpioModeInput, 0);"),
    one("spi-mosi-disabled", "spi", "MOSI pin (PE10) left disabled", HAL,
        "VELKOR_MOSI_PIN, gpioModePushPull, 0);", "VELKOR_MOSI_PIN, gpioModeDisabled, 0);"),
    one("spi-nsel-pin", "spi", "chip select on PE7 instead of PE9", HAL,
        "#define VELKOR_NSEL_PIN 9U", "#define VELKOR_NSEL_PIN 7U"),
    one("spi-nsel-input", "spi", "nSEL pin (PE9) an input", HAL,
        "VELKOR_NSEL_PIN, gpioModePushPull, 1);", "VELKOR_NSEL_PIN, gpioModeInput, 1);"),
    one("spi-sdn-stuck", "spi", "shutdown released by setting SDN instead of clearing it", HAL,
        "void ezradio_hal_DeassertShutdown(void) { GPIO_PinOutClear(",
        "void ezradio_hal_DeassertShutdown(void) { GPIO_PinOutSet("),
    one("spi-sdn-input", "spi", "SDN pin (PE8) an input", HAL,
        "VELKOR_SDN_PIN, gpioModePushPull, 0);", "VELKOR_SDN_PIN, gpioModeInput, 0);"),
    one("spi-nirq-rising", "spi", "nIRQ armed on the rising edge instead of the falling one", HAL,
        "GPIO_IntConfig(VELKOR_RADIO_PORT, VELKOR_NIRQ_PIN, false, true, true);",
        "GPIO_IntConfig(VELKOR_RADIO_PORT, VELKOR_NIRQ_PIN, true, false, true);"),
    one("spi-nirq-disabled", "spi", "nIRQ pin (PE13) left disabled", HAL,
        "VELKOR_NIRQ_PIN, gpioModeInputPull, 1);", "VELKOR_NIRQ_PIN, gpioModeDisabled, 1);"),
    one("spi-no-txbl-wait", "spi", "exchange writes TXDATA without waiting for TXBL", HAL,
        "while ((USARTRF0->STATUS & USART_STATUS_TXBL) == 0U) {",
        "while ((USARTRF0->STATUS & 0U) != 0U) {",
        equivalent="Every exchange waits for RXDATAV of its own byte before it returns, and "
        "RXDATAV comes only once that byte's last bit is in, when the transmit buffer and "
        "the shift register are both empty: TXBL is always set when the next exchange "
        "begins, so the wait never waits."),
    one("spi-clock-gate", "spi", "USARTRF0's clock gate taken from USART1's bit", REGS,
        "#define CMU_HFPERCLKEN0_USARTRF0 (0x1UL << 0)",
        "#define CMU_HFPERCLKEN0_USARTRF0 (0x1UL << 1)"),
    # -------------------------------------------------------------- console
    one("con-location0", "console", "console USART2 routed to location 0", CONSOLE,
        "#define VELKOR_LOCATION 1U", "#define VELKOR_LOCATION 0U"),
    one("con-location-shift", "console", "ROUTE LOCATION shift one bit too high (location 2)",
        REGS, "#define USART_ROUTE_LOCATION_SHIFT 8", "#define USART_ROUTE_LOCATION_SHIFT 9"),
    one("con-no-txpen", "console", "console TX not routed (TXPEN left out)", CONSOLE, CON_ROUTE,
        "USART2->ROUTE = USART_ROUTE_RXPEN |"),
    one("con-baud-230400", "console", "console at 230400 baud", CONSOLE,
        "#define VELKOR_BAUD 115200U", "#define VELKOR_BAUD 230400U"),
    one("con-oversampling-8", "console", "console divider for 8 times oversampling (57600 baud)",
        CONSOLE, "#define VELKOR_OVERSAMPLING 16U", "#define VELKOR_OVERSAMPLING 8U"),
    one("con-ovs-x8", "console", "console CTRL.OVS set to 8 times oversampling", CONSOLE,
        "USART2->CTRL = 0U;", "USART2->CTRL = 0x1UL << 5;"),
    one("con-clkdiv-shift", "console", "CLKDIV.DIV shift 8 instead of 6", REGS,
        "#define USART_CLKDIV_DIV_SHIFT 6", "#define USART_CLKDIV_DIV_SHIFT 8"),
    one("con-parity-even", "console", "console frame 8E1 instead of 8N1", CONSOLE,
        "USART2->FRAME = USART_FRAME_8N1;", "USART2->FRAME = USART_FRAME_8N1 | (0x2UL << 8);"),
    one("con-tx-input", "console", "console TX pin (PB3) an input", CONSOLE,
        "GPIO_PinModeSet(gpioPortB, 3, gpioModePushPull, 1);",
        "GPIO_PinModeSet(gpioPortB, 3, gpioModeInput, 1);"),
    one("con-no-txen", "console", "console transmitter never enabled", CONSOLE,
        "USART2->CMD = USART_CMD_RXEN | USART_CMD_TXEN;", "USART2->CMD = USART_CMD_RXEN;"),
    one("con-no-txc-wait", "console", "a character waits for TXBL, not TXC (cut by EM2)", CONSOLE,
        "while ((USART2->STATUS & USART_STATUS_TXC) == 0U) {",
        "while ((USART2->STATUS & USART_STATUS_TXBL) == 0U) {"),
    one("con-clock-gate", "console", "USART2's clock gate bit one too low (USART1)", REGS,
        "#define CMU_HFPERCLKEN0_USART2 (0x1UL << 2)", "#define CMU_HFPERCLKEN0_USART2 (0x1UL << 1)"),
    one("con-base", "console", "USART2 placed at USART1's base address", REGS_LD,
        "USART2_Registers   = 0x4000C800;", "USART2_Registers   = 0x4000C400;"),
    # ------------------------------------------------------------------ I2C
    one("i2c-no-enable", "i2c", "I2C0 never enabled (CTRL.EN not set)", I2C,
        "i2c->CTRL = i2c->CTRL | I2C_CTRL_EN;", "i2c->CTRL = i2c->CTRL;"),
    one("i2c-en-bit", "i2c", "I2C CTRL.EN constant on the wrong bit (AUTOACK)", DEVICE,
        "#define I2C_CTRL_EN (0x1UL << 0)", "#define I2C_CTRL_EN (0x1UL << 2)"),
    one("i2c-clkdiv-0", "i2c", "I2C CLKDIV left 0 (SCL about 1.75 MHz)", I2C,
        "i2c->CLKDIV = velkor::i2c_clock::divider(refFreq, freq, clhr);", "i2c->CLKDIV = 0;"),
    one("i2c-location-shift", "i2c", "I2C ROUTE LOCATION shift 9 (location 2 instead of 1)",
        DEVICE, "#define I2C_ROUTE_LOCATION_SHIFT 8", "#define I2C_ROUTE_LOCATION_SHIFT 9"),
    one("i2c-no-sclpen", "i2c", "SCL not routed (SCLPEN constant is SDAPEN's bit)", DEVICE,
        "#define I2C_ROUTE_SCLPEN (0x1UL << 1)", "#define I2C_ROUTE_SCLPEN (0x1UL << 0)"),
    one("i2c-mode-mask", "i2c", "GPIO mode field mask 0x7 (I2C pins' wired-AND mode cut)",
        DEVICE, "#define GPIO_MODE_FIELD_MASK 0xFUL", "#define GPIO_MODE_FIELD_MASK 0x7UL"),
    one("i2c-cmd-ack", "i2c", "I2C CMD.ACK constant on NACK's bit", DEVICE,
        "#define I2C_CMD_ACK (0x1UL << 2)", "#define I2C_CMD_ACK (0x1UL << 3)"),
    one("i2c-if-ack", "i2c", "I2C IF.ACK constant on TXBL's bit", DEVICE,
        "#define I2C_IF_ACK (0x1UL << 6)", "#define I2C_IF_ACK (0x1UL << 4)"),
    Mutant("i2c-irq-swap", "irq", "I2C0 and I2C1 interrupt numbers swapped",
           (Edit(DEVICE, "  I2C0_IRQn = 9,", "  I2C0_IRQn = 10,"),
            Edit(DEVICE, "  I2C1_IRQn = 10,", "  I2C1_IRQn = 9,"))),
    one("i2c-base", "i2c", "I2C0's base address at I2C1's", LD,
        "I2C0_Registers      = 0x4000A000;", "I2C0_Registers      = 0x4000A400;"),
    # ----------------------------------------------------- interrupts, NVIC
    Mutant("gpio-irq-swap", "irq", "GPIO_EVEN and GPIO_ODD interrupt numbers swapped",
           (Edit(DEVICE, "  GPIO_EVEN_IRQn = 1,", "  GPIO_EVEN_IRQn = 11,"),
            Edit(DEVICE, "  GPIO_ODD_IRQn = 11,", "  GPIO_ODD_IRQn = 1,"))),
    Mutant("rtc-irq-swap", "irq", "RTC and BURTC interrupt numbers swapped",
           (Edit(DEVICE, "  RTC_IRQn = 30,", "  RTC_IRQn = 31,"),
            Edit(DEVICE, "  BURTC_IRQn = 31,", "  BURTC_IRQn = 30,"))),
    Mutant("timer0-irq-swap", "irq", "TIMER0 and TIMER1 interrupt numbers swapped",
           (Edit(DEVICE, "  TIMER0_IRQn = 2,", "  TIMER0_IRQn = 12,"),
            Edit(DEVICE, "  TIMER1_IRQn = 12,", "  TIMER1_IRQn = 2,"))),
    one("vector-shift", "irq", "vector table with 16 system slots (interrupts one slot late)",
        START, "#define VELKOR_SYSTEM_VECTORS 15", "#define VELKOR_SYSTEM_VECTORS 16"),
    one("vector-odd-even", "irq", "GPIO_ODD's vector holds the even-line handler", START,
        "[GPIO_ODD_IRQn] = GPIO_ODD_IRQHandler,", "[GPIO_ODD_IRQn] = GPIO_EVEN_IRQHandler,"),
    one("nvic-bit-mask", "irq", "NVIC line bit taken modulo 16", CORE,
        "return 1UL << ((uint32_t)IRQn & 31U);", "return 1UL << ((uint32_t)IRQn & 15U);"),
    one("nvic-clear-sets", "irq", "NVIC_ClearPendingIRQ writes ISPR (sets the line pending)", CORE,
        "NVIC->ICPR[lineWord(IRQn)] = lineBit(IRQn);", "NVIC->ISPR[lineWord(IRQn)] = lineBit(IRQn);",
        equivalent="Each handler then runs once without a cause, and every handler of this "
        "image takes that: the GPIO dispatchers find no flag, RTC_IRQHandler finds no timer "
        "due and sets the same compare, TIMER0_IRQHandler's overflowed is cleared before "
        "every wait, USART2_RX_IRQHandler finds no character, I2C0_IRQHandler's usage-fault "
        "status is overwritten by the next transfer's start, and ADC0_IRQHandler's flag is "
        "read by nothing (no conversion is ever started). Only a few microseconds of "
        "handler time differ."),
    one("primask-basepri", "irq", "__get_PRIMASK reads BASEPRI (always 0 here)", CORE,
        'mrs %0, primask', 'mrs %0, basepri',
        missed_because="A race not reached: reading 0 opens a caller's critical section only "
        "where sections nest (an RTCDRV call from a timer callback run by the driver's own "
        "masked dispatch at main level); the outer section then runs to its end unmasked, and "
        "only an RTC interrupt landing in those microseconds, while the outer reprogramCompare "
        "works from a target computed before the handler re-armed the timers, leaves a timer "
        "late. No bench scenario lands one there."),
    Mutant("gpio-clear-after", "irq", "GPIO flags cleared after the callbacks, not before",
           (Edit(GPIOINT, "  GPIO_IntClear(flags);\n  for", "  for"),
            Edit(GPIOINT, "callback((uint8_t)line);\n  }\n", "callback((uint8_t)line);\n  }\n"
                 "  GPIO_IntClear(flags);\n")),
           equivalent="The late clear loses only an edge that comes while the callbacks run. The "
           "one enabled GPIO interrupt of this image is the transceiver's nIRQ (pin 13, falling "
           "edge): nIRQ stays low while any enabled transceiver interrupt is pending and rises "
           "only once the host has cleared them all with GET_INT_STATUS over SPI (Si446x data "
           "sheet, nIRQ), which this image does at main level only, never inside the GPIO "
           "handler. So nIRQ cannot rise and fall again between the handler's read of IF and its "
           "clear, on a board or in any scenario; the flag the callback sets "
           "(radioIrqReceived) is the same. A re-entry caused by the clear's bus latency at the "
           "handler's end finds no flag and calls nothing."),
    Mutant("rtc-clear-after", "irq", "RTC flags cleared after the dispatch, not before",
           (Edit(RTCDRV, "  RTC->IFC = RTC_IF_MASK;\n  dispatchExpired();",
                 "  dispatchExpired();\n  RTC->IFC = RTC_IF_MASK;"),),
           missed_because="A race not reached: the late clear loses a compare only if one "
           "comes due between the dispatch's last round and the clear (the final "
           "reprogramCompare's SYNCBUSY wait, under 100 us). A tick boundary falls there only "
           "for a handler entered some 150 us after its own tick with a second timer due on the "
           "next one; the longest RTC handler run is 86.6 us (default scenario, 6 h, velkor-chip "
           "--trace-blocks EXC,RTC), and the bench scenarios delay none that far."),
    one("gpio-ifc-zero", "irq", "GPIO flags never cleared (IFC written 0)", GPIOINT,
        "  GPIO_IntClear(flags);\n  for", "  GPIO_IntClear(0U);\n  for"),
    one("rtc-ifc-zero", "irq", "RTC handler writes IFC with 0", RTCDRV,
        "  RTC->IFC = RTC_IF_MASK;\n  dispatchExpired();", "  RTC->IFC = 0U;\n  dispatchExpired();"),
    one("timer0-ifc-zero", "irq", "TIMER0 handler writes IFC with 0", USTIMER,
        "  TIMER0->IFC = TIMER_IF_OF;\n  overflowed = true;",
        "  TIMER0->IFC = 0U;\n  overflowed = true;"),
    # ------------------------------------------------------- clocks, RTC
    one("rtc-no-sync-wait", "lf-sync", "COMP0 written without waiting for SYNCBUSY.COMP0", RTCDRV,
        "while ((RTC->SYNCBUSY & RTC_SYNCBUSY_COMP0) != 0U) {",
        "while ((RTC->SYNCBUSY & 0U) != 0U) {"),
    one("rtc-syncbusy-bit", "lf-sync", "SYNCBUSY.COMP0 constant on COMP1's bit", REGS,
        "#define RTC_SYNCBUSY_COMP0 (0x1UL << 1)", "#define RTC_SYNCBUSY_COMP0 (0x1UL << 2)"),
    one("cmu-no-sync-wait", "lf-sync", "CMU low-frequency writes without the SYNCBUSY wait", CMU,
        "while ((CMU->SYNCBUSY & mask) != 0U) {", "while ((CMU->SYNCBUSY & mask & 0U) != 0U) {",
        equivalent="This image writes each of the CMU's synchronised registers once "
        "(LFAPRESC0 in CMU_ClockDivSet, LFACLKEN0 in CMU_ClockEnable), so no write meets an "
        "earlier write of its own register still crossing, which is what the wait guards "
        "against; the RTC's own first write (CTRL) waits on the RTC's SYNCBUSY, and a "
        "synchronised write made before the RTC's clock runs crosses once it does."),
    one("rtc-en-bit", "clock", "RTC CTRL.EN constant on DEBUGRUN's bit", REGS,
        "#define RTC_CTRL_EN (0x1UL << 0)", "#define RTC_CTRL_EN (0x1UL << 1)"),
    one("rtc-prescaler", "clock", "RTC prescaler 1 instead of 8", RTCDRV,
        "CMU_ClockDivSet(cmuClock_RTC, cmuClkDiv_8);", "CMU_ClockDivSet(cmuClock_RTC, cmuClkDiv_1);"),
    one("rtc-cnt-mask", "clock", "RTC counter taken as 16 bits", REGS,
        "#define RTC_CNT_MASK 0xFFFFFFUL", "#define RTC_CNT_MASK 0xFFFFUL"),
    one("lfa-select-shift", "clock", "LFCLKSEL.LFA written into LFB's field (LFA stays off)", REGS,
        "#define CMU_LFCLKSEL_LFA_SHIFT 0", "#define CMU_LFCLKSEL_LFA_SHIFT 2"),
    one("le-gate", "clock", "low-energy interface clock gate on the wrong bit", REGS,
        "#define CMU_HFCORECLKEN0_LE (0x1UL << 4)", "#define CMU_HFCORECLKEN0_LE (0x1UL << 2)"),
    one("gpio-gate", "clock", "GPIO clock gate bit of I2C1", REGS,
        "#define CMU_HFPERCLKEN0_GPIO (0x1UL << 13)", "#define CMU_HFPERCLKEN0_GPIO (0x1UL << 12)"),
    one("hfper-enable-bit", "clock", "HFPERCLKDIV.HFPERCLKEN constant one bit too high", REGS,
        "#define CMU_HFPERCLKDIV_HFPERCLKEN (0x1UL << 8)",
        "#define CMU_HFPERCLKDIV_HFPERCLKEN (0x1UL << 9)",
        equivalent="HFPERCLKEN resets to 1 (HFPERCLKDIV reset value 0x100 in the register "
        "table) and the node never turns HFPERCLK off, so the set it makes is a no-op with "
        "either bit; bit 9 is not a field and holds nothing."),
    one("hfrco-band-shift", "clock", "HFRCOCTRL.BAND shift 9 (the band written is 11 MHz)", REGS,
        "#define CMU_HFRCOCTRL_BAND_SHIFT 8", "#define CMU_HFRCOCTRL_BAND_SHIFT 9"),
    one("hfrco-aux-tuning", "clock", "HFRCO tuned with the AUXHFRCO's calibration byte", CMU,
        "const uint32_t tuning = DEVINFO->HFRCOCAL[index];",
        "const uint32_t tuning = DEVINFO->AUXHFRCOCAL[index];",
        missed_because="Not modelled: each HFRCO band runs at its nominal rate whatever TUNING "
        "holds. The frequency step per TUNING count is in neither the register table nor a "
        "document at hand, and the calibration bytes of the chip's DI page are made up, so how "
        "far a board's clock (and the console's baud) would move is unknown; left out rather "
        "than guessed."),
    one("lfxo-no-wait", "clock", "RTC set-up does not wait for the LFXO", RTCDRV,
        "CMU_OscillatorEnable(cmuOsc_LFXO, true, true);", "CMU_OscillatorEnable(cmuOsc_LFXO, true, false);",
        equivalent="The next call, CMU_ClockSelectSet(cmuClock_LFA, cmuSelect_LFXO), enables the "
        "LFXO again and waits for LFXORDY before it selects it; nothing in between needs "
        "the crystal."),
    # ----------------------------------------------------- energy modes
    one("em2-wfi-nop", "sleep", "the sleep's WFI replaced by a NOP (the core never sleeps)", EMU,
        '__asm__ volatile("dsb\\n\\twfi" ::: "memory");', '__asm__ volatile("dsb\\n\\tnop" ::: "memory");'),
    one("em2-no-sleepdeep", "sleep", "EM2 entered without SLEEPDEEP (EM1)", EMU,
        "  SCB->SCR |= SCB_SCR_SLEEPDEEP;", "  SCB->SCR &= ~SCB_SCR_SLEEPDEEP;"),
    one("sleepdeep-bit", "sleep", "SLEEPDEEP constant on SLEEPONEXIT's bit", REGS,
        "#define SCB_SCR_SLEEPDEEP (0x1UL << 2)", "#define SCB_SCR_SLEEPDEEP (0x1UL << 1)"),
    one("em2-keeps-sleepdeep", "sleep", "SLEEPDEEP not cleared after waking from EM2", EMU,
        "  waitForInterrupt();\n  SCB->SCR &= ~SCB_SCR_SLEEPDEEP;\n  if (!restore)",
        "  waitForInterrupt();\n  if (!restore)",
        equivalent="Every sleep of the image goes through EMU_EnterEM1, which clears "
        "SLEEPDEEP before its WFI, or EMU_EnterEM2, which sets it: the bit is never read "
        "between two sleeps, so what it holds after waking does not matter."),
    one("timer0-not-oneshot", "timer", "TIMER0 not in one-shot mode (it keeps overflowing)",
        USTIMER, "TIMER0->CTRL = TIMER_CTRL_OSMEN;", "TIMER0->CTRL = 0U;",
        equivalent="Without OSMEN TIMER0 counts on from 0 after each overflow, but only until "
        "the next piece's CNT write restarts it or USTIMER_DeInit stops it; this image's delays "
        "(10 us and 100 us in the transceiver's reset, 50 us after a log line) are single "
        "pieces, each followed by its STOP or by the next piece sooner than one more period "
        "(measured in velkor-chip on qemu-parity, 20 min, --trace-blocks TIMER0,EXC: the same "
        "register writes and exception entries as the good image, and the next CNT or CMD write "
        "at least 1.96 us before a second overflow would come). A second overflow, were a board "
        "slower, would only set `overflowed` before the next piece clears it. The runs differ "
        "only in time stamps of a few microseconds, from the one instruction the mutant "
        "moves in flash (the cycle model's wait states)."),
    one("timer0-gate", "timer", "TIMER0's clock gate bit of TIMER1", REGS,
        "#define CMU_HFPERCLKEN0_TIMER0 (0x1UL << 5)", "#define CMU_HFPERCLKEN0_TIMER0 (0x1UL << 6)"),
    # ------------------------------------------------------ start-up, RAM
    one("bss-not-zeroed", "startup", ".bss never zeroed", START,
        "for (volatile uint32_t *target = &__bss_start__; target < &__bss_end__; ++target) {",
        "for (volatile uint32_t *target = &__bss_start__; target < &__bss_start__; ++target) {"),
    one("data-not-copied", "startup", ".data never copied from flash", START,
        "*target = *source++;", "(void)*source++;"),
    one("data-source-off", "startup", ".data copied from one word past its load address", START,
        "const volatile uint32_t *source = &__etext;", "const volatile uint32_t *source = &__etext + 1;"),
    one("stack-past-ram", "startup", "initial stack pointer one word past the end of RAM", LD,
        "__StackTop   = ORIGIN(RAM) + LENGTH(RAM);", "__StackTop   = ORIGIN(RAM) + LENGTH(RAM) + 4;"),
    # ------------------------------------------------------------- GPIO
    one("gpio-modeh-bound", "gpio", "pin 8 taken as a low pin (its mode lands in MODEL)", GPIO,
        "pin < 8U ? &GPIO->P[port].MODEL", "pin <= 8U ? &GPIO->P[port].MODEL"),
    one("gpio-latch-swap", "gpio", "a pin's latch set through DOUTCLR and cleared through DOUTSET",
        GPIO, "    GPIO->P[port].DOUTSET = 1UL << pin;\n  } else {\n    GPIO->P[port].DOUTCLR",
        "    GPIO->P[port].DOUTCLR = 1UL << pin;\n  } else {\n    GPIO->P[port].DOUTSET"),
    one("gpio-extipsel-width", "gpio", "EXTIPSEL fields taken three bits wide", DEVICE,
        "#define GPIO_EXTIPSEL_BITS_PER_LINE 4U", "#define GPIO_EXTIPSEL_BITS_PER_LINE 3U"),
    one("gpio-port-e", "gpio", "port E numbered 3 (the radio's pins land on port D)", GPIO_H,
        "  gpioPortE = 4,", "  gpioPortE = 3,"),
]
