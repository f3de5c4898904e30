#!/usr/bin/env python3
"""Checks of the firmware image for the EZR32LG330F256R60 (velkor.elf).

  - the link is complete: no symbol is left undefined;
  - the modules' read access to their state, for the host's tests, is not in it;
  - the vector table (at address 0) holds the initial stack pointer, the
    reset handler, and for each interrupt line the node uses the handler
    that serves it (the RTC, GPIO even and odd, I2C0, ADC0, TIMER0 and
    USART2 receive lines), each a strong definition; a line the node does
    not use leads to the default handler;
  - the image fits the chip: flash within 256 KB; initialised and zeroed
    data, the 3072-byte heap reserve and the 1024-byte stack within 32 KB;
  - the budgets of the node: flash (code, constants, initialised data's
    image) at most 38,412 bytes, initialised plus zeroed data at most 1,268;
  - with --outputs: the .hex, .bin and .map beside the .elf exist, and the
    .bin and the .hex hold exactly the ELF's loadable bytes.

Prints the figures; each failed check is a line "FAIL: ..." and makes the
exit status 1.
"""

import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile

FLASH_SIZE = 256 * 1024
FLASH_ORIGIN = 0x00000000
RAM_SIZE = 32 * 1024
RAM_ORIGIN = 0x20000000
HEAP_RESERVE = 3072
STACK_RESERVE = 1024
FLASH_BUDGET = 38412
RAM_BUDGET = 1268

SYSTEM_VECTORS = 16  # initial SP, then exceptions 1..15
# Interrupt sources whose line must lead to the node's handler of that name
# (<source>_IRQHandler), and sources the node leaves alone (their entries
# lead to the default handler). Line numbers come from the chip's register
# facts (chip/facts/ezr32lg-interrupts.csv).
HANDLED_SOURCES = ["RTC", "GPIO_EVEN", "GPIO_ODD", "I2C0", "ADC0", "TIMER0", "USART2_RX"]
UNUSED_SOURCES = ["USART2_TX", "TIMER1", "LETIMER0"]
DEFAULT_INTERRUPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "chip",
                                  "facts", "ezr32lg-interrupts.csv")


def interrupt_lines(path):
    """Source name -> NVIC line, from the interrupt table."""
    with open(path, newline="", encoding="utf-8") as f:
        return {row["name"]: int(row["irq"]) for row in csv.DictReader(f)}


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def symbols(elf, prefix):
    table = {}
    for line in run([prefix + "nm", elf]).splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = (int(parts[0], 16), parts[1])
    undefined = [line.split()[-1] for line in run([prefix + "nm", "-u", elf]).splitlines()
                 if line.strip()]
    return table, undefined


def sections(elf, prefix):
    """name -> (vma, lma, size, alloc, load) from objdump -h."""
    out = {}
    lines = run([prefix + "objdump", "-h", elf]).splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s", line)
        if not m:
            continue
        flags = lines[i + 1] if i + 1 < len(lines) else ""
        out[m.group(1)] = (int(m.group(3), 16), int(m.group(4), 16), int(m.group(2), 16),
                           "ALLOC" in flags, "LOAD" in flags)
    return out


