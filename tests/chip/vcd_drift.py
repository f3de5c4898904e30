#!/usr/bin/env python3
"""Where two runs' waveforms part: the signals.vcd of velkor-sim and of
velkor-chip (the same scenario) read side by side, signal by signal.

For each signal the changes are paired in order (the n-th change of one run
with the n-th of the other); the report gives, per signal, the largest time
difference of a pair and where it was, the first pair that differs by more
than --bound microseconds, and the first change whose value differs (the
stories part there). With --around T it prints every change of every
signal of both runs within --span microseconds of T (us), merged by time,
to see which event moved first.

  vcd_drift.py SIM.vcd CHIP.vcd [--bound US] [--around US --span US]
"""
import argparse
import sys


def read_vcd(path):
    """{name: [(t_us, value), ...]} of every signal's changes (after the
    initial values)."""
    names, changes = {}, {}
    t = 0
    in_dump = False
    with open(path, encoding="ascii") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            if line.startswith("$var"):
                fields = line.split()
                names[fields[3]] = fields[4]
                changes[fields[4]] = []
                continue
            if line.startswith("$dumpvars"):
                in_dump = True
                continue
            if line.startswith("$end") and in_dump:
                in_dump = False
                continue
            if line.startswith("$"):
                continue
            if line[0] == "#":
                t = int(line[1:])
                continue
            if in_dump:
                continue
            if line[0] in "bB":
                value, code = line[1:].split()
            else:
                value, code = line[0], line[1:]
            if code in names:
                changes[names[code]].append((t, value))
    return changes


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sim")
    parser.add_argument("chip")
    parser.add_argument("--bound", type=int, default=20, help="us (default 20)")
    parser.add_argument("--around", type=int, help="print the changes near this time (us)")
    parser.add_argument("--span", type=int, default=2000, help="us either side of --around")
    args = parser.parse_args()
    sim, chip = read_vcd(args.sim), read_vcd(args.chip)
    if args.around is not None:
        rows = []
        for run, changes in (("sim ", sim), ("chip", chip)):
            for name, events in changes.items():
                rows += [(t, run, name, v) for t, v in events
                         if abs(t - args.around) <= args.span]
        for t, run, name, v in sorted(rows):
            print(f"{t:>14} {run} {name:<14} {v}")
        return 0
    first_over = None
    for name in sim:
        a, b = sim[name], chip.get(name, [])
        largest, at = 0, None
        over = parted = None
        for n, ((ta, va), (tb, vb)) in enumerate(zip(a, b)):
            if va != vb:
                parted = (n, ta, va, tb, vb)
                break
            d = tb - ta
            if abs(d) > largest:
                largest, at = abs(d), ta
            if over is None and abs(d) > args.bound:
                over = (n, ta, tb)
        line = f"{name:<14} {len(a):>7} / {len(b):>7} changes; largest {largest} us"
        if at is not None:
            line += f" (sim t {at} us)"
        if over:
            line += f"; first over {args.bound} us: change {over[0]} sim {over[1]} chip {over[2]}"
            if first_over is None or over[1] < first_over[1]:
                first_over = (name, over[1])
        if parted:
            line += (f"; parts at change {parted[0]}: sim {parted[1]} -> {parted[2]}, "
                     f"chip {parted[3]} -> {parted[4]}")
        print(line)
    if first_over:
        print(f"earliest over the bound: {first_over[0]} at sim {first_over[1]} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
