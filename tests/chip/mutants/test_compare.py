#!/usr/bin/env python3
"""The mutation test's comparison of a mutant's run with the good run, on
small output directories written here: each kind of difference is found,
and a run that differs only in what is left out (pass times, frame times,
residency within the tolerance) is not."""
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_mutants  # noqa: E402

PASSES = "pass,t_ns,battery_bits,duty_cycle\n1,60000000000,1065353216,35\n2,120000000000,1065353000,34\n"
SUMMARY = "scenario,em0_ns,em1_ns,em2_ns\nx,{em0},{em1},1000000000000\n"


def pcap(frames):
    out = struct.pack("<IHHiIII", 0xA1B23C4D, 2, 4, 0, 0, 65535, 147)
    for at, data in frames:
        out += struct.pack("<IIII", at // 1000000000, at % 1000000000, len(data), len(data)) + data
    return out


VCD = """$var wire 1 ! led6 $end
$var wire 1 $ radio_sdn $end
$var reg 2 ' energy_mode [1:0] $end
$enddefinitions $end
#0
0!
0$
b0 '
{changes}
"""


def write_run(root, name, console=b"Node 1\r\n", frames=((5, b"\x01\x08\x02"),), passes=PASSES,
              em0=10000000000, em1=3000000000, status=0, stderr="",
              vcd="#10\n1$\n#20\n0$\n#30\n1!"):
    out = os.path.join(root, name)
    os.makedirs(out)
    with open(os.path.join(out, "console.log"), "wb") as f:
        f.write(console)
    with open(os.path.join(out, "frames.pcap"), "wb") as f:
        f.write(pcap(frames))
    with open(os.path.join(out, "passes.csv"), "w", encoding="ascii") as f:
        f.write(passes)
    with open(os.path.join(out, "summary.csv"), "w", encoding="ascii") as f:
        f.write(SUMMARY.format(em0=em0, em1=em1))
    with open(os.path.join(out, "signals.vcd"), "w", encoding="ascii") as f:
        f.write(VCD.format(changes=vcd))
    return {"status": status, "stderr": stderr, "out": out, "seconds": 1.0}


CASES = [
    # (name, mutant run's differences from the good one, kinds expected)
    ("identical", {}, []),
    ("pass times and frame times only",
     {"passes": PASSES.replace("60000000000", "60000000123"), "frames": ((9, b"\x01\x08\x02"),)}, []),
    ("residency within 1 %", {"em0": 10050000000}, []),
    ("pin edges at other times, energy mode changes",
     {"vcd": "#15\n1$\n#25\nb1 '\n#26\n0$\n#31\n1!"}, []),
    ("an SDN pulse missing", {"vcd": "#30\n1!"}, ["pins"]),
    ("an LED never lit", {"vcd": "#10\n1$\n#20\n0$"}, ["pins"]),
    ("fault report", {"status": 6, "stderr": "velkor-chip: fault: write to USART1 while its clock is off\n"},
     ["fault"]),
    ("other status", {"status": 4}, ["status"]),
    ("console byte", {"console": b"Node 1\r\r"}, ["console"]),
    ("console cut short", {"console": b"Node"}, ["console"]),
    ("frame bytes", {"frames": ((5, b"\x01\x08\x03"),)}, ["frames"]),
    ("frame missing", {"frames": ()}, ["frames"]),
    ("pass figure", {"passes": PASSES.replace(",35\n", ",36\n")}, ["passes"]),
    ("EM1 residency", {"em1": 3100000000}, ["residency"]),
    ("console and status", {"status": 2, "console": b""}, ["status", "console"]),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        good = write_run(root, "good")
        for index, (name, change, kinds) in enumerate(CASES):
            run = write_run(root, f"m{index}", **change)
            found = [k for k, _ in run_mutants.compare(good, run, 0.01)]
            if found != kinds:
                print(f"FAIL {name}: found {found}, expected {kinds}")
                failures += 1
        # Stopped at the host time limit: a hang while what it wrote is the
        # good run's beginning, a console difference once it is not (at the
        # first byte that differs, however long the console grew).
        stopped = [("nothing written", b"", ["hang"], None),
                   ("a beginning", b"Node", ["hang"], None),
                   ("other bytes, longer", b"Nope 1\r\nERROR\r\nERROR\r\n", ["console"], "byte 2 ")]
        for index, (name, console, kinds, where) in enumerate(stopped):
            run = write_run(root, f"s{index}", console=console)
            run["status"] = None
            found = run_mutants.compare(good, run, 0.01)
            if [k for k, _ in found] != kinds or (where and where not in found[0][1]):
                print(f"FAIL stopped, {name}: {found}")
                failures += 1
    # The verdicts that the kill rate is made of.
    m = run_mutants.catalogue.Mutant("x", "a", "w", ())
    e = run_mutants.catalogue.Mutant("y", "a", "w", (), equivalent="because")
    verdicts = [
        (run_mutants.verdict(m, [], False), "missed"),
        (run_mutants.verdict(m, [("fault", "")], False), "caught: report"),
        (run_mutants.verdict(m, [("residency", ""), ("console", "")], False), "caught: outputs"),
        (run_mutants.verdict(m, [("residency", "")], False), "caught: residency"),
        (run_mutants.verdict(m, [], True), "same image"),
        (run_mutants.verdict(e, [], False), "equivalent"),
        (run_mutants.verdict(e, [("console", "")], False), "equivalent (shows)"),
    ]
    for got, want in verdicts:
        if got != want:
            print(f"FAIL verdict: {got!r}, expected {want!r}")
            failures += 1
    total = len(CASES) + 3 + len(verdicts)
    print(f"{total - failures} of {total} cases pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
