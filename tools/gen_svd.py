#!/usr/bin/env python3
"""Writes the CMSIS-SVD description of the EZR32LG330F256R60 from the
register table (chip/facts): every peripheral block of the table (all of
them are modelled by the virtual chip), its registers with their offsets,
reset values and access, their fields and the fields' named values, and
the interrupt lines of each block.

    gen_svd.py --registers ezr32lg-registers.csv --interrupts ezr32lg-interrupts.csv
               --output EZR32LG330F256R60.svd

A debugger front end that reads SVD files (VS Code's Cortex-M debug
extension, any SVD-aware GDB front end) shows the registers by name with
it. The Cortex-M3's own blocks (NVIC, SCB, ...) are the architecture's and
the front ends know them; they are not in the table and not here.
"""
import argparse
import csv
import sys
from collections import OrderedDict
from xml.sax.saxutils import escape

# The part as this repository builds for it. The CPU's revision is the
# CPUID the virtual chip reports (Cortex-M3 r2p1); no FPU (the part has
# none), no MPU modelled by the virtual chip; three priority bits, the
# part's figure in the <cpu> section of the public register description the
# register table is derived from (chip/facts/README.md).
DEVICE = "EZR32LG330F256R60"


def hex32(value):
    return "0x%08X" % value


def read_table(path):
    blocks = OrderedDict()
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            block = blocks.setdefault(row["peripheral"], {
                "base": int(row["base"], 16), "registers": OrderedDict()})
            reg = block["registers"].setdefault(row["register"], {
                "offset": int(row["offset"], 16), "reset": int(row["reset"], 16),
                "access": row["access"], "fields": []})
            if row["field"]:
                values = []
                for item in filter(None, row["values"].split(";")):
                    name, value = item.split("=")
                    values.append((name, int(value, 16)))
                reg["fields"].append({"name": row["field"], "bit": int(row["bit"]),
                                      "width": int(row["width"]),
                                      "access": row["field_access"] or row["access"],
                                      "values": values})
    return blocks


def read_interrupts(path, blocks):
    lines = {name: [] for name in blocks}
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            # USARTRF0_RX belongs to USARTRF0, GPIO_EVEN to GPIO, RTC to RTC.
            for name in sorted(blocks, key=len, reverse=True):
                if row["name"] == name or row["name"].startswith(name + "_"):
                    lines[name].append((row["name"], int(row["irq"])))
                    break
    return lines


def svd(blocks, interrupts):
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<device schemaVersion="1.3" xmlns:xs="http://www.w3.org/2001/XMLSchema-instance" '
           'xs:noNamespaceSchemaLocation="CMSIS-SVD.xsd">',
           f"  <name>{DEVICE}</name>",
           "  <version>1.0</version>",
           f"  <description>{DEVICE}: Cortex-M3 with an Si4460 transceiver on USARTRF0; the "
           "peripheral blocks of the velkor register table</description>",
           "  <cpu>", "    <name>CM3</name>", "    <revision>r2p1</revision>",
           "    <endian>little</endian>", "    <mpuPresent>false</mpuPresent>",
           "    <fpuPresent>false</fpuPresent>", "    <nvicPrioBits>3</nvicPrioBits>",
           "    <vendorSystickConfig>false</vendorSystickConfig>", "  </cpu>",
           "  <addressUnitBits>8</addressUnitBits>", "  <width>32</width>",
           "  <size>32</size>", "  <access>read-write</access>",
           "  <resetValue>0x00000000</resetValue>", "  <resetMask>0xFFFFFFFF</resetMask>",
           "  <peripherals>"]
    for name, block in blocks.items():
        last = max(r["offset"] for r in block["registers"].values())
        out += ["    <peripheral>", f"      <name>{escape(name)}</name>",
                f"      <baseAddress>{hex32(block['base'])}</baseAddress>",
                "      <addressBlock>", "        <offset>0x0</offset>",
                f"        <size>0x{last + 4:X}</size>", "        <usage>registers</usage>",
                "      </addressBlock>"]
        for line, irq in interrupts[name]:
            out += ["      <interrupt>", f"        <name>{escape(line)}</name>",
                    f"        <value>{irq}</value>", "      </interrupt>"]
        out.append("      <registers>")
        for rname, reg in block["registers"].items():
            out += ["        <register>", f"          <name>{escape(rname)}</name>",
                    f"          <addressOffset>0x{reg['offset']:03X}</addressOffset>",
                    "          <size>32</size>",
                    f"          <access>{reg['access']}</access>",
                    f"          <resetValue>{hex32(reg['reset'])}</resetValue>"]
            if reg["fields"]:
                out.append("          <fields>")
                for field in reg["fields"]:
                    out += ["            <field>", f"              <name>{escape(field['name'])}</name>",
                            f"              <bitOffset>{field['bit']}</bitOffset>",
                            f"              <bitWidth>{field['width']}</bitWidth>",
                            f"              <access>{field['access']}</access>"]
                    if field["values"]:
                        out.append("              <enumeratedValues>")
                        for vname, value in field["values"]:
                            out += ["                <enumeratedValue>",
                                    f"                  <name>{escape(vname)}</name>",
                                    f"                  <value>{value}</value>",
                                    "                </enumeratedValue>"]
                        out.append("              </enumeratedValues>")
                    out.append("            </field>")
                out.append("          </fields>")
            out.append("        </register>")
        out += ["      </registers>", "    </peripheral>"]
    out += ["  </peripherals>", "</device>", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--registers", required=True)
    parser.add_argument("--interrupts", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    blocks = read_table(args.registers)
    text = svd(blocks, read_interrupts(args.interrupts, blocks))
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
