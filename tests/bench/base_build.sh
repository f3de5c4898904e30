#!/usr/bin/env bash
# Builds an earlier revision of this tree to measure against (make bench
# BENCH_BASE_REV=REV): its sources from git into DIR/src, built there with
# the host and arm presets (only what the benchmarks run). Prints the build
# directory (DIR/src/build). A build already there is reused.
#   tests/bench/base_build.sh REV DIR [JOBS]
set -euo pipefail
rev=$1; dir=$2; jobs=${3:-4}
top=$(cd "$(dirname "$0")/../.." && pwd)
commit=$(git -C "$top" rev-parse --verify "$rev^{commit}")
src=$dir/src
if [ "$(cat "$dir/commit" 2>/dev/null)" != "$commit" ]; then
  rm -rf "$dir"
  mkdir -p "$src"
  git -C "$top" archive "$commit" | tar -x -C "$src"
  echo "$commit" >"$dir/commit"
fi
(
  cd "$src"
  cmake --preset host >/dev/null
  cmake --build --preset host -j "$jobs" --target velkor-sim velkor-study velkor-chip bench_days >/dev/null
  cmake --preset arm >/dev/null
  cmake --build --preset arm -j "$jobs" --target velkor >/dev/null 2>&1 ||
    cmake --build --preset arm -j "$jobs" >/dev/null
) >&2
echo "$src/build"
