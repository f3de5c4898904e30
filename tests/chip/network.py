#!/usr/bin/env python3
"""Networks of real nodes on velkor-chip ([[node]]): each node's image in a
virtual chip of its own, on one air.

  network.py --chip VELKOR_CHIP --sim VELKOR_SIM --images DIR --work DIR

Cases:
  two nodes that address each other (1 -> 2, 2 -> 1), node 2 up 7 s later:
    each console shows the other's DATA; run twice, and with the [[node]]
    entries in the other order: the same bytes in every file;
  the same two nodes up at the same moment: the same seed (srand(1)) and the
    same clock draw the same delays, so every DATA frame of one overlaps
    the other's, and neither hears anything;
  a late node (up 6 h after node 1) joins from node 1's SYNC within its
    30-minute wait: its clock is node 1's from then on (its minutes begin
    with node 1's, to the second), and each node's transmit delay stays
    within the common window of the smaller duty cycle (node 2's, lower
    than node 1's);
  a node that halts (no sensor) stops there, the other runs on to the end,
    and the exit status is the halt's;
  refusals: velkor-sim (usage), an image that is not there (no input), an
    identifier twice, a node with a scripted neighbour's identifier, an
    unknown key (bad scenario)."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys

failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}: {detail}")


def write(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
    return path


def run(program, scenario, out, images=None, timeout=900):
    command = [program, "--scenario", scenario, "--out", out]
    if images is not None:
        command += ["--image", os.path.join(images, "velkor.elf")]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            check=False, timeout=timeout)
    return result.returncode, result.stdout.decode(errors="replace"), \
        result.stderr.decode(errors="replace")


def files(out):
    found = {}
    for top, _, names in os.walk(out):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, out)] = f.read()
    return found


def console(out, node):
    with open(os.path.join(out, f"node-{node}", "console.log"), encoding="ascii") as f:
        return f.read().splitlines()


def passes(out, node):
    with open(os.path.join(out, f"node-{node}", "passes.csv"), encoding="ascii") as f:
        rows = [line.split(",") for line in f.read().splitlines()]
    head = rows[0]
    return [dict(zip(head, row)) for row in rows[1:]]


TWO = """name = "two"
duration = "1h"
[[node]]
id = {first}
dest = {first_dest}
{first_extra}
[[node]]
id = {second}
dest = {second_dest}
{second_extra}
"""


def pcapng_blocks(path):
    """(interfaces, records by interface) of a little-endian pcapng file."""
    with open(path, "rb") as f:
        data = f.read()
    interfaces, records, at = 0, {}, 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        if kind == 1:
            interfaces += 1
        elif kind == 6:
            interface = struct.unpack_from("<I", data, at + 8)[0]
            records[interface] = records.get(interface, 0) + 1
        at += length
    return interfaces, records


def two_nodes(args):
    work = args.work
    offset = write(work, "two.toml", TWO.format(first=1, first_dest=2, first_extra="",
                                                second=2, second_dest=1,
                                                second_extra='power_up = "7s"'))
    swapped = write(work, "two-swapped.toml",
                    TWO.format(first=2, first_dest=1, first_extra='power_up = "7s"',
                               second=1, second_dest=2, second_extra=""))
    outs = [os.path.join(work, name) for name in ("two-a", "two-b", "two-swapped")]
    for scenario, out in zip([offset, offset, swapped], outs):
        status, _, stderr = run(args.chip, scenario, out, args.images)
        check("two nodes: exit status", status == 0, f"{status}: {stderr}")
    first = files(outs[0])
    for name in ("node-1/console.log", "node-2/console.log", "node-1/passes.csv",
                 "node-2/passes.csv", "frames.pcapng", "node-1/ledger.csv"):
        check(f"two nodes: {name} written", name in first and len(first[name]) > 0)
    for other in outs[1:]:
        second = files(other)
        check(f"two nodes: the same files in {other}", sorted(first) == sorted(second))
        for name, data in first.items():
            check(f"two nodes: {name} the same bytes in {other}", second.get(name) == data)
    # The air, then one interface per node with what its receiver was
    # given: at least every DATA frame its console logged.
    interfaces, records = pcapng_blocks(os.path.join(outs[0], "frames.pcapng"))
    check("two nodes: frames.pcapng has the air and one interface per node", interfaces == 3,
          f"{interfaces} interfaces")
    for node, peer in ((1, 2), (2, 1)):
        logged = sum(1 for line in console(outs[0], node) if "DATA RX from" in line)
        check(f"two nodes: node {node}'s interface", records.get(node, 0) >= logged > 0,
              f"{records.get(node, 0)} records, {logged} logged")
    sent = sum(1 for node in (1, 2) for line in console(outs[0], node) if " TX to: " in line)
    check("two nodes: the air holds every frame sent, once", records.get(0, 0) == sent,
          f"{records.get(0, 0)} records, {sent} sent")
    for node, peer in ((1, 2), (2, 1)):
        lines = console(outs[0], node)
        heard = [line for line in lines if f"DATA RX from: {peer:02d} ->" in line]
        sent = [line for line in lines if f"DATA TX to: {peer:02d}" in line]
        check(f"node {node} hears node {peer}", len(heard) >= 10, f"{len(heard)} lines")
        check(f"node {node} sends to node {peer}", len(sent) >= 25, f"{len(sent)} lines")


def same_moment(args):
    work = args.work
    scenario = write(work, "same.toml", TWO.format(first=1, first_dest=2, first_extra="",
                                                   second=2, second_dest=1, second_extra=""))
    out = os.path.join(work, "same")
    status, stdout, stderr = run(args.chip, scenario, out, args.images)
    check("same moment: exit status", status == 0, f"{status}: {stderr}")
    tx = {node: [line.split(" - ")[0] for line in console(out, node) if "DATA TX" in line]
          for node in (1, 2)}
    check("same moment: both send", len(tx[1]) >= 25, f"{len(tx[1])} lines")
    check("same moment: the same delays, second by second", tx[1] == tx[2],
          f"{tx[1][:5]} / {tx[2][:5]}")
    for node in (1, 2):
        heard = [line for line in console(out, node) if "RX from" in line]
        check(f"same moment: node {node} hears nothing", heard == [], str(heard[:3]))
    # Every DATA frame on the air overlaps the other node's.
    with open(os.path.join(out, "frames.pcapng"), "rb") as f:
        capture = f.read()
    collided = len(re.findall(rb"status: collided", capture))
    data_frames = len(tx[1]) + len(tx[2])
    check("same moment: every DATA frame collided", collided >= data_frames,
          f"{collided} collided records for {data_frames} DATA frames")


def window(dc):
    """The common window's longest transmit delay (ms) for a duty cycle."""
    return (dc * 60 // 100) * 1000 - 1860


def late_join(args):
    work = args.work
    scenario = write(work, "late.toml", """duration = "8h"
[[node]]
id = 1
dest = 2
[[node]]
id = 2
dest = 1
power_up = "6h"
""")
    out = os.path.join(work, "late")
    status, _, stderr = run(args.chip, scenario, out, args.images)
    check("late node: exit status", status == 0, f"{status}: {stderr}")
    one, two = console(out, 1), console(out, 2)
    joined = [line for line in two if line.endswith("- init clk RX")]
    check("late node: joins from a SYNC",
          len(joined) == 1 and "Waiting for clk sync" in two[:2], str(two[:3]))
    if joined:
        at = joined[0].split(" - ")[0]
        check("late node: node 1 sent that SYNC", f"{at} - SYNC TX to: 02" in one, at)
    # Its clock is node 1's: what node 2 logs of node 1's DATA carries the
    # time node 1 logged its transmission with (to the second: node 2's
    # seconds begin when the SYNC arrived, 360 ms and the airtime into
    # node 1's).
    sent = {}
    for line in one:
        if "DATA TX to: 02" in line:
            stamp = line.split(" - ")[0]
            sent[stamp[:5]] = int(stamp[6:8])
    matched = 0
    for line in two:
        if "DATA RX from: 01" not in line:
            continue
        stamp = line.split(" - ")[0]
        second = sent.get(stamp[:5])
        check("late node: node 1's frame logged at node 1's time", second is not None and
              abs(second - int(stamp[6:8])) <= 1, f"{stamp} (node 1: {second})")
        matched += 1
    check("late node: node 2 hears node 1", matched >= 30, f"{matched} lines")
    # The data slot's minimum rule: each node's delay within the window of
    # the smaller of the two duty cycles. Node 2's duty cycles are all below
    # node 1's here, so node 1's delays are bound by node 2's.
    dc = {node: [int(p["duty_cycle"]) for p in passes(out, node)] for node in (1, 2)}
    after = [int(p["duty_cycle"]) for p in passes(out, 1) if int(p["t_ns"]) >= 6 * 3600 * 10**9]
    check("late node: node 2's duty cycle below node 1's", max(dc[2]) < min(after),
          f"node 2 up to {max(dc[2])}, node 1 from {min(after)}")
    for node, lines in ((1, one), (2, two)):
        peer = 2 if node == 1 else 1
        heard_at = next((i for i, line in enumerate(lines) if "DATA RX from" in line), None)
        check(f"late node: node {node} hears node {peer}", heard_at is not None)
        if heard_at is None:
            continue
        limit = window(min(max(dc[node]), max(dc[peer])))
        seconds = [int(line.split(" - ")[0].split(":")[2]) for line in lines[heard_at:]
                   if "DATA TX to" in line]
        check(f"late node: node {node} sends after hearing", len(seconds) >= 60,
              f"{len(seconds)} lines")
        # The line is printed when the frame has gone (its airtime after
        # the delay): its second is the delay's, within the window.
        check(f"late node: node {node}'s delays within {limit} ms",
              all(s * 1000 <= limit for s in seconds), str(sorted(seconds)[-5:]))


def one_stops(args):
    """A node that halts (no sensor on its bus) stops there; the other runs
    on to the end, and the exit status is the halt's."""
    work = args.work
    scenario = write(work, "halt.toml", """duration = "45m"
[[node]]
id = 1
dest = 2
[[node]]
id = 2
dest = 1
[node.sensor]
present = false
""")
    out = os.path.join(work, "halt")
    status, stdout, stderr = run(args.chip, scenario, out, args.images)
    check("one node halts: exit status 2", status == 2, f"{status}: {stderr}")
    with open(os.path.join(out, "node-2", "summary.txt"), encoding="ascii") as f:
        two = f.read()
    with open(os.path.join(out, "node-1", "summary.txt"), encoding="ascii") as f:
        one = f.read()
    check("one node halts: node 2's summary says so", "halted" in two, two[:200])
    check("one node halts: node 1 reached the end", "reached the end" in one, one[:200])
    sent = [line for line in console(out, 1) if "DATA TX to: 02" in line]
    check("one node halts: node 1 runs on", len(sent) >= 10, f"{len(sent)} lines")


def refusals(args):
    work = args.work
    two = os.path.join(work, "two.toml")
    out = os.path.join(work, "refused")
    status, _, stderr = run(args.sim, two, out)
    check("velkor-sim refuses a network", status == 64 and "[[node]]" in stderr,
          f"{status}: {stderr}")
    missing = write(work, "missing.toml", "[[node]]\nid = 9\ndest = 1\n")
    status, _, stderr = run(args.chip, missing, out, args.images)
    check("a missing image", status == 66 and "node 9: no image" in stderr, f"{status}: {stderr}")
    not_file = write(work, "dir.toml", '[[node]]\nid = 1\nimage = "."\n')
    status, _, stderr = run(args.chip, not_file, out, args.images)
    check("an image that is a directory", status == 66 and "a regular file" in stderr,
          f"{status}: {stderr}")
    for name, text, reason in [
            ("twice", "[[node]]\nid = 1\n[[node]]\nid = 1\n", "also the identifier of node[1]"),
            ("neighbour", "[[neighbour]]\nid = 2\ndc = 10\n[[node]]\nid = 2\n",
             "scripted neighbour[1]"),
            ("unknown", "[[node]]\nid = 1\nspeed = 3\n", "unknown key")]:
        path = write(work, f"{name}.toml", text)
        status, _, stderr = run(args.chip, path, out, args.images)
        check(f"refused: {name}", status == 65 and reason in stderr, f"{status}: {stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chip", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--images", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--case", default="all")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    cases = {"two": two_nodes, "same": same_moment, "late": late_join, "halt": one_stops,
             "refusals": refusals}
    for name, case in cases.items():
        if args.case in ("all", name):
            if name == "refusals" and args.case == "refusals":
                two_nodes(args)  # writes two.toml
            case(args)
    for failure in failures:
        print("FAIL:", failure)
    print("FAIL" if failures else "PASS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
