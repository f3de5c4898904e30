#!/usr/bin/env python3
"""Prints a VCD file's waveforms in a canonical form: for each time, the
signals whose value there differs from their value before it, by name,
with the value they hold at the end of that time (a decimal number, or x /
z), one "TIME NAME VALUE" line each. Two writers' files of the same
waveforms compare equal whatever their identifiers, their vector spelling
(b0 / b0000), the order of the changes within a time and their header.
Usage: vcd_changes.py FILE.vcd"""
import sys


def main(path):
    names = {}
    held = {}  # name -> value before the current time
    at = {}  # name -> value at the end of the current time
    time = 0
    out = []

    def close_time():
        for name in sorted(at):
            if held.get(name) != at[name]:
                out.append(f"{time} {name} {at[name]}")
                held[name] = at[name]
        at.clear()

    in_definitions = True
    with open(path, encoding="ascii", errors="replace") as vcd:
        for line in vcd:
            words = line.split()
            if not words:
                continue
            if in_definitions:
                if words[0] == "$var":
                    names[words[3]] = words[4]
                elif words[0] == "$enddefinitions":
                    in_definitions = False
                continue
            head = words[0]
            if head.startswith("#"):
                close_time()
                time = int(head[1:])
            elif head.startswith("$"):
                continue  # $dumpvars, $end
            elif head[0] in "bB":
                bits = head[1:]
                at[names[words[1]]] = int(bits, 2) if set(bits) <= {"0", "1"} else bits.lower()
            elif head[0] in "01xzXZ":
                at[names[head[1:]]] = int(head[0]) if head[0] in "01" else head[0].lower()
    close_time()
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
