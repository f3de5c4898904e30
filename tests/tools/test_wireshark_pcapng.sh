#!/usr/bin/env bash
# The dissector shows what frames.pcapng adds to each frame: sender,
# channel, receiver and status from the packet comment, the CRC-error bit
# of the packet flags (with an expert warning) and the direction; the Info
# column names a frame's fate when it did not arrive intact.
# Usage: test_wireshark_pcapng.sh PCAPNG_FIXTURE LUA WORKDIR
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
capture=$work/fixture.pcapng
"$fixture" "$capture"

fields=$(tshark -X "lua_script:$lua" -r "$capture" -T fields -E separator='|' \
  -e frame.number -e frame.time_epoch -e frame.packet_flags_direction \
  -e frame.packet_flags_crc_error -e velkor.src_id -e velkor.sender -e velkor.channel \
  -e velkor.receiver -e velkor.status -e velkor.crc_error 2>"$work/tshark.err")
if grep -q "Lua" "$work/tshark.err"; then
  echo "tshark reported a Lua error:"; cat "$work/tshark.err"; exit 1
fi
# Direction 1 inbound, 2 outbound (the node's own frame).
expected='1|1.000000000|0x00000001|0|3|neighbour 3|0|node 1|received|0
2|2.000000000|0x00000001|1|3|neighbour 3|0|node 1|damaged|1
3|3.000000000|0x00000002|1|1|node 1|0|sink 2|collided|1
4|3.001000000|0x00000001|1|7|neighbour 7|0|node 1|collided|1
5|4.000000000|0x00000001|0|2|SYNC sender 2|1|node 1|not heard|0'
if [ "$fields" != "$expected" ]; then
  echo "dissected fields differ:"
  diff <(echo "$expected") <(echo "$fields") || true
  exit 1
fi

info=$(tshark -X "lua_script:$lua" -r "$capture" -T fields -e _ws.col.Info 2>/dev/null)
expected_info='DATA 3 -> 1, rh 45.678 %, temp 21.500 C, dc 12 %
DATA 3 -> 1, rh 45.678 %, temp 21.500 C, dc 12 % [damaged]
DATA 1 -> 2, rh 50.000 %, temp 20.000 C, dc 30 % [collided]
DATA 7 -> 1, rh 50.000 %, temp 20.000 C, dc 40 % [collided]
SYNC 2 -> 1, time 2015-01-01 02:44:08 UTC [not heard]'
if [ "$info" != "$expected_info" ]; then
  echo "Info column differs:"
  diff <(echo "$expected_info") <(echo "$info") || true
  exit 1
fi

# The frames that failed their CRC, and only those, carry the warning.
warned=$(tshark -X "lua_script:$lua" -r "$capture" -Y velkor.crc_failed -T fields -e frame.number \
  2>/dev/null | tr '\n' ' ')
[ "$warned" = "2 3 4 " ] || { echo "CRC warnings on frames: $warned"; exit 1; }
# Wireshark's own filter on the flag finds the same frames.
flagged=$(tshark -r "$capture" -Y "frame.packet_flags_crc_error == 1" -T fields -e frame.number 2>/dev/null \
  | tr '\n' ' ')
[ "$flagged" = "2 3 4 " ] || { echo "frame.packet_flags_crc_error on frames: $flagged"; exit 1; }
echo "pcapng dissector ok"
