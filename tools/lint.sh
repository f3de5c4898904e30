#!/usr/bin/env bash
# Static analysis of the firmware: clang-tidy (checks in .clang-tidy) and
# cppcheck. Either finding anything fails the run.
#   tools/lint.sh [BUILD_DIR]   (a host build with compile_commands.json)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build/host}
cd "$top"

sources=$(ls src/*.cpp Drivers/*.cpp)
status=0

echo "== clang-tidy"
tidy_log=$(mktemp)
# The host build's link-time optimisation flags are GCC's; clang ignores them.
# shellcheck disable=SC2086
clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option \
  --extra-arg=-Wno-ignored-optimization-argument $sources >"$tidy_log" 2>&1 || status=1
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$tidy_log" || true
if grep -q -E 'warning:|error:' "$tidy_log"; then status=1; fi
rm -f "$tidy_log"

echo "== cppcheck"
# shellcheck disable=SC2086
cppcheck --quiet --error-exitcode=1 --enable=warning,style,performance,portability \
  --std=c++20 --language=c++ --inline-suppr \
  --suppress=missingIncludeSystem --suppress=unusedFunction --suppress=useStlAlgorithm \
  -I config -I headers -I Drivers -I platform/include \
  $sources || status=1

if [ $status -ne 0 ]; then
  echo "lint: findings above" >&2
else
  echo "lint: clean"
fi
exit $status
