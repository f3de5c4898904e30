#!/usr/bin/env python3
"""gdb-multiarch --batch against a program that serves GDB; checks what GDB
printed and how the program exited.

    gdb_batch_test.py --target CMD... --elf PROGRAM --commands FILE
                      --expect REGEX... [--exit-status N]
                      [--interrupt-when TEXT [--interrupt-at N]]

The target command gets the port 0 appended (see gdb_batch.py). Every
--expect regular expression must match GDB's output, in the order given.
With --interrupt-when, GDB gets a SIGINT (a person's Ctrl-C) when the target
prints TEXT on its standard error for the N-th time (--interrupt-at, 1 by
default).
"""
import argparse
import sys

import gdb_batch


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gdb", default="gdb-multiarch")
    parser.add_argument("--target", nargs="+", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--commands", required=True)
    parser.add_argument("--expect", nargs="+", default=[])
    parser.add_argument("--exit-status", type=int, default=0)
    parser.add_argument("--interrupt-when")
    parser.add_argument("--interrupt-at", type=int, default=1)
    args = parser.parse_args()

    with open(args.commands, encoding="utf-8") as f:
        commands = f.read()
    run = gdb_batch.run(args.target + ["@PORT@"], args.elf, commands, gdb=args.gdb,
                        interrupt_when=args.interrupt_when, interrupt_at=args.interrupt_at)
    print(run.gdb_output)
    if run.target_stderr:
        print("-- the target's standard error:\n" + run.target_stderr)
    failures = gdb_batch.expect_in_order(run.gdb_output, args.expect)
    if run.target_status != args.exit_status:
        failures.append(f"the target exited with {run.target_status}, expected {args.exit_status}")
    if run.gdb_status != 0:
        failures.append(f"gdb exited with {run.gdb_status}")
    return gdb_batch.verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
