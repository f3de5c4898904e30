#!/usr/bin/env bash
# GTKWave opens signals.gtkw from another working directory: every signal
# of signals.vcd shown, the transceiver's state and the energy mode by
# name at moments read from the dump itself.
# Usage: test_gtkwave.sh INSTRUMENTED_RUN WORKDIR
# Exits 77 (skipped) when gtkwave or xvfb-run is not installed.
set -uo pipefail
run=$1; work=$2
fail() { echo "FAIL: $*"; exit 1; }
for tool in gtkwave xvfb-run; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool not installed: skipped"; exit 77; }
done
rm -rf "$work"; mkdir -p "$work/out"
"$run" default 10m "$work/out" >/dev/null || fail "run exited $?"

# Times (us, the dump's timescale) of the first RX state and the first EM2.
first_time() {  # VALUE_LINE
  awk -v want="$1" '/^#/ { t = substr($0, 2) } $0 == want && t != "" { print t; exit }' "$work/out/signals.vcd"
}
id_of() { awk -v name="$1" '$1 == "$var" && $5 == name { print $4; exit }' "$work/out/signals.vcd"; }
state=$(id_of radio_state); mode=$(id_of energy_mode)
rx=$(first_time "b1000 $state"); em2=$(first_time "b10 $mode")
ready=$(first_time "b11 $state"); em1=$(first_time "b1 $mode")
[ -n "$rx" ] && [ -n "$em2" ] && [ -n "$ready" ] && [ -n "$em1" ] \
  || fail "no RX ($rx), READY ($ready), EM2 ($em2) or EM1 ($em1) in the dump"

cat >"$work/probe.tcl" <<TCL
puts "DISPLAYED [llength [gtkwave::getDisplayedSignals]]"
puts "WINDOW [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime]"
foreach t {0 $rx $em2 $ready $em1} {
  gtkwave::setMarker \$t
  puts "AT \$t [gtkwave::getTraceValueAtMarkerFromName {node.radio_state[3:0]}] [gtkwave::getTraceValueAtMarkerFromName {node.energy_mode[1:0]}]"
}
gtkwave::/File/Quit
TCL
# From another directory: the save file finds the dump and the filters.
log=$(cd / && timeout 120 xvfb-run -a gtkwave -S "$work/probe.tcl" "$work/out/signals.gtkw" 2>&1)
grep -q "^DISPLAYED 9$" <<<"$log" || fail "signals shown: $log"
grep -q "^AT 0 OFF EM0$" <<<"$log" || fail "at power-up: $log"
# It opens at the start of the dump, a minute or a little more wide (us).
read -r _ start end < <(grep "^WINDOW " <<<"$log") || fail "no window: $log"
[ "$start" = 0 ] && [ $((end - start)) -ge 60000000 ] && [ $((end - start)) -le 150000000 ] \
  || fail "the view opens from $start to $end us, not the first minute"
grep -q "^AT $rx RX " <<<"$log" || fail "at the first RX ($rx): $log"
grep -qE "^AT $em2 [A-Z_0-9]+ EM2$" <<<"$log" || fail "at the first EM2 ($em2): $log"
grep -q "^AT $ready READY " <<<"$log" || fail "at the first READY ($ready): $log"
grep -qE "^AT $em1 [A-Z_0-9]+ EM1$" <<<"$log" || fail "at the first EM1 ($em1): $log"
echo "gtkwave ok"
