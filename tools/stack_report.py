#!/usr/bin/env python3
"""Worst-case stack of the firmware on the Cortex-M3.

Frames and calls of our own code come from the compiler: -fstack-usage
(.su: bytes per function, static / dynamic / bounded) and
-fcallgraph-info=su (.ci: the calls each function makes, libcalls
included). Functions of the C library and the compiler runtime that the
footprint link pulls in are measured from their machine code (pushes and
stack-pointer subtractions, branch-and-link targets). Platform functions,
which are not in the footprint link, count with the assumed bounds of
PLATFORM_BOUNDS below; every one used is listed in the report.

In the firmware image itself (velkor.elf, the platform layer linked), the
platform functions are measured like our own code, and the platform's
interrupt handlers are the roots: the callbacks they dispatch through a
table are their indirect calls (INDIRECT_TARGETS).

Worst case = deepest path from the reset handler (through main)
           + deepest interrupt (handler plus, for callbacks that a platform
             handler dispatches, that handler's own frame)
           + the exception frame the core pushes (8 words, plus 4 bytes of
             alignment padding).
All interrupts of the node share one priority: no handler preempts
another, so one interrupt is counted on top of the main path.

Recursion, a dynamic (unbounded) frame and an indirect call whose targets
are not known make the analysis fail.

Usage: stack_report.py --elf FILE --stack-dir DIR [--stack-dir DIR ...]
       [--tool-prefix arm-none-eabi-] [--check]
"""

import argparse
import functools
import glob
import os
import re
import subprocess
import sys

STACK_RESERVE = 1024
EXCEPTION_FRAME = 32 + 4

# Assumed stack bounds (bytes, the callee's whole depth) of the platform
# functions that the footprint link leaves undefined. The figures are
# upper bounds for the chip's drivers as they are used here: register-level
# peripheral calls are leaves or one level deep; the transceiver API builds
# one command in a small buffer and runs one SPI exchange; the RTC driver
# recomputes its four timers with interrupts masked. Each bound is at least
# the depth measured for the chip's own platform layer (velkor.elf, whose
# report measures those functions instead of assuming them), rounded up.
PLATFORM_BOUNDS = [
    # (name pattern, bytes, reason)
    (r"VELKOR_Trace.*", 0, "observation hook, empty on the chip"),
    (r"NVIC_.*|__disable_irq|__enable_irq|__get_PRIMASK|__NOP", 8,
     "core register access (inline on the chip)"),
    (r"CHIP_Init", 16, "revision fix-ups, leaf"),
    (r"CMU_.*", 48, "clock tree set-up, one level of helpers"),
    (r"EMU_EnterEM[12]", 40, "sleep entry, clock save and restore"),
    (r"GPIO_.*", 24, "pin register access, one level of helpers"),
    (r"GPIOINT_.*", 24, "dispatcher table set-up"),
    (r"PRS_.*", 16, "register access, leaf"),
    (r"ADC_.*", 40, "prescaler and timebase computation"),
    (r"I2C_.*", 80, "bus clock computation, transfer state machine step"),
    (r"RTCDRV_.*", 112, "timer table update with interrupts masked"),
    (r"USTIMER_.*", 56, "TIMER0 set-up and wait"),
    (r"RETARGET_.*", 64, "USART set-up, polling and CR LF handling"),
    (r"ezradio_.*", 128, "command buffer, CTS polling and one SPI exchange"),
]
DEFAULT_PLATFORM_BOUND = (128, "no specific figure: generous default for a driver call")

# Interrupt entries of the node. Handlers the firmware defines run from the
# vector table; callbacks run from a platform handler, whose own frame
# (assumed) is added.
INTERRUPT_ROOTS = [
    # (function, dispatching platform handler or None, dispatcher bytes)
    ("ADC0_IRQHandler", None, 0),
    ("I2C0_IRQHandler", None, 0),
    ("I2C1_IRQHandler", None, 0),
    ("clockUpdateCallback", "RTC_IRQHandler", 64),
    ("clockInitCallback", "RTC_IRQHandler", 64),
    ("syncTxOverCallback", "RTC_IRQHandler", 64),
    ("syncTxDelayCallback", "RTC_IRQHandler", 64),
    ("dataTxDelayCallback", "RTC_IRQHandler", 64),
    ("GPIO_EZRadio_INT_IRQHandler", "GPIO_EVEN_IRQHandler / GPIO_ODD_IRQHandler", 32),
]
# Platform handlers that call no firmware code (assumed, whole depth).
PLATFORM_INTERRUPTS = [
    ("TIMER0_IRQHandler", 24, "microsecond delay: clears the flag, stops the timer"),
    ("USART2_RX_IRQHandler", 24, "console receive: one byte into the ring buffer"),
]

