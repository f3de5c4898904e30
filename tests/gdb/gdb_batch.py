"""Runs a program that serves GDB, and gdb-multiarch --batch against it.

The program is started with its port argument 0 and says on its standard
error where it listens ("... listening on 127.0.0.1:PORT"). GDB then runs a
command file, with @PORT@ replaced by that port. Everything is bounded in
time, and the program is killed if it outlives the test.
"""
import os
import re
import signal
import subprocess
import tempfile
import threading

TIMEOUT_S = 120
LISTENING = re.compile(r"listening on 127\.0\.0\.1:(\d+)")
# What the target says when a stop request ended its run.
INTERRUPTED = "interrupted"
INTERRUPT_TRIES = 10
INTERRUPT_RESEND_S = 3.0


class Run:
    def __init__(self):
        self.gdb_output = ""
        self.gdb_status = None
        self.target_status = None
        self.target_stderr = ""
        self.target_stdout = ""


def run(target_command, elf, commands, gdb="gdb-multiarch", interrupt_when=None, interrupt_at=1):
    """target_command: argv, in which "@PORT@" is replaced by 0.

    interrupt_when: a text on the program's standard error upon which GDB
    gets a SIGINT, as from a person's Ctrl-C, on its interrupt_at-th
    appearance, sent again every few seconds until the program says it was
    interrupted."""
    result = Run()
    argv = [("0" if a == "@PORT@" else a) for a in target_command]
    target = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              stdin=subprocess.DEVNULL)
    stderr_lines = []
    stdout_parts = []
    gdb_process = []  # set once GDB runs
    gdb_started = threading.Event()

    running = threading.Event()
    interrupted = threading.Event()

    def drain_stderr():
        seen = 0
        for line in target.stderr:
            stderr_lines.append(line)
            if interrupt_when is not None and interrupt_when in line:
                seen += 1
                if seen == interrupt_at:
                    running.set()
            if INTERRUPTED in line:
                interrupted.set()

    def interrupt():
        # A SIGINT that reaches GDB in the instant between its resume
        # packet and its wait for the stop reply is taken as a quit request
        # of its own, not passed on to the target. So the Ctrl-C is sent
        # again while the target has not said that it stopped; the target
        # stops within milliseconds of one that arrives, so a resend after
        # seconds without that word never meets a stopped target.
        if not running.wait(TIMEOUT_S) or not gdb_started.wait(TIMEOUT_S):
            return
        for _ in range(INTERRUPT_TRIES):
            if not gdb_process or gdb_process[0].poll() is not None:
                return
            gdb_process[0].send_signal(signal.SIGINT)
            if interrupted.wait(INTERRUPT_RESEND_S):
                return

    drains = []
    try:
        port = None
        for line in target.stderr:
            stderr_lines.append(line)
            match = LISTENING.search(line)
            if match:
                port = match.group(1)
                break
        # Drain both pipes from here on, so that the program never blocks
        # on a full one while GDB talks to it.
        drains = [threading.Thread(target=drain_stderr),
                  threading.Thread(target=lambda: stdout_parts.append(target.stdout.read()))]
        if interrupt_when is not None:
            drains.append(threading.Thread(target=interrupt, daemon=True))
        for d in drains:
            d.start()
        if port is None:
            target.wait(timeout=TIMEOUT_S)
            raise RuntimeError("the program did not say where it listens:\n" +
                               "".join(stderr_lines))
        with tempfile.NamedTemporaryFile("w", suffix=".gdb", delete=False) as f:
            f.write(commands.replace("@PORT@", port))
            script = f.name
        try:
            # No debuginfod: the tests never reach out for debug information.
            gdb_run = subprocess.Popen([gdb, "--batch", "-nx", "-iex", "set debuginfod enabled off",
                                        "-x", script, elf],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       text=True, stdin=subprocess.DEVNULL)
            gdb_process.append(gdb_run)
            gdb_started.set()
            try:
                result.gdb_output, _ = gdb_run.communicate(timeout=TIMEOUT_S)
            except subprocess.TimeoutExpired:
                gdb_run.kill()
                result.gdb_output, _ = gdb_run.communicate()
                result.gdb_output += "\n(GDB killed: it ran out of time)\n"
            result.gdb_status = gdb_run.returncode
        finally:
            gdb_started.set()
            os.unlink(script)
        try:
            result.target_status = target.wait(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            result.target_status = "still running after GDB ended (killed)"
    finally:
        if target.poll() is None:
            target.kill()
            target.wait()
    for d in drains:
        d.join(timeout=TIMEOUT_S)
    result.target_stderr = "".join(stderr_lines)
    result.target_stdout = "".join(stdout_parts)
    return result


def expect_in_order(output, patterns):
    """The failures: each pattern must match after the one before it."""
    failures = []
    at = 0
    for pattern in patterns:
        found = re.compile(pattern, re.MULTILINE).search(output, at)
        if not found:
            failures.append(f"not in GDB's output (after offset {at}): {pattern}")
            continue
        at = found.end()
    return failures


def verdict(failures):
    """Prints each failure and the test's verdict; the exit status to end with."""
    for f in failures:
        print("FAIL: " + f)
    print("FAIL" if failures else "PASS")
    return 1 if failures else 0
