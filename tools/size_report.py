#!/usr/bin/env python3
"""Footprint of the firmware on the EZR32LG330F256R60, with its budgets.

Reads the footprint link (velkor-footprint.elf and its map file: the
firmware modules, the chip's start-up code and the C library pieces they
pull in, with the platform layer left out) or, with --complete-image, the
firmware image itself (velkor.elf: the same with the chip's platform layer,
nothing left undefined), and prints:
  - text, data and bss of every firmware module, of the chip support, of
    the C library, the soft-float library and the rest of the runtime;
  - the platform symbols left undefined, i.e. what the platform layer has
    to bring, with the modules that use each;
  - the checks on what must never be in the image (heap, exceptions, RTTI)
    and on the controller linked (duty_cycling, not lin_quad_tracking);
  - the worst-case stack (stack_report.py);
and ends with three lines for scripts:
  flash: N bytes
  ram: N bytes
  stack: N bytes

--check NAME (footprint, symbols, controller, stack, undefined; repeatable)
makes the exit status 1 when that budget or rule fails; "undefined" fails
for any symbol the link left undefined (the complete image has none).
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stack_report  # noqa: E402

FLASH_SIZE = 256 * 1024
RAM_SIZE = 32 * 1024
HEAP_RESERVE = 3072
STACK_RESERVE = 1024
FLASH_BUDGET = 38412  # code, constants and the initialised data's image
RAM_BUDGET = 1268     # initialised plus zeroed data

FLASH_SECTIONS = {".text", ".ARM.extab", ".ARM.exidx", ".init_arrays"}
DATA_SECTIONS = {".data"}
BSS_SECTIONS = {".bss"}
RESERVE_SECTIONS = {".heap"}

# Symbols that must never be linked into the node's image.
FORBIDDEN = [
    (r"malloc|free|calloc|realloc|_malloc_r|_free_r|_calloc_r|_realloc_r|__malloc_.*"
     r"|_sbrk|_sbrk_r|memalign|_memalign_r", "heap"),
    (r"_Znw.*|_Zna.*|_Zdl.*|_Zda.*", "heap (operator new / delete)"),
    (r"__cxa_throw|__cxa_allocate_exception|__cxa_begin_catch|__cxa_end_catch|__cxa_rethrow"
     r"|__gxx_personality_v0|__cxa_call_unexpected|__cxa_end_cleanup", "exceptions"),
    (r"__aeabi_unwind_cpp_pr[12]|_Unwind_.*|__gnu_unwind_.*", "exception unwinding"),
    (r"_ZTI.*|_ZTS.*|_ZTV.*__cxxabiv1.*|__dynamic_cast", "RTTI"),
]
# Unwind tables: only the minimal "cannot unwind" index entries that the
# runtime's assembly functions carry are allowed.
MAX_EXIDX_BYTES = 256

CONTROLLER_PRESENT = "DUTY_CYCLING_GetDC"
CONTROLLER_ABSENT = "LIN_QUAD_TRACKING_GetDC"


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


# ------------------------------------------------------------ map file --
def category(path):
    m = re.search(r"/fw_([A-Za-z0-9_]+)\.dir/", path)
    if m:
        return f"module {m.group(1)}"
    if "velkor_ezr32lg_board.dir" in path:
        return "chip support/" + re.sub(r"\.c(pp)?\.obj$", "", os.path.basename(path))
    if "velkor_ezr32lg_platform.dir" in path:
        return "platform/" + re.sub(r"\.c(pp)?\.obj$", "", os.path.basename(path))
    m = re.search(r"lib(c|c_nano|g|g_nano|m)\.a\(", path)
    if m:
        return "C library"
    m = re.search(r"libgcc\.a\(([^)]*)\)", path)
    if m:
        member = m.group(1)
        if re.search(r"(sf|df)|_unord|_fix|_float", member):
            return "soft-float library"
        return "compiler runtime"
    if re.search(r"lib(stdc\+\+|supc\+\+)(_nano)?\.a", path):
        return "C++ runtime"
    if path in ("", "linker stubs"):
        return "linker"
    return f"other {os.path.basename(path)}"


def parse_map(path):
    """Returns ({category: {text, data, bss}}, {member: {...}}, cref)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index("Linker script and memory map")
    except ValueError:
        raise SystemExit(f"{path}: not a GNU ld map file")
    try:
        end = lines.index("Cross Reference Table")
    except ValueError:
        end = len(lines)

    totals = {}
    members = {}
    output_section = None
    pending = None  # input section name waiting for its address line

    def account(section_kind, file_path, size, name):
        cat = "alignment padding" if name == "*fill*" else category(file_path)
        entry = totals.setdefault(cat, {"text": 0, "data": 0, "bss": 0})
        entry[section_kind] += size
        if cat in ("C library", "soft-float library", "compiler runtime", "C++ runtime"):
            member = re.sub(r".*/", "", file_path)
            m = members.setdefault(member, {"text": 0, "data": 0, "bss": 0, "category": cat})
            m[section_kind] += size

    def kind_of(section):
        if section in FLASH_SECTIONS:
            return "text"
        if section in DATA_SECTIONS:
            return "data"
        if section in BSS_SECTIONS:
            return "bss"
        return None

    for line in lines[start + 1:end]:
        m = re.match(r"^(\.[^\s]+)(\s+0x[0-9a-f]+\s+0x[0-9a-f]+.*)?$", line)
        if m:
            output_section = m.group(1)
            pending = None
            continue
        if line.startswith("OUTPUT(") or line.startswith("LOAD ") or not line.strip():
            continue
        kind = kind_of(output_section)
        m = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*(.*)$", line)
        if m and not m.group(1).startswith("0x"):
            if kind:
                account(kind, m.group(4).strip(), int(m.group(3), 16), m.group(1))
            pending = None
            continue
        m = re.match(r"^ (\S+)$", line)
        if m and not m.group(1).startswith("*("):
            pending = m.group(1)
            continue
        m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s*(.*)$", line)
        if m and pending is not None:
            if kind:
                account(kind, m.group(3).strip(), int(m.group(2), 16), pending)
            pending = None
            continue
        pending = None

    cref = {}
    symbol = None
    for line in lines[end + 1:]:
        if not line.strip() or line.startswith("Symbol "):
            continue
        m = re.match(r"^(\S+)\s+(\S.*)$", line)
        if m:
            symbol = m.group(1)
            cref[symbol] = [m.group(2).strip()]
        elif symbol is not None:
            cref[symbol].append(line.strip())
    return totals, members, cref


