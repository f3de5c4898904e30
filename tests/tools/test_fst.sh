#!/usr/bin/env bash
# --outputs fst: signals.fst in GTKWave's compact format, made by GTKWave's
# own vcd2fst from the VCD stream (no signals.vcd on the disk), holding the
# very value changes of signals.vcd; the same bytes on every run and with
# vcd beside it; signals.gtkw opens it in GTKWave; without vcd2fst the run
# refuses to start with status 73 and says what is missing.
# Usage: test_fst.sh VELKOR_SIM WORKDIR
# Exits 77 (skipped) when vcd2fst, fst2vcd, gtkwave or xvfb-run is missing.
set -uo pipefail
sim=$1; work=$2
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*"; exit 1; }
for tool in vcd2fst fst2vcd gtkwave xvfb-run; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not installed: skipped"; exit 77; }
done
rm -rf "$work"; mkdir -p "$work"
run() {  # OUTDIR OUTPUTS
  "$sim" --builtin default --duration 20m --outputs "$2" --out "$work/$1" >/dev/null 2>"$work/$1.err" \
    || fail "run $1 ($2) exited $?: $(cat "$work/$1.err")"
}
run vcd vcd; run fst fst; run again fst; run both vcd,fst

[ -s "$work/fst/signals.fst" ] || fail "no signals.fst"
[ ! -e "$work/fst/signals.vcd" ] || fail "signals.vcd written though only fst was asked for"
cmp -s "$work/fst/signals.fst" "$work/again/signals.fst" || fail "two runs wrote different signals.fst"
cmp -s "$work/fst/signals.fst" "$work/both/signals.fst" || fail "signals.fst differs beside signals.vcd"
cmp -s "$work/vcd/signals.vcd" "$work/both/signals.vcd" || fail "signals.vcd differs beside signals.fst"
vcd_bytes=$(stat -c %s "$work/vcd/signals.vcd"); fst_bytes=$(stat -c %s "$work/fst/signals.fst")
[ $((fst_bytes * 5)) -lt "$vcd_bytes" ] || fail "signals.fst ($fst_bytes B) not far smaller than the VCD ($vcd_bytes B)"

# The same value changes, read back through GTKWave's own fst2vcd.
fst2vcd "$work/fst/signals.fst" >"$work/back.vcd" 2>/dev/null || fail "fst2vcd exited $?"
python3 "$here/vcd_changes.py" "$work/vcd/signals.vcd" >"$work/vcd.changes"
python3 "$here/vcd_changes.py" "$work/back.vcd" >"$work/fst.changes"
[ "$(wc -l <"$work/vcd.changes")" -gt 1000 ] || fail "too few changes in the VCD"
cmp -s "$work/vcd.changes" "$work/fst.changes" \
  || fail "the FST's changes differ from the VCD's: $(diff "$work/vcd.changes" "$work/fst.changes" | head -5)"

# signals.gtkw names signals.fst, and GTKWave opens it with every signal.
grep -qx '\[dumpfile\] "signals.fst"' "$work/fst/signals.gtkw" || fail "signals.gtkw does not open signals.fst"
cat >"$work/probe.tcl" <<'TCL'
puts "DISPLAYED [llength [gtkwave::getDisplayedSignals]]"
gtkwave::setMarker 0
puts "AT0 [gtkwave::getTraceValueAtMarkerFromName {node.radio_state[3:0]}] [gtkwave::getTraceValueAtMarkerFromName {node.energy_mode[1:0]}]"
gtkwave::/File/Quit
TCL
log=$(cd / && timeout 120 xvfb-run -a gtkwave -S "$work/probe.tcl" "$work/fst/signals.gtkw" 2>&1)
grep -q "^DISPLAYED 9$" <<<"$log" || fail "signals shown from the FST: $log"
grep -q "^AT0 OFF EM0$" <<<"$log" || fail "values at power-up from the FST: $log"

# Without the converter: refused before the run, status 73, the reason.
PATH=/nonexistent "$sim" --builtin default --duration 1m --outputs fst --out "$work/none" \
  >/dev/null 2>"$work/none.err"
status=$?
[ "$status" = 73 ] || fail "without vcd2fst: status $status"
grep -q "cannot start vcd2fst" "$work/none.err" || fail "without vcd2fst: $(cat "$work/none.err")"
echo "fst ok"
