#!/usr/bin/env python3
"""Speed and scale of both engines, each figure measured on this tree and,
when a build of an earlier tree is given, on that one in the same run.

    speed_table.py sim  NEW_BIN [BASE_BIN]
    speed_table.py chip NEW_BIN NEW_IMAGE [BASE_BIN BASE_IMAGE]
    speed_table.py network NEW_BIN IMAGE_DIR

sim:  velkor-sim with 100 and 1,000 scripted neighbours for a day (host
      time and peak memory: the cost per frame on the air), 365 days with
      the summary only and a century with no file (peak memory), the
      instructions of a simulated day without output (callgrind: the same on
      every run whatever the load) and the share of it that charges the
      firmware's code time, velkor-study's 30 runs of 3 days with 5 jobs
      against 1 (with every output and with the summary only), beside the
      same 30 runs as plain processes without a file, 5 at a time against 1
      (what the machine gives five such processes while it is measured), and
      the same for 30 starts of a program that does nothing.
chip: velkor-chip's default day (host time), the instructions of a 10-minute
      run (callgrind) scaled to a day, and a transceiver that stops giving
      CTS against the same ten minutes without the fault.
network: velkor-chip's day of a network of 1, 2, 5 and 10 real nodes
      (network_scenario: each node's own image from IMAGE_DIR, all sending
      to the scripted sink), host time against one node's: the cost of a
      node in the network (goal: linear, ten nodes within 12x of one).

Host time moves with the load of the machine: the two trees' runs
alternate (base, new, base, new, ...) and the best of each is shown, so
both see the same load. Instruction counts and peak memory do not move.
Environment: BENCH_RUNS (default 3) runs per timed figure; BENCH_CENTURY=0
leaves the century out (about a minute of host time per ten years on a
quiet machine); BENCH_LIMIT (default 300 s), BENCH_FAULT_LIMIT (120 s) and
BENCH_CENTURY_LIMIT (3600 s) stop a run that takes longer (shown as "> N s").
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


LIMIT = float(os.environ.get("BENCH_LIMIT", "300"))


def run(cmd, limit=None):
    """Host seconds and peak resident memory (kB) of one run; seconds None
    when it did not end within `limit` (default BENCH_LIMIT, 300 s): stopped
    there. The peak is measured by GNU time, a small process of its own that
    forks the program: a child forked from this script would count the
    script's own memory in its peak."""
    limit = LIMIT if limit is None else limit
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.monotonic()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + cmd,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        try:
            code = child.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)  # time and the program it runs
            child.wait()
            return None, None
        seconds = time.monotonic() - start
        if code != 0:
            raise SystemExit(f"{' '.join(cmd)}: exit status {code}")
        return seconds, int(peak.read().split()[-1])


def paired(commands, limit=None):
    """Best host time and peak memory of each command, runs interleaved."""
    best = [None] * len(commands)
    rss = [0] * len(commands)
    gave_up = [False] * len(commands)
    for _ in range(RUNS):
        for i, cmd in enumerate(commands):
            if gave_up[i]:
                continue
            seconds, peak = run(cmd, limit=limit)
            if seconds is None:
                gave_up[i] = True  # once is enough
                continue
            best[i] = seconds if best[i] is None else min(best[i], seconds)
            rss[i] = max(rss[i] or 0, peak or 0)
    return best, rss


# The host engine's hooks that charge the firmware's own code time, entered
# on every call and return of a firmware function (platform/sim/code_time.h).
CODE_TIME_HOOKS = ("__cyg_profile_func_enter", "__cyg_profile_func_exit")


