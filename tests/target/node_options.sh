#!/usr/bin/env bash
# The build options of a node's identifiers: VELKOR_NODE_IMAGES takes
# ID:DEST pairs with an identifier from 1 to 255 (0 marks an empty entry of
# the neighbour table) and a destination from 0 to 255, each node once;
# VELKOR_NODE_ID and VELKOR_DEST_ID the same ranges. A wrong one stops the
# configuration with the reason.
# Usage: node_options.sh SOURCE_DIR WORKDIR
set -uo pipefail
src=$1; work=$2
fail() { echo "FAIL: $*"; exit 1; }
command -v arm-none-eabi-gcc >/dev/null 2>&1 || { echo "no cross compiler: skipped"; exit 77; }
rm -rf "$work"; mkdir -p "$work"
configure() {  # NAME -D...
  local name=$1; shift
  cmake -S "$src" -B "$work/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-none-eabi.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel "$@" >"$work/$name.log" 2>&1
}
while IFS='|' read -r name option expected; do
  [ -n "$name" ] || continue
  if configure "$name" "$option"; then fail "$name ($option) was accepted"; fi
  grep -q "$expected" "$work/$name.log" || fail "$name ($option): $(grep -A2 'CMake Error' "$work/$name.log" | head -4)"
done <<'CASES'
id_zero|-DVELKOR_NODE_IMAGES=0:2|node identifier '0': a whole number from 1 to 255
id_too_large|-DVELKOR_NODE_IMAGES=256:2|node identifier '256'
dest_too_large|-DVELKOR_NODE_IMAGES=3:256|destination '256' of node 3
no_destination|-DVELKOR_NODE_IMAGES=3|'3' is not ID:DEST
twice|-DVELKOR_NODE_IMAGES=3:2;3:4|node 3 is given twice
not_a_number|-DVELKOR_NODE_ID=x|node identifier 'x'
default_node_zero|-DVELKOR_NODE_ID=0|node identifier '0'
CASES
configure good "-DVELKOR_NODE_IMAGES=3:2;4:2;2:4" || fail "3:2;4:2;2:4 refused: $(tail -5 "$work/good.log")"
# The targets listed once: grep -q ending the pipe early would stop ninja
# with SIGPIPE, which pipefail counts as a failure.
ninja -C "$work/good" -t targets all >"$work/targets" 2>/dev/null || fail "ninja lists no targets"
for node in 1 2 3 4; do
  grep -q "^bin/velkor-node$node.elf:" "$work/targets" || fail "no image of node $node among the targets"
done
echo "node options ok"