# ------------------------------------------------------------- ELF data --
def section_sizes(elf, prefix):
    sizes = {}
    for line in run([prefix + "readelf", "-S", "-W", elf]).splitlines():
        m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)",
                     line)
        if m:
            sizes[m.group(1)] = int(m.group(5), 16)
    return sizes


def symbol_table(elf, prefix):
    defined = {}
    for line in run([prefix + "nm", "-S", "--defined-only", elf]).splitlines():
        parts = line.split()
        if len(parts) >= 3:
            defined[parts[-1]] = parts[-2]
    undefined = sorted(line.split()[-1] for line in run([prefix + "nm", "-u", elf]).splitlines()
                       if line.strip())
    return defined, undefined


def short_user(path):
    m = re.search(r"/fw_([A-Za-z0-9_]+)\.dir/", path)
    if m:
        return m.group(1)
    if "velkor_ezr32lg_board.dir" in path:
        return "chip support"
    return os.path.basename(path)


# --------------------------------------------------------------- report --
def build(args):
    totals, members, cref = parse_map(args.map)
    sections = section_sizes(args.elf, args.tool_prefix)
    defined, undefined = symbol_table(args.elf, args.tool_prefix)

    flash = sum(sections.get(s, 0) for s in FLASH_SECTIONS | DATA_SECTIONS)
    ram = sum(sections.get(s, 0) for s in DATA_SECTIONS | BSS_SECTIONS)
    attributed = {k: sum(t[k] for t in totals.values()) for k in ("text", "data", "bss")}
    # The map gives input sizes; constant strings that the linker merges
    # (.rodata.*.str1.*) take less room in the image than their inputs.
    text_image = sum(sections.get(s, 0) for s in FLASH_SECTIONS)
    if attributed["text"] > text_image:
        totals["merged strings"] = {"text": text_image - attributed["text"], "data": 0, "bss": 0}
        attributed["text"] = text_image
    consistency = []
    if attributed["text"] + attributed["data"] != flash:
        consistency.append(f"map attributes {attributed['text'] + attributed['data']} bytes of "
                           f"flash, the image has {flash}")
    if attributed["data"] + attributed["bss"] != ram:
        consistency.append(f"map attributes {attributed['data'] + attributed['bss']} bytes of "
                           f"RAM, the image has {ram}")

    forbidden = []
    for name in sorted(set(defined) | set(undefined)):
        for pattern, what in FORBIDDEN:
            if re.fullmatch(pattern, name):
                forbidden.append((name, what))
    exidx = sections.get(".ARM.exidx", 0)
    extab = sections.get(".ARM.extab", 0)

    stack = None
    stack_error = None
    if args.stack_dir:
        try:
            stack = stack_report.analyse(args.elf, args.stack_dir, args.tool_prefix)
        except stack_report.AnalysisError as e:
            stack_error = str(e)

    return {
        "totals": totals, "members": members, "cref": cref, "sections": sections,
        "defined": defined, "undefined": undefined, "flash": flash, "ram": ram,
        "consistency": consistency, "forbidden": forbidden, "exidx": exidx, "extab": extab,
        "stack": stack, "stack_error": stack_error,
    }


