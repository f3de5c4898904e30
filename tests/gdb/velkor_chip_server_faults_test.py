#!/usr/bin/env python3
"""The GDB server of velkor-chip, spoken to packet by packet (no GDB in
between, so that each packet is the one the case is about).

    velkor_chip_server_faults_test.py --chip velkor-chip --elf velkor.elf --work DIR

  - Z0 twice at one address, then a detach: the run goes on to its end
    (it spun at the breakpoint before);
  - Z0, Z0, z0 at one address, then c: the breakpoint is gone, the run
    ends (W00) without stopping there;
  - Ctrl-C (0x03) while the node sits in its fatal halt with nothing due
    in the world for hours: the stop reply (T02) comes within seconds;
  - a refused read across a peripheral register (m4000a01c,28: I2C0.RXDATA
    up to an address with no register) performs no read: the run's
    console.log is the same as without the debugger;
  - SIGTERM to velkor-chip while the run goes on under GDB (its checkpoints
    are processes of their own by then, the run itself is one of them): the
    run ends as interrupted (5), and no process of it is left.
"""
import argparse
import filecmp
import os
import re
import shutil
import socket
import subprocess
import sys
import time

import gdb_batch

LISTENING = re.compile(r"listening on 127\.0\.0\.1:(\d+)")
REPLY_S = 10


def checksum(payload):
    return "%02x" % (sum(payload.encode()) & 0xFF)


class Remote:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REPLY_S)
        self.buffer = b""

    def send(self, payload):
        self.sock.sendall(f"${payload}#{checksum(payload)}".encode())

    def reply(self, timeout=REPLY_S):
        """The next reply's payload (acks skipped, each reply acked)."""
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(rb"\$([^#]*)#[0-9a-f]{2}", self.buffer)
            if m:
                self.buffer = self.buffer[m.end():]
                self.sock.sendall(b"+")
                payload = m.group(1).decode()
                if re.fullmatch(r"O([0-9a-f]{2})+", payload):  # console output
                    continue
                return payload
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return None
            if not data:
                return None
            self.buffer += data

    def ask(self, payload, timeout=REPLY_S):
        self.send(payload)
        return self.reply(timeout)

    def close(self):
        self.sock.close()


