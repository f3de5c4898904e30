#!/usr/bin/env python3
"""The host engine's table of plain-code time, measured from the image.

Runs velkor.elf on the virtual chip (velkor-chip --code-profile) over the
scenarios below and writes platform/sim/code_time_table.cpp: for every
segment of a firmware function (from its entry or the return of a firmware
function it called, to the next firmware call or its return) the mean
cycles the image executes in it, in the function itself and in the library
code it calls. Platform code is left out: the host's platform models charge
their own time. The table names the image it was measured on by a digest
of its loadable bytes.

  gen_code_time.py --image velkor.elf --velkor-chip BIN --out TABLE.cpp
  gen_code_time.py ... --check TABLE.cpp   the table in the tree is the one
                                           this image and chip give (exit 1
                                           and the first difference if not)
"""
import argparse
import glob
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile

# The firmware's modules (the program's, not the alternative controller),
# and the kit drivers that both engines compile from the same source
# (platform/common: the EZRadio command layer): their code is the same on
# both, so the host charges it like the firmware's.
FIRMWARE_FILES = {"main.cpp", "energy_harvesting.cpp", "duty_cycling.cpp", "radio.cpp",
                  "radio_config.cpp", "communication.cpp", "i2cidm.cpp", "si7013.cpp",
                  "ezradio_api_lib.cpp", "ezradio_comm.cpp"}
# Platform files whose code is the C library's work on the host too (the
# formatting of printf, rand, localtime): their cycles go to the firmware
# function that called them. The console's output itself (retargetserial.c)
# is platform time.
LIBRARY_LIKE_FILES = {"console_stdio.c", "console_format.c", "libc_state.c"}

# Every platform call the firmware makes has its own code charged by the
# host (platform/sim/code_time.h, VELKOR_PLATFORM_CALL) but these, whose
# driver time the host's models charge themselves: the transceiver's SPI
# frames (their bytes and the driver around them, spi_link.h), the
# console's characters (console.cpp), a delay (its length is the wait).
PLATFORM_MODELLED = {
    "ezradio_hal_ClearNsel", "ezradio_hal_SetNsel", "ezradio_hal_SpiWriteFrame",
    "ezradio_hal_SpiReadFrame", "ezradio_hal_SpiPollFrame", "ezradio_hal_SpiWriteFramePoll",
    "ezradio_hal_RepeatPoll", "ezradio_hal_SpiWriteData", "ezradio_hal_SpiReadData",
    "RETARGET_WriteChar", "RTCDRV_Delay"}

# Those charged at their path without waiting (the fewest cycles of a call).
PLATFORM_LEAST = {"RTCDRV_StartTimer", "RTCDRV_StopTimer", "RTCDRV_FreeTimer"}

# Scenarios measured: the default day (SYNCs, neighbours, CRC errors) and a
# day alone (the join wait running out, no neighbour).
SCENARIOS = [["--builtin", "default"], ["--builtin", "alone", "--duration", "6h"]]
# The core's time: velkor-chip's default, the Cortex-M3's cycle model (the
# instruction timings of the Cortex-M3 Technical Reference Manual), the
# time the image takes as a user runs it.
TIMING = []


def image_digest(path):
    """SHA-256 of the loadable segments (address, bytes): what executes."""
    with open(path, "rb") as f:
        data = f.read()
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    digest = hashlib.sha256()
    for i in range(phnum):
        p_type, p_offset, _, p_paddr, p_filesz = struct.unpack_from(
            "<IIIII", data, phoff + i * phentsize)
        if p_type == 1 and p_filesz:
            digest.update(struct.pack("<II", p_paddr, p_filesz))
            digest.update(data[p_offset:p_offset + p_filesz])
    return digest.hexdigest()


def key_of(mangled, cxxfilt):
    """The name both engines know a function by: demangled, without its
    parameters and without a compiler's clone suffix."""
    base = mangled.split(".", 1)[0]
    name = cxxfilt.get(base, base)
    if name.endswith(")"):
        depth = 0
        for i in range(len(name) - 1, -1, -1):
            if name[i] == ")":
                depth += 1
            elif name[i] == "(":
                depth -= 1
                if depth == 0:
                    name = name[:i]
                    break
    return name


