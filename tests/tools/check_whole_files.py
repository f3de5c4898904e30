#!/usr/bin/env python3
"""Checks that every output file of a velkor-sim run is whole: each CSV row
complete (as many fields as its header, ended by a line end), the pcap and
pcapng captures made of whole records up to their last byte, the VCD with
its header and a last time line. Prints the first fault and exits 1.

Usage: check_whole_files.py DIR [FILE...]   (FILEs must be present)
"""
import os
import re
import struct
import sys


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_csv(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n"):
        fail(f"{path}: the last row is cut (no line end)")
    lines = data.split(b"\n")[:-1]
    if not lines:
        fail(f"{path}: no header")
    fields = lines[0].count(b",")
    for number, line in enumerate(lines[1:], start=2):
        if line.count(b",") != fields:
            fail(f"{path}:{number}: {line.count(b',') + 1} fields, the header has {fields + 1}")


def check_pcap(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24 or struct.unpack_from("<I", data, 0)[0] != 0xA1B23C4D:
        fail(f"{path}: no pcap header")
    at = 24
    records = 0
    while at < len(data):
        if at + 16 > len(data):
            fail(f"{path}: a record header cut at byte {at}")
        kept = struct.unpack_from("<I", data, at + 8)[0]
        at += 16 + kept
        if at > len(data):
            fail(f"{path}: a record's data cut")
        records += 1
    return records


def check_pcapng(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        if at + 12 > len(data):
            fail(f"{path}: a block cut at byte {at}")
        length = struct.unpack_from("<I", data, at + 4)[0]
        if length < 12 or length % 4 != 0 or at + length > len(data):
            fail(f"{path}: a block of {length} bytes at {at} does not fit")
        if struct.unpack_from("<I", data, at + length - 4)[0] != length:
            fail(f"{path}: the block at {at} does not end with its length")
        at += length


def check_vcd(path):
    with open(path, "rb") as f:
        data = f.read()
    if b"$enddefinitions $end\n" not in data or b"$dumpvars\n" not in data:
        fail(f"{path}: no complete header")
    if not data.endswith(b"\n"):
        fail(f"{path}: the last line is cut")
    # The last line is a time line or a whole value change: a scalar
    # ("1!") or a vector with its identifier ("b101 '").
    last = data.rstrip(b"\n").rsplit(b"\n", 1)[-1]
    if not re.fullmatch(rb"#[0-9]+|[01xz][!-~]|b[01xz]+ [!-~]", last):
        fail(f"{path}: ends with {last!r}, not with a time line or a value change")


def main():
    directory = sys.argv[1]
    required = set(sys.argv[2:])
    present = set(os.listdir(directory))
    missing = required - present
    if missing:
        fail("missing: " + ", ".join(sorted(missing)))
    for name in sorted(present):
        path = os.path.join(directory, name)
        if name.endswith(".csv"):
            check_csv(path)
        elif name.endswith(".pcap"):
            check_pcap(path)
        elif name.endswith(".pcapng"):
            check_pcapng(path)
        elif name.endswith(".vcd"):
            check_vcd(path)
    print("whole: " + " ".join(sorted(present)))


if __name__ == "__main__":
    main()
