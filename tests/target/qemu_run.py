#!/usr/bin/env python3
"""Runs one image on qemu-system-arm -M mps2-an385 with semihosting and
checks its exit status and output.

  qemu_run.py --kernel IMAGE.elf [--expect-status N] [--expect REGEX ...]
              [--timeout SECONDS] [--qemu qemu-system-arm] [-- ARGS...]

ARGS are handed to the image as its semihosting command line. Standard
output and standard error of the run are printed; the regular expressions
must each match somewhere in them.
"""

import argparse
import re
import subprocess
import sys
import time


def qemu_command(qemu, kernel, image_args):
    semihosting = "enable=on,target=native"
    for word in ["velkor-qemu", *image_args]:
        if "," in word:
            raise SystemExit(f"qemu_run: a semihosting argument cannot hold a comma: {word!r}")
        semihosting += f",arg={word}"
    return [qemu, "-M", "mps2-an385", "-nographic", "-monitor", "none", "-serial", "none",
            "-semihosting-config", semihosting, "-kernel", kernel]


def run(qemu, kernel, image_args, timeout):
    command = qemu_command(qemu, kernel, image_args)
    started = time.monotonic()
    try:
        done = subprocess.run(command, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as e:
        out = (e.stdout or b"").decode(errors="replace") + (e.stderr or b"").decode(errors="replace")
        print(out)
        raise SystemExit(f"qemu_run: {kernel} did not finish within {timeout} s")
    seconds = time.monotonic() - started
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace"), seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--expect-status", type=int, default=0)
    parser.add_argument("--expect", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("image_args", nargs="*")
    args = parser.parse_args()

    status, out, err, seconds = run(args.qemu, args.kernel, args.image_args, args.timeout)
    sys.stdout.write(out)
    sys.stdout.write(err)
    print(f"qemu_run: exit status {status} after {seconds:.2f} s")
    failed = False
    if status != args.expect_status:
        print(f"qemu_run: FAIL: exit status {status}, expected {args.expect_status}")
        failed = True
    for pattern in args.expect:
        if not re.search(pattern, out + err, re.MULTILINE):
            print(f"qemu_run: FAIL: no match for {pattern!r}")
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