def order_key(name):
    groups = ["module ", "chip support", "platform/", "C library", "soft-float library",
              "compiler runtime", "C++ runtime", "linker", "alignment padding", "merged strings"]
    for i, g in enumerate(groups):
        if name.startswith(g):
            return (i, name)
    return (len(groups), name)


def report(r, args):
    out = []
    out.append("velkor: firmware footprint on the EZR32LG330F256R60 "
               "(Cortex-M3, soft-float, newlib-nano)")
    if args.complete_image:
        out.append(f"image: {os.path.basename(args.elf)} (firmware modules, chip start-up and "
                   "the chip's platform layer)")
    else:
        out.append(f"image: {os.path.basename(args.elf)} (firmware modules and chip start-up; "
                   "platform layer not linked)")
    out.append("")
    out.append(f"  {'':34s} {'text':>7s} {'data':>7s} {'bss':>7s}")
    for name in sorted(r["totals"], key=order_key):
        t = r["totals"][name]
        if t["text"] == t["data"] == t["bss"] == 0:
            continue
        out.append(f"  {name:34s} {t['text']:7d} {t['data']:7d} {t['bss']:7d}")
    total = {k: sum(t[k] for t in r["totals"].values()) for k in ("text", "data", "bss")}
    out.append(f"  {'total':34s} {total['text']:7d} {total['data']:7d} {total['bss']:7d}")
    out.append("  (text: code, constants, vector table, unwind index; data: initialised)")
    out.append("")
    free_ram = RAM_SIZE - r["ram"] - HEAP_RESERVE - STACK_RESERVE
    out.append(f"  flash {r['flash']:6d} of {FLASH_SIZE} bytes   budget {FLASH_BUDGET}  "
               f"({'ok' if r['flash'] <= FLASH_BUDGET else 'OVER'})")
    out.append(f"  ram   {r['ram']:6d} of {RAM_SIZE} bytes    budget {RAM_BUDGET}  "
               f"({'ok' if r['ram'] <= RAM_BUDGET else 'OVER'}); heap reserve {HEAP_RESERVE}, "
               f"stack {STACK_RESERVE}, {free_ram} free")
    for problem in r["consistency"]:
        out.append(f"  INCONSISTENT: {problem}")

    out.append("")
    out.append("Library members linked:")
    for member in sorted(r["members"], key=lambda m: (r["members"][m]["category"], m)):
        m = r["members"][member]
        out.append(f"  {m['category']:20s} {member:44s} {m['text']:6d} {m['data']:5d} {m['bss']:5d}")

    out.append("")
    if args.complete_image:
        out.append(f"Symbols left undefined ({len(r['undefined'])}; none allowed):")
    else:
        out.append(f"Platform symbols the platform layer must provide ({len(r['undefined'])}):")
    for name in r["undefined"]:
        users = sorted({short_user(p) for p in r["cref"].get(name, [])})
        out.append(f"  {name:40s} {', '.join(users)}")

    out.append("")
    if r["forbidden"]:
        out.append("Heap, exceptions, RTTI: FOUND")
        for name, what in r["forbidden"]:
            out.append(f"  {name} ({what})")
    else:
        out.append("Heap, exceptions, RTTI: none linked")
    out.append(f"  unwind tables: .ARM.exidx {r['exidx']} bytes (at most {MAX_EXIDX_BYTES}), "
               f".ARM.extab {r['extab']} bytes (none allowed)")
    present = CONTROLLER_PRESENT in r["defined"]
    absent = CONTROLLER_ABSENT not in r["defined"] and CONTROLLER_ABSENT not in r["undefined"]
    out.append(f"Controller: {CONTROLLER_PRESENT} {'linked' if present else 'MISSING'}, "
               f"{CONTROLLER_ABSENT} {'not linked' if absent else 'LINKED'}")

    out.append("")
    if r["stack"] is not None:
        out += stack_report.report_lines(r["stack"])
    else:
        out.append(f"Worst-case stack: not analysed ({r['stack_error'] or 'no --stack-dir'})")
    out.append("")
    out.append(f"flash: {r['flash']} bytes")
    out.append(f"ram: {r['ram']} bytes")
    out.append(f"stack: {r['stack']['total'] if r['stack'] else 'unknown'} bytes")
    return out


