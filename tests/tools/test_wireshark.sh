#!/usr/bin/env bash
# The Wireshark dissector decodes well-formed frames field by field and flags
# malformed ones without failing. Usage: test_wireshark.sh PCAP_FIXTURE LUA WORKDIR
# Exits 77 (skipped) when tshark is not installed.
set -euo pipefail
fixture=$1
lua=$2
work=$3
if ! command -v tshark >/dev/null 2>&1; then
  echo "tshark not installed: skipped"
  exit 77
fi
mkdir -p "$work"
pcap=$work/fixture.pcap
"$fixture" "$pcap"

fields=$(tshark -X "lua_script:$lua" -r "$pcap" -T fields -E separator=, \
  -e frame.number -e velkor.dest_id -e velkor.length -e velkor.src_id -e velkor.type \
  -e velkor.rhData -e velkor.tempData -e velkor.dc -e velkor.cur_time \
  -e _ws.expert.message 2>"$work/tshark.err")
if grep -q "Lua" "$work/tshark.err"; then
  echo "tshark reported a Lua error:"; cat "$work/tshark.err"; exit 1
fi

expected='1,2,13,1,0,16909060,-2,25,,
2,2,8,1,1,,,,1509949440,
3,1,13,3,0,45678,21500,12,,
4,1,13,,,,,,,2 bytes, the header alone has 4
5,1,13,4,0,,,,,length byte 13, frame 8 bytes,DATA frame of 8 bytes, 13 expected
6,1,6,5,7,,,,,type 7
7,1,13,2,1,,,,1420051328,length byte 13, frame 8 bytes
8,,,,,,,,,0 bytes, the header alone has 4'
if [ "$fields" != "$expected" ]; then
  echo "dissected fields differ:"
  diff <(echo "$expected") <(echo "$fields") || true
  exit 1
fi

# Summary lines: the kind, the route and the decoded values.
summary=$(tshark -X "lua_script:$lua" -r "$pcap" -T fields -e _ws.col.Info 2>/dev/null)
for want in "DATA 1 -> 2, rh 16909.060 %, temp -0.002 C, dc 25 %" \
            "SYNC 1 -> 2, time 2017-11-06 06:24:00 UTC" \
            "DATA 3 -> 1, rh 45.678 %, temp 21.500 C, dc 12 %" \
            "Malformed: 2 bytes" "Malformed DATA 4 -> 1" "type 7 5 -> 1"; do
  if ! grep -qxF -- "$want" <<<"$summary"; then
    echo "missing summary line: $want"; echo "$summary"; exit 1
  fi
done

# The nanosecond timestamps are read as such.
times=$(tshark -X "lua_script:$lua" -r "$pcap" -T fields -e frame.time_epoch -c 2 2>/dev/null)
if [ "$times" != $'1420070400.250000000\n1420070401.250000000' ]; then
  echo "timestamps read as: $times"; exit 1
fi

# A capture written by the simulator, when one is given, decodes without errors.
if [ $# -ge 4 ] && [ -s "$4" ]; then
  bad=$(tshark -X "lua_script:$lua" -r "$4" -T fields -e _ws.expert.message 2>/dev/null | grep -c . || true)
  count=$(tshark -X "lua_script:$lua" -r "$4" -T fields -e velkor.type 2>/dev/null | grep -c . || true)
  if [ "$count" -eq 0 ] || [ "$bad" -ne 0 ]; then
    echo "simulator capture: $count frames decoded, $bad flagged"; exit 1
  fi
fi
echo "dissector ok"
