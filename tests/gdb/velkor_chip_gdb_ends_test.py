#!/usr/bin/env python3
"""How a debugging session of velkor-chip ends, and a port it cannot have.

    velkor_chip_gdb_ends_test.py --chip velkor-chip --elf velkor.elf --work DIR

  - GDB's kill ends the run at once as an interrupted run (exit status 5),
    with its output files written whole;
  - a --gdb port already in use ends velkor-chip with status 71 (the system
    refused a resource) before it writes anything.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys

import gdb_batch

EXIT_INTERRUPTED = 5
EXIT_OS_ERROR = 71


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chip", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--gdb", default="gdb-multiarch")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = []

    killed = os.path.join(args.work, "killed")
    run = gdb_batch.run(
        [args.chip, "--image", args.elf, "--builtin", "default", "--duration", "1h",
         "--out", killed, "--gdb", "@PORT@"], args.elf,
        "set pagination off\nset confirm off\ntarget remote 127.0.0.1:@PORT@\n"
        "break main\ncontinue\nkill\n", gdb=args.gdb)
    print(run.gdb_output)
    print(run.target_stderr)
    failures += gdb_batch.expect_in_order(run.gdb_output, [r"Breakpoint 1, main \(\)"])
    if run.target_status != EXIT_INTERRUPTED:
        failures.append(f"killed from GDB, velkor-chip exited with {run.target_status}, "
                        f"not {EXIT_INTERRUPTED}")
    if "killed from GDB" not in run.target_stderr:
        failures.append("velkor-chip did not say that GDB killed the run")
    passes = os.path.join(killed, "passes.csv")
    if not os.path.exists(passes) or not open(passes, encoding="utf-8").read().startswith("pass,"):
        failures.append("passes.csv of the killed run is missing or not written whole")

    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        refused = os.path.join(args.work, "refused")
        result = subprocess.run(
            [args.chip, "--image", args.elf, "--builtin", "default", "--duration", "1m",
             "--out", refused, "--gdb", str(port)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            timeout=gdb_batch.TIMEOUT_S, stdin=subprocess.DEVNULL)
    print(result.stderr)
    if result.returncode != EXIT_OS_ERROR:
        failures.append(f"with port {port} taken, velkor-chip exited with {result.returncode}, "
                        f"not {EXIT_OS_ERROR}")
    if f"127.0.0.1:{port}" not in result.stderr:
        failures.append("velkor-chip did not name the port it could not have")
    if os.path.exists(refused):
        failures.append("velkor-chip wrote output although it could not serve GDB")

    return gdb_batch.verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