# Indirect calls of our own code and what they can reach. The start-up
# code calls the static constructors through the init arrays; their
# targets are read from the linked image.
INDIRECT_TARGETS = {
    "runConstructors": "@init_array",
    # The console formatter hands each character to its sink; on the chip
    # the only sink is the console retarget's.
    "put": ["sendToConsole"],
    # The chip's RTC driver calls the callbacks of expired timers, its GPIO
    # interrupt dispatcher the callbacks of flagged lines: the ones the
    # firmware registers.
    "dispatchExpired": ["clockUpdateCallback", "clockInitCallback", "syncTxOverCallback",
                        "syncTxDelayCallback", "dataTxDelayCallback"],
    "dispatchLines": ["GPIO_EZRadio_INT_IRQHandler"],
}

MAIN_ROOT = "Reset_Handler"


class AnalysisError(Exception):
    pass


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


# ----------------------------------------------------------- compiler data --
class Function:
    def __init__(self, key, name, frame, kind, where):
        self.key = key          # unique: "tu::name" for our code, "@addr" for binary
        self.name = name        # assembler name
        self.frame = frame      # bytes of its own frame
        self.kind = kind        # "static", "bounded", "dynamic", "binary", "assumed"
        self.where = where
        self.calls = []         # names (compiler data) or keys (binary)
        self.indirect = False


def parse_su(path):
    """Returns {location 'file:line:col': (bytes, qualifier)}."""
    frames = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) != 3:
                raise AnalysisError(f"{path}: unreadable line {line!r}")
            where_name, size, qualifier = fields
            m = re.match(r"(.*?:\d+:\d+):", where_name)
            if not m:
                raise AnalysisError(f"{path}: no location in {where_name!r}")
            frames[m.group(1)] = (int(size), qualifier)
    return frames


NODE_RE = re.compile(r'^node: \{ title: "([^"]+)" label: "((?:[^"\\]|\\.)*)"(.*)\}$')
EDGE_RE = re.compile(r'^edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')


def parse_ci(path, frames):
    """Returns (defined {name: Function}, calls [(src, dst)])."""
    tu = path
    defined = {}
    calls = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            m = NODE_RE.match(line)
            if m:
                name, label, rest = m.groups()
                parts = label.split("\\n")
                if "ellipse" in rest or len(parts) < 3:
                    continue  # declared here, defined elsewhere
                location = parts[1]
                m_bytes = re.match(r"(\d+) bytes \(([^)]*)\)", parts[2])
                if not m_bytes:
                    raise AnalysisError(f"{path}: no frame size for {name}")
                size, qualifier = int(m_bytes.group(1)), m_bytes.group(2)
                if location in frames:
                    su_size, su_qualifier = frames[location]
                    if (su_size, su_qualifier) != (size, qualifier):
                        raise AnalysisError(
                            f"{path}: {name}: .su says {su_size} {su_qualifier}, "
                            f".ci says {size} {qualifier}")
                if "dynamic" in qualifier and "bounded" not in qualifier:
                    kind = "dynamic"
                elif "bounded" in qualifier:
                    kind = "bounded"
                else:
                    kind = "static"
                # Titles are assembler names; file-local functions carry
                # their file as a prefix ("path:name").
                defined[name] = Function(f"{tu}::{name}", name, size, kind, location)
                continue
            m = EDGE_RE.match(line)
            if m:
                calls.append(m.groups())
    return tu, defined, calls


def load_compiler_data(stack_dirs):
    units = []
    for d in stack_dirs:
        for ci in sorted(glob.glob(os.path.join(d, "**", "*.ci"), recursive=True)):
            su = ci[:-3] + ".su"
            frames = parse_su(su) if os.path.exists(su) else {}
            units.append(parse_ci(ci, frames))
    if not units:
        raise AnalysisError("no .ci files found: build the arm preset first")
    return units


