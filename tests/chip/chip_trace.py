#!/usr/bin/env python3
"""velkor-chip's register trace: --trace-mmio FILE as CSV, kept to blocks
(--trace-blocks) and to a window of virtual time (--trace-from, --trace-to).

    chip_trace.py --chip velkor-chip --image velkor.elf --work DIR
"""
import argparse
import csv
import filecmp
import os
import shutil
import subprocess
import sys

HEADER = ["t_ns", "pc", "kind", "address", "register", "value"]
EXIT_USAGE = 64


def run(chip, image, out, *extra):
    return subprocess.run([chip, "--image", image, "--builtin", "default", "--duration", "3m",
                           "--out", out, *extra], capture_output=True, text=True, timeout=300)


def rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.reader(f)
        header = next(reader)
        return header, list(reader)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chip", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = []
    w = lambda name: os.path.join(args.work, name)

    run(args.chip, args.image, w("plain"))
    everything = run(args.chip, args.image, w("all"), "--trace-mmio", w("all.csv"))
    header, all_rows = rows(w("all.csv"))
    if header != HEADER:
        failures.append(f"header {header}, not {HEADER}")
    kinds = {r[2] for r in all_rows}
    blocks = {r[4].split(".")[0] for r in all_rows if r[2] in ("R", "W")}
    print(f"unfiltered: {len(all_rows)} rows, kinds {sorted(kinds)}, blocks {sorted(blocks)}")
    if not {"R", "W", "EXC_ENTRY", "EXC_RETURN"} <= kinds:
        failures.append(f"the unfiltered trace has the kinds {sorted(kinds)}")
    if not {"CMU", "RTC", "USARTRF0", "GPIO", "NVIC"} <= blocks:
        failures.append(f"the unfiltered trace has the blocks {sorted(blocks)}")
    for r in all_rows[:1000]:
        if not (r[1].startswith("0x") and len(r[1]) == 10 and int(r[0]) >= 0):
            failures.append(f"a malformed row: {r}")
            break

    kept = run(args.chip, args.image, w("kept"), "--trace-mmio", w("kept.csv"),
               "--trace-blocks", "RTC,USARTRF0", "--trace-from", "2m5s", "--trace-to", "2m50s")
    header, kept_rows = rows(w("kept.csv"))
    names = {r[4].split(".")[0] for r in kept_rows}
    times = [int(r[0]) for r in kept_rows]
    print(f"RTC,USARTRF0 from 2m5s to 2m50s: {len(kept_rows)} rows, blocks {sorted(names)}, "
          f"t_ns {min(times, default=0)}..{max(times, default=0)}")
    if names != {"RTC", "USARTRF0"}:
        failures.append(f"the filtered trace has the blocks {sorted(names)}")
    if not times or min(times) < 125_000_000_000 or max(times) > 170_000_000_000:
        failures.append("the filtered trace has rows outside 2m5s..2m50s (or none)")
    expected = [r for r in all_rows if r[4].split(".")[0] in ("RTC", "USARTRF0")
                and r[2] in ("R", "W") and 125_000_000_000 <= int(r[0]) <= 170_000_000_000]
    if kept_rows != expected:
        failures.append(f"the filtered trace is not the unfiltered one's rows of RTC and "
                        f"USARTRF0 in the window ({len(kept_rows)} rows, {len(expected)} expected)")
    for d in ("all", "kept"):
        if not filecmp.cmp(w("plain/console.log"), w(f"{d}/console.log"), shallow=False):
            failures.append(f"console.log with the trace ({d}) differs from the run without it")

    for extra, says in ((["--trace-mmio", w("x.csv"), "--trace-blocks", "RTC,NOPE"], "NOPE"),
                        (["--trace-blocks", "RTC"], "need --trace-mmio"),
                        (["--trace-mmio", w("x.csv"), "--trace-from", "2m", "--trace-to", "1m"],
                         "before --trace-from"),
                        (["--trace-mmio", w("x.csv"), "--trace-from", "soon"], "--trace-from"),
                        # A filter given empty, or with an empty name, would
                        # keep every block: refused.
                        (["--trace-mmio", w("x.csv"), "--trace-blocks", ""], "no block named"),
                        (["--trace-mmio", w("x.csv"), "--trace-blocks", "RTC,,I2C0"],
                         "an empty block name")):
        r = run(args.chip, args.image, w("refused"), *extra)
        if r.returncode != EXIT_USAGE or says not in r.stderr:
            failures.append(f"{' '.join(extra)}: exit {r.returncode}, stderr {r.stderr!r}")
    # A window after the run's end: the run goes on, the trace holds only its
    # header, and the program says why.
    late = run(args.chip, args.image, w("late"), "--trace-mmio", w("late.csv"),
               "--trace-from", "4m")
    header, late_rows = rows(w("late.csv"))
    if late.returncode != 0 or late_rows or "is at or after the run's end (3m)" not in late.stderr:
        failures.append(f"--trace-from after the end: exit {late.returncode}, "
                        f"{len(late_rows)} rows, stderr {late.stderr!r}")
    if everything.returncode != 0 or kept.returncode != 0:
        failures.append("a traced run did not end with status 0")
    for f in failures:
        print("FAIL: " + f)
    print("FAIL" if failures else "PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
