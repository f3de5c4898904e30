#!/usr/bin/env python3
"""The SVD file installed beside the image against the register table.

    check_svd.py --svd EZR32LG330F256R60.svd --registers ezr32lg-registers.csv
                 --interrupts ezr32lg-interrupts.csv [--tamper]

Reads the SVD with xml.etree (not with the generator's code) and the table
with the csv module, and compares every block (base address), register
(offset, reset value, access), field (bit, width, access), named value and
interrupt line, both ways: nothing missing, nothing extra. --tamper changes
one reset value, one field width, one named value and one interrupt line in
the parsed SVD first: each must then be reported (the check can fail).
"""
import argparse
import csv
import sys
import xml.etree.ElementTree as ET


def number(text):
    text = text.strip()
    return int(text, 16) if text.lower().startswith("0x") else int(text)


def facts_of_table(registers, interrupts):
    facts = set()
    with open(registers, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            p, r = row["peripheral"], row["register"]
            facts.add(("block", p, int(row["base"], 16)))
            facts.add(("register", p, r, int(row["offset"], 16), int(row["reset"], 16),
                       row["access"]))
            if row["field"]:
                facts.add(("field", p, r, row["field"], int(row["bit"]), int(row["width"]),
                           row["field_access"] or row["access"]))
                for item in filter(None, row["values"].split(";")):
                    name, value = item.split("=")
                    facts.add(("value", p, r, row["field"], name, int(value, 16)))
    blocks = {fact[1] for fact in facts if fact[0] == "block"}
    with open(interrupts, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            owner = next((b for b in sorted(blocks, key=len, reverse=True)
                          if row["name"] == b or row["name"].startswith(b + "_")), None)
            if owner is not None:
                facts.add(("interrupt", owner, row["name"], int(row["irq"])))
    return facts


def facts_of_svd(root):
    facts = set()
    for p in root.iter("peripheral"):
        name = p.findtext("name")
        facts.add(("block", name, number(p.findtext("baseAddress"))))
        for i in p.findall("interrupt"):
            facts.add(("interrupt", name, i.findtext("name"), number(i.findtext("value"))))
        for r in p.iter("register"):
            rname = r.findtext("name")
            facts.add(("register", name, rname, number(r.findtext("addressOffset")),
                       number(r.findtext("resetValue")), r.findtext("access")))
            for f in r.iter("field"):
                fname = f.findtext("name")
                facts.add(("field", name, rname, fname, number(f.findtext("bitOffset")),
                           number(f.findtext("bitWidth")), f.findtext("access")))
                for v in f.iter("enumeratedValue"):
                    facts.add(("value", name, rname, fname, v.findtext("name"),
                               number(v.findtext("value"))))
    return facts


def tamper(root):
    reg = next(root.iter("register"))
    reg.find("resetValue").text = hex(number(reg.findtext("resetValue")) ^ 1)
    field = next(root.iter("field"))
    field.find("bitWidth").text = str(number(field.findtext("bitWidth")) + 1)
    value = next(root.iter("enumeratedValue"))
    value.find("value").text = str(number(value.findtext("value")) + 7)
    line = next(root.iter("interrupt"))
    line.find("value").text = str(number(line.findtext("value")) + 40)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--svd", required=True)
    parser.add_argument("--registers", required=True)
    parser.add_argument("--interrupts", required=True)
    parser.add_argument("--tamper", action="store_true")
    args = parser.parse_args()
    root = ET.parse(args.svd).getroot()
    failures = []
    if root.tag != "device" or root.findtext("name") != "EZR32LG330F256R60":
        failures.append("not the device description of the EZR32LG330F256R60")
    cpu = root.find("cpu")
    if cpu is None or cpu.findtext("name") != "CM3" or cpu.findtext("fpuPresent") != "false":
        failures.append("the CPU is not a Cortex-M3 without FPU")
    if args.tamper:
        tamper(root)
    table = facts_of_table(args.registers, args.interrupts)
    described = facts_of_svd(root)
    for fact in sorted(table - described, key=str):
        failures.append(f"in the table, not in the SVD: {fact}")
    for fact in sorted(described - table, key=str):
        failures.append(f"in the SVD, not in the table: {fact}")
    kinds = {}
    for fact in table & described:
        kinds[fact[0]] = kinds.get(fact[0], 0) + 1
    print("the same in both: " + ", ".join(f"{n} {k}s" for k, n in sorted(kinds.items())))
    for f in failures[:40]:
        print("FAIL: " + f)
    if len(failures) > 40:
        print(f"FAIL: ... and {len(failures) - 40} more")
    print("FAIL" if failures else "PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
