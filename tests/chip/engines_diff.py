#!/usr/bin/env python3
"""Differential runs of the two engines on random valid scenarios.

Each scenario (SYNCs, 0 to 12 neighbours with any duty cycle and timing, raw
frames, error rates, sensor and radio faults, a crystal's deviation) runs in
velkor-sim and in velkor-chip, and the outputs are held against each other:

  exit status  the same
  console.log  identical, byte for byte
  passes.csv   identical in every column but t_ns
  frames.pcap  the same frames (bytes) in the same order

The largest difference of a pass's t_ns and of a frame's time is printed for
every scenario and for the campaign; with --max-pass-shift-ns N a pass
whose t_ns differs by more than N ns is a difference too. A scenario that differs is made smaller
(its parts left out one by one, its length halved, while it still differs)
and kept, with what differed, under --keep.

  engines_diff.py --velkor-sim BIN --velkor-chip BIN --image ELF
                  [--count N] [--days D | --hours H] [--seed S] [--jobs J]
                  [--keep DIR] [--work DIR]
Exit status 0 when every scenario agreed, 1 otherwise.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chip_parity  # noqa: E402

# The chip's own timing (the Cortex-M3's cycle model), as a user runs it.
CHIP_TIMING = []


def ms(value):
    return f'"{int(value)}ms"'


def generate(rng, duration_s):
    """A scenario as a list of TOML parts (each one removable as a whole)."""
    parts = []
    head = [f"duration = {ms(duration_s * 1000)}", f"seed = {rng.randrange(1, 2**31)}"]
    if rng.random() < 0.5:
        parts.append(("chip", f"[chip]\ncrystal_ppm = {rng.uniform(-150, 150):.3f}\n"))
    sensor = []
    if rng.random() < 0.02:
        sensor.append("present = false")
    else:
        mean_rh = rng.uniform(20, 80)
        mean_t = rng.uniform(-10, 35)
        sensor += [f"humidity = {mean_rh:.2f}", f"temperature = {mean_t:.2f}",
                   f"humidity_swing = {rng.uniform(0, min(mean_rh, 100 - mean_rh)):.2f}",
                   f"temperature_swing = {rng.uniform(0, 5):.2f}",
                   f'peak = "{rng.randrange(0, 24)}h"']
    parts.append(("sensor", "[sensor]\n" + "\n".join(sensor) + "\n"))
    radio = []
    if rng.random() < 0.5:
        radio.append(f"crc_error_rate = {rng.uniform(0, 0.05):.4f}")
    if rng.random() < 0.5:
        radio.append(f"loss_rate = {rng.uniform(0, 0.1):.4f}")
    if radio:
        parts.append(("radio", "[radio]\n" + "\n".join(radio) + "\n"))
    for _ in range(rng.choice([0, 0, 1, 1, 2])):
        kind = rng.choice(["nack", "bus_error", "arbitration_lost", "hold"])
        at = rng.uniform(0, duration_s)
        until = at + rng.uniform(1, 900)
        parts.append(("sensor.fault", f'[[sensor.fault]]\nkind = "{kind}"\nat = {ms(at * 1000)}\n'
                                      f"until = {ms(until * 1000)}\n"))
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        kind = rng.choice(["no_cts", "config_refused", "nirq_stuck_high", "nirq_stuck_low"])
        at = rng.uniform(60, duration_s)
        text = f'[[radio.fault]]\nkind = "{kind}"\nat = {ms(at * 1000)}\n'
        if kind == "config_refused":
            text += f"count = {rng.randrange(1, 6)}\n"
        else:
            # Bounded: a transceiver without CTS for hours is a test of
            # patience, not of agreement.
            text += f"until = {ms((at + rng.uniform(1, 120)) * 1000)}\n"
        parts.append(("radio.fault", text))
    base_time = 1420070400 + rng.randrange(0, 10**7)
    for _ in range(rng.choice([0, 1, 1, 2, 3])):
        at = rng.uniform(5, min(duration_s, 3600))
        time = base_time + int(at) if rng.random() < 0.9 else rng.randrange(-2**31, 2**31)
        text = f"[[sync]]\nat = {ms(at * 1000)}\ntime = {time}\n"
        if rng.random() < 0.1:
            text += f"src = {rng.randrange(0, 256)}\n"
        parts.append(("sync", text))
    ids = rng.sample(range(2, 256), 12)
    for i in range(rng.randrange(0, 13)):
        text = f"[[neighbour]]\nid = {ids[i]}\ndc = {rng.randrange(0, 101)}\n"
        if rng.random() < 0.3:
            start = rng.uniform(0, duration_s)
            text += f"start = {ms(start * 1000)}\n"
            if rng.random() < 0.5:
                text += f"stop = {ms((start + rng.uniform(60, duration_s)) * 1000)}\n"
        if rng.random() < 0.3:
            text += f"humidity = {rng.uniform(0, 100):.2f}\ntemperature = {rng.uniform(-40, 60):.2f}\n"
        parts.append(("neighbour", text))
    for _ in range(rng.choice([0, 0, 1, 3])):
        length = rng.randrange(1, 65)
        data = [rng.randrange(256) for _ in range(length)]
        if rng.random() < 0.6 and length >= 4:
            data[0] = 1  # addressed to the node
        text = (f"[[frame]]\nat = {ms(rng.uniform(1, duration_s) * 1000)}\n"
                f'bytes = "{" ".join(f"{b:02X}" for b in data)}"\n')
        if rng.random() < 0.3:
            text += "crc_ok = false\n"
        parts.append(("frame", text))
    return head, parts


def render(head, parts):
    # Top-level keys first; tables after.
    return "\n".join(head) + "\n\n" + "\n".join(text for _, text in parts)


def compare(args, text, work):
    """Runs both engines on the scenario text; returns (differences, largest
    pass shift, largest frame shift)."""
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "scenario.toml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    sim_dir, chip_dir = os.path.join(work, "sim"), os.path.join(work, "chip")
    sim = chip_parity.run([args.velkor_sim, "--scenario", path], sim_dir)
    chip = chip_parity.run([args.velkor_chip, "--image", args.image, *CHIP_TIMING,
                            "--scenario", path], chip_dir)
    if sim.returncode != chip.returncode:
        return ([f"exit status: sim {sim.returncode}, chip {chip.returncode}\n{sim.stderr}"
                 f"{chip.stderr}"], 0, 0)
    if sim.returncode not in (0, 2):
        return [f"both exited {sim.returncode}:\n{sim.stderr}"], 0, 0
    failures = []
    with open(os.path.join(sim_dir, "console.log"), "rb") as f:
        sim_console = f.read()
    with open(os.path.join(chip_dir, "console.log"), "rb") as f:
        chip_console = f.read()
    console_failures, _ = chip_parity.compare_console(sim_console, chip_console, 0)
    if getattr(args, "console_reported", False) and console_failures:
        args.console_notes.append(console_failures[0])
    else:
        failures += console_failures
    _, column, sim_rows = chip_parity.read_passes(os.path.join(sim_dir, "passes.csv"))
    _, _, chip_rows = chip_parity.read_passes(os.path.join(chip_dir, "passes.csv"))
    if len(sim_rows) != len(chip_rows):
        failures.append(f"passes: sim {len(sim_rows)}, chip {len(chip_rows)}")
    largest_pass = 0
    for number, (a, b) in enumerate(zip(sim_rows, chip_rows), start=1):
        if a[:column] + a[column + 1:] != b[:column] + b[column + 1:]:
            failures.append(f"pass {number}: sim {','.join(a)} chip {','.join(b)}")
            break
        largest_pass = max(largest_pass, abs(int(a[column]) - int(b[column])))
    bound = getattr(args, "max_pass_shift_ns", None)
    if bound is not None and largest_pass > bound:
        failures.append(f"passes: t_ns {largest_pass} ns apart, more than {bound} ns")
    sim_frames = chip_parity.read_pcap(os.path.join(sim_dir, "frames.pcap"))
    chip_frames = chip_parity.read_pcap(os.path.join(chip_dir, "frames.pcap"))
    if len(sim_frames) != len(chip_frames):
        failures.append(f"frames: sim {len(sim_frames)}, chip {len(chip_frames)}")
    largest_frame = 0
    for number, ((ta, fa), (tb, fb)) in enumerate(zip(sim_frames, chip_frames), start=1):
        if fa != fb:
            failures.append(f"frame {number}: sim {fa.hex()} chip {fb.hex()}")
            break
        largest_frame = max(largest_frame, abs(ta - tb))
    return failures, largest_pass, largest_frame


def minimise(args, head, parts, work):
    """Leaves out what the difference does not need: each part, then halves
    of the run's length, while the engines still differ."""
    changed = True
    while changed:
        changed = False
        for i in range(len(parts)):
            trial = parts[:i] + parts[i + 1:]
            if compare(args, render(head, trial), work)[0]:
                parts = trial
                changed = True
                break
    duration_ms = int(head[0].split('"')[1][:-2])
    while duration_ms > 120_000:
        shorter = [f'duration = "{duration_ms // 2}ms"'] + head[1:]
        if not compare(args, render(shorter, parts), work)[0]:
            break
        head, duration_ms = shorter, duration_ms // 2
    return render(head, parts)


