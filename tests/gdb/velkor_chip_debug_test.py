#!/usr/bin/env python3
"""The firmware image under gdb-multiarch in the virtual chip, feature by
feature, each against the same run without GDB.

    velkor_chip_debug_test.py --chip velkor-chip --elf velkor.elf --gdb GDB
                              --registers ezr32lg-registers.csv --work DIR CASE

CASE:
  system-registers  msp, psp, primask, basepri, faultmask, control: read,
                    written, masked to their bits
  peripheral-read   I2C0's RXDATA read twice by GDB in I2C0_IRQHandler: its
                    flag (IF.RXDATAV, STATUS.RXDATAV) still set, then taken
                    by the firmware's own read (a read watchpoint on RXDATA);
                    the system control space; a missing register refused
  watchpoint        watch active_period stops after the store, in main
  monitor           time, em, irq, reg RTC, trace off / trace on RTC (the
                    CSV then holds RTC rows only), checkpoints, a block that
                    is not there
  monitor-reset     monitor reset: the whole run back to power-on
  reverse           reverse-continue from a breakpoint back to the previous
                    hit of another: the registers and the whole RAM as in the
                    forward run; reverse-stepi, reverse-nexti
  many-stops        3,000 breakpoint stops in a two-hour run
  race              tests/gdb/race_session.gdb on tests/scenario/data_slot_race.toml:
                    from the late DATA transmission back to the moment
                    transmitData was set (the delay's callback, in the RTC
                    interrupt, taken while the slot printed a received frame)

Every case ends the run under GDB and compares its console.log, passes.csv
(t_ns included) and frames.pcap with the same run without GDB: byte for
byte (a debugger's read changes nothing, a stop moves no time, a
re-executed stretch writes nothing twice).
"""
import argparse
import csv
import filecmp
import os
import re
import shutil
import subprocess
import sys

import gdb_batch

PLAIN_OUTPUTS = ("console.log", "passes.csv", "frames.pcap", "summary.csv")


