#!/usr/bin/env python3
"""Drives a GDB server with gdb-multiarch --batch and checks what GDB printed.

    gdb_batch_test.py --target CMD... --elf PROGRAM --commands FILE
                      --expect REGEX... [--exit-status N]

Starts the target command with the port 0 appended; the target prints
"listening on 127.0.0.1:PORT" when ready. GDB then runs the command file
(with @PORT@ replaced) against it. Every --expect regular expression must
match GDB's output, in the order given; the target must exit with
--exit-status. Everything is bounded in time.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

TIMEOUT_S = 60


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gdb", default="gdb-multiarch")
    parser.add_argument("--target", nargs="+", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--commands", required=True)
    parser.add_argument("--expect", nargs="+", default=[])
    parser.add_argument("--exit-status", type=int, default=0)
    args = parser.parse_args()

    target = subprocess.Popen(args.target + ["0"], stdout=subprocess.PIPE, text=True)
    try:
        line = target.stdout.readline()
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)$", line.strip())
        if not match:
            print(f"FAIL: the target did not say where it listens: {line!r}")
            return 1
        port = match.group(1)
        with open(args.commands, encoding="utf-8") as f:
            commands = f.read().replace("@PORT@", port)
        with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
            f.write(commands)
            script = f.name
        try:
            gdb = subprocess.run(
                [args.gdb, "--batch", "-nx", "-x", script, args.elf],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                timeout=TIMEOUT_S, stdin=subprocess.DEVNULL)
        finally:
            os.unlink(script)
        output = gdb.stdout
        print(output)
        status = target.wait(timeout=TIMEOUT_S)
    except subprocess.TimeoutExpired as e:
        print(f"FAIL: timed out: {e}")
        return 1
    finally:
        if target.poll() is None:
            target.kill()
            target.wait()

    failed = False
    at = 0
    for expected in args.expect:
        found = re.compile(expected, re.MULTILINE).search(output, at)
        if not found:
            print(f"FAIL: not in GDB's output (after offset {at}): {expected}")
            failed = True
            continue
        at = found.end()
    if status != args.exit_status:
        print(f"FAIL: the target exited with {status}, expected {args.exit_status}")
        failed = True
    if gdb.returncode != 0:
        print(f"FAIL: gdb exited with {gdb.returncode}")
        failed = True
    print("FAIL" if failed else "PASS")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
