#!/usr/bin/env python3
"""velkor-chip's command line: the exit status and message of each mistake."""
import os
import struct
import subprocess
import sys
import tempfile


def damaged_copy(image, path, damage):
    """A copy of the image at path with damage(bytearray) applied."""
    with open(image, "rb") as f:
        data = bytearray(f.read())
    damage(data)
    with open(path, "wb") as f:
        f.write(data)
    return path


def relocatable(data):
    struct.pack_into("<H", data, 16, 1)  # e_type ET_REL


def segment_outside_memory(data):
    # The first loadable segment with file contents moves to 0x10000000.
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    for i in range(phnum):
        at = phoff + i * phentsize
        kind, = struct.unpack_from("<I", data, at)
        filesz, = struct.unpack_from("<I", data, at + 16)
        if kind == 1 and filesz:
            struct.pack_into("<I", data, at + 12, 0x10000000)
            return
    raise SystemExit("no loadable segment in the image")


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
            (["--builtin", "default", "--out", out, "--gdb", "65536"], 64,
             "'65536' is not a TCP port (a number from 0 to 65535)"),
            (["--builtin", "default", "--out", out, "--gdb", "-1"], 64, "is not a TCP port"),
            (["--builtin", "default", "--out", out, "--image", os.path.join(work, "none.elf")],
             66, "cannot open"),
            # A file that is there but is no image for this chip is bad data.
            (["--builtin", "default", "--out", out, "--image", __file__], 65, "not an ELF file"),
            (["--builtin", "default", "--out", out, "--image",
              damaged_copy(image, os.path.join(work, "rel.elf"), relocatable)], 65,
             "a relocatable object (ET_REL)"),
            (["--builtin", "default", "--out", out, "--image",
              damaged_copy(image, os.path.join(work, "gap.elf"), segment_outside_memory)], 65,
             "the loadable segment at 0x10000000"),
            (["--builtin", "default", "--out", out, "--image", work], 66,
             "cannot read " + work + ": Is a directory"),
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
