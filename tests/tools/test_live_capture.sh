#!/usr/bin/env bash
# A live capture for Wireshark: velkor-sim --live-capture FIFO writes the
# frames of frames.pcapng into a FIFO while the run goes; a reader (tshark
# here, as Wireshark's -k -i FIFO would) gets every frame of frames.pcapng,
# the same times and bytes. --capture-calendar puts the frames of every
# capture on the scenario's calendar (its first SYNC's network time less
# the moment it is sent); without a SYNC it is refused. A reader that goes
# away early ends the capture, with a message, not the run.
# Usage: test_live_capture.sh VELKOR_SIM WORKDIR
set -uo pipefail
sim=$1; work=$2
fail() { echo "FAIL: $*"; exit 1; }
command -v tshark >/dev/null 2>&1 || { echo "tshark not installed: skipped"; exit 77; }
rm -rf "$work"; mkdir -p "$work"
fields() { tshark -r "$1" -T fields -e frame.time_epoch -e data 2>/dev/null; }

# The whole capture through a FIFO.
mkfifo "$work/fifo"
fields "$work/fifo" >"$work/live.txt" &
reader=$!
"$sim" --builtin default --duration 30m --live-capture "$work/fifo" --out "$work/run" \
  >/dev/null 2>"$work/run.err" || fail "run exited $?: $(cat "$work/run.err")"
wait "$reader" || fail "the reader failed"
grep -q "waiting for a reader of the live capture" "$work/run.err" || fail "no word of the wait"
fields "$work/run/frames.pcapng" >"$work/file.txt"
[ "$(wc -l <"$work/file.txt")" -gt 50 ] || fail "too few frames in frames.pcapng"
cmp -s "$work/live.txt" "$work/file.txt" || fail "the live capture differs from frames.pcapng"

# On the calendar: the default scenario's SYNC at 2 min carries
# 2015-01-01T00:02:00Z, so power-up is 2015-01-01T00:00:00Z (1420070400 s).
"$sim" --builtin default --duration 30m --capture-calendar --out "$work/cal" >/dev/null \
  || fail "calendar run exited $?"
for f in frames.pcap frames.pcapng; do
  fields "$work/run/$f" | awk -F'\t' '{ printf "%.9f\t%s\n", $1 + 1420070400, $2 }' >"$work/shifted.txt"
  fields "$work/cal/$f" | awk -F'\t' '{ printf "%.9f\t%s\n", $1, $2 }' >"$work/calendar.txt"
  cmp -s "$work/shifted.txt" "$work/calendar.txt" \
    || fail "$f on the calendar: $(diff "$work/shifted.txt" "$work/calendar.txt" | head -3)"
done
cat >"$work/nosync.toml" <<'TOML'
duration = "10m"
TOML
"$sim" --scenario "$work/nosync.toml" --capture-calendar --out "$work/nosync" >/dev/null 2>"$work/nosync.err"
status=$?
[ "$status" = 64 ] || fail "--capture-calendar without a SYNC: status $status"
grep -q "sends no SYNC" "$work/nosync.err" || fail "without a SYNC: $(cat "$work/nosync.err")"

# A reader that stops after three frames: the run ends well, says so, and
# its own files are whole.
rm -f "$work/fifo"; mkfifo "$work/fifo"
tshark -r "$work/fifo" -c 3 >/dev/null 2>&1 &
reader=$!
"$sim" --builtin default --duration 1d --live-capture "$work/fifo" --out "$work/early" \
  >/dev/null 2>"$work/early.err" || fail "the run ended $? when the reader left"
wait "$reader"
grep -q "the live capture ended early: writing $work/fifo failed: Broken pipe" "$work/early.err" \
  || fail "no word of the reader leaving: $(cat "$work/early.err")"
"$sim" --builtin default --duration 1d --out "$work/plain" >/dev/null || fail "plain run exited $?"
cmp -s "$work/early/frames.pcapng" "$work/plain/frames.pcapng" || fail "frames.pcapng cut by the reader leaving"
echo "live capture ok"
