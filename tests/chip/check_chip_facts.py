#!/usr/bin/env python3
"""The virtual chip takes its register facts from the register table only.

  check_chip_facts.py --headers DIR [--headers DIR...] [--allow HEADER...]
                      SOURCE_DIR...

Fails (exit 1, one "FAIL: ..." line each) where a C++ source or header under
a SOURCE_DIR
  - includes a file of a DIR (the headers and sources the firmware is built
    on: platform/include, platform/common, platform/ezr32lg) other than an
    --allow'ed one (an interface that holds no register fact), or
  - names a constant of those headers: a #define (a register address, a
    field's mask, shift or value) or an interrupt number of their IRQn
    enumeration.
The models reach the simulation backend through its own headers (the
kernel, the pin model, the SPI link, the I2C engine), which bring the
platform headers' types along; a block's instance handle (I2C0, defined as
the address of the backend's record) may be passed to the backend, but not
dereferenced, which would take the record's layout from the header.
Comments and string literals are not looked at.
"""
import argparse
import os
import re
import sys

DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)", re.M)
INSTANCE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)\s+\(&\s*[A-Za-z_0-9]+_Registers\)",
                      re.M)
IRQ_ENUM = re.compile(r"typedef\s+enum\s+IRQn\s*\{(.*?)\}", re.S)
ENUMERATOR = re.compile(r"([A-Za-z_][A-Za-z_0-9]*)\s*(?:=[^,]*)?,?")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
# Comments, string and character literals (kept apart so that a quote in a
# comment does not start a string).
TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def header_facts(directories):
    # Every file of those directories counts for the includes (a header, or
    # a source pulled in whole); the constants come from their headers.
    headers = {f for d in directories for f in os.listdir(d)
               if os.path.isfile(os.path.join(d, f))}
    paths = sorted(os.path.join(d, f) for d in directories for f in os.listdir(d)
                   if f.endswith(".h"))
    constants, instances = {}, set()
    for path in paths:
        name = os.path.basename(path)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for match in DEFINE.finditer(text):
            constants.setdefault(match.group(1), name)
        for match in INSTANCE.finditer(text):
            instances.add(match.group(1))
        for enum in IRQ_ENUM.finditer(text):
            body = TOKENS.sub(" ", enum.group(1))
            for match in ENUMERATOR.finditer(body):
                constants.setdefault(match.group(1), name)
    # Include guards and the like are no facts.
    for guard in [c for c in constants if c.endswith("_H") or c.endswith("_H_")]:
        del constants[guard]
    return headers, constants, instances


def sources(directories):
    for top in directories:
        for root, _, files in os.walk(top):
            for f in sorted(files):
                if f.endswith((".h", ".hpp", ".cpp", ".cc")):
                    yield os.path.join(root, f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headers", action="append", required=True)
    parser.add_argument("--allow", action="append", default=[])
    parser.add_argument("directories", nargs="+")
    args = parser.parse_args()
    headers, constants, instances = header_facts(args.headers)
    headers -= set(args.allow)
    failures = 0
    checked = 0
    for path in sources(args.directories):
        checked += 1
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            if os.path.basename(match.group(1)) in headers:
                line = text.count("\n", 0, match.start()) + 1
                print(f"FAIL: {path}:{line} includes the platform header {match.group(1)}")
                failures += 1
        code = TOKENS.sub(lambda m: "\n" * m.group(0).count("\n") + " ", text)
        code = INCLUDE.sub("", code)
        for match in IDENTIFIER.finditer(code):
            name = match.group(0)
            if name not in constants:
                continue
            if name in instances and not code[match.end():].lstrip().startswith("->"):
                continue
            line = code.count("\n", 0, match.start()) + 1
            print(f"FAIL: {path}:{line} takes {name} from {constants[name]} "
                  f"(the register table holds the facts)")
            failures += 1
    if checked == 0:
        print("FAIL: no sources found")
        return 1
    print(f"{checked} files checked, {failures} facts from the platform headers")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
