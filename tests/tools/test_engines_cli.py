#!/usr/bin/env python3
"""Both engines' command line, exit path by exit path: every hostile input
gives the same exit status and the same message from velkor-sim and from
velkor-chip (their program names aside); the runs that end well, halt,
fault, fill a disk or meet an image that is not one end with the status of
the table and a message that says why. Run on the plain build and on the
sanitizer build, where any memory error would change the status.

Usage: test_engines_cli.py VELKOR_SIM VELKOR_CHIP IMAGE ELF_PATCH WORKDIR"""
import os
import shutil
import subprocess
import sys

SIM, CHIP, IMAGE, PATCH, WORK = sys.argv[1:6]
failures = []


def run(program, arguments, stdout=None, stdin=None, shell_prefix=None):
    command = [program] + arguments
    if shell_prefix is not None:
        # A limit on the size of files (a full disk in small): the signal
        # ignored, a write beyond it fails with EFBIG.
        command = ["bash", "-c", shell_prefix + ' && exec "$@"', "bash"] + command
    with open(os.path.join(WORK, "stdout"), "wb") if stdout is None else open(stdout, "wb") as out:
        result = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, input=stdin,
                                check=False, timeout=600)
    return result.returncode, result.stderr.decode(errors="replace")


def check(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}: {detail}")


def plain(stderr, program):
    """stderr with the program's name in the neutral form."""
    return stderr.replace(os.path.basename(program) + ":", "PROGRAM:")


