#!/usr/bin/env python3
"""Mutation test of the flashable image in the virtual chip.

Every mutant of catalogue.py is applied to a copy of the source tree, built
into velkor.elf with the arm preset and run in the given (unmutated)
velkor-chip on one scenario. Its run is held against the run of the
unmutated image built the same way:

  exit status     any other status, or a fault report (status 6)
  console.log     the bytes
  frames.pcap     the frames' bytes, in order (not their times)
  passes.csv      every column but t_ns
  pins            the levels each pin a probe on the board would watch
                  takes (signals.vcd: LED 6, LED 7, PF8, the transceiver's
                  SDN and nIRQ), in order, times left out
  EM residency    the time in EM0 and EM1 (summary.csv), by more than
                  --residency-tolerance of the good run's (default 1 %: a
                  current meter on a bench sees that much)

A mutant is caught when any of these differs, or when its run does not end
within --timeout seconds of host time (a hang; listed apart, the chip itself
did not report it). The report (markdown and CSV) names for each mutant what
showed it, or that nothing did. Equivalent mutants (their argument is in the
catalogue) are run too and listed, but are not counted.

  run_mutants.py --chip build/host/bin/velkor-chip --out build/chip-mutants --jobs 4
  run_mutants.py --check      # every mutant applies to this tree, nothing built

Worker trees (one per job) are kept under --out and brought up to date from
the source tree on every run, so a second run rebuilds only what changed.
"""
import argparse
import csv
import filecmp
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalogue  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))


def skipped(rel_root, name):
    """Directories a worker tree does not copy: build output, runs, .git."""
    if name in (".git", "__pycache__"):
        return True
    return rel_root == "." and (name == "build" or name.startswith("out"))


class MutantError(Exception):
    pass


# ----------------------------------------------------------------- edits ----

def apply_edits(tree, mutant):
    """Applies the mutant's edits in tree; returns {path: original text}."""
    originals = {}
    for edit in mutant.edits:
        path = os.path.join(tree, edit.path)
        if not edit.path.startswith(("platform/ezr32lg/", "platform/include/")):
            raise MutantError(f"{mutant.name}: {edit.path} is outside the platform layer")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        originals.setdefault(path, text)
        count = text.count(edit.find)
        if count != 1:
            raise MutantError(f"{mutant.name}: {edit.path}: the text to replace occurs "
                              f"{count} times, not once: {edit.find!r}")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(edit.find, edit.replace))
    return originals


def restore(originals):
    for path, text in originals.items():
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def check_catalogue(tree, mutants):
    """Problems of the catalogue against tree (no file is changed)."""
    problems = []
    names = set()
    for m in mutants:
        if m.name in names:
            problems.append(f"{m.name}: two mutants of this name")
        names.add(m.name)
        if not m.edits:
            problems.append(f"{m.name}: no edit")
        texts = {}
        for e in m.edits:
            if not e.path.startswith(("platform/ezr32lg/", "platform/include/")):
                problems.append(f"{m.name}: {e.path} is outside the platform layer")
                continue
            path = os.path.join(tree, e.path)
            if path not in texts:
                try:
                    with open(path, encoding="utf-8") as f:
                        texts[path] = f.read()
                except OSError as error:
                    problems.append(f"{m.name}: {e.path}: {error.strerror}")
                    continue
            count = texts[path].count(e.find)
            if count != 1:
                problems.append(f"{m.name}: {e.path}: the text to replace occurs {count} "
                                f"times, not once: {e.find!r}")
                continue
            if e.find == e.replace:
                problems.append(f"{m.name}: an edit that changes nothing")
            texts[path] = texts[path].replace(e.find, e.replace)
    return problems


# --------------------------------------------------------- worker trees ----

