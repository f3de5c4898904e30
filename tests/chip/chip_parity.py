#!/usr/bin/env python3
"""Parity of the flashable image on the virtual chip with the simulation.

Runs one built-in scenario in velkor-sim (the firmware on the simulation
backend) and in velkor-chip (velkor.elf on the register-level virtual chip)
and holds the outputs against each other:

  console.log  identical, byte for byte
  passes.csv   identical in every column but t_ns
  frames.pcap  the same frames (bytes) in the same order

and both runs end with the expected exit status. Prints the largest
difference of a pass's t_ns and of a frame's time, which come from the
simulation charging fixed costs where the chip executes instructions.

With --clock-slack N, up to N console lines may differ, each only in its
"HH:MM:SS" stamp and by exactly one second: the chip spends real cycles in
the firmware's own code (the soft-float energy model, about 0.6 ms a pass),
which the simulation charges nothing for, and over a day that can carry a
log line's instant across a second boundary. Every such line is printed;
any other difference fails.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys


def run(command, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    result = subprocess.run(command + ["--out", out_dir], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, check=False)
    return result


STAMP = re.compile(rb"^(\d\d):(\d\d):(\d\d)( - .*)$")


def stamp_moved_one_second(a, b):
    """True when two console lines differ only in a clock stamp one second apart."""
    ma, mb = STAMP.match(a), STAMP.match(b)
    if not ma or not mb or ma.group(4) != mb.group(4):
        return False
    seconds = [int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3)) for m in (ma, mb)]
    return (seconds[1] - seconds[0]) % 86400 in (1, 86399)


def compare_console(sim_console, chip_console, slack):
    """The failures of a console comparison and the lines let through by the slack."""
    if sim_console == chip_console:
        return [], []
    sim_lines, chip_lines = sim_console.split(b"\r\n"), chip_console.split(b"\r\n")
    moved = []
    if len(sim_lines) == len(chip_lines):
        for number, (a, b) in enumerate(zip(sim_lines, chip_lines), start=1):
            if a == b:
                continue
            if not stamp_moved_one_second(a, b) or len(moved) == slack:
                moved = None
                break
            moved.append(f"line {number}: sim {a.decode('ascii', 'replace')!r}, "
                         f"chip {b.decode('ascii', 'replace')!r}")
        if moved is not None:
            return [], moved
    common = next((i for i, (a, b) in enumerate(zip(sim_console, chip_console)) if a != b),
                  min(len(sim_console), len(chip_console)))
    return [f"console.log differs from byte {common}: sim "
            f"{sim_console[common:common + 60]!r} chip "
            f"{chip_console[common:common + 60]!r}"], []


def read_passes(path):
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    header = lines[0].split(",")
    column = header.index("t_ns")
    rows = [line.split(",") for line in lines[1:]]
    return header, column, rows


def read_pcap(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24:
        raise ValueError(f"{path}: no pcap header")
    frames = []
    at = 24
    while at + 16 <= len(data):
        seconds, fraction, captured, _ = struct.unpack_from("<IIII", data, at)
        at += 16
        frames.append((seconds * 1_000_000_000 + fraction, data[at:at + captured]))
        at += captured
    return frames


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--velkor-sim", required=True)
    parser.add_argument("--velkor-chip", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--work", required=True)
    scenario = parser.add_mutually_exclusive_group(required=True)
    scenario.add_argument("--scenario", help="a built-in scenario")
    scenario.add_argument("--scenario-file", help="a scenario file")
    parser.add_argument("--duration")
    parser.add_argument("--expect-status", type=int, default=0)
    parser.add_argument("--min-passes", type=int, default=1)
    parser.add_argument("--timing", help="velkor-chip's --timing (its default if not given)")
    parser.add_argument("--passes-only", action="store_true",
                        help="hold passes.csv only (console and frames: differences counted)")
    parser.add_argument("--max-pass-shift-ns", type=int,
                        help="largest difference of a pass's t_ns allowed")
    parser.add_argument("--clock-slack", type=int, default=0,
                        help="console lines allowed to differ by one second in their stamp")
    args = parser.parse_args()

    extra = (["--builtin", args.scenario] if args.scenario else
             ["--scenario", args.scenario_file])
    if args.duration:
        extra += ["--duration", args.duration]
    sim_dir = os.path.join(args.work, "sim")
    chip_dir = os.path.join(args.work, "chip")
    sim = run([args.velkor_sim] + extra, sim_dir)
    timing = ["--timing", args.timing] if args.timing else []
    chip = run([args.velkor_chip, "--image", args.image] + timing + extra, chip_dir)
    failures = []
    for name, result in (("velkor-sim", sim), ("velkor-chip", chip)):
        if result.returncode != args.expect_status:
            failures.append(f"{name} exited {result.returncode}, expected {args.expect_status}:\n"
                            f"{result.stderr}")
    if failures:
        print("\n".join(failures))
        return 1

    with open(os.path.join(sim_dir, "console.log"), "rb") as f:
        sim_console = f.read()
    with open(os.path.join(chip_dir, "console.log"), "rb") as f:
        chip_console = f.read()
    if not sim_console:
        failures.append("velkor-sim wrote an empty console.log")
    console_failures, moved = compare_console(sim_console, chip_console, args.clock_slack)
    if args.passes_only:
        differing = sum(1 for a, b in zip(sim_console.split(b"\r\n"), chip_console.split(b"\r\n"))
                        if a != b)
        print(f"console.log: {differing} lines differ (not held)")
        console_failures, moved = [], []
    failures += console_failures
    for line in moved:
        print(f"stamp one second later on the chip, {line}")

    header, column, sim_rows = read_passes(os.path.join(sim_dir, "passes.csv"))
    _, _, chip_rows = read_passes(os.path.join(chip_dir, "passes.csv"))
    if len(sim_rows) < args.min_passes:
        failures.append(f"only {len(sim_rows)} passes (at least {args.min_passes} expected)")
    if len(sim_rows) != len(chip_rows):
        failures.append(f"passes: sim {len(sim_rows)}, chip {len(chip_rows)}")
    largest_pass = 0
    for number, (a, b) in enumerate(zip(sim_rows, chip_rows), start=1):
        if a[:column] + a[column + 1:] != b[:column] + b[column + 1:]:
            failures.append(f"pass {number} differs beyond t_ns:\n  sim  {','.join(a)}\n"
                            f"  chip {','.join(b)}")
            break
        largest_pass = max(largest_pass, abs(int(a[column]) - int(b[column])))

    if args.max_pass_shift_ns is not None and largest_pass > args.max_pass_shift_ns:
        failures.append(f"a pass's t_ns moved by {largest_pass} ns, more than "
                        f"{args.max_pass_shift_ns}")

    sim_frames = read_pcap(os.path.join(sim_dir, "frames.pcap"))
    chip_frames = read_pcap(os.path.join(chip_dir, "frames.pcap"))
    if args.passes_only:
        differing = sum(1 for (_, a), (_, b) in zip(sim_frames, chip_frames) if a != b)
        print(f"frames.pcap: sim {len(sim_frames)}, chip {len(chip_frames)}, {differing} differ "
              f"in place (not held)")
        sim_frames, chip_frames = [], []
    if len(sim_frames) != len(chip_frames):
        failures.append(f"frames: sim {len(sim_frames)}, chip {len(chip_frames)}")
    largest_frame = 0
    for number, ((ta, fa), (tb, fb)) in enumerate(zip(sim_frames, chip_frames), start=1):
        if fa != fb:
            failures.append(f"frame {number} differs: sim {fa.hex()} chip {fb.hex()}")
            break
        largest_frame = max(largest_frame, abs(ta - tb))

    print(f"{args.scenario or args.scenario_file}: {len(sim_console)} console bytes, {len(sim_rows)} passes, "
          f"{len(sim_frames)} frames; largest difference of t_ns {largest_pass} ns, "
          f"of a frame's time {largest_frame} ns")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