def instructions(cmd, work, functions=()):
    """Instructions executed by a run, counted by callgrind (None without
    valgrind); with `functions`, also the instructions spent in them and
    what they call (inclusive), summed: (total, in functions)."""
    if subprocess.run(["which", "valgrind"], stdout=subprocess.DEVNULL).returncode != 0:
        return (None, None) if functions else None
    out = os.path.join(work, f"callgrind.{len(os.listdir(work))}")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + cmd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   env=dict(os.environ, TMPDIR=work))
    total = None
    with open(out) as f:
        for line in f:
            m = re.match(r"(?:summary|totals):\s+(\d+)", line)
            if m:
                total = int(m.group(1))
                break
    if not functions:
        return total
    # A function's own line in the inclusive listing ends with its object
    # file in brackets; lines without it are code inlined from elsewhere.
    listing = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                             capture_output=True, text=True).stdout
    inside = 0
    for line in listing.splitlines():
        m = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+\S*:(\S+?)(?:\.\S+)? \[", line)
        if m and m.group(2) in functions:
            inside += int(m.group(1).replace(",", ""))
    return total, inside


def neighbours_scenario(path, count):
    """A day of the default network with `count` scripted neighbours."""
    with open(path, "w") as f:
        f.write('duration = "1d"\nseed = 1\n\n[[sync]]\nat = "2m"\ntime = 1420070520\n\n')
        for i in range(count):
            f.write(f"[[neighbour]]\nid = {3 + i % 250}\ndc = {5 + (i * 37) % 90}\n\n")


class NotMeasured:
    """The "before" of a table run without an earlier tree to pair with: it
    is shown as such, never as a figure (a time-out, a dash)."""

    def __str__(self):
        return "not measured (BENCH_BASE_REV=<rev>)"

    def __truediv__(self, other):
        return self

    def __rtruediv__(self, other):
        return self

    def __mul__(self, other):
        return self

    __rmul__ = __mul__


NOT_MEASURED = NotMeasured()


def seconds(x, limit=None):
    if isinstance(x, NotMeasured):
        return str(x)
    return f"> {LIMIT if limit is None else limit:.0f} s" if x is None else f"{x:.2f} s"


def megabytes(kb):
    if isinstance(kb, NotMeasured):
        return ""
    return "-" if kb is None else f"{kb / 1024:.1f} MB"


def count(x):
    if isinstance(x, NotMeasured):
        return str(x)
    return "-" if x is None else f"{x / 1e6:,.0f} M"


def share(part, whole):
    if isinstance(part, NotMeasured) or isinstance(whole, NotMeasured):
        return str(NOT_MEASURED)
    if part is None or not whole:
        return "-"
    return f"{part / 1e6:,.0f} M ({100 * part / whole:.0f} %)"


def ratio(x):
    if isinstance(x, NotMeasured):
        return str(x)
    return "-" if x is None else f"{x:.2f}x"


def table(rows):
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("  " + "  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())
        if n == 0:
            print("  " + "  ".join("-" * w for w in widths))


def sim_rows(new, base, work):
    trees = [("new", new)] + ([("base", base)] if base else [])
    rows = [("what", "before", "after", "goal")]

    def pick(values):
        by = dict(zip([t for t, _ in trees], values))
        return by.get("base", NOT_MEASURED), by["new"]

    # Frames on the air grow with the neighbours: a frame's cost shows as
    # time per neighbour, the same at 100 and 1,000 when it is linear.
    times = {}
    for n in (100, 1000):
        scenario = os.path.join(work, f"neighbours-{n}.toml")
        neighbours_scenario(scenario, n)
        cmds = [[b + "/velkor-sim", "--scenario", scenario, "--outputs", "console,passes,summary",
                 "--out", os.path.join(work, f"n{n}-{t}")] for t, b in trees]
        best, rss = paired(cmds)
        times[n] = pick(best)
        if n == 1000:
            before, after = pick(best)
            rb, ra = pick(rss)
            rows.append(("velkor-sim, 1 day, 1,000 neighbours (console,passes,summary)",
                         f"{seconds(before)}, {megabytes(rb)}", f"{seconds(after)}, {megabytes(ra)}",
                         "<= 0.4 s"))
    scale = [None if times[100][k] is None else times[1000][k] / times[100][k] for k in (0, 1)]
    rows.append(("  host time x10 neighbours (100 -> 1,000)", ratio(scale[0]), ratio(scale[1]),
                 "~10x (linear)"))

    cmds = [[b + "/velkor-sim", "--builtin", "default", "--duration", "365d", "--outputs",
             "summary", "--out", os.path.join(work, f"year-{t}")] for t, b in trees]
    best, rss = paired(cmds)
    rb, ra = pick(rss)
    tb, ta = pick(best)
    rows.append(("velkor-sim peak memory, 365 days, --outputs summary",
                 f"{megabytes(rb)} ({seconds(tb)})", f"{megabytes(ra)} ({seconds(ta)})", "<= 16 MB"))
    if os.environ.get("BENCH_CENTURY", "1") != "0":
        # This tree only: the one before kept every pass (about 10 GB). Its
        # own time limit; stopped there, its peak so far is shown.
        limit = float(os.environ.get("BENCH_CENTURY_LIMIT", "3600"))
        secs, peak = run([new + "/velkor-sim", "--builtin", "default", "--duration", "36500d",
                          "--outputs", "none", "--out", os.path.join(work, "century")], limit)
        rows.append(("velkor-sim peak memory, a century (36,500 days), --outputs none", "-",
                     f"{megabytes(peak)} ({seconds(secs, limit)})", "flat (as 365 days)"))

    counts, hooks = [], []
    for _, b in trees:
        total, charging = instructions([b + "/bench_days", "--in-process", "1", "none"], work,
                                       functions=CODE_TIME_HOOKS)
        counts.append(total)
        hooks.append(charging)
    cb, ca = pick(counts)
    rows.append(("velkor-sim instructions per simulated day, no output", count(cb), count(ca),
                 "<= 150 M"))
    hb, ha = pick(hooks)
    rows.append(("  of them the charging of the firmware's code time (its call hooks)",
                 share(hb, cb), share(ha, ca), ""))

    # A study's speed-up from one job to five, beside what the machine gives
    # to five processes at that moment: the same 30 runs as plain velkor-sim
    # processes without a file, one at a time and five at a time. One job and
    # five jobs alternate, so that both see the same load. A run of 10
    # minutes is mostly the program's start-up.
    # A study with every output writes about 1.1 GB: in memory (tmpfs, where
    # the machine has one) it shows how much of the figure beside it is the
    # disk's.
    summary = ["--sim-arg=--outputs=summary"]
    cases = [("3d", [], "30 runs x 3 days, every output", work),
             ("3d", summary, "30 runs x 3 days, --outputs=summary", work),
             ("10m", summary, "30 runs x 10 min, --outputs=summary", work)]
    if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
        cases.insert(1, ("3d", [], "30 runs x 3 days, every output, in /dev/shm", "/dev/shm"))
    for duration, extra, label, where in cases:
        speedups = []
        for t, b in trees:
            out = os.path.join(where, f"velkor-bench-{os.getpid()}-study-{t}")

            def study(jobs, b=b, out=out, extra=extra, duration=duration):
                return [b + "/velkor-study", "--builtin", "default", "--seeds", "1..30",
                        "--duration", duration, "--jobs", str(jobs), "--no-plot", "--out",
                        out] + extra

            speedups.append(alternated(lambda jobs, study=study, out=out:
                                       batch([study(jobs)], 1, out)))
        sb, sa = pick(speedups)
        rows.append((f"velkor-study, {label}, 5 jobs vs 1", ratio(sb), ratio(sa), ">= 4.5x"))
    for duration, label in (("3d", "3 days"), ("10m", "10 min")):
        controls = []
        for t, b in trees:
            out = os.path.join(work, f"control-{t}")
            runs = [[b + "/velkor-sim", "--builtin", "default", "--duration", duration, "--seed",
                     str(k), "--outputs", "none", "--out", f"{out}/{k}"] for k in range(1, 31)]
            controls.append(alternated(lambda jobs, runs=runs, out=out: batch(runs, jobs, out)))
        kb, ka = pick(controls)
        rows.append((f"  the machine: 30 plain runs of {label}, no file, 5 at a time vs 1",
                     ratio(kb), ratio(ka), "(what 5 jobs can give now)"))
    # Process start and end alone: a program that does nothing.
    true = shutil.which("true") or "/bin/true"
    starts = alternated(lambda jobs: batch([[true]] * 30, jobs, os.path.join(work, "true")))
    rows.append(("  the machine: 30 starts of a program that does nothing, 5 at a time vs 1",
                 "", ratio(starts), "(the same for both trees)"))
    table(rows)


def batch(commands, jobs, out):
    """Host seconds for the commands run `jobs` at a time; `out` (their
    output folder) is removed before and after, so that every run starts as
    the first one and the disk does not fill (a study with every output
    writes about 1.1 GB)."""
    shutil.rmtree(out, ignore_errors=True)
    try:
        start = time.monotonic()
        pending = list(commands)
        running = set()
        while pending or running:
            while pending and len(running) < jobs:
                running.add(subprocess.Popen(pending.pop(0), stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))
            pid, status = os.wait()
            for child in list(running):
                if child.pid == pid:
                    running.remove(child)
                    child.returncode = os.waitstatus_to_exitcode(status)
                    if child.returncode != 0:
                        raise SystemExit(f"{' '.join(child.args)}: exit status "
                                         f"{child.returncode}")
        return time.monotonic() - start
    finally:
        shutil.rmtree(out, ignore_errors=True)


def alternated(timed):
    """Best of BENCH_RUNS of timed(1) over the best of timed(5), the two
    measured one after the other in each round; None when a run failed."""
    one, five = [], []
    try:
        for _ in range(RUNS):
            one.append(timed(1))
            five.append(timed(5))
    except SystemExit as failed:
        # A run that failed (a full disk: exit status 74) costs its row, shown
        # as "-", not the rest of the table.
        print(f"speed_table.py: {failed}", file=sys.stderr)
        return None
    return min(one) / min(five)


def chip_rows(new, new_image, base, base_image, work):
    trees = [("new", new, new_image)] + ([("base", base, base_image)] if base else [])
    rows = [("what", "before", "after", "goal")]

    def pick(values):
        by = dict(zip([t for t, _, _ in trees], values))
        return by.get("base", NOT_MEASURED), by["new"]

    def chip(b, image, out, *args):
        return [b + "/velkor-chip", "--image", image, "--out", os.path.join(work, out)] + list(args)

    best, _ = paired([chip(b, i, f"day-{t}", "--builtin", "default") for t, b, i in trees])
    tb, ta = pick(best)
    rows.append(("velkor-chip, default day", seconds(tb), seconds(ta), "<= 2 s"))

    counts = [instructions(chip(b, i, f"cg-{t}", "--builtin", "default", "--duration", "10m"),
                           work) for t, b, i in trees]
    cb, ca = pick(counts)
    per_day = [None if c is None else c * 144 for c in (cb, ca)]
    rows.append(("velkor-chip host instructions per simulated day (10 min x 144)",
                 count(per_day[0]), count(per_day[1]), "<= 6,000 M"))

    # Ten minutes with the SYNC of the default network; from 5m29s on, the
    # transceiver never gives CTS again (every pass retries its
    # configuration to the end), against the same ten minutes without it.
    calm = os.path.join(work, "calm.toml")
    fault = os.path.join(work, "no_cts.toml")
    text = 'duration = "10m"\nseed = 17\n\n[[sync]]\nat = "30s"\ntime = 1420070430\n'
    with open(calm, "w") as f:
        f.write(text)
    with open(fault, "w") as f:
        f.write(text + '\n[[radio.fault]]\nkind = "no_cts"\nat = "5m29s"\n')
    limit = float(os.environ.get("BENCH_FAULT_LIMIT", "120"))
    calm_best, _ = paired([chip(b, i, f"calm-{t}", "--scenario", calm) for t, b, i in trees])
    fault_best, _ = paired([chip(b, i, f"nocts-{t}", "--scenario", fault) for t, b, i in trees],
                           limit=limit)
    (cb, ca), (fb, fa) = pick(calm_best), pick(fault_best)
    rows.append(("velkor-chip, 10 min, transceiver without CTS from 5m29s",
                 f"{seconds(fb, limit)} (fault-free {seconds(cb)})",
                 f"{seconds(fa, limit)} (fault-free {seconds(ca)})", "<= 2x fault-free"))
    table(rows)


# The real nodes of network_scenario: node 1 (velkor.elf's own 1 -> 2) and
# nodes 101 to 109, each the image built for it by `make nodes NODES="101:2
# ..."` (make bench-network).
NETWORK_IDS = [1] + list(range(101, 110))


def network_scenario(path, count):
    """A day of `count` real nodes, all sending to the scripted sink 2, whose
    SYNC at 2 minutes gives them the network's time; every node powers up
    at 0 with the same seed in its image (srand(1)), as nodes flashed alike
    and switched on together would."""
    with open(path, "w") as f:
        f.write('duration = "1d"\nseed = 1\n\n[[sync]]\nat = "2m"\ntime = 1420070520\n')
        for node in NETWORK_IDS[:count]:
            f.write(f"\n[[node]]\nid = {node}\ndest = 2\n")


def network_rows(new, image_dir, work):
    counts = [1, 2, 5, 10]
    image = os.path.join(image_dir, "velkor.elf")
    missing = [f"velkor-node{n}.elf" for n in NETWORK_IDS[:max(counts)]
               if not os.path.isfile(os.path.join(image_dir, f"velkor-node{n}.elf"))]
    if missing:
        raise SystemExit(f"{image_dir}: no {', '.join(missing)} (make bench-network builds them)")
    commands = []
    for n in counts:
        scenario = os.path.join(work, f"network-{n}.toml")
        network_scenario(scenario, n)
        commands.append([new + "/velkor-chip", "--image", image, "--scenario", scenario,
                         "--out", os.path.join(work, f"network-{n}")])
    # The same day of one node without [[node]]: what a network of one costs
    # beside it.
    commands.append([new + "/velkor-chip", "--image", image, "--builtin", "default",
                     "--out", os.path.join(work, "network-plain")])
    best, rss = paired(commands)
    one = best[0]
    rows = [("what", "host time", "per node", "x one node", "peak memory", "goal")]
    for n, seconds_n, peak in zip(counts, best, rss):
        per = None if seconds_n is None else seconds_n / n
        times = None if seconds_n is None or not one else seconds_n / one
        goal = "linear; <= 12x one node" if n == 10 else ("linear" if n > 1 else "")
        rows.append((f"velkor-chip, a day of {n} real node{'s' if n > 1 else ''}",
                     seconds(seconds_n), seconds(per), ratio(times), megabytes(peak), goal))
    rows.append(("velkor-chip, default day (no [[node]])", seconds(best[-1]), "", "",
                 megabytes(rss[-1]), ""))
    table(rows)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("sim", "chip", "network"):
        print(__doc__, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as work:
        if sys.argv[1] == "sim":
            new = sys.argv[2]
            base = sys.argv[3] if len(sys.argv) > 3 else None
            sim_rows(new, base, work)
        elif sys.argv[1] == "network":
            if len(sys.argv) < 4:
                print(__doc__, file=sys.stderr)
                return 2
            network_rows(sys.argv[2], sys.argv[3], work)
        else:
            new, new_image = sys.argv[2], sys.argv[3]
            base = sys.argv[4] if len(sys.argv) > 5 else None
            base_image = sys.argv[5] if len(sys.argv) > 5 else None
            chip_rows(new, new_image, base, base_image, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
