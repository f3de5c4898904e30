#!/usr/bin/env python3
"""Every register constant of the platform headers is held against the chip's
register table by test_register_headers.cpp.

  check_constants_checked.py --test TEST.cpp HEADER.h...

Lists each #define of the headers that TEST.cpp does not name and that is
not one of the constants below, which the table does not describe. A block
instance macro (#define X (&X_Registers)) is checked through its record and
needs no mention. Prints "FAIL: ..." per such constant; exit status 1 if any.
"""
import argparse
import re
import sys

# Constants the register table does not settle, with where they come from.
NOT_TABLE_FACTS = {
    "__IO": "qualifier spelling",
    "__I": "qualifier spelling",
    "__O": "qualifier spelling",
    "SCB_SCR_SLEEPDEEP": "Cortex-M3 System Control Register (ARMv7-M Architecture Reference Manual)",
    "PRS_CH_CTRL_SIGSEL_GPIOPIN14": "signal numbering of the PRS GPIO sources (reference manual)",
    "PRS_CH_CTRL_SIGSEL_GPIOPIN15": "signal numbering of the PRS GPIO sources (reference manual)",
}

DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_][A-Za-z_0-9]*)(\(?)\s*(.*)$")
INSTANCE = re.compile(r"^\(&\s*[A-Za-z_0-9]+_Registers\)$")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--test", required=True)
    parser.add_argument("headers", nargs="+")
    args = parser.parse_args()
    with open(args.test, encoding="utf-8") as f:
        named = set(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", f.read()))
    missing = []
    seen = 0
    for header in args.headers:
        with open(header, encoding="utf-8") as f:
            for line in f:
                match = DEFINE.match(line)
                if match is None or match.group(2) == "(":
                    continue  # not a define, or a function-like macro
                name, body = match.group(1), match.group(3).strip()
                seen += 1
                if INSTANCE.match(body) or name in NOT_TABLE_FACTS or name in named:
                    continue
                missing.append(f"{name} ({header}) is checked against the register table nowhere")
    for text in missing:
        print(f"FAIL: {text}")
    print(f"{seen} constants, {len(missing)} unchecked")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