def write(name, text):
    path = os.path.join(WORK, name)
    with open(path, "w", encoding="ascii") as f:
        f.write(text)
    return path


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    bad = write("bad.toml", 'duration = "5q"\n[radio]\nfoo = 1\n')
    inf = write("inf.toml", "[sensor]\nhumidity = inf\n")
    zero_seed = write("seed.toml", "seed = 010\n")
    small = write("small.toml", 'duration = "2m"\n')
    afile = write("a-file", "")
    out = os.path.join(WORK, "out")

    # Hostile input: arguments, exit status, a part of the message (after
    # "PROGRAM: "). Both programs must print the same.
    hostile = [
        (["--frobnicate"], 64, "The following argument was not expected: --frobnicate"),
        (["--out", out], 64, "give one of --scenario FILE or --builtin NAME"),
        (["--builtin", "default"], 64, "--out DIR is required"),
        (["--builtin", "nope", "--out", out], 64, "no built-in scenario 'nope'"),
        (["--builtin", "default", "--out", out, "--seed", "010"], 64,
         "--seed: '010': a seed has no leading zero"),
        (["--builtin", "default", "--out", out, "--seed", "0x10"], 64,
         "--seed: '0x10' is not a decimal number"),
        (["--builtin", "default", "--out", out, "--seed", "9223372036854775808"], 64,
         "--seed: '9223372036854775808' is too large"),
        (["--builtin", "default", "--out", out, "--seed", "-1"], 64, "--seed: '-1' is not"),
        (["--builtin", "default", "--out", out, "--duration", ""], 64,
         "--duration: an empty time"),
        (["--builtin", "default", "--out", out, "--duration", "0"], 64,
         "--duration: must be above 0"),
        (["--builtin", "default", "--out", out, "--duration", "0s"], 64,
         "--duration: must be above 0"),
        (["--builtin", "default", "--out", out, "--duration", "5q"], 64, "--duration: "),
        (["--builtin", "default", "--out", out, "--outputs", "console,bogus"], 64,
         "--outputs: unknown output 'bogus'"),
        (["--builtin", "default", "--out", out, "--vcd-from", "2h", "--vcd-to", "1h"], 64,
         "--vcd-from must come before --vcd-to"),
        (["--scenario", "/dev/zero", "--check"], 65,
         "/dev/zero: the scenario file is larger than 1 MiB"),
        (["--scenario", bad, "--out", out], 65, bad + ":3: key 'radio.foo': unknown key"),
        (["--scenario", bad, "--check"], 65, bad + ":1: key 'duration'"),
        (["--scenario", inf, "--check"], 65, inf + ":2: key 'sensor.humidity': inf is out of range"),
        (["--scenario", zero_seed, "--check"], 65, zero_seed + ":1"),
        (["--scenario", os.path.join(WORK, "none.toml"), "--out", out], 66,
         os.path.join(WORK, "none.toml") + ": cannot open the scenario file: No such file"),
        (["--scenario", WORK, "--check"], 66, WORK + ": cannot read the scenario file: Is a directory"),
        (["--builtin", "default", "--duration", "10m", "--out", os.path.join(afile, "out")], 73,
         "cannot create " + os.path.join(afile, "out")),
    ]
    for arguments, status, text in hostile:
        seen = {}
        for program in (SIM, CHIP):
            extra = ["--image", IMAGE] if program == CHIP and "--out" in arguments else []
            rc, err = run(program, arguments + extra)
            seen[program] = (rc, plain(err, program))
            check(f"{os.path.basename(program)} {arguments}", rc == status and
                  f"PROGRAM: {text}" in seen[program][1],
                  f"exit {rc} (expected {status}), stderr {err.strip()[:300]!r}")
        check(f"{arguments}: the same on both", seen[SIM] == seen[CHIP],
              f"{seen[SIM]!r} / {seen[CHIP]!r}")

    # Every default --help names is one the parser takes.
    for program in (SIM, CHIP):
        rc, err = run(program, ["--builtin", "default", "--duration", "2m", "--out",
                                os.path.join(WORK, "defaults"), "--outputs", "all",
                                "--vcd-from", "0s"])
        check(f"{os.path.basename(program)}: the defaults of --help", rc == 0, err[-300:])
        help_text = subprocess.run([program, "--help"], stdout=subprocess.PIPE, check=True,
                                   text=True).stdout
        check(f"{os.path.basename(program)} --help names those defaults",
              "(default 0s, the start)" in help_text and "all (the default" in help_text)

    # The outputs chosen and the waveforms' window, on both: only the files
    # asked for (an earlier run's others removed), signals.vcd from 1 min to 2 min.
    for program in (SIM, CHIP):
        name = os.path.basename(program)
        chosen = os.path.join(WORK, name + "-chosen")
        os.makedirs(chosen, exist_ok=True)
        for earlier in ("day.png", "ledger.csv"):
            write(os.path.join(name + "-chosen", earlier), "an earlier run\n")
        rc, err = run(program, ["--builtin", "default", "--duration", "3m", "--outputs",
                                "console,passes,vcd", "--vcd-from", "1m", "--vcd-to", "2m",
                                "--out", chosen])
        files = sorted(os.listdir(chosen))
        check(f"{name} --outputs console,passes,vcd", rc == 0 and files == [
            "console.log", "passes.csv", "signals-energy_mode.txt", "signals-radio_state.txt",
            "signals.gtkw", "signals.vcd"], f"exit {rc}, files {files}, {err[-200:]!r}")
        with open(os.path.join(chosen, "signals.vcd"), encoding="ascii") as f:
            times = [int(line[1:]) for line in f if line.startswith("#")]
        check(f"{name} --vcd-from 1m --vcd-to 2m", times and times[0] == 60_000_000 and
              times[-1] <= 120_000_000, f"{times[:2]} .. {times[-1:]}")

    # The scenario from a pipe: read to its end, within the limit.
    for program in (SIM, CHIP):
        rc, err = run(program, ["--scenario", "/dev/stdin", "--check"],
                      stdin=b'duration = "1h"\n')
        check(f"{program} /dev/stdin", rc == 0, f"exit {rc}: {err!r}")

    # Standard output that cannot be written: not a success.
    for program in (SIM, CHIP):
        for arguments in (["--list-builtins"], ["--help"], ["--scenario", small, "--check"],
                          ["--scenario", small, "--out", os.path.join(WORK, "full"),
                           "--image", IMAGE]):
            if program == SIM and "--image" in arguments:
                arguments = arguments[:-2]
            rc, err = run(program, arguments, stdout="/dev/full")
            check(f"{os.path.basename(program)} {arguments} >/dev/full",
                  rc == 74 and "writing the standard output failed" in err and
                  ("--out" not in arguments or "failed: No space left on device" in err),
                  f"exit {rc}, stderr {err.strip()[-300:]!r}")

    # Each engine refuses the other's options, by name.
    for program, arguments, text in (
            (SIM, ["--image", IMAGE], "--image is an option of the chip engine (velkor-chip) only"),
            (SIM, ["--gdb", "0"], "--gdb is an option of the chip engine (velkor-chip) only"),
            (SIM, ["--trace-mmio", "t"], "--trace-mmio is an option of the chip engine"),
            (CHIP, ["--exact"], "--exact is an option of the host engine (velkor-sim) only")):
        rc, err = run(program, ["--builtin", "default", "--out", out] + arguments)
        check(f"{os.path.basename(program)} {arguments}", rc == 64 and text in err,
              f"exit {rc}, stderr {err.strip()!r}")

    # Runs: the end, a halt, a full disk (file size limit), on both.
    for program in (SIM, CHIP):
        name = os.path.basename(program)
        image = ["--image", IMAGE] if program == CHIP else []
        rc, err = run(program, ["--builtin", "default", "--duration", "10m", "--out",
                                os.path.join(WORK, name + "-ok")] + image)
        check(f"{name} run", rc == 0, f"exit {rc}: {err[-300:]!r}")
        # The shortest run: the world and the instruments taken down at once.
        rc, err = run(program, ["--builtin", "default", "--duration", "1ms", "--out",
                                os.path.join(WORK, name + "-1ms")] + image)
        check(f"{name} 1 ms run", rc == 0, f"exit {rc}: {err[-300:]!r}")
        rc, err = run(program, ["--builtin", "no-sensor", "--duration", "1m", "--out",
                                os.path.join(WORK, name + "-halt")] + image)
        check(f"{name} halt", rc == 2 and f"{name}: the node halted: Failed to detect sensor!!" in err,
              f"exit {rc}: {err[-300:]!r}")
        full = os.path.join(WORK, name + "-full")
        summary = os.path.join(WORK, name + "-full.stdout")
        rc, err = run(program, ["--builtin", "default", "--duration", "1h", "--outputs",
                                "summary,passes", "--out", full] + image, stdout=summary,
                      shell_prefix="trap '' XFSZ && ulimit -f 2")
        check(f"{name} full disk", rc == 74 and
              f"{name}: writing {full}/passes.csv failed: File too large (the file ends at its "
              "last whole line)" in err, f"exit {rc}: {err[-400:]!r}")
        with open(summary, encoding="utf-8", errors="replace") as f:
            check(f"{name} full disk: the figures still printed", "passes" in f.read())
        with open(os.path.join(full, "passes.csv"), "rb") as f:
            rows = f.read()
        check(f"{name} full disk: no cut row", rows.endswith(b"\n") and rows.count(b"\n") > 1,
              repr(rows[-80:]))

    # The chip engine's own: images that are not the firmware's, a fault,
    # a full disk under --trace-mmio.
    changed = {}
    for change in ("wfi", "udf", "nosyms"):
        changed[change] = os.path.join(WORK, change + ".elf")
        subprocess.run([sys.executable, PATCH, IMAGE, changed[change], change], check=True)
    chip_cases = [
        (["--image", os.path.join(WORK, "none.elf")], 66, "cannot open " + os.path.join(WORK, "none.elf")),
        (["--image", WORK], 66, "cannot read " + WORK + ": Is a directory"),
        (["--image", bad], 65, bad + ": not an ELF file"),
        (["--image", changed["nosyms"]], 65, "the image has no symbol ENERGY_HARVESTING_getBatteryLevel"),
        (["--image", changed["udf"]], 6, "velkor-chip: the firmware faulted"),
        (["--image", changed["wfi"]], 0, ""),
        (["--image", IMAGE, "--trace-mmio", "/dev/full"], 74,
         "writing /dev/full failed: No space left on device"),
    ]
    for arguments, status, text in chip_cases:
        rc, err = run(CHIP, ["--builtin", "default", "--duration", "1s", "--out",
                             os.path.join(WORK, "chip-image")] + arguments)
        check(f"velkor-chip {arguments}", rc == status and text in err,
              f"exit {rc} (expected {status}), stderr {err.strip()[-400:]!r}")
        if status == 6:
            with open(os.path.join(WORK, "stdout"), encoding="utf-8") as f:
                shown = f.read()
            check("a fault's summary", "the firmware faulted" in shown and "misuse" not in shown,
                  shown[:300])
    trace = os.path.join(WORK, "trace.txt")
    rc, err = run(CHIP, ["--builtin", "default", "--duration", "10s", "--out",
                         os.path.join(WORK, "chip-trace"), "--trace-mmio", trace],
                  shell_prefix="trap '' XFSZ && ulimit -f 64")
    with open(trace, "rb") as f:
        rows = f.read()
    check("--trace-mmio on a full disk", rc == 74 and "(the file ends at its last whole line)" in err
          and rows.endswith(b"\n"), f"exit {rc}: {err[-300:]!r} {rows[-60:]!r}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
