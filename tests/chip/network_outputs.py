#!/usr/bin/env python3
"""The network's outputs of a run of real nodes (velkor-chip, [[node]]): a
lane per real node, and counts that agree with what each node's own files
say. Nodes 1 and 2 address each other; the sink is 1 (a tie between the two
destinations goes to the lower identifier), so readings.csv holds node 2's
DATA frames as node 1 received them.

Usage: network_outputs.py VELKOR_CHIP SCENARIO WORKDIR"""
import csv
import os
import shutil
import subprocess
import sys


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def count(path, text):
    return open(path, "rb").read().count(text.encode())


def main():
    chip, scenario, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run = subprocess.run([chip, "--scenario", scenario, "--out", work, "--outputs",
                          "console,passes,network,timeline"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    if run.returncode != 0:
        fail("velkor-chip exited %d: %s" % (run.returncode, run.stderr))
    rows = {int(r["station"]): r for r in csv.DictReader(open(os.path.join(work, "network.csv")))}
    if sorted(rows) != [1, 2] or rows[1]["kind"] != "node" or rows[2]["kind"] != "node":
        fail("stations %s" % {k: v["kind"] for k, v in rows.items()})
    node = lambda i, f: os.path.join(work, "node-%d" % i, f)
    for i, other in ((1, 2), (2, 1)):
        r = rows[i]
        passes = sum(1 for _ in open(node(i, "passes.csv"))) - 1
        if int(r["passes"]) != passes:
            fail("node %d: %s passes, its passes.csv %d" % (i, r["passes"], passes))
        # Each frame its receiver got is a line: a DATA frame in its data
        # slot, or a CRC error when it came in the join wait, where the
        # receiver is armed for the 8 bytes of a SYNC.
        logged = count(node(i, "console.log"), "DATA RX from: %02d" % other) + \
            count(node(i, "console.log"), "Pkt rxd - CRC Error")
        if int(r["heard"]) + int(r["crc_errors"]) != logged:
            fail("node %d heard %s (%s damaged), its console logged %d"
                 % (i, r["heard"], r["crc_errors"], logged))
        if float(r["energy_uj"]) <= 0:
            fail("node %d: no energy" % i)
    sent = count(node(2, "console.log"), "DATA TX to: 01")
    if int(rows[2]["data_to_sink"]) != sent:
        fail("node 2: %s DATA for the sink, its console sent %d" % (rows[2]["data_to_sink"], sent))
    readings = list(csv.DictReader(open(os.path.join(work, "readings.csv"))))
    logged = count(node(1, "console.log"), "DATA RX from: 02")
    if len(readings) != logged or int(rows[2]["delivered"]) != logged or logged == 0:
        fail("%d readings, %s delivered, node 1 logged %d" % (len(readings), rows[2]["delivered"], logged))
    if any(r["sender"] != "2" or r["crc_ok"] != "1" for r in readings):
        fail("a reading not from node 2 or with a bad CRC")
    page = open(os.path.join(work, "timeline.html"), encoding="ascii").read()
    for lane in ('"id":1,"kind":"node","real":1', '"id":2,"kind":"node","real":1'):
        if lane not in page:
            fail("timeline.html has no lane " + lane)
    print("network outputs: %d readings at the sink, node 2 delivery ratio %s"
          % (len(readings), rows[2]["delivery_ratio"]))


main()