def demangle(names, tool):
    names = sorted(set(n.split(".", 1)[0] for n in names))
    out = subprocess.run([tool], input="\n".join(names) + "\n", stdout=subprocess.PIPE,
                         text=True, check=True).stdout.splitlines()
    return dict(zip(names, out))


def classify(image, build, prefix):
    """Function starts of the image: (address, 'F'|'P', key) for firmware
    and platform functions; everything else is library code."""
    readelf = subprocess.run([prefix + "readelf", "-sW", image], stdout=subprocess.PIPE,
                             text=True, check=True).stdout
    objects = glob.glob(os.path.join(build, "CMakeFiles", "fw_*.dir", "**", "*.obj"),
                        recursive=True)
    objects += [o for o in glob.glob(os.path.join(build, "CMakeFiles", "*.dir", "**",
                                                  "*.obj"), recursive=True)
                if os.path.basename(o)[:-len(".obj")] in FIRMWARE_FILES and
                "/fw_" not in o and "qemu" not in o]
    firmware_globals, platform_globals = set(), set()
    for obj in objects:
        if "lin_quad_tracking" in obj:
            continue
        nm = subprocess.run([prefix + "nm", "--defined-only", obj], stdout=subprocess.PIPE,
                            text=True, check=True).stdout
        firmware_globals |= {line.split()[-1] for line in nm.splitlines()
                             if line.split()[1:2] == ["T"]}
    for pattern in ("velkor_ezr32lg_platform.dir", "velkor_ezr32lg_board.dir"):
        for obj in glob.glob(os.path.join(build, "CMakeFiles", pattern, "**", "*.obj"),
                             recursive=True):
            if os.path.basename(obj)[:-len(".obj")] in LIBRARY_LIKE_FILES | FIRMWARE_FILES:
                continue
            nm = subprocess.run([prefix + "nm", "--defined-only", obj], stdout=subprocess.PIPE,
                                text=True, check=True).stdout
            platform_globals |= {line.split()[-1] for line in nm.splitlines()
                                 if line.split()[1:2] == ["T"]}
    entries = []
    current_file = None
    for line in readelf.splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":"):
            continue
        value, kind, bind, name = fields[1], fields[3], fields[4], fields[7]
        if kind == "FILE":
            current_file = name
            continue
        if kind != "FUNC":
            continue
        address = int(value, 16) & ~1
        if bind == "LOCAL":
            if current_file in FIRMWARE_FILES:
                entries.append((address, "F", name))
            elif current_file not in LIBRARY_LIKE_FILES and current_file is not None and \
                    not current_file.endswith(".o") and current_file in platform_files(build):
                entries.append((address, "P", name))
        elif name in firmware_globals:
            entries.append((address, "F", name))
        elif name in platform_globals:
            entries.append((address, "P", name))
    cxxfilt = demangle([n for _, k, n in entries if k == "F"], prefix + "c++filt")
    result, keys = [], {}
    for address, kind, name in sorted(set(entries)):
        key = key_of(name, cxxfilt) if kind == "F" else name
        if kind == "F":
            if key in keys and keys[key] != address:
                sys.exit(f"gen_code_time: two firmware functions are both known as {key!r}")
            keys[key] = address
        result.append((address, kind, key))
    return result


_PLATFORM_FILES = None


def platform_files(build):
    global _PLATFORM_FILES
    if _PLATFORM_FILES is None:
        _PLATFORM_FILES = set()
        for pattern in ("velkor_ezr32lg_platform.dir", "velkor_ezr32lg_board.dir"):
            for obj in glob.glob(os.path.join(build, "CMakeFiles", pattern, "**", "*.obj"),
                                 recursive=True):
                _PLATFORM_FILES.add(os.path.basename(obj)[:-len(".obj")])
    return _PLATFORM_FILES