# ------------------------------------------------------------ binary data --
def elf_symbols(elf, prefix):
    """Returns ({name: (address, type)} of functions, set of undefined names)."""
    functions = {}
    undefined = set()
    for line in run([prefix + "nm", "--defined-only", elf]).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TtWw":
            functions[parts[2]] = (int(parts[0], 16) & ~1, parts[1])
    for line in run([prefix + "nm", "-u", elf]).splitlines():
        parts = line.split()
        if parts:
            undefined.add(parts[-1])
    return functions, undefined


INSN_RE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
FUNC_RE = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
TARGET_RE = re.compile(r"^([0-9a-f]+) <([^>+]+)(\+0x[0-9a-f]+)?>")


def register_count(operands):
    m = re.search(r"\{([^}]*)\}", operands)
    if not m:
        return 0
    count = 0
    for item in m.group(1).split(","):
        item = item.strip()
        r = re.match(r"r(\d+)-r(\d+)", item)
        count += int(r.group(2)) - int(r.group(1)) + 1 if r else 1
    return count


def binary_functions(elf, prefix):
    """Frames and calls of every function of the image, from its code."""
    out = run([prefix + "objdump", "-d", "--no-show-raw-insn", elf])
    functions = {}
    current = None
    for line in out.splitlines():
        m = FUNC_RE.match(line)
        if m:
            address = int(m.group(1), 16)
            current = Function(f"@{address:x}", m.group(2), 0, "binary", f"0x{address:08x}")
            current.dynamic = False
            functions[address] = current
            continue
        m = INSN_RE.match(line)
        if not m or current is None:
            continue
        mnemonic, operands = m.group(2), m.group(3).split(";")[0].strip()
        base = mnemonic.split(".")[0]
        if base in ("push", "stmdb") and (base == "push" or operands.startswith("sp!")):
            current.frame += 4 * register_count(operands)
        elif base in ("sub", "subw") and re.match(r"sp,\s*(sp,\s*)?#", operands):
            current.frame += int(re.search(r"#(\d+)", operands).group(1))
        elif base in ("sub", "subw") and operands.startswith("sp,"):
            current.dynamic = True
        elif base == "mov" and re.match(r"sp,\s*r", operands):
            current.dynamic = True
        elif base == "bl":
            t = TARGET_RE.match(operands)
            if t:
                current.calls.append(int(t.group(1), 16))
        elif base == "blx":
            current.indirect = True
        elif base == "b" or (mnemonic.startswith("b") and base in ("b",)):
            t = TARGET_RE.match(operands)
            if t and t.group(3) is None and int(t.group(1), 16) != int(current.where, 16):
                current.calls.append(int(t.group(1), 16))  # tail call
    return functions


def init_array_targets(elf, prefix):
    targets = []
    try:
        dump = run([prefix + "objdump", "-s", "-j", ".init_arrays", elf])
    except subprocess.CalledProcessError:
        return targets
    for line in dump.splitlines():
        m = re.match(r"^\s*[0-9a-f]{4,}\s+((?:[0-9a-f]{8}\s?){1,4})", line)
        if m:
            for word in m.group(1).split():
                value = int.from_bytes(bytes.fromhex(word), "little")
                targets.append(value & ~1)
    return targets


# --------------------------------------------------------------- analysis --
def short_name(title):
    """Function name of a call-graph title ("path:name" for file-local ones)."""
    return title.rsplit(":", 1)[-1]


def platform_bound(name):
    for pattern, size, reason in PLATFORM_BOUNDS:
        if re.fullmatch(pattern, name):
            return size, reason, False
    return DEFAULT_PLATFORM_BOUND[0], DEFAULT_PLATFORM_BOUND[1], True


