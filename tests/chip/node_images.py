#!/usr/bin/env python3
"""Images of other nodes of the network (VELKOR_NODE_IMAGES): the node's
identifier and its destination are build options.

- velkor-node1 (1 sending to 2, the defaults) holds the same bytes as
  velkor.elf's image: the options at their defaults change nothing.
- velkor-node2 (2 sending to 1) differs from it, and only in a few bytes
  (the identifiers in the code and in the transceiver's configuration).
- Run in the virtual chip on the default scenario, node 2 addresses its
  frames to 1 with its own identifier as the sender, and its transceiver's
  match filter follows its identifier: the sink's SYNC and the neighbours'
  DATA, all addressed to node 1, never reach its firmware (it waits its 30
  minutes for a SYNC and logs no reception).

Usage: node_images.py VELKOR_CHIP ARM_BIN_DIR WORKDIR"""
import pathlib
import shutil
import subprocess
import sys


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def frames(pcap):
    """The records of a classic pcap file (nanosecond magic), as bytes."""
    data = pcap.read_bytes()
    out, at = [], 24
    while at + 16 <= len(data):
        kept = int.from_bytes(data[at + 8:at + 12], "little")
        out.append(data[at + 16:at + 16 + kept])
        at += 16 + kept
    return out


def main(chip, bins, work):
    bins, work = pathlib.Path(bins), pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    base = (bins / "velkor.bin").read_bytes()
    node1 = (bins / "velkor-node1.bin").read_bytes()
    node2 = (bins / "velkor-node2.bin").read_bytes()
    if node1 != base:
        fail("velkor-node1.bin (1 sending to 2) is not velkor.bin")
    if len(node2) != len(base):
        fail("velkor-node2.bin has another size than velkor.bin")
    changed = sum(1 for a, b in zip(node2, base) if a != b)
    if not 0 < changed <= 16:
        fail(f"velkor-node2.bin differs from velkor.bin in {changed} bytes")

    out = work / "node2"
    run = subprocess.run([chip, "--builtin", "default", "--duration", "40m",
                          "--image", str(bins / "velkor-node2.elf"), "--out", str(out)],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        fail(f"velkor-chip exited {run.returncode}: {run.stderr}")
    console = (out / "console.log").read_text(errors="replace")
    sent = [line for line in console.splitlines() if "DATA TX to:" in line]
    if len(sent) < 5 or any(not line.endswith("DATA TX to: 01") for line in sent):
        fail(f"node 2's DATA lines: {sent[:3]}")
    if "RX from" in console or "SYNC RX" in console:
        fail("node 2's firmware received a frame addressed to node 1")
    own = [f for f in frames(out / "frames.pcap") if len(f) >= 4 and f[2] == 2 and f[3] == 0]
    if len(own) < 5 or any(f[0] != 1 for f in own):
        fail(f"node 2's DATA frames: {[f.hex() for f in own[:3]]}")
    others = [f for f in frames(out / "frames.pcap") if len(f) >= 4 and f[2] != 2]
    if not others or any(f[0] != 1 for f in others):
        fail("the scenario's stations do not all address node 1")
    print(f"node images ok: node 2 differs in {changed} bytes, sent {len(own)} DATA frames to 1")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(64)
    sys.exit(main(*sys.argv[1:]))