def sync_tree(source, tree):
    """Makes tree a copy of source's files (build output and .git left out),
    touching only files whose content differs."""
    wanted = set()
    for root, dirs, files in os.walk(source):
        rel_root = os.path.relpath(root, source)
        dirs[:] = [d for d in dirs if not skipped(rel_root, d)]
        for name in files:
            rel = os.path.normpath(os.path.join(rel_root, name))
            wanted.add(rel)
            src, dst = os.path.join(source, rel), os.path.join(tree, rel)
            if os.path.exists(dst) and filecmp.cmp(src, dst, shallow=False):
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy2(src, dst)
    for root, dirs, files in os.walk(tree):
        rel_root = os.path.relpath(root, tree)
        dirs[:] = [d for d in dirs if not skipped(rel_root, d)]
        for name in files:
            rel = os.path.normpath(os.path.relpath(os.path.join(root, name), tree))
            if rel not in wanted:
                os.remove(os.path.join(tree, rel))


def build_image(tree, log_path):
    """Builds velkor.elf in tree; returns (ok, path of the image)."""
    arm = os.path.join(tree, "build", "arm")
    with open(log_path, "w", encoding="utf-8") as log:
        if not os.path.exists(os.path.join(arm, "build.ninja")):
            r = subprocess.run(["cmake", "--preset", "arm"], cwd=tree, stdout=log,
                               stderr=subprocess.STDOUT, check=False)
            if r.returncode != 0:
                return False, None
        r = subprocess.run(["cmake", "--build", arm, "--target", "velkor", "-j", "2"], cwd=tree,
                           stdout=log, stderr=subprocess.STDOUT, check=False)
    return r.returncode == 0, os.path.join(arm, "bin", "velkor.elf")


# ------------------------------------------------------------- one run ----

def run_chip(chip, image, scenario, out_dir, timeout):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    command = [chip, "--image", image, "--out", out_dir]
    command += ["--scenario", scenario] if os.path.exists(scenario) else ["--builtin", scenario]
    started = time.monotonic()
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          errors="replace") as process:
        try:
            _, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            # SIGTERM: the run stops at its next event with every file closed
            # whole, so what it wrote so far can still be compared.
            process.send_signal(signal.SIGTERM)
            try:
                _, stderr = process.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                _, stderr = process.communicate()
            return {"status": None, "stderr": stderr, "seconds": timeout, "out": out_dir}
    return {"status": process.returncode, "stderr": stderr,
            "seconds": time.monotonic() - started, "out": out_dir}


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def pcap_frames(path):
    """The frames' bytes of a classic pcap file, in order (times left out)."""
    data = read_bytes(path)
    if data is None or len(data) < 24:
        return None
    endian = "<" if data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    frames, offset = [], 24
    while offset + 16 <= len(data):
        _, _, length, _ = struct.unpack(endian + "IIII", data[offset:offset + 16])
        offset += 16
        frames.append(data[offset:offset + length])
        offset += length
    return frames


def passes_without_time(path):
    data = read_bytes(path)
    if data is None:
        return None
    rows = list(csv.reader(data.decode("ascii", "replace").splitlines()))
    if not rows:
        return []
    column = rows[0].index("t_ns") if "t_ns" in rows[0] else None
    return [[v for i, v in enumerate(row) if i != column] for row in rows]


PINS = ("led6", "led7", "pf8", "radio_sdn", "radio_nirq")


def pin_levels(path):
    """The levels each watched pin of a VCD file takes, in order (its
    changes only; times left out), or None without the file."""
    data = read_bytes(path)
    if data is None:
        return None
    ids, levels = {}, {}
    for line in data.decode("ascii", "replace").splitlines():
        if line.startswith("$var"):
            parts = line.split()
            if len(parts) >= 5 and parts[4] in PINS:
                ids[parts[3]] = parts[4]
                levels[parts[4]] = []
        elif line[:1] in ("0", "1") and line[1:] in ids:
            seen = levels[ids[line[1:]]]
            if not seen or seen[-1] != line[0]:
                seen.append(line[0])
    return {name: "".join(v) for name, v in levels.items()}