class Analysis:
    def __init__(self, elf, stack_dirs, prefix):
        self.units = load_compiler_data(stack_dirs)
        self.symbols, self.undefined = elf_symbols(elf, prefix)
        self.binary = binary_functions(elf, prefix)
        self.init_targets = init_array_targets(elf, prefix)
        self.by_tu = {}        # tu -> {name: Function}
        self.global_defs = {}  # name -> [Function]
        self.tu_calls = {}     # tu -> {name: [callee names]}
        for tu, defined, calls in self.units:
            self.by_tu[tu] = defined
            for name, fn in defined.items():
                self.global_defs.setdefault(name, []).append(fn)
            table = self.tu_calls.setdefault(tu, {})
            for src, dst in calls:
                table.setdefault(src, []).append(dst)
        self.assumed_used = {}  # name -> (bytes, reason, default?)
        self.memo = {}
        self.problems = []

    # A node of the call graph: ("c", tu, name), ("b", address), ("p", name)
    def resolve(self, tu, name):
        if tu is not None and name in self.by_tu.get(tu, {}):
            return ("c", tu, name)
        candidates = self.global_defs.get(name, [])
        if len(candidates) > 1:
            # Several units define the name: the one the image exports.
            kind = self.symbols.get(name, (0, ""))[1]
            exported = [fn for fn in candidates if kind in ("T", "W")]
            if not exported:
                raise AnalysisError(f"{name}: defined in several units, none exported")
            candidates = exported[:1]
        if not candidates and ":" not in name:
            # A file-local function named without its file (the indirect
            # call table): the one unit that defines it.
            local = [fn for title, fns in self.global_defs.items() if short_name(title) == name
                     for fn in fns]
            if len(local) > 1:
                raise AnalysisError(f"{name}: file-local in several units")
            if local:
                return ("c", local[0].key.rsplit("::", 1)[0], local[0].name)
        if candidates:
            fn = candidates[0]
            return ("c", fn.key.rsplit("::", 1)[0], name)
        if name in self.symbols:
            return ("b", self.symbols[name][0])
        return ("p", name)

    def describe(self, node):
        if node[0] == "c":
            return short_name(node[2])
        if node[0] == "b":
            fn = self.binary.get(node[1])
            return fn.name if fn else f"0x{node[1]:x}"
        return node[1]

    def frame_and_callees(self, node):
        if node[0] == "c":
            _, tu, name = node
            fn = self.by_tu[tu][name]
            if fn.kind == "dynamic":
                self.problems.append(
                    f"{short_name(name)}: dynamic stack frame without bound ({fn.where})")
            callees = []
            for callee in self.tu_calls.get(tu, {}).get(name, []):
                if callee == "__indirect_call":
                    targets = INDIRECT_TARGETS.get(short_name(name))
                    if targets is None:
                        self.problems.append(
                            f"{short_name(name)}: indirect call with unknown targets ({fn.where})")
                    elif targets == "@init_array":
                        callees += [("b", a) for a in self.init_targets]
                    else:
                        callees += [self.resolve(None, t) for t in targets]
                    continue
                callees.append(self.resolve(tu, callee))
            return fn.frame, callees, fn.kind
        if node[0] == "b":
            fn = self.binary.get(node[1])
            if fn is None:
                self.problems.append(f"0x{node[1]:x}: call into no known function")
                return 0, [], "binary"
            # Our own functions found by address: use the compiler's data.
            for tu, defined in self.by_tu.items():
                if fn.name in defined and self.symbols.get(fn.name, (None,))[0] == node[1]:
                    return self.frame_and_callees(("c", tu, fn.name))
            if fn.dynamic:
                self.problems.append(f"{fn.name}: sets the stack pointer from a register")
            if fn.indirect:
                self.problems.append(f"{fn.name}: indirect call in library code")
            return fn.frame, [("b", a) for a in fn.calls], "binary"
        size, reason, is_default = platform_bound(node[1])
        self.assumed_used[node[1]] = (size, reason, is_default)
        return size, [], "assumed"

    def deepest(self, node, stack=()):
        """Returns (bytes, path [(name, frame, kind)])."""
        if node in stack:
            cycle = " > ".join(self.describe(n) for n in stack[stack.index(node):] + (node,))
            self.problems.append(f"recursion: {cycle}")
            return 0, []
        if node in self.memo:
            return self.memo[node]
        frame, callees, kind = self.frame_and_callees(node)
        best, best_path = 0, []
        for callee in callees:
            depth, path = self.deepest(callee, stack + (node,))
            if depth > best:
                best, best_path = depth, path
        result = (frame + best, [(self.describe(node), frame, kind)] + best_path)
        self.memo[node] = result
        return result

    def has(self, name):
        return name in self.global_defs


