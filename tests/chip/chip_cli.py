#!/usr/bin/env python3
"""velkor-chip's command line: the exit status and message of each mistake."""
import os
import subprocess
import sys
import tempfile


def main():
    chip, image = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out")
        # Two mistakes: each is reported on a line of its own, named by the program.
        bad_scenario = os.path.join(work, "bad.toml")
        with open(bad_scenario, "w", encoding="ascii") as scenario:
            scenario.write('duration = "5q"\n[radio]\nfoo = 1\n')
        cases = [
            # arguments, exit status, text on stderr
            (["--builtin", "default"], 64, "--out DIR is required"),
            (["--out", out], 64, "give one of --scenario FILE or --builtin NAME"),
            (["--builtin", "nope", "--out", out], 64, "no built-in scenario 'nope'"),
            (["--builtin", "default", "--out", out, "--duration", "0s"], 64, "--duration"),
            (["--builtin", "default", "--out", out, "--image", os.path.join(work, "none.elf")],
             66, "cannot open"),
            (["--builtin", "default", "--out", out, "--image", __file__], 66, "not an ELF file"),
            (["--scenario", os.path.join(work, "none.toml"), "--out", out], 66,
             "velkor-chip: " + os.path.join(work, "none.toml") + ": cannot open the scenario file"),
            (["--scenario", bad_scenario, "--out", out], 65,
             "velkor-chip: " + bad_scenario + ":3: key 'radio.foo': unknown key"),
            (["--builtin", "no-sensor", "--out", out, "--image", image], 2,
             "the node halted: Failed to detect sensor!!"),
        ]
        failures = 0
        for arguments, status, text in cases:
            result = subprocess.run([chip] + arguments, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, check=False)
            if result.returncode != status or text not in result.stderr:
                failures += 1
                print(f"{' '.join(arguments)}: exit {result.returncode} (expected {status}), "
                      f"stderr: {result.stderr.strip()!r} (expected to contain {text!r})")
        print(f"{len(cases) - failures} passed, {failures} failed")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