def profile(velkor_chip, image, functions, work):
    totals = {}
    for number, scenario in enumerate(SCENARIOS):
        out = os.path.join(work, f"run{number}")
        profile_path = os.path.join(work, f"profile{number}.tsv")
        result = subprocess.run([velkor_chip, "--image", image, *TIMING, *scenario, "--out", out,
                                 "--code-functions", functions, "--code-profile", profile_path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                check=False)
        if result.returncode != 0:
            sys.exit(f"gen_code_time: velkor-chip {' '.join(scenario)} exited "
                     f"{result.returncode}:\n{result.stderr}")
        with open(profile_path, encoding="utf-8") as f:
            for line in f:
                function, end, count, cycles, *least = line.rstrip("\n").split("\t")
                if (function, end) == ("<reset>", "main") and number > 0:
                    continue  # the same start-up in every run
                if function == "<platform>" and end in PLATFORM_MODELLED:
                    continue
                c, y, m = totals.get((function, end), (0, 0, None))
                lowest = int(least[0]) if least else None
                if m is not None and lowest is not None:
                    lowest = min(m, lowest)
                totals[(function, end)] = (c + int(count), y + int(cycles), lowest)
    return totals


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def render(digest, totals):
    lines = [
        "// Generated by tools/gen_code_time.py from velkor.elf on velkor-chip",
        "// (make code-time-table); do not edit. Cycles the image executes per",
        "// segment of a firmware function: its own code and the library code it",
        "// calls, up to the next firmware call (by name) or its return.",
        '#include "code_time.h"',
        "",
        "namespace velkor::sim {",
        "",
        f"const char *const kCodeTimeImage = {quote(digest)};",
        "",
        "const CodeTimeSegment kCodeTimeSegments[] = {",
    ]
    platform = []
    for (function, end), (count, cycles, least) in sorted(totals.items()):
        if count == 0:
            continue
        mean = (cycles + count // 2) // count
        if function == "<platform>":
            # The RTC driver's timer calls wait for the compare's earlier
            # write to cross into the low-frequency domain when it has not
            # yet: the host models that wait, so their code is their path
            # without it.
            cost, how = (least, "fewest") if end in PLATFORM_LEAST else (mean, "mean")
            platform.append(f"    {{{quote(end)}, {cost}}},  // {how} of {count} calls")
            continue
        lines.append(f"    {{{quote(function)}, {quote(end)}, {mean}}},  // {count} seen")
    lines += [
        "};",
        "",
        "const unsigned kCodeTimeSegmentCount = sizeof kCodeTimeSegments / sizeof kCodeTimeSegments[0];",
        "",
        "// The platform calls the firmware made whose own code the host charges",
        "// (VELKOR_PLATFORM_CALL): cycles per call.",
        "const CodeTimePlatform kCodeTimePlatform[] = {",
        *platform,
        "};",
        "",
        "const unsigned kCodeTimePlatformCount = sizeof kCodeTimePlatform / sizeof kCodeTimePlatform[0];",
        "",
        "}  // namespace velkor::sim",
        "",
    ]
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", required=True)
    parser.add_argument("--velkor-chip", required=True)
    parser.add_argument("--arm-build", help="the arm build directory (default: the image's ..)")
    parser.add_argument("--prefix", default="arm-none-eabi-")
    output = parser.add_mutually_exclusive_group(required=True)
    output.add_argument("--out")
    output.add_argument("--check")
    args = parser.parse_args()
    build = args.arm_build or os.path.dirname(os.path.dirname(os.path.abspath(args.image)))
    with tempfile.TemporaryDirectory() as work:
        functions = os.path.join(work, "functions.txt")
        with open(functions, "w", encoding="utf-8") as f:
            for address, kind, key in classify(args.image, build, args.prefix):
                f.write(f"{address:08x} {kind} {key}\n")
        text = render(image_digest(args.image), profile(args.velkor_chip, args.image, functions,
                                                        work))
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    with open(args.check, encoding="utf-8") as f:
        kept = f.read()
    if kept == text:
        print(f"{args.check}: matches the image")
        return 0
    for number, (a, b) in enumerate(zip(kept.splitlines(), text.splitlines()), start=1):
        if a != b:
            print(f"{args.check}:{number}: in the tree {a!r}\n  the image gives {b!r}")
            break
    else:
        print(f"{args.check}: {len(kept.splitlines())} lines, the image gives "
              f"{len(text.splitlines())}")
    print("the table is stale: regenerate it with `make code-time-table`")
    return 1


if __name__ == "__main__":
    sys.exit(main())