def register_address(table, peripheral, name):
    with open(table, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if row["peripheral"] == peripheral and row["register"] == name:
                return int(row["address"], 16)
    raise KeyError(f"{peripheral}.{name}")


def field_mask(table, peripheral, name, field):
    with open(table, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f):
            if (row["peripheral"], row["register"], row["field"]) == (peripheral, name, field):
                return ((1 << int(row["width"])) - 1) << int(row["bit"])
    raise KeyError(f"{peripheral}.{name}.{field}")


def gdb_script(lines):
    return "\n".join(["set pagination off", "set confirm off", "target remote 127.0.0.1:@PORT@",
                      *lines, ""])


class Case:
    def __init__(self, args):
        self.args = args
        self.failures = []
        self.scenario = ["--builtin", "default", "--duration", "13m"]
        self.extra = []

    def plain_run(self, out):
        subprocess.run([self.args.chip, "--image", self.args.elf, *self.scenario, "--out", out],
                       check=True, stdout=subprocess.DEVNULL, timeout=gdb_batch.TIMEOUT_S)

    def debugged_run(self, out, lines, extra=()):
        run = gdb_batch.run([self.args.chip, "--image", self.args.elf, *self.scenario, "--out", out,
                             "--gdb", "@PORT@", *extra], self.args.elf, gdb_script(lines),
                            gdb=self.args.gdb)
        print(run.gdb_output)
        if run.target_stderr:
            print("-- velkor-chip's standard error:\n" + run.target_stderr)
        if run.target_status != 0:
            self.failures.append(f"velkor-chip under GDB exited with {run.target_status}")
        return run

    def expect(self, output, patterns):
        self.failures += gdb_batch.expect_in_order(output, patterns)

    def same_outputs(self, plain, debugged):
        for name in PLAIN_OUTPUTS:
            a, b = os.path.join(plain, name), os.path.join(debugged, name)
            if not os.path.exists(b) or not filecmp.cmp(a, b, shallow=False):
                self.failures.append(f"{name} under GDB differs from the run without it")
        print("outputs under GDB compared with the run without it:",
              "same" if not self.failures else "see the failures")


def values(output):
    """GDB's value history: {n: text}."""
    return {int(m.group(1)): m.group(2) for m in re.finditer(r"^\$(\d+) = (.*)$", output,
                                                               re.MULTILINE)}


def case_system_registers(c, plain, out):
    run = c.debugged_run(out, [
        "info registers msp psp primask basepri faultmask control",
        "break RTC_IRQHandler", "continue",
        "p $msp == $sp", "p/x $control",
        "set $primask = 1", "p $primask",
        "set $basepri = 0xff", "p/x $basepri",
        "set $faultmask = 3", "p $faultmask",
        "set $primask = 0", "set $basepri = 0", "set $faultmask = 0", "p $primask",
        "delete", "continue"])
    c.expect(run.gdb_output, [
        r"^msp +0x20008000", r"^psp +0x0", r"^primask +0x0", r"^basepri +0x0",
        r"^faultmask +0x0", r"^control +0x0",
        r"Breakpoint 1, (0x[0-9a-f]+ in )?RTC_IRQHandler",
        r"^\$1 = 1$", r"^\$2 = 0x0$", r"^\$3 = 1$", r"^\$4 = 0xe0$", r"^\$5 = 1$", r"^\$6 = 0$",
        r"\[Inferior 1 \(Remote target\) exited normally\]"])
    c.same_outputs(plain, out)


def case_peripheral_read(c, plain, out):
    table = c.args.registers
    rxdata = register_address(table, "I2C0", "RXDATA")
    flags = register_address(table, "I2C0", "IF")
    status = register_address(table, "I2C0", "STATUS")
    if_rxdatav = field_mask(table, "I2C0", "IF", "RXDATAV")
    status_rxdatav = field_mask(table, "I2C0", "STATUS", "RXDATAV")
    run = c.debugged_run(out, [
        f"break I2C0_IRQHandler if (*(unsigned *){flags:#x} & {if_rxdatav:#x}) != 0",
        "continue",
        f"x/wx {rxdata:#x}", f"x/wx {rxdata:#x}", f"x/4xb {rxdata:#x}",
        f"p/x *(unsigned *){flags:#x} & {if_rxdatav:#x}",
        f"p/x *(unsigned *){status:#x} & {status_rxdatav:#x}",
        "delete",
        f"rwatch *(unsigned *){rxdata:#x}",
        "continue",
        "bt 1",
        f"p/x *(unsigned *){flags:#x} & {if_rxdatav:#x}",
        f"p/x *(unsigned *){status:#x} & {status_rxdatav:#x}",
        "delete",
        "x/wx 0xe000ed00",
        "x/wx 0xe000edf0",
        "x/wx 0xe0001000",
        # An error ends GDB's script: the run goes on, detached, to its end.
        "x/wx 0x4000a03c"])
    c.expect(run.gdb_output, [
        r"Breakpoint 1, (0x[0-9a-f]+ in )?I2C0_IRQHandler",
        rf"^{rxdata:#x}[^:]*:\s+0x000000[0-9a-f]{{2}}$",
        rf"^{rxdata:#x}[^:]*:\s+0x000000[0-9a-f]{{2}}$",
        rf"^\$1 = {if_rxdatav:#x}$", rf"^\$2 = {status_rxdatav:#x}$",
        r"Hardware read watchpoint 2: \*\(unsigned \*\)0x4000a01c",
        r"Value = ",
        r"in I2C0_IRQHandler|I2C_Transfer|i2c",
        r"^\$3 = 0x0$", r"^\$4 = 0x0$",
        r"0xe000ed00:\s+0x412fc231",
        r"0xe000edf0:\s+0x00030003",
        r"0xe0001000:\s+0x[0-9a-f]{8}",
        r"Cannot access memory at address 0x4000a03c",
        r"\[Inferior 1 \(Remote target\) detached\]"])
    c.same_outputs(plain, out)


def case_watchpoint(c, plain, out):
    # The first change is the start-up code's copy of the initialised data,
    # the second the main cycle's store of the window length.
    run = c.debugged_run(out, [
        "watch active_period", "continue", "continue",
        "x/i $pc - 2", "p active_period", "monitor time",
        "delete", "continue"])
    c.expect(run.gdb_output, [
        r"Hardware watchpoint 1: active_period",
        r"Old value = .*\nNew value = 1 .*\nReset_Handler \(\)",
        r"Old value = 1 .*\nNew value = (\d+) .*\n0x[0-9a-f]+ in main \(\) at .*main\.cpp:\d+",
        r"strb(\.w)?\s+r\d+, \[",
        r"^\$1 = \d+",
        r"virtual time \d+ ns",
        r"\[Inferior 1 \(Remote target\) exited normally\]"])
    got = values(run.gdb_output)
    changes = re.findall(r"New value = (\d+)", run.gdb_output)
    if len(changes) >= 2 and got.get(1, "").split(" ")[0] != changes[1]:
        c.failures.append(f"active_period is {got.get(1)} after the stop, GDB saw {changes[1]}")
    c.same_outputs(plain, out)


def case_monitor(c, plain, out):
    trace = os.path.join(c.args.work, "monitor-trace.csv")
    run = c.debugged_run(out, [
        "monitor trace off",
        "monitor time",
        "break COMMUNICATION_Data_TRx", "continue",
        "monitor time", "monitor em", "monitor irq", "monitor reg RTC",
        "monitor trace on RTC",
        "delete", "break COMMUNICATION_Data_TRx", "continue",
        "monitor trace off",
        "monitor checkpoints",
        "delete",
        # A command that fails ends GDB's script (the run goes on, detached).
        "monitor reg NOPE"], extra=["--trace-mmio", trace])
    c.expect(run.gdb_output, [
        r"register trace off",
        r"virtual time 0 ns \(0d 00:00:00\.000000000\)\nposition 0 ",
        r"Breakpoint 1, COMMUNICATION_Data_TRx",
        r"virtual time [1-9]\d+ ns",
        r"energy mode EM0.*\nWFI sleeps in EM[12].*\ntime in EM0 [1-9]\d* ns, EM1 \d+ ns, EM2 [1-9]\d* ns",
        r"enabled: .*RTC\(30\)\npending: .*\nactive: .*\nrunning handler: none \(thread mode\)",
        r"CTRL +0x40080000 = 0x00000001 EN=1\nCNT +0x40080004 = 0x00[0-9a-f]{6}",
        r"IEN +0x4008001c = 0x0000000[0-9a-f]",
        r"register trace on, RTC",
        r"Breakpoint 2, COMMUNICATION_Data_TRx",
        r"register trace off",
        r"checkpoints every \d+ instructions at 0",
        r"no block named 'NOPE'",
        r"\[Inferior 1 \(Remote target\) detached\]"])
    with open(trace, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    registers = {r["register"] for r in rows}
    print(f"{len(rows)} rows in the trace, registers {sorted(registers)}")
    if not rows:
        c.failures.append("the trace has no row from between trace on and trace off")
    elif any(not r["register"].startswith("RTC.") for r in rows):
        c.failures.append("the trace has rows of other blocks than RTC")
    c.same_outputs(plain, out)


def case_monitor_reset(c, plain, out):
    run = c.debugged_run(out, [
        "break COMMUNICATION_Data_TRx", "continue", "continue",
        "monitor time",
        "monitor reset",
        "maintenance flush register-cache",
        "info registers pc",
        "monitor time",
        "continue",
        "delete", "continue"])
    c.expect(run.gdb_output, [
        r"Breakpoint 1, COMMUNICATION_Data_TRx",
        r"Breakpoint 1, COMMUNICATION_Data_TRx",
        r"virtual time [1-9]\d+ ns",
        r"the run is back at power-on: virtual time 0 ns, position 0",
        r"^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler",
        r"virtual time 0 ns",
        r"Breakpoint 1, COMMUNICATION_Data_TRx",
        r"\[Inferior 1 \(Remote target\) exited normally\]"])
    c.same_outputs(plain, out)


REGISTER_LIST = "r0 r1 r2 r3 r4 r5 r6 r7 r8 r9 r10 r11 r12 sp lr pc xpsr msp psp primask control"


def register_block(output, start):
    """The register lines of the `info registers` after offset start."""
    m = re.compile(r"^r0 +0x.*?^control +\S+ +\S+$", re.MULTILINE | re.DOTALL).search(output, start)
    return (m.group(0), m.end()) if m else (None, start)


def case_reverse(c, plain, out):
    forward = os.path.join(c.args.work, "ram-forward.bin")
    backward = os.path.join(c.args.work, "ram-backward.bin")
    run = c.debugged_run(out, [
        "break COMMUNICATION_Data_TRx", "break EZRADIO_StartTx",
        "continue",                                   # Breakpoint 1 (the data slot)
        f"info registers {REGISTER_LIST}",
        f"dump binary memory {forward} 0x20000000 0x20008000",
        "monitor time",
        "continue",                                   # Breakpoint 2 (the transmission)
        "monitor time",
        "reverse-continue",                           # back to Breakpoint 1
        f"info registers {REGISTER_LIST}",
        f"dump binary memory {backward} 0x20000000 0x20008000",
        "monitor time",
        "p $pc",
        "stepi", "stepi", "p $pc",
        "reverse-stepi", "reverse-stepi", "p $pc",
        "reverse-nexti", "p $pc",
        "delete", "continue"])
    c.expect(run.gdb_output, [
        r"Breakpoint 1, COMMUNICATION_Data_TRx",
        r"virtual time (\d+) ns",
        r"Breakpoint 2, (0x[0-9a-f]+ in )?EZRADIO_StartTx",
        r"virtual time \d+ ns",
        r"Breakpoint 1, COMMUNICATION_Data_TRx",
        r"virtual time \d+ ns",
        r"^\$1 = ", r"^\$2 = ", r"^\$3 = ", r"^\$4 = ",
        r"\[Inferior 1 \(Remote target\) exited normally\]"])
    first, at = register_block(run.gdb_output, 0)
    second, _ = register_block(run.gdb_output, at)
    times = re.findall(r"virtual time (\d+) ns", run.gdb_output)
    if first is None or second is None:
        c.failures.append("GDB did not print the registers twice")
    elif first != second:
        c.failures.append("the registers after reverse-continue differ from the forward run's:\n"
                          f"{first}\n--\n{second}")
    if not (os.path.exists(forward) and os.path.exists(backward)):
        c.failures.append("GDB did not dump RAM twice")
    elif not filecmp.cmp(forward, backward, shallow=False):
        c.failures.append("RAM after reverse-continue differs from the forward run's")
    else:
        print(f"registers and the 32 KB of RAM the same at both stops at Breakpoint 1")
    if len(times) >= 3 and times[0] != times[2]:
        c.failures.append(f"virtual time {times[2]} ns back at Breakpoint 1, {times[0]} ns forward")
    got = values(run.gdb_output)
    pc = {n: got.get(n, "") for n in (1, 2, 3, 4)}
    # Two steps and two steps back: exactly where the first stop was, and
    # the steps did move.
    if not pc[1] or pc[3] != pc[1]:
        c.failures.append(f"two steps forward and two back end at {pc[3]!r}, not at {pc[1]!r}")
    if pc[2] == pc[1]:
        c.failures.append(f"two stepi did not move the PC from {pc[1]!r}")
    if not pc[4] or pc[4] == pc[3]:
        c.failures.append(f"reverse-nexti did not move the PC from {pc[3]!r}")
    c.same_outputs(plain, out)


def case_many_stops(c, plain, out):
    run = c.debugged_run(out, [
        "break RTC_IRQHandler", "ignore 1 3000", "continue",
        "info breakpoints", "delete", "continue"])
    c.expect(run.gdb_output, [
        r"Breakpoint 1, (0x[0-9a-f]+ in )?RTC_IRQHandler",
        r"breakpoint already hit 3001 times",
        r"\[Inferior 1 \(Remote target\) exited normally\]"])
    c.same_outputs(plain, out)


def case_race(c, plain, out):
    with open(c.args.race_script, encoding="utf-8") as f:
        script = [line for line in f.read().splitlines() if not line.startswith("#")]
    run = c.debugged_run(out, script)
    c.expect(run.gdb_output, [
        r"Breakpoint 1, EZRADIO_StartTx",
        r"virtual time (\d+) ns",
        r"in COMMUNICATION_Data_TRx",
        r"Hardware watchpoint 2: transmitData",
        r"in COMMUNICATION_Data_TRx .*\n.*transmitData = false|in COMMUNICATION_Data_TRx",
        r"in dataTxDelayCallback .*\n\d+\s+transmitData = true;",
        r"#\d+ .*RTC_IRQHandler \(\)",
        r"#\d+ +<signal handler called>",
        r"#\d+ .*printf \(format=0x[0-9a-f]+ \"DATA RX from: %02d \"\)",
        r"#\d+ .*COMMUNICATION_Data_TRx",
        r"virtual time (\d+) ns",
        r"\[Inferior 1 \(Remote target\) exited normally\]"])
    times = [int(t) for t in re.findall(r"virtual time (\d+) ns", run.gdb_output)]
    if len(times) == 2:
        late = (times[0] - times[1]) / 1e6
        print(f"transmitData set at {times[1]} ns, the packet handed over at {times[0]} ns: "
              f"{late:.3f} ms late")
        if late < 100:
            c.failures.append(f"the transmission was only {late:.3f} ms after the delay ran out")
    with open(os.path.join(plain, "console.log"), encoding="utf-8", errors="replace") as f:
        console = f.read()
    if not re.search(r"00:02:46 - DATA RX from: 03 .*\n00:02:47 - DATA TX to: 02", console):
        c.failures.append("the scenario's console does not show the late DATA TX after DATA RX")
    c.same_outputs(plain, out)


CASES = {
    "system-registers": case_system_registers,
    "peripheral-read": case_peripheral_read,
    "watchpoint": case_watchpoint,
    "monitor": case_monitor,
    "monitor-reset": case_monitor_reset,
    "reverse": case_reverse,
    "many-stops": case_many_stops,
    "race": case_race,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chip", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--gdb", default="gdb-multiarch")
    parser.add_argument("--registers", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--race-scenario")
    parser.add_argument("--race-script")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    c = Case(args)
    if args.case == "many-stops":
        c.scenario = ["--builtin", "default", "--duration", "2h"]
    if args.case == "race":
        c.scenario = ["--scenario", args.race_scenario]
    plain = os.path.join(args.work, "plain")
    out = os.path.join(args.work, "gdb")
    c.plain_run(plain)
    CASES[args.case](c, plain, out)
    return gdb_batch.verdict(c.failures)


if __name__ == "__main__":
    sys.exit(main())
