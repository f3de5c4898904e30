#!/usr/bin/env python3
"""velkor-chip ends a hung firmware with its report and exit status 7.

The image in the tree, changed as a slip in its start-up file would change
it: the interrupt vectors shifted by one slot (every line's handler in its
neighbour's entry). A board runs the wrong handler, which leaves the real
source's flag set: the interrupt is taken again and again (or the core
waits awake for what never comes). The run must end with a hang report
within the scenario, not run on or time out.

  chip_hang.py VELKOR_CHIP IMAGE WORKDIR
"""
import os
import shutil
import struct
import subprocess
import sys

FIRST_INTERRUPT = 16  # vector table: 16 system entries, then the lines


def load_segment_at_zero(data):
    """File offset and size of the LOAD segment at physical address 0."""
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    for i in range(phnum):
        p_type, p_offset, _, p_paddr, p_filesz = struct.unpack_from("<IIIII", data,
                                                                    phoff + i * phentsize)
        if p_type == 1 and p_paddr == 0:
            return p_offset, p_filesz
    raise SystemExit("no loadable segment at address 0")


def shifted_vectors(image, out, lines):
    with open(image, "rb") as f:
        data = bytearray(f.read())
    offset, size = load_segment_at_zero(data)
    if size < 4 * (FIRST_INTERRUPT + lines):
        raise SystemExit("the segment at 0 is smaller than the vector table")
    first = offset + 4 * FIRST_INTERRUPT
    vectors = list(struct.unpack_from(f"<{lines}I", data, first))
    vectors = vectors[-1:] + vectors[:-1]  # each handler one slot later
    struct.pack_into(f"<{lines}I", data, first, *vectors)
    with open(out, "wb") as f:
        f.write(data)


def main():
    chip, image, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    mutant = os.path.join(work, "shifted-vectors.elf")
    shifted_vectors(image, mutant, 38)
    result = subprocess.run([chip, "--builtin", "default", "--duration", "10m", "--image", mutant,
                             "--out", os.path.join(work, "out")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=300, check=False)
    print(result.stderr[:3000])
    if result.returncode != 7:
        print(f"FAIL: exit status {result.returncode}, expected 7 (a hang)")
        return 1
    for expected in ("velkor-chip: hang: ", "last register accesses"):
        if expected not in result.stderr:
            print(f"FAIL: the report lacks {expected!r}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
