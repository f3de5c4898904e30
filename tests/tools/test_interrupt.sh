#!/usr/bin/env bash
# SIGINT and SIGTERM stop a running engine (velkor-sim or velkor-chip) at
# its next event: the exit status is the interrupted one, the summary says
# so, and every file is whole (no cut CSV row, whole pcap/pcapng records, a
# VCD that ends with a time line). Files of an earlier run in the directory
# are gone.
# Usage: test_interrupt.sh PROGRAM CHECKER WORKDIR [WAIT_BYTES MIN_PASSES [ARG...]]
#   WAIT_BYTES  the signal comes once console.log holds that much (default
#               1100000: about a simulated week, the buffers gone to the
#               files at least once); 0: after eight seconds of host time
#               (the chip engine, far slower, never gets that far)
#   MIN_PASSES  the least passes the run must have made (default 1000)
#   ARG...      more options for the program (velkor-chip: --image FILE)
set -uo pipefail
sim=$1; checker=$2; work=$3
wait_bytes=${4:-1100000}; min_passes=${5:-1000}
shift 3; shift $(($# < 2 ? $# : 2))
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"; mkdir -p "$work"

for signal in INT TERM; do
  out="$work/$signal"
  mkdir -p "$out"
  # An earlier run's files, and one of an output this run does not write.
  for f in summary.txt ledger.csv day.png; do echo "earlier run" >"$out/$f"; done
  "$sim" --builtin default --duration 100d --out "$out" "$@" >"$work/$signal.out" \
    2>"$work/$signal.err" &
  pid=$!
  # Until the buffers have gone to the files at least once, so that the
  # stop falls in the middle of the run.
  for _ in $(seq 1 600); do
    size=$(stat -c %s "$out/console.log" 2>/dev/null || echo 0)
    [ "$wait_bytes" -gt 0 ] && [ "$size" -gt "$wait_bytes" ] && break
    kill -0 "$pid" 2>/dev/null || break
    [ "$wait_bytes" -eq 0 ] && { sleep 8; break; }
    sleep 0.1
  done
  kill -s "$signal" "$pid" || fail "the run ended before SIG$signal"
  wait "$pid"
  rc=$?
  [ "$rc" -eq 5 ] || fail "SIG$signal: exit status $rc, not 5 (interrupted); $(cat "$work/$signal.err")"
  grep -q "interrupted before its end" "$work/$signal.out" || fail "SIG$signal: summary not marked"
  grep -q "interrupted before its end" "$out/summary.txt" || fail "SIG$signal: summary.txt not marked"
  [ ! -e "$out/day.png" ] || fail "SIG$signal: day.png of an earlier run left beside the new files"
  grep -q "earlier run" "$out/ledger.csv" && fail "SIG$signal: ledger.csv of an earlier run"
  python3 "$checker" "$out" console.log frames.pcap frames.pcapng passes.csv signals.vcd \
    ledger.csv events.csv energy.csv hourly.csv summary.txt || fail "SIG$signal: files not whole"
  # It stopped in the middle: not at the start, not at the end.
  passes=$(($(wc -l <"$out/passes.csv") - 1))
  [ "$passes" -gt "$min_passes" ] && [ "$passes" -lt 144000 ] || fail "SIG$signal: $passes passes"
done
echo "interrupt ok"