def residency(path):
    data = read_bytes(path)
    if data is None:
        return None
    rows = list(csv.DictReader(data.decode("ascii", "replace").splitlines()))
    if not rows:
        return None
    try:
        return {k: int(rows[0][k]) for k in ("em0_ns", "em1_ns", "em2_ns")}
    except (KeyError, ValueError):
        return None


def first_line(text, prefix="velkor-chip: "):
    for line in text.splitlines():
        if line.startswith(prefix):
            return line[len(prefix):].strip()
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[0].strip() if lines else ""


def compare(good, run, tolerance):
    """What differs between the good run and a mutant's: a list of
    (kind, detail), empty when nothing does."""
    if run["status"] is None:
        # Stopped at the time limit: what it wrote up to there counts where it
        # already differs from the good run's beginning.
        gc = read_bytes(os.path.join(good["out"], "console.log")) or b""
        mc = read_bytes(os.path.join(run["out"], "console.log")) or b""
        if not gc.startswith(mc):
            at = next((i for i, (a, b) in enumerate(zip(gc, mc)) if a != b), len(gc))
            return [("console", f"console.log differs from byte {at} before the run was stopped "
                                f"at the host time limit: {mc[at:at + 24]!r}")]
        return [("hang", f"no end within the host time limit ({len(mc)} of {len(gc)} console "
                         "bytes written by then)")]
    found = []
    if run["status"] != good["status"]:
        detail = f"exit status {run['status']}"
        reason = first_line(run["stderr"])
        if reason:
            detail += f": {reason}"
        found.append(("fault" if run["status"] == 6 else "status", detail))
    g, m = good["out"], run["out"]
    gc, mc = read_bytes(os.path.join(g, "console.log")), read_bytes(os.path.join(m, "console.log"))
    if gc != mc:
        mc = mc or b""
        at = next((i for i, (a, b) in enumerate(zip(gc, mc)) if a != b), min(len(gc), len(mc)))
        found.append(("console", f"console.log differs from byte {at} "
                                 f"({len(mc)} bytes, good {len(gc)}): {mc[at:at + 24]!r}"))
    gf, mf = pcap_frames(os.path.join(g, "frames.pcap")), pcap_frames(os.path.join(m, "frames.pcap"))
    if gf != mf:
        found.append(("frames", f"{len(mf) if mf is not None else 'no'} frames on the air, "
                                f"good {len(gf)}, or other bytes"))
    gp = passes_without_time(os.path.join(g, "passes.csv"))
    mp = passes_without_time(os.path.join(m, "passes.csv"))
    if gp != mp:
        found.append(("passes", f"passes.csv differs ({len(mp) - 1 if mp else 0} passes, "
                                f"good {len(gp) - 1})"))
    gv, mv = pin_levels(os.path.join(g, "signals.vcd")), pin_levels(os.path.join(m, "signals.vcd"))
    if gv != mv:
        differ = [p for p in PINS if (gv or {}).get(p) != (mv or {}).get(p)]
        found.append(("pins", "the levels of " + ", ".join(differ) + " differ"))
    gr, mr = residency(os.path.join(g, "summary.csv")), residency(os.path.join(m, "summary.csv"))
    if gr is not None and mr is not None:
        for mode in ("em0_ns", "em1_ns"):
            if abs(mr[mode] - gr[mode]) > tolerance * max(gr[mode], 1):
                found.append(("residency", f"{mode[:3].upper()} {mr[mode] / 1e9:.3f} s, good "
                                           f"{gr[mode] / 1e9:.3f} s"))
    elif gr != mr:
        found.append(("residency", "no summary.csv"))
    return found


# ------------------------------------------------------------- the test ----

STRICT = ("fault", "status", "console", "frames", "passes", "pins")


def verdict(mutant, found, same_image):
    if same_image:
        return "same image"
    if mutant.equivalent:
        return "equivalent (shows)" if found else "equivalent"
    if not found:
        return "missed"
    kinds = {k for k, _ in found}
    if kinds & {"fault", "status"}:
        return "caught: report" if "fault" in kinds else "caught: status"
    if kinds & {"console", "frames", "passes", "pins"}:
        return "caught: outputs"
    if "hang" in kinds:
        return "caught: hang"
    return "caught: residency"


