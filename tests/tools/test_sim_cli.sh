#!/usr/bin/env bash
# velkor-sim's command line: --outputs writes those files and no others, the
# VCD window, --check (every problem and warning, file:line:key, no run, no
# --out), the scenario warnings, the counters of the summary, the controller
# each program names, and the key lists of --help against the loader.
# Usage: test_sim_cli.sh VELKOR_SIM VELKOR_SIM_LQT CHECKER WORKDIR
set -uo pipefail
sim=$1; lqt=$2; checker=$3; work=$4
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"; mkdir -p "$work"

# --outputs: exactly the files named, each whole.
cases=(
  "console,passes,summary,plots|console.log passes.csv summary.txt summary.csv hourly.csv"
  "pcap|frames.pcap frames.pcapng"
  "vcd,ledger|signals.vcd signals.gtkw signals-radio_state.txt signals-energy_mode.txt ledger.csv"
  "events,energy|events.csv energy.csv"
)
for c in "${cases[@]}"; do
  list=${c%%|*}; files=${c#*|}
  out="$work/outputs-${list//,/-}"
  "$sim" --builtin default --duration 2h --outputs "$list" --out "$out" >/dev/null 2>"$work/err" \
    || fail "--outputs $list: exit $?: $(cat "$work/err")"
  got=$(cd "$out" && ls | sort | tr '\n' ' ')
  want=$(tr ' ' '\n' <<<"$files" | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "--outputs $list wrote '$got', not '$want'"
  # shellcheck disable=SC2086
  python3 "$checker" "$out" $files >/dev/null || fail "--outputs $list: files not whole"
done
# The chosen files are the same bytes as in a run with every output.
"$sim" --builtin default --duration 2h --out "$work/all" >/dev/null 2>&1 || fail "full run"
for f in console.log passes.csv summary.txt summary.csv hourly.csv; do
  cmp -s "$work/all/$f" "$work/outputs-console-passes-summary-plots/$f" \
    || fail "$f differs when fewer outputs are written"
done
[ "$(wc -l <"$work/all/hourly.csv")" -eq 3 ] || fail "hourly.csv of 2 h: not a header and 2 rows"

# The VCD window: times from its start to its end, values dumped at the start.
"$sim" --builtin default --duration 2h --outputs vcd --vcd-from 30m --vcd-to 31m \
  --out "$work/window" >/dev/null 2>&1 || fail "VCD window run"
times=$(grep -E '^#[0-9]+$' "$work/window/signals.vcd" | tr -d '#')
[ "$(head -1 <<<"$times")" = 1800000000 ] || fail "the window does not start at 30m"
[ "$(tail -1 <<<"$times")" = 1860000000 ] || fail "the window does not end at 31m"
awk -v lo=1800000000 -v hi=1860000000 '$1 < lo || $1 > hi { bad = 1 } END { exit bad }' \
  <<<"$times" || fail "a time outside the window"
whole=$(stat -c %s "$work/all/signals.vcd"); part=$(stat -c %s "$work/window/signals.vcd")
[ "$part" -lt $((whole / 50)) ] || fail "the window holds $part of $whole bytes"

# --check: every problem with file:line:key, status 65, no run and no --out.
cat >"$work/bad.toml" <<'TOML'
duration = "1x"
seed = -3
[sensor]
humidity = 500.0
colour = "red"
[[neighbour]]
dc = 20
TOML
"$sim" --scenario "$work/bad.toml" --check >"$work/out" 2>"$work/err"
[ $? -eq 65 ] || fail "--check of a bad scenario did not exit 65"
for p in "bad.toml:1: key 'duration'" "bad.toml:2: key 'seed'" "bad.toml:4: key 'sensor.humidity'" \
         "bad.toml:5: key 'sensor.colour': unknown key" "bad.toml:6: key 'neighbour[1].id': missing"; do
  grep -qF "$p" "$work/err" || fail "--check does not report $p: $(cat "$work/err")"
done

# Warnings: stderr, not refusals; --check names them and exits 0.
cat >"$work/warn.toml" <<'TOML'
duration = "1h"
[[sync]]
at = "2h"
time = -5
[[neighbour]]
id = 0
dc = 20
[[neighbour]]
id = 1
dc = 20
[[neighbour]]
id = 3
dc = 20
[[neighbour]]
id = 3
dc = 30
[[frame]]
at = "90m"
bytes = "01 02"
TOML
: >"$work/empty.toml"
"$sim" --scenario "$work/warn.toml" --check >"$work/out" 2>"$work/err" || fail "--check of warnings: exit $?"
for p in "warn.toml:3: key 'sync[1].at': sent at 2h, after the run's end" \
         "warn.toml:4: key 'sync[1].time': -5 is before 1970" \
         "warn.toml:6: key 'neighbour[1].id': 0 marks an empty entry" \
         "warn.toml:9: key 'neighbour[2].id': 1 is the node's own identifier" \
         "warn.toml:15: key 'neighbour[4].id': 3 is also the identifier of neighbour[3]" \
         "warn.toml:18: key 'frame[1].at': sent at 90m, after the run's end"; do
  grep -qF "velkor-sim: warning: $work/$p" "$work/err" || fail "no warning $p: $(cat "$work/err")"
done
grep -q "6 warnings" "$work/out" || fail "--check does not count the warnings"
[ ! -e "$work/warn" ] || fail "--check wrote something"
"$sim" --scenario "$work/empty.toml" --check >/dev/null 2>"$work/err" || fail "empty file refused"
grep -q "warning: .*empty.toml: the file sets nothing" "$work/err" || fail "no warning for an empty file"
"$sim" --scenario "$work/warn.toml" --out "$work/warned" >/dev/null 2>"$work/err" || fail "warned run"
[ "$(grep -c "warning:" "$work/err")" -eq 6 ] || fail "a run does not warn like --check"
# A clean scenario warns of nothing.
"$sim" --builtin default --check >/dev/null 2>"$work/err" || fail "--check default"
[ ! -s "$work/err" ] || fail "the default scenario warns: $(cat "$work/err")"

# Above 1 GiB a warning names the options that make a run smaller; the
# outputs of a year kept small warn of nothing.
"$sim" --builtin default --duration 365d --check >/dev/null 2>"$work/err" || fail "--check of a year"
grep -q "warning: this run will write about [0-9.]* GB .*output vcd: about .*--outputs.*--vcd-from and --vcd-to" \
  "$work/err" || fail "no size warning for a year: $(cat "$work/err")"
"$sim" --builtin default --duration 365d --outputs console,passes,summary,plots --check \
  >"$work/out" 2>"$work/err" || fail "--check of a small year"
[ ! -s "$work/err" ] || fail "a small year warns: $(cat "$work/err")"
grep -q "its outputs: about [0-9]* MB" "$work/out" || fail "no estimate: $(cat "$work/out")"
"$sim" --builtin default --duration 365d --vcd-from 100d --vcd-to 100d1h --check >/dev/null \
  2>"$work/err" || fail "--check of a windowed year"
grep -q "output vcd" "$work/err" && fail "a year with an hour of waveforms warns of the waveforms"

# Counters: a neighbour in the join wait with no damage on the link. The
# firmware prints CRC-error lines for what it hears before the SYNC, yet no
# frame reached the node damaged.
cat >"$work/join.toml" <<'TOML'
duration = "20m"
[radio]
crc_error_rate = 0.0
[[sync]]
at = "10m"
time = 1420070520
[[neighbour]]
id = 3
dc = 20
TOML
"$sim" --scenario "$work/join.toml" --out "$work/join" >"$work/join.out" 2>&1 || fail "join run"
field() { grep -E "^ +$1 " "$work/join.out" | awk '{print $NF}'; }
[ "$(field "damaged \\(bad CRC\\)")" = 0 ] || fail "damaged frames at 0 % errors: $(cat "$work/join.out")"
[ "$(field "CRC-error lines printed")" -gt 0 ] || fail "no CRC-error lines in the join wait"
[ "$(field "frames heard by the node")" -gt 0 ] || fail "nothing heard"
# With damage on the link the damaged frames are counted.
sed 's/crc_error_rate = 0.0/crc_error_rate = 0.5/' "$work/join.toml" >"$work/noisy.toml"
"$sim" --scenario "$work/noisy.toml" --out "$work/noisy" >"$work/join.out" 2>&1 || fail "noisy run"
[ "$(field "damaged \\(bad CRC\\)")" -gt 0 ] || fail "no damaged frames at 50 % errors"

# The summary names the controller each program links.
"$sim" --builtin default --duration 10m --outputs summary --out "$work/dc" >/dev/null 2>&1
grep -qE "^  controller +duty_cycling$" "$work/dc/summary.txt" || fail "velkor-sim's controller"
"$lqt" --builtin default --duration 10m --outputs summary --out "$work/lqt" >/dev/null 2>&1
grep -qE "^  controller +lin_quad_tracking$" "$work/lqt/summary.txt" || fail "velkor-sim-lqt's controller"

# The halt's own time and message, not the end of the run.
"$sim" --builtin no-sensor --outputs summary --out "$work/halt" >"$work/out" 2>"$work/err"
grep -q "first halt at             0d 00:00:00.0[0-9][0-9]: Failed to detect sensor!!" "$work/out" \
  || fail "halt time/message: $(cat "$work/out")"
grep -q "node halted (t=600000000000 ns)" "$work/err" && fail "halt reported at the end of the run"

# --list-builtins and --help list the same built-ins, aligned.
"$sim" --list-builtins >"$work/builtins" || fail "--list-builtins"
"$sim" --help >"$work/help" || fail "--help"
while read -r name summary; do
  grep -qF "  $name" "$work/help" || fail "built-in $name not in --help"
done <"$work/builtins"
columns=$(awk '{ match($0, /  +[^ ]/); print RSTART + RLENGTH }' "$work/builtins" | sort -u | wc -l)
[ "$columns" -eq 1 ] || fail "--list-builtins not aligned: $(cat "$work/builtins")"
echo "velkor-sim command line ok"
