#!/usr/bin/env bash
# A short default run with every instrument on: the files agree with each
# other, two runs write the same bytes, the capture decodes cleanly.
# Usage: test_instruments.sh INSTRUMENTED_RUN CHECKER LUA WORKDIR
set -uo pipefail
run=$1; checker=$2; lua=$3; work=$4
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"; mkdir -p "$work/a" "$work/b"
"$run" default 3h "$work/a" >"$work/a.out" || fail "run exited $?"
"$run" default 3h "$work/b" >"$work/b.out" || fail "second run exited $?"
for f in frames.pcap frames.pcapng signals.vcd signals.gtkw ledger.csv events.csv energy.csv summary.txt summary.csv; do
  [ -s "$work/a/$f" ] || fail "$f missing or empty"
  cmp -s "$work/a/$f" "$work/b/$f" || fail "$f differs between two runs"
done
grep -q "^  passes  " "$work/a.out" || fail "no summary on stdout"
"$checker" "$work/a" 10800000000000 || fail "instruments disagree"
if command -v tshark >/dev/null 2>&1; then
  flagged=$(tshark -X "lua_script:$lua" -r "$work/a/frames.pcap" -T fields -e _ws.expert.message 2>/dev/null | grep -c . || true)
  decoded=$(tshark -X "lua_script:$lua" -r "$work/a/frames.pcap" -T fields -e velkor.src_id 2>/dev/null | grep -c . || true)
  [ "$decoded" -gt 100 ] || fail "only $decoded frames decoded"
  [ "$flagged" -eq 0 ] || fail "$flagged frames of the simulator flagged"
  # frames.pcapng holds the same frames as frames.pcap, in the same order,
  # at the same times, each with its sender and a known status.
  same() { tshark -r "$1" -T fields -e frame.time_epoch -e data.data 2>/dev/null; }
  cmp -s <(same "$work/a/frames.pcap") <(same "$work/a/frames.pcapng") \
    || fail "frames.pcapng and frames.pcap disagree"
  statuses=$(tshark -X "lua_script:$lua" -r "$work/a/frames.pcapng" -T fields -e velkor.status \
    2>/dev/null | sort -u | tr '\n' ',')
  grep -qE '^((received|damaged|collided|cut short|lost|not heard|on the air at the end of the run),)+$' \
    <<<"$statuses" || fail "statuses in frames.pcapng: $statuses"
  grep -q 'received' <<<"$statuses" || fail "no frame received: $statuses"
  # The capture agrees with the summary's counters: frames the node heard
  # (received or damaged) and the damaged ones, frames the node sent.
  fates=$(tshark -r "$work/a/frames.pcapng" -T fields -e frame.comment 2>/dev/null)
  count() { grep -c -- "$1" <<<"$fates" || true; }
  heard=$(( $(count 'receiver: node 1; status: received') + $(count 'receiver: node 1; status: damaged') ))
  summary_of() { awk -v key="$1" 'index($0, key) == 1 { print $NF; exit }' <(sed 's/^ *//' "$work/a.out"); }
  [ "$heard" = "$(summary_of 'frames heard by the node')" ] \
    || fail "frames.pcapng: $heard heard by the node; summary: $(summary_of 'frames heard by the node')"
  [ "$(count 'receiver: node 1; status: damaged')" = "$(summary_of 'damaged (bad CRC)')" ] \
    || fail "frames.pcapng and the summary disagree on damaged frames"
  sent=$(awk '/^ *frames sent: SYNC \/ DATA/ { print $(NF - 2) + $NF }' "$work/a.out")
  [ "$(count '^sender: node 1;')" = "$sent" ] || fail "frames.pcapng: node's frames differ from $sent sent"
fi
echo "instruments ok"
