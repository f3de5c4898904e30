#!/usr/bin/env python3
"""Parity of the node on the Cortex-M3 and on the host.

Runs one built-in scenario twice: in velkor-sim on the host and in
velkor-qemu under qemu-system-arm -M mps2-an385, each writing into its own
directory. The two runs must end with the same exit status and write the
same console.log and passes.csv, byte for byte. On a difference the first
differing line of each side is printed.

  qemu_parity.py --velkor-sim PATH --velkor-qemu IMAGE.elf --work DIR
                 [--scenario qemu-parity] [--qemu qemu-system-arm]
                 [--timeout SECONDS] [--expect-status N]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_run  # noqa: E402

COMPARED = ["console.log", "passes.csv"]


def first_difference(left, right):
    """Returns (line number, left line, right line) of the first difference."""
    left_lines = left.split(b"\n")
    right_lines = right.split(b"\n")
    for number in range(max(len(left_lines), len(right_lines))):
        a = left_lines[number] if number < len(left_lines) else None
        b = right_lines[number] if number < len(right_lines) else None
        if a != b:
            return number + 1, a, b
    return None


def show(line):
    return "(end of file)" if line is None else repr(line.decode("latin-1"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--velkor-sim", required=True)
    parser.add_argument("--velkor-qemu", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--scenario", default="qemu-parity")
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--timeout", type=float, default=900)
    parser.add_argument("--expect-status", type=int, default=0,
                        help="exit status both runs must end with")
    args = parser.parse_args()

    host_dir = os.path.abspath(os.path.join(args.work, "host"))
    qemu_dir = os.path.abspath(os.path.join(args.work, "qemu"))
    for d in (host_dir, qemu_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)

    started = time.monotonic()
    host = subprocess.run([args.velkor_sim, "--builtin", args.scenario, "--out", host_dir],
                          capture_output=True, timeout=args.timeout, stdin=subprocess.DEVNULL)
    host_seconds = time.monotonic() - started
    qemu_status, qemu_out, qemu_err, qemu_seconds = qemu_run.run(
        args.qemu, args.velkor_qemu,
        ["--builtin", args.scenario, "--out", qemu_dir, "--image", args.velkor_qemu],
        args.timeout)

    print(f"scenario {args.scenario}: host exit {host.returncode} in {host_seconds:.2f} s, "
          f"qemu exit {qemu_status} in {qemu_seconds:.2f} s")
    failed = False
    if host.returncode != args.expect_status:
        print(f"FAIL: velkor-sim ended with {host.returncode}, expected {args.expect_status}")
        failed = True
    if host.returncode != qemu_status:
        print("FAIL: the runs ended differently")
        print("host stderr:\n" + host.stderr.decode(errors="replace"))
        print("qemu output:\n" + qemu_out + qemu_err)
        failed = True

    for name in COMPARED:
        paths = [os.path.join(host_dir, name), os.path.join(qemu_dir, name)]
        missing = [p for p in paths if not os.path.exists(p)]
        if missing:
            print(f"FAIL: {name}: not written: {', '.join(missing)}")
            failed = True
            continue
        with open(paths[0], "rb") as f:
            host_bytes = f.read()
        with open(paths[1], "rb") as f:
            qemu_bytes = f.read()
        difference = first_difference(host_bytes, qemu_bytes)
        if difference is None:
            lines = host_bytes.count(b"\n")
            print(f"{name}: identical ({len(host_bytes)} bytes, {lines} lines)")
            if not host_bytes:
                print(f"FAIL: {name} is empty: the comparison proves nothing")
                failed = True
        else:
            number, a, b = difference
            print(f"FAIL: {name} differs from line {number}")
            print(f"  host: {show(a)}")
            print(f"  qemu: {show(b)}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
