#!/usr/bin/env python3
"""Debugging the firmware image in the virtual chip with gdb-multiarch.

    velkor_chip_gdb_test.py --chip velkor-chip --sim velkor-sim --elf velkor.elf
                            --work DIR [--builtin NAME] [--duration D] [--data-slot K]

GDB loads the symbols of velkor.elf, connects to `velkor-chip --gdb 0`,
breaks at the K-th data slot (COMMUNICATION_Data_TRx), prints the duty cycle
the slot was handed and the controller's duty cycle (dc_real, in percent),
and continues to the end of the run. Checked:
  - the duty cycle is one a data slot runs with (5..99 %), the controller's
    value truncates to it, and the window length follows from it;
  - it is the duty cycle velkor-sim's passes.csv has for the pass of the
    K-th data slot;
  - the run under GDB writes the same console.log as the same run without
    GDB, passes.csv the same in every column but t_ns, and frames.pcap the
    same frames in the same order, at the same times to the nanosecond:
    virtual time stands still while the target is stopped, and a stop moves
    no event of the run.
"""
import argparse
import csv
import filecmp
import os
import re
import shutil
import struct
import subprocess
import sys

import gdb_batch



def data_slot_passes(passes_csv):
    """(pass, duty_cycle) of every pass that ran a data slot: energy left
    (battery above 0) and a duty cycle above 4 %."""
    slots = []
    with open(passes_csv, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if not row["duty_cycle"] or not row["battery"]:
                continue
            if float(row["battery"]) > 0.0 and int(row["duty_cycle"]) > 4:
                slots.append((int(row["pass"]), int(row["duty_cycle"])))
    return slots


def passes_rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def pcap_frames(path):
    """[(t_ns, bytes)] of a nanosecond pcap file."""
    with open(path, "rb") as f:
        data = f.read()
    frames = []
    at = 24
    while at + 16 <= len(data):
        seconds, nanos, length, _ = struct.unpack_from("<IIII", data, at)
        frames.append((seconds * 1_000_000_000 + nanos, data[at + 16:at + 16 + length]))
        at += 16 + length
    return frames


def value(output, number):
    m = re.search(r"^\$%d = (\S+)" % number, output, re.MULTILINE)
    return m.group(1) if m else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chip", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--gdb", default="gdb-multiarch")
    parser.add_argument("--work", required=True)
    parser.add_argument("--builtin", default="default")
    parser.add_argument("--duration", default="13m")
    parser.add_argument("--data-slot", type=int, default=11)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    scenario = ["--builtin", args.builtin, "--duration", args.duration]
    dirs = {name: os.path.join(args.work, name) for name in ("sim", "chip", "chip-gdb")}
    subprocess.run([args.sim, *scenario, "--out", dirs["sim"]], check=True,
                   stdout=subprocess.DEVNULL, timeout=gdb_batch.TIMEOUT_S)
    subprocess.run([args.chip, "--image", args.elf, *scenario, "--out", dirs["chip"]],
                   check=True, stdout=subprocess.DEVNULL, timeout=gdb_batch.TIMEOUT_S)

    slots = data_slot_passes(os.path.join(dirs["sim"], "passes.csv"))
    if len(slots) < args.data_slot:
        print(f"FAIL: velkor-sim ran {len(slots)} data slots, fewer than {args.data_slot}")
        return 1
    expected_pass, expected_dc = slots[args.data_slot - 1]

    commands = "\n".join([
        "set pagination off",
        "set confirm off",
        "target remote 127.0.0.1:@PORT@",
        "break COMMUNICATION_Data_TRx",
        f"ignore 1 {args.data_slot - 1}",
        "continue",
        "print/d dc",
        "print '(anonymous namespace)::dc_real'",
        "print/d active_period",
        "delete",
        "continue",
        "",
    ])
    run = gdb_batch.run([args.chip, "--image", args.elf, *scenario, "--out", dirs["chip-gdb"],
                         "--gdb", "@PORT@"], args.elf, commands, gdb=args.gdb)
    print(run.gdb_output)
    if run.target_stderr:
        print("-- velkor-chip's standard error:\n" + run.target_stderr)

    failures = gdb_batch.expect_in_order(run.gdb_output, [
        r"Breakpoint 1, COMMUNICATION_Data_TRx \(",
        r"^\$1 = ", r"^\$2 = ", r"^\$3 = ",
        r"\[Inferior 1 \(Remote target\) exited normally\]"])
    dc, dc_real, window = (value(run.gdb_output, n) for n in (1, 2, 3))
    print(f"data slot {args.data_slot} is pass {expected_pass}: velkor-sim's duty cycle "
          f"{expected_dc} %; GDB printed dc = {dc}, dc_real = {dc_real}, "
          f"active_period = {window}")
    try:
        dc, dc_real, window = int(dc), float(dc_real), int(window)
    except (TypeError, ValueError):
        failures.append("GDB did not print the three values")
    else:
        if not 4 < dc <= 99:
            failures.append(f"duty cycle {dc} % is not one a data slot runs with (5..99)")
        if dc != expected_dc:
            failures.append(f"duty cycle {dc} %, velkor-sim's passes.csv has {expected_dc} % "
                            f"for pass {expected_pass}")
        if int(dc_real) != dc:
            failures.append(f"the controller's {dc_real} % does not truncate to {dc} %")
        if window != dc * 60 // 100:
            failures.append(f"window of {window} s for a duty cycle of {dc} %")
    if run.target_status != 0:
        failures.append(f"velkor-chip under GDB exited with {run.target_status}")
    if run.gdb_status != 0:
        failures.append(f"gdb exited with {run.gdb_status}")
    plain_console = os.path.join(dirs["chip"], "console.log")
    debugged_console = os.path.join(dirs["chip-gdb"], "console.log")
    if not os.path.exists(debugged_console) or not filecmp.cmp(plain_console, debugged_console,
                                                               shallow=False):
        failures.append("console.log under GDB differs from the run without it")
    plain_passes = passes_rows(os.path.join(dirs["chip"], "passes.csv"))
    debugged_passes = passes_rows(os.path.join(dirs["chip-gdb"], "passes.csv"))
    without_time = [[{k: v for k, v in row.items() if k != "t_ns"} for row in rows]
                    for rows in (plain_passes, debugged_passes)]
    if without_time[0] != without_time[1] or len(plain_passes) < args.data_slot:
        failures.append("passes.csv under GDB differs from the run without it (t_ns aside)")
    else:
        largest = max(abs(int(a["t_ns"]) - int(b["t_ns"]))
                      for a, b in zip(plain_passes, debugged_passes))
        print(f"{len(plain_passes)} passes, the same under GDB; largest t_ns difference "
              f"{largest} ns")
        if largest != 0:
            failures.append(f"pass times under GDB differ by up to {largest} ns")
    plain_frames = pcap_frames(os.path.join(dirs["chip"], "frames.pcap"))
    debugged_frames = pcap_frames(os.path.join(dirs["chip-gdb"], "frames.pcap"))
    if [f for _, f in plain_frames] != [f for _, f in debugged_frames]:
        failures.append("frames.pcap under GDB has other frames than the run without it")
    elif not plain_frames:
        failures.append("no frame on the air: the run did not reach its data slots")
    else:
        largest = max(abs(a - b) for (a, _), (b, _) in zip(plain_frames, debugged_frames))
        print(f"{len(plain_frames)} frames, the same under GDB; largest time difference "
              f"{largest} ns")
        if largest != 0:
            failures.append(f"frame times under GDB differ by up to {largest} ns")
    return gdb_batch.verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