def start(chip, elf, scenario, out):
    process = subprocess.Popen([chip, "--image", elf, *scenario, "--out", out, "--gdb", "0"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               stdin=subprocess.DEVNULL)
    for line in process.stderr:
        m = LISTENING.search(line)
        if m:
            return process, Remote(int(m.group(1)))
    process.wait(timeout=gdb_batch.TIMEOUT_S)
    raise RuntimeError("velkor-chip did not say where it listens")


def finish(process, failures, what, timeout=gdb_batch.TIMEOUT_S):
    try:
        status = process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        failures.append(f"{what}: velkor-chip was still running after {timeout} s")
        return None
    return status


def processes_of(out):
    """Pids of the processes whose command line names the output folder."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if out.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def symbol(elf, name):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True,
                         text=True).stdout
    m = re.search(rf"^([0-9a-f]+) [Tt] {re.escape(name)}$", out, re.MULTILINE)
    return int(m.group(1), 16)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chip", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = []
    scenario = ["--builtin", "default", "--duration", "13m"]
    data_slot = symbol(args.elf, "COMMUNICATION_Data_TRx")

    # Z0 twice, detach.
    process, remote = start(args.chip, args.elf, scenario, os.path.join(args.work, "detach"))
    for _ in range(2):
        if remote.ask(f"Z0,{data_slot:x},2") != "OK":
            failures.append("Z0 refused")
    if remote.ask("D") != "OK":
        failures.append("detach not answered OK")
    remote.close()
    status = finish(process, failures, "Z0 twice then detach", timeout=60)
    print(f"Z0 twice, detach: velkor-chip exited with {status}")
    if status not in (None, 0):
        failures.append(f"Z0 twice then detach: velkor-chip exited with {status}")

    # Z0, Z0, z0, c.
    process, remote = start(args.chip, args.elf, scenario, os.path.join(args.work, "removed"))
    for packet in (f"Z0,{data_slot:x},2", f"Z0,{data_slot:x},2", f"z0,{data_slot:x},2"):
        if remote.ask(packet) != "OK":
            failures.append(f"{packet} not answered OK")
    stop = remote.ask("c", timeout=60)
    print(f"Z0, Z0, z0, c: {stop}")
    if stop != "W00":
        failures.append(f"Z0, Z0, z0, c: the stop reply is {stop}, not the run's end W00")
    remote.close()
    finish(process, failures, "Z0, Z0, z0, c", timeout=60)

    # Ctrl-C on the halted node (no sensor: the start-up halts), nothing due.
    process, remote = start(args.chip, args.elf, ["--builtin", "no-sensor", "--duration", "10h"],
                            os.path.join(args.work, "halted"))
    remote.send("c")
    time.sleep(1.0)  # well inside the halt, hours of virtual time from anything
    sent = time.monotonic()
    remote.sock.sendall(b"\x03")
    stop = remote.reply(timeout=REPLY_S)
    took = time.monotonic() - sent
    print(f"Ctrl-C on the halted node: {stop} after {took:.2f} s of host time")
    if stop is None or not stop.startswith("T02"):
        failures.append(f"Ctrl-C on the halted node: no T02 stop reply within {REPLY_S} s "
                        f"(got {stop})")
    remote.send("k")
    remote.close()
    finish(process, failures, "Ctrl-C on the halted node", timeout=60)

    # A refused read across I2C0.RXDATA at every I2C0 interrupt.
    plain = os.path.join(args.work, "plain")
    subprocess.run([args.chip, "--image", args.elf, *scenario, "--out", plain], check=True,
                   stdout=subprocess.DEVNULL, timeout=gdb_batch.TIMEOUT_S)
    handler = symbol(args.elf, "I2C0_IRQHandler")
    debugged = os.path.join(args.work, "refused")
    process, remote = start(args.chip, args.elf, scenario, debugged)
    remote.ask(f"Z0,{handler:x},2")
    refused = 0
    for _ in range(5):
        stop = remote.ask("c", timeout=60)
        if stop is None or not stop.startswith("T"):
            failures.append(f"no stop in I2C0_IRQHandler (got {stop})")
            break
        if remote.ask("m4000a01c,28", timeout=REPLY_S) == "E01":
            refused += 1
        remote.ask(f"z0,{handler:x},2")
        remote.ask("s")
        remote.ask(f"Z0,{handler:x},2")
    remote.ask(f"z0,{handler:x},2")
    remote.ask("D")
    remote.close()
    finish(process, failures, "refused reads")
    print(f"{refused} refused reads across I2C0.RXDATA in I2C0_IRQHandler")
    if refused != 5:
        failures.append(f"{refused} of 5 reads across I2C0.RXDATA refused (E01), not 5")
    for name in ("console.log", "passes.csv"):
        if not filecmp.cmp(os.path.join(plain, name), os.path.join(debugged, name), shallow=False):
            failures.append(f"{name} after the refused reads differs from the run without them")
    # SIGTERM while the run goes on under GDB, with checkpoints taken.
    terminated = os.path.join(args.work, "terminated")
    process, remote = start(args.chip, args.elf, ["--builtin", "default", "--duration", "30d"],
                            terminated)
    remote.ask(f"Z0,{data_slot:x},2")
    for _ in range(3):  # three data slots: checkpoints are there by then
        remote.ask("c", timeout=60)
    remote.ask(f"z0,{data_slot:x},2")
    remote.send("c")
    time.sleep(1.0)
    before = processes_of(terminated)
    process.terminate()
    status = finish(process, failures, "SIGTERM", timeout=60)
    remote.close()
    left = []
    for _ in range(50):
        left = processes_of(terminated)
        if not left:
            break
        time.sleep(0.1)
    print(f"SIGTERM with {len(before)} processes of the run: exit {status}, {len(left)} left")
    if len(before) < 3:
        failures.append(f"only {len(before)} processes of the run under GDB (no checkpoints?)")
    if status != 5:
        failures.append(f"SIGTERM under GDB: velkor-chip exited with {status}, not 5")
    if left:
        failures.append(f"processes of the run left after it ended: {left}")
    return gdb_batch.verdict(failures)


if __name__ == "__main__":
    sys.exit(main())
