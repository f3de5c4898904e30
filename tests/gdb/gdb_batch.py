"""Runs a program that serves GDB, and gdb-multiarch --batch against it.

The program is started with its port argument 0 and says on its standard
error where it listens ("... listening on 127.0.0.1:PORT"). GDB then runs a
command file, with @PORT@ replaced by that port. Everything is bounded in
time, and the program is killed if it outlives the test.
"""
import os
import re
import subprocess
import tempfile
import threading

TIMEOUT_S = 120
LISTENING = re.compile(r"listening on 127\.0\.0\.1:(\d+)")


class Run:
    def __init__(self):
        self.gdb_output = ""
        self.gdb_status = None
        self.target_status = None
        self.target_stderr = ""
        self.target_stdout = ""


def run(target_command, elf, commands, gdb="gdb-multiarch", cwd=None):
    """target_command: argv; its last element "@PORT@" is replaced by 0."""
    result = Run()
    argv = [("0" if a == "@PORT@" else a) for a in target_command]
    target = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              stdin=subprocess.DEVNULL, cwd=cwd)
    stderr_lines = []
    stdout_parts = []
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
        drains = [threading.Thread(target=lambda: stderr_lines.extend(target.stderr)),
                  threading.Thread(target=lambda: stdout_parts.append(target.stdout.read()))]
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
            gdb_run = subprocess.run([gdb, "--batch", "-nx", "-x", script, elf],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     timeout=TIMEOUT_S, stdin=subprocess.DEVNULL)
        finally:
            os.unlink(script)
        result.gdb_output = gdb_run.stdout
        result.gdb_status = gdb_run.returncode
        result.target_status = target.wait(timeout=TIMEOUT_S)
        for d in drains:
            d.join(timeout=TIMEOUT_S)
    finally:
        if target.poll() is None:
            target.kill()
            target.wait()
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