def one(args, index):
    rng = random.Random(args.seed * 1_000_003 + index)
    head, parts = generate(rng, args.seconds)
    text = render(head, parts)
    work = os.path.join(args.work, f"run{index}")
    failures, pass_shift, frame_shift = compare(args, text, work)
    kept = None
    if failures and args.keep:
        small = minimise(args, head, parts, work + "-min")
        os.makedirs(args.keep, exist_ok=True)
        kept = os.path.join(args.keep, f"differs-seed{args.seed}-{index}.toml")
        with open(kept, "w", encoding="utf-8") as f:
            f.write("# Engines differed here (engines_diff.py, campaign seed "
                    f"{args.seed}, scenario {index}), made smaller:\n")
            for line in failures[0].splitlines()[:3]:
                f.write(f"#   {line}\n")
            f.write(small)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(work + "-min", ignore_errors=True)
    return index, failures, pass_shift, frame_shift, kept


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--velkor-sim", required=True)
    parser.add_argument("--velkor-chip", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--count", type=int, default=10)
    length = parser.add_mutually_exclusive_group()
    length.add_argument("--days", type=float)
    length.add_argument("--hours", type=float)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", help="directory for the differing scenarios, made smaller")
    parser.add_argument("--work", help="scratch directory (default: a temporary one)")
    parser.add_argument("--max-pass-shift-ns", type=int,
                        help="a pass's t_ns more than this apart is a difference")
    parser.add_argument("--console-reported", action="store_true",
                        help="a console.log that differs is reported and counted, but only "
                             "the exit status, passes.csv and the frames decide")
    args = parser.parse_args()
    args.seconds = 3600 * (args.hours if args.hours else 24 * (args.days or 1))
    args.console_notes = []
    scratch = None
    if not args.work:
        scratch = tempfile.mkdtemp(prefix="engines-diff-")
        args.work = scratch
    differing = 0
    largest_pass = largest_frame = 0
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(one, args, i) for i in range(args.count)]
            for done in concurrent.futures.as_completed(futures):
                index, failures, pass_shift, frame_shift, kept = done.result()
                largest_pass = max(largest_pass, pass_shift)
                largest_frame = max(largest_frame, frame_shift)
                verdict = "agree" if not failures else "DIFFER: " + failures[0].splitlines()[0]
                print(f"scenario {index}: {verdict}; t_ns within {pass_shift} ns, frames within "
                      f"{frame_shift} ns" + (f"; kept as {kept}" if kept else ""), flush=True)
                differing += bool(failures)
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)
    for note in args.console_notes:
        print(f"console differs (reported only): {note.splitlines()[0]}")
    if args.console_reported:
        print(f"{len(args.console_notes)} console.log files differ (reported only)")
    print(f"{args.count} scenarios of {args.seconds / 3600:g} h (campaign seed {args.seed}): "
          f"{args.count - differing} agree, {differing} differ; largest difference of a pass's "
          f"t_ns {largest_pass} ns, of a frame's time {largest_frame} ns")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