def analyse(elf, stack_dirs, prefix):
    a = Analysis(elf, stack_dirs, prefix)
    result = {"missing_roots": [], "interrupts": []}
    if not a.has(MAIN_ROOT):
        raise AnalysisError(f"{MAIN_ROOT} not found in the compiler data")
    if not a.has("main"):
        result["missing_roots"].append("main")
    result["main"] = a.deepest(a.resolve(None, MAIN_ROOT))
    measured_handlers = set()
    for name, dispatcher, dispatcher_bytes in INTERRUPT_ROOTS:
        if not a.has(name):
            result["missing_roots"].append(name)
            continue
        handlers = [h.strip() for h in dispatcher.split("/")] if dispatcher else []
        if handlers and all(a.has(h) for h in handlers):
            # The platform layer is linked: its handler is the root, measured.
            for handler in handlers:
                if handler not in measured_handlers:
                    measured_handlers.add(handler)
                    depth, path = a.deepest(a.resolve(None, handler))
                    result["interrupts"].append((depth, handler, path))
            continue
        depth, path = a.deepest(a.resolve(None, name))
        if dispatcher:
            path = [(dispatcher, dispatcher_bytes, "assumed")] + path
            depth += dispatcher_bytes
        result["interrupts"].append((depth, name, path))
    for name, size, reason in PLATFORM_INTERRUPTS:
        if a.has(name):
            depth, path = a.deepest(a.resolve(None, name))
            result["interrupts"].append((depth, name, path))
            continue
        result["interrupts"].append((size, name, [(name, size, "assumed")]))
        a.assumed_used[name] = (size, reason, False)
    result["interrupts"].sort(key=lambda item: (-item[0], item[1]))
    irq_depth = result["interrupts"][0][0] if result["interrupts"] else 0
    result["total"] = result["main"][0] + irq_depth + EXCEPTION_FRAME
    result["assumed"] = a.assumed_used
    result["problems"] = sorted(set(a.problems))
    return result


@functools.lru_cache(maxsize=None)
def demangle(name):
    if not name.startswith("_Z"):
        return name
    try:
        text = run(["arm-none-eabi-c++filt", name]).strip()
    except (OSError, subprocess.CalledProcessError):
        return name
    # "(anonymous namespace)::printTimeOfDay(long long)" -> "printTimeOfDay"
    return re.sub(r"\(.*$", "", text.replace("(anonymous namespace)::", ""))


def format_path(path):
    marks = {"assumed": "*", "binary": "'", "bounded": "+"}
    return " > ".join(f"{demangle(name)} ({frame}{marks.get(kind, '')})"
                      for name, frame, kind in path)


def report_lines(result):
    lines = ["Worst-case stack (Cortex-M3, all interrupts at one priority)", ""]
    depth, path = result["main"]
    lines.append(f"  main path            {depth:5d}  {format_path(path)}")
    if result["interrupts"]:
        irq_depth, irq_name, irq_path = result["interrupts"][0]
        lines.append(f"  deepest interrupt    {irq_depth:5d}  {format_path(irq_path)}")
    lines.append(f"  exception frame      {EXCEPTION_FRAME:5d}  8 registers pushed by the core + 4 alignment")
    lines.append(f"  worst case           {result['total']:5d}  of {STACK_RESERVE} bytes reserved")
    lines.append("")
    lines.append("  Interrupt entries (bytes of stack each needs):")
    for irq_depth, name, irq_path in result["interrupts"]:
        lines.append(f"    {name:30s} {irq_depth:5d}  {format_path(irq_path)}")
    if result["missing_roots"]:
        lines.append("  Not in the image (not counted): " + ", ".join(result["missing_roots"]))
    lines.append("")
    lines.append("  Frames: plain from -fstack-usage; ' measured from library code;")
    lines.append("  * assumed bound of a platform function (not in this link):")
    for name in sorted(result["assumed"]):
        size, reason, is_default = result["assumed"][name]
        mark = " (default)" if is_default else ""
        lines.append(f"    {name:36s} {size:4d}  {reason}{mark}")
    if result["problems"]:
        lines.append("")
        lines.append("  PROBLEMS:")
        lines += [f"    {p}" for p in result["problems"]]
    return lines


def check(result):
    failures = list(result["problems"])
    if result["total"] > STACK_RESERVE:
        failures.append(f"worst-case stack {result['total']} bytes exceeds the {STACK_RESERVE} reserved")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--stack-dir", action="append", required=True)
    parser.add_argument("--tool-prefix", default="arm-none-eabi-")
    parser.add_argument("--check", action="store_true", help="exit 1 if the stack budget fails")
    args = parser.parse_args()
    try:
        result = analyse(args.elf, args.stack_dir, args.tool_prefix)
    except AnalysisError as e:
        print(f"stack_report: {e}", file=sys.stderr)
        return 2
    print("\n".join(report_lines(result)))
    print(f"stack: {result['total']} bytes")
    if args.check:
        failures = check(result)
        for f in failures:
            print(f"FAIL: {f}", file=sys.stderr)
        return 1 if failures else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