def worker(index, args, jobs, results, lock, good_ready):
    tree = os.path.join(args.out, f"tree-{index}")
    while True:
        try:
            mutant = jobs.get_nowait()
        except queue.Empty:
            return
        mdir = os.path.join(args.out, "mutants", mutant.name)
        os.makedirs(mdir, exist_ok=True)
        try:
            originals = apply_edits(tree, mutant)
        except MutantError as error:
            with lock:
                results[mutant.name] = {"verdict": "does not apply", "found": [("harness", str(error))]}
            continue
        try:
            ok, image = build_image(tree, os.path.join(mdir, "build.log"))
            if ok:
                shutil.copy2(image, os.path.join(mdir, "velkor.elf"))
                shutil.copy2(image[:-4] + ".bin", os.path.join(mdir, "velkor.bin"))
        finally:
            restore(originals)
        if not ok:
            with lock:
                results[mutant.name] = {"verdict": "does not build",
                                        "found": [("harness", "see " + os.path.join(mdir, "build.log"))]}
            continue
        good_ready.wait()
        good = results["<good>"]
        same = filecmp.cmp(os.path.join(mdir, "velkor.bin"), good["bin"], shallow=False)
        run = run_chip(args.chip, os.path.join(mdir, "velkor.elf"), args.scenario,
                       os.path.join(mdir, "out"), args.timeout)
        with open(os.path.join(mdir, "stderr.txt"), "w", encoding="utf-8") as f:
            f.write(run["stderr"])
        found = [] if same else compare(good, run, args.residency_tolerance)
        with lock:
            results[mutant.name] = {"verdict": verdict(mutant, found, same), "found": found,
                                    "seconds": run["seconds"]}
            print(f"  {mutant.name:24} {results[mutant.name]['verdict']}", flush=True)
        if not args.keep_outputs:
            shutil.rmtree(os.path.join(mdir, "out"), ignore_errors=True)