def loadable_image(elf, prefix):
    """The bytes objcopy makes of the ELF's loadable sections, from address 0."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "image.bin")
        run([prefix + "objcopy", "-O", "binary", elf, path])
        with open(path, "rb") as f:
            return f.read()


def read_hex(path):
    """Intel HEX -> {address: byte}."""
    data = {}
    base = 0
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if not line.startswith(":"):
                raise ValueError(f"{path}:{number}: not a HEX record")
            raw = bytes.fromhex(line[1:])
            if sum(raw) & 0xFF:
                raise ValueError(f"{path}:{number}: checksum")
            count, address, kind = raw[0], (raw[1] << 8) | raw[2], raw[3]
            payload = raw[4:4 + count]
            if kind == 0:
                for i, b in enumerate(payload):
                    data[base + address + i] = b
            elif kind == 4:
                base = ((payload[0] << 8) | payload[1]) << 16
            elif kind == 2:
                base = ((payload[0] << 8) | payload[1]) << 4
            elif kind == 1:
                break
    return data


def check(args):
    fails = []
    figures = []
    prefix = args.tool_prefix
    elf = args.elf
    table, undefined = symbols(elf, prefix)
    for name in sorted(undefined):
        fails.append(f"{name} is undefined")
    figures.append(f"undefined symbols: {len(undefined)}")
    # The modules' read access to their private state (energyHarvestingReadState, ...) is
    # for the host's tests; nothing of the firmware calls it, so the image drops it.
    readers = sorted(name for name in table if re.search(r"ReadState", name))
    for name in readers:
        fails.append(f"{name} (read access to a module's state, for the tests) is in the image")
    figures.append(f"test-only state readers in the image: {len(readers)}")

    lines = interrupt_lines(args.interrupts)
    irq_lines = max(lines.values()) + 1
    image = loadable_image(elf, prefix)
    words = [int.from_bytes(image[4 * i:4 * i + 4], "little")
             for i in range(min(len(image) // 4, SYSTEM_VECTORS + irq_lines))]
    if len(words) < SYSTEM_VECTORS + irq_lines:
        fails.append("the image is too short to hold the vector table")
        words += [0] * (SYSTEM_VECTORS + irq_lines - len(words))

    def address_of(name):
        entry = table.get(name)
        return None if entry is None else entry[0]

    stack_top = address_of("__StackTop")
    if stack_top is None or words[0] != stack_top:
        fails.append(f"vector 0 (initial stack pointer) is {words[0]:#010x}, "
                     f"__StackTop is {stack_top if stack_top is None else hex(stack_top)}")
    reset = address_of("Reset_Handler")
    if reset is None or words[1] != (reset | 1):
        fails.append(f"vector 1 (reset) is {words[1]:#010x}, not Reset_Handler")

    default = address_of("Default_Handler")
    for line_name in HANDLED_SOURCES:
        line = lines[line_name]
        handler = f"{line_name}_IRQHandler"
        entry = words[SYSTEM_VECTORS + line]
        target = table.get(handler)
        if target is None:
            fails.append(f"vector {line_name} (line {line}): {handler} is not in the image")
            continue
        address, kind = target
        if kind not in ("T", "t"):
            fails.append(f"vector {line_name} (line {line}): {handler} is a weak "
                         f"fallback ({kind}), not its own handler")
        if entry != (address | 1):
            named = [n for n, (a, _) in table.items() if (a | 1) == entry and n.endswith("Handler")]
            fails.append(f"vector {line_name} (line {line}) points at {entry:#010x} "
                         f"({', '.join(sorted(named)) or 'no handler'}), not {handler}")
        else:
            figures.append(f"vector {line_name:9s} line {line:2d} -> {handler} at {address:#x}")
    for line_name in UNUSED_SOURCES:
        line = lines[line_name]
        entry = words[SYSTEM_VECTORS + line]
        if default is None or entry != (default | 1):
            fails.append(f"vector {line_name} (line {line}, unused) points at {entry:#010x}, "
                         "not the default handler")

    secs = sections(elf, prefix)

    def size(name):
        return secs[name][2] if name in secs else 0

    flash = sum(size(s) for s in (".text", ".ARM.extab", ".ARM.exidx", ".init_arrays", ".data"))
    ram = size(".data") + size(".bss")
    flash_end = max((lma + sz for _, (vma, lma, sz, alloc, load) in secs.items()
                     if alloc and load and sz > 0), default=0)
    figures.append(f"flash {flash} bytes (budget {FLASH_BUDGET}; ends at {flash_end:#x} of "
                   f"{FLASH_ORIGIN + FLASH_SIZE:#x})")
    figures.append(f"ram {ram} bytes of data and bss (budget {RAM_BUDGET}); heap reserve "
                   f"{HEAP_RESERVE}, stack {STACK_RESERVE}")
    if flash_end > FLASH_ORIGIN + FLASH_SIZE:
        fails.append(f"flash content ends at {flash_end:#x}, beyond the 256 KB of flash")
    if flash > FLASH_BUDGET:
        fails.append(f"flash {flash} bytes exceeds the budget of {FLASH_BUDGET}")
    if ram > RAM_BUDGET:
        fails.append(f"ram {ram} bytes exceeds the budget of {RAM_BUDGET}")
    heap_limit = address_of("__HeapLimit")
    heap_base = address_of("__HeapBase")
    stack_limit = address_of("__StackLimit")
    if None in (heap_limit, heap_base, stack_limit, stack_top):
        fails.append("the heap and stack reserves are not in the image")
    else:
        if stack_top != RAM_ORIGIN + RAM_SIZE or stack_top - stack_limit != STACK_RESERVE:
            fails.append(f"stack {stack_limit:#x}..{stack_top:#x} is not the top "
                         f"{STACK_RESERVE} bytes of RAM")
        if heap_limit - heap_base < HEAP_RESERVE:
            fails.append(f"heap reserve of {heap_limit - heap_base} bytes, not {HEAP_RESERVE}")
        if heap_limit > stack_limit:
            fails.append(f"data, bss and heap end at {heap_limit:#x}, inside the stack")
        used = (heap_limit - RAM_ORIGIN) + STACK_RESERVE
        figures.append(f"RAM in use with the reserves: {used} of {RAM_SIZE} bytes")
        if used > RAM_SIZE:
            fails.append(f"RAM with the reserves takes {used} bytes, more than 32 KB")

    if args.outputs:
        stem = os.path.splitext(elf)[0]
        for ext in (".hex", ".bin", ".map"):
            if not os.path.isfile(stem + ext):
                fails.append(f"{os.path.basename(stem + ext)} is missing")
        if os.path.isfile(stem + ".bin"):
            with open(stem + ".bin", "rb") as f:
                binary = f.read()
            if binary != image:
                fails.append(f"{os.path.basename(stem)}.bin differs from the ELF's loadable bytes")
            elif len(binary) != flash:
                fails.append(f"{os.path.basename(stem)}.bin holds {len(binary)} bytes, "
                             f"flash is {flash}")
        if os.path.isfile(stem + ".hex"):
            try:
                records = read_hex(stem + ".hex")
            except ValueError as e:
                fails.append(str(e))
                records = {}
            expected = {FLASH_ORIGIN + i: b for i, b in enumerate(image)}
            if records != expected:
                fails.append(f"{os.path.basename(stem)}.hex does not hold the ELF's loadable bytes")
    return figures, fails


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--tool-prefix", default="arm-none-eabi-")
    parser.add_argument("--interrupts", default=DEFAULT_INTERRUPTS,
                        help="the chip's interrupt table (irq,name CSV)")
    parser.add_argument("--outputs", action="store_true",
                        help="also check the .hex, .bin and .map beside the .elf")
    args = parser.parse_args()
    figures, fails = check(args)
    for line in figures:
        print(line)
    for line in fails:
        print(f"FAIL: {line}")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