def failures(r, checks):
    found = []
    if "footprint" in checks:
        found += r["consistency"]
        if r["flash"] > FLASH_BUDGET:
            found.append(f"flash {r['flash']} bytes exceeds the budget of {FLASH_BUDGET}")
        if r["ram"] > RAM_BUDGET:
            found.append(f"ram {r['ram']} bytes exceeds the budget of {RAM_BUDGET}")
        if "main" not in r["defined"]:
            found.append("main is not in the image")
    if "undefined" in checks:
        found += [f"{name} is undefined" for name in r["undefined"]]
    if "symbols" in checks:
        found += [f"{name} linked ({what})" for name, what in r["forbidden"]]
        if r["extab"] > 0:
            found.append(f".ARM.extab holds {r['extab']} bytes of unwind tables")
        if r["exidx"] > MAX_EXIDX_BYTES:
            found.append(f".ARM.exidx holds {r['exidx']} bytes (at most {MAX_EXIDX_BYTES})")
    if "controller" in checks:
        if CONTROLLER_PRESENT not in r["defined"]:
            found.append(f"{CONTROLLER_PRESENT} is not in the image")
        if CONTROLLER_ABSENT in r["defined"] or CONTROLLER_ABSENT in r["undefined"]:
            found.append(f"{CONTROLLER_ABSENT} is in the image")
    if "stack" in checks:
        if r["stack"] is None:
            found.append(f"stack not analysed: {r['stack_error']}")
        else:
            found += stack_report.check(r["stack"])
            if r["stack"]["missing_roots"]:
                found.append("entry points not in the image: " +
                             ", ".join(r["stack"]["missing_roots"]))
    return found


def main():
    parser = argparse.ArgumentParser(description="velkor firmware footprint report",
                                     fromfile_prefix_chars="@")
    parser.add_argument("--elf", required=True)
    parser.add_argument("--map", required=True)
    parser.add_argument("--stack-dir", action="append", default=[])
    parser.add_argument("--tool-prefix", default="arm-none-eabi-")
    parser.add_argument("--source-dir", default=None, help="shown paths relative to this")
    parser.add_argument("--output", help="also write the report to this file")
    parser.add_argument("--check", action="append", default=[],
                        choices=["footprint", "symbols", "controller", "stack", "undefined"])
    parser.add_argument("--complete-image", action="store_true",
                        help="the image is the whole firmware with its platform layer")
    parser.add_argument("--quiet", action="store_true", help="print only the last three lines")
    args = parser.parse_args()

    r = build(args)
    lines = report(r, args)
    text = "\n".join(lines) + "\n"
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    sys.stdout.write("\n".join(lines[-3:]) + "\n" if args.quiet else text)
    found = failures(r, set(args.check))
    for f in found:
        print(f"FAIL: {f}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