def write_report(args, mutants, results, good):
    counted = [m for m in mutants if not m.equivalent and
               results[m.name]["verdict"] not in ("same image", "does not apply", "does not build")]
    caught = [m for m in counted if results[m.name]["verdict"].startswith("caught")]
    strict = [m for m in caught if {k for k, _ in results[m.name]["found"]} & set(STRICT)]
    rate = 100.0 * len(caught) / len(counted) if counted else 0.0
    strict_rate = 100.0 * len(strict) / len(counted) if counted else 0.0
    with open(os.path.join(args.out, "report.csv"), "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["mutant", "area", "what", "verdict", "shown_by", "detail", "equivalent"])
        for m in mutants:
            r = results[m.name]
            w.writerow([m.name, m.area, m.what, r["verdict"],
                        " ".join(k for k, _ in r["found"]),
                        "; ".join(d for _, d in r["found"]), m.equivalent])
    lines = [
        "# Mutation test of velkor.elf in velkor-chip",
        "",
        f"Scenario `{args.scenario}`; the good image ends with status {good['status']} "
        f"in {good['seconds']:.1f} s of host time.",
        "",
        f"- mutants: {len(mutants)}, of them equivalent: "
        f"{sum(1 for m in mutants if m.equivalent)}, counted: {len(counted)}",
        f"- caught: {len(caught)} of {len(counted)} = **{rate:.1f} %**",
        f"- caught by a report, a status or the outputs (residency and hangs aside): "
        f"{len(strict)} of {len(counted)} = {strict_rate:.1f} %",
        "",
        "| mutant | area | mistake | verdict | what showed it |",
        "|---|---|---|---|---|",
    ]
    for m in mutants:
        r = results[m.name]
        detail = ("; ".join(d for _, d in r["found"]) or
                  (m.equivalent and "equivalent: " + m.equivalent) or
                  (m.missed_because and "nothing; known miss: " + m.missed_because) or "nothing")
        detail = detail.replace("|", "\\|").replace("\n", " ")
        lines.append(f"| `{m.name}` | {m.area} | {m.what} | {r['verdict']} | {detail} |")
    with open(os.path.join(args.out, "report.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return rate, strict_rate, len(caught), len(counted)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--chip", help="the velkor-chip to run every image in")
    parser.add_argument("--source", default=REPO, help="the source tree (default: this one)")
    parser.add_argument("--out", default=os.path.join(REPO, "build", "chip-mutants"))
    parser.add_argument("--scenario", default="qemu-parity", help="built-in name or TOML file")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=120.0, help="host seconds per run")
    parser.add_argument("--residency-tolerance", type=float, default=0.01)
    parser.add_argument("--only", action="append", default=[], help="run the named mutants only")
    parser.add_argument("--keep-outputs", action="store_true")
    parser.add_argument("--check", action="store_true",
                        help="check that every mutant applies to the source tree, and stop")
    args = parser.parse_args()

    mutants = catalogue.MUTANTS
    problems = check_catalogue(args.source, mutants)
    if args.check or problems:
        for p in problems:
            print(f"run_mutants: {p}", file=sys.stderr)
        if not problems:
            print(f"run_mutants: {len(mutants)} mutants, each applies once")
        return 1 if problems else 0
    if not args.chip:
        parser.error("--chip is needed")
    if args.only:
        unknown = set(args.only) - {m.name for m in mutants}
        if unknown:
            parser.error("no mutant named " + ", ".join(sorted(unknown)))
        mutants = [m for m in mutants if m.name in args.only]
    args.out = os.path.abspath(args.out)
    args.chip = os.path.abspath(args.chip)
    jobs_count = max(1, min(args.jobs, len(mutants)))
    os.makedirs(args.out, exist_ok=True)
    shutil.rmtree(os.path.join(args.out, "mutants"), ignore_errors=True)
    for i in range(jobs_count):
        sync_tree(args.source, os.path.join(args.out, f"tree-{i}"))

    # The good image, built the same way as the mutants.
    good_dir = os.path.join(args.out, "good")
    os.makedirs(good_dir, exist_ok=True)
    ok, image = build_image(os.path.join(args.out, "tree-0"), os.path.join(good_dir, "build.log"))
    if not ok:
        print(f"run_mutants: the unmutated image does not build: {good_dir}/build.log",
              file=sys.stderr)
        return 1
    shutil.copy2(image, os.path.join(good_dir, "velkor.elf"))
    shutil.copy2(image[:-4] + ".bin", os.path.join(good_dir, "velkor.bin"))
    good = run_chip(args.chip, os.path.join(good_dir, "velkor.elf"), args.scenario,
                    os.path.join(good_dir, "out"), args.timeout)
    if good["status"] is None:
        print("run_mutants: the unmutated image's run did not end", file=sys.stderr)
        return 1
    good["bin"] = os.path.join(good_dir, "velkor.bin")
    results = {"<good>": good}
    ready = threading.Event()
    ready.set()
    print(f"run_mutants: good image: status {good['status']}, {good['seconds']:.1f} s; "
          f"{len(mutants)} mutants, {jobs_count} jobs", flush=True)

    jobs = queue.Queue()
    for m in mutants:
        jobs.put(m)
    lock = threading.Lock()
    threads = [threading.Thread(target=worker, args=(i, args, jobs, results, lock, ready))
               for i in range(jobs_count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    rate, strict_rate, caught, counted = write_report(args, mutants, results, good)
    print(f"run_mutants: caught {caught} of {counted} non-equivalent mutants ({rate:.1f} %; "
          f"{strict_rate:.1f} % by a report, a status or the outputs); "
          f"{args.out}/report.md, report.csv")
    broken = [m.name for m in mutants if results[m.name]["verdict"] in ("does not apply", "does not build")]
    if broken:
        print("run_mutants: not run: " + ", ".join(broken), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
