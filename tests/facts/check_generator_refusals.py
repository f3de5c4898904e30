#!/usr/bin/env python3
"""The register-table generator refuses inconsistent facts, naming the fault.

  check_generator_refusals.py GENERATOR

Runs GENERATOR on small tables, each with one fault, and on one sound table.
Prints "FAIL: ..." per case that behaves otherwise; exit status 1 if any.
"""
import os
import subprocess
import sys
import tempfile

HEADER = "peripheral,base,register,offset,address,reset,access,field,bit,width,field_access,values\n"
SOUND = [
    "BLK,0x40000000,CTRL,0x000,0x40000000,0x00000001,read-write,EN,0,1,read-write,",
    "BLK,0x40000000,CTRL,0x000,0x40000000,0x00000001,read-write,MODE,4,2,read-write,A=0x0;B=0x3",
    "BLK,0x40000000,IF,0x004,0x40000004,0x00000000,read-only,DONE,0,1,read-only,",
]
INTERRUPTS = "irq,name\n0,BLK\n"

# (what the case holds, register rows, interrupt table, text the refusal must name)
CASES = [
    ("an address that is not base + offset",
     SOUND + ["BLK,0x40000000,IEN,0x008,0x4000000C,0x0,read-write,DONE,0,1,read-write,"],
     INTERRUPTS, "is not base + offset"),
    ("overlapping fields",
     SOUND + ["BLK,0x40000000,CTRL,0x000,0x40000000,0x00000001,read-write,WIDE,5,2,read-write,"],
     INTERRUPTS, "overlaps MODE"),
    ("a named value wider than its field",
     SOUND + ["BLK,0x40000000,IFC,0x008,0x40000008,0x0,write-only,SEL,0,2,write-only,X=0x4"],
     INTERRUPTS, "does not fit 2 bits"),
    ("rows of one register that disagree",
     SOUND + ["BLK,0x40000000,CTRL,0x000,0x40000000,0x00000002,read-write,ON,8,1,read-write,"],
     INTERRUPTS, "disagrees with its earlier rows"),
    ("two registers at one address",
     SOUND + ["BLK,0x40000000,ALIAS,0x004,0x40000004,0x0,read-write,X,0,1,read-write,"],
     INTERRUPTS, "share the address"),
    ("a field outside the word",
     SOUND + ["BLK,0x40000000,CNT,0x00C,0x4000000C,0x0,read-write,CNT,24,9,read-write,"],
     INTERRUPTS, "outside 32 bits"),
    ("an unknown access word",
     SOUND + ["BLK,0x40000000,CMD,0x010,0x40000010,0x0,write-once,GO,0,1,write-once,"],
     INTERRUPTS, "unknown access"),
    ("an interrupt line listed twice",
     SOUND, "irq,name\n0,BLK\n0,OTHER\n", "line 0 listed twice"),
]


def run(generator, workdir, rows, interrupts):
    registers = os.path.join(workdir, "registers.csv")
    lines = os.path.join(workdir, "interrupts.csv")
    output = os.path.join(workdir, "table.h")
    with open(registers, "w", encoding="utf-8") as f:
        f.write(HEADER + "\n".join(rows) + "\n")
    with open(lines, "w", encoding="utf-8") as f:
        f.write(interrupts)
    if os.path.exists(output):
        os.remove(output)
    done = subprocess.run([sys.executable, generator, "--registers", registers, "--interrupts",
                           lines, "--output", output], capture_output=True, text=True)
    return done.returncode, done.stderr, os.path.exists(output)


def main():
    generator = sys.argv[1]
    fails = []
    with tempfile.TemporaryDirectory() as workdir:
        status, err, written = run(generator, workdir, SOUND, INTERRUPTS)
        if status != 0 or not written:
            fails.append(f"the sound table was refused ({status}): {err.strip()}")
        for what, rows, interrupts, reason in CASES:
            status, err, written = run(generator, workdir, rows, interrupts)
            if status == 0 or written:
                fails.append(f"{what}: accepted")
            elif reason not in err:
                fails.append(f"{what}: refused, but not for that: {err.strip()}")
    for text in fails:
        print(f"FAIL: {text}")
    print(f"{len(CASES) + 1} tables, {len(fails)} wrong")
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
