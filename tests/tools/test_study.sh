#!/usr/bin/env bash
# velkor-study on this machine: every scenario with every seed, one folder
# each, failed runs as rows with their exit status, the figures of a run as
# velkor-sim gives them, the same table whatever --jobs is and after
# --merge, stale results never merged, and refusals of bad arguments.
# Usage: test_study.sh VELKOR_STUDY VELKOR_SIM WORKDIR
set -uo pipefail
study=$1; sim=$2; work=$3
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"; mkdir -p "$work"

# A scenario velkor-sim refuses: its runs end with 65 and no figures.
printf 'duration = "1h"\nfrobnicate = 1\n' >"$work/refused.toml"
runs=(--builtin default --scenario "$work/refused.toml" --builtin no-sensor --seeds 2,1
      --duration 1h)
"$study" "${runs[@]}" --jobs 4 --out "$work/a" 2>"$work/a.err" || fail "study exited $?: $(cat "$work/a.err")"
table=$work/a/study.csv
[ -s "$table" ] || fail "no study.csv"
expected="run,scenario,seed,exit_status
default-seed2,default,2,0
default-seed1,default,1,0
refused-seed2,refused,2,65
refused-seed1,refused,1,65
no-sensor-seed2,no-sensor,2,2
no-sensor-seed1,no-sensor,1,2"
[ "$(cut -d, -f1-4 "$table")" = "$expected" ] || fail "rows: $(cut -d, -f1-4 "$table")"
grep -q "frobnicate" "$work/a/refused-seed1/velkor-sim.err" || fail "the refusal is not kept"
grep -q "6 runs, 4 failed" "$work/a.err" || fail "no count of failures: $(cat "$work/a.err")"
# Runs without figures leave them empty; a halted run still has its own.
grep -q '^refused-seed1,refused,1,65,*$' "$table" || fail "figures of a refused run"
grep -q '^no-sensor-seed1,no-sensor,1,2,the node halted,' "$table" || fail "halted run's figures"

# A run's figures are velkor-sim's own for that scenario and seed.
"$sim" --builtin default --seed 1 --duration 1h --out "$work/direct" >/dev/null || fail "direct run"
[ "$(head -1 "$table" | cut -d, -f5-)" = "$(head -1 "$work/direct/summary.csv" | cut -d, -f2-)" ] \
  || fail "columns differ from summary.csv"
[ "$(grep '^default-seed1,' "$table" | cut -d, -f5-)" = "$(tail -1 "$work/direct/summary.csv" | cut -d, -f2-)" ] \
  || fail "figures of default-seed1 differ from a direct run"
[ "$(grep '^default-seed1,' "$table" | cut -d, -f5-)" != "$(grep '^default-seed2,' "$table" | cut -d, -f5-)" ] \
  || fail "the seed made no difference"

[ "$(head -c 8 "$work/a/study.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
  || fail "study.png is not a PNG"

# One job at a time, the same bytes; a merge of the folders, the same bytes.
"$study" "${runs[@]}" --jobs 1 --out "$work/b" 2>/dev/null || fail "--jobs 1 exited $?"
cmp "$table" "$work/b/study.csv" || fail "--jobs 1 and --jobs 4 differ"
cp "$table" "$work/first.csv"
"$study" --merge "$work/a" --no-plot 2>/dev/null || fail "--merge exited $?"
cmp "$work/first.csv" "$table" || fail "--merge differs from the study's own table"

# The table needs each run's summary.csv alone.
"$study" "${runs[@]}" --sim-arg=--outputs=summary --no-plot --out "$work/s" 2>/dev/null \
  || fail "--outputs=summary exited $?"
cmp "$table" "$work/s/study.csv" || fail "--outputs=summary changes the table"
[ ! -e "$work/s/default-seed1/signals.vcd" ] || fail "--outputs did not reach the runs"

# A result left by an earlier study never passes for a new run's.
echo "scenario,passes" >"$work/a/refused-seed1/summary.csv"; echo "x,999" >>"$work/a/refused-seed1/summary.csv"
echo 0 >"$work/a/refused-seed1/exit_status"
"$study" "${runs[@]}" --out "$work/a" 2>/dev/null || fail "second study exited $?"
cmp "$work/first.csv" "$table" || fail "a stale result was merged"

# Options for velkor-sim reach every run; its refusal is every run's row.
"$study" --builtin default --seeds 1..2 --duration 1h --sim-arg=--frobnicate --out "$work/c" \
  2>/dev/null || fail "a study of refused runs exited $?"
[ "$(cut -d, -f4 "$work/c/study.csv" | tail -n +2 | sort -u)" = "64" ] || fail "--sim-arg not passed"

# SIGTERM to the study: no further run starts, the running one is told and
# ends, and the table shows which ended; an earlier result never fills in
# for a run that did not start.
mkdir -p "$work/i/default-seed3"; echo 0 >"$work/i/default-seed3/exit_status"
"$study" --builtin default --seeds 1..3 --duration 365d --jobs 1 --no-plot --out "$work/i" \
  2>"$work/i.err" &
pid=$!
for _ in $(seq 200); do [ -e "$work/i/default-seed1/velkor-sim.out" ] && break; sleep 0.05; done
kill -TERM $pid
wait $pid
rc=$?
[ $rc -eq 5 ] || fail "an interrupted study exited $rc, not 5"
grep -Eq '^default-seed1,default,1,[1-9][0-9]*(,|$)' "$work/i/study.csv" || fail "the interrupted run: $(cat "$work/i/study.csv")"
[ "$(tail -n 2 "$work/i/study.csv" | cut -d, -f4 | tr -d '\n')" = "" ] || fail "runs not started have a status"
grep -q "2 not ended" "$work/i.err" || fail "no count of runs not ended: $(cat "$work/i.err")"
# The run stopped by the signal is interrupted, not failed.
grep -q "3 runs, 0 failed, 1 interrupted" "$work/i.err" || fail "interrupted counted as failed: $(cat "$work/i.err")"

# --resume keeps the runs that ended and runs the others: one interrupted
# (143, its end by SIGTERM), one never started (no exit status). The table
# comes out as a study run in one go gives it.
r=(--builtin default --seeds 1..3 --duration 1h --no-plot)
"$study" "${r[@]}" --out "$work/whole" 2>/dev/null || fail "the whole study exited $?"
"$study" "${r[@]}" --out "$work/r" 2>/dev/null || fail "the study to resume exited $?"
echo 143 >"$work/r/default-seed2/exit_status"
rm "$work/r/default-seed3/exit_status" "$work/r/default-seed3/summary.csv"
touch "$work/r/default-seed1/kept-mark"
"$study" "${r[@]}" --out "$work/r" --resume 2>"$work/r.err" || fail "--resume exited $?: $(cat "$work/r.err")"
grep -q "resuming: 1 of 3 runs ended and are kept, 2 to run" "$work/r.err" || fail "resume said: $(cat "$work/r.err")"
[ -e "$work/r/default-seed1/kept-mark" ] || fail "a run that ended was run again"
cmp -s "$work/whole/study.csv" "$work/r/study.csv" || fail "resumed table: $(cat "$work/r/study.csv")"
# Only the same study resumes: the same runs, the same velkor-sim options.
"$study" --builtin default --seeds 1..4 --duration 1h --out "$work/r" --resume >/dev/null 2>&1
[ $? -eq 64 ] || fail "--resume with other seeds is not 64"
"$study" --builtin default --seeds 1..3 --duration 2h --out "$work/r" --resume >/dev/null 2>&1
[ $? -eq 64 ] || fail "--resume with another duration is not 64"
"$study" "${r[@]}" --out "$work/no-study" --resume >/dev/null 2>&1
[ $? -eq 66 ] || fail "--resume of a folder without a study is not 66"
[ ! -e "$work/no-study" ] || fail "--resume of nothing made a folder"

# What every run would refuse is refused before anything runs, in
# velkor-sim's words: a duration, a seed it cannot take.
for bad in "--seeds 1 --duration 0" "--seeds 1 --duration 3q" "--seeds 1,9223372036854775808"; do
  # shellcheck disable=SC2086
  said=$("$study" --builtin default $bad --out "$work/up-front" 2>&1 >/dev/null)
  rc=$?
  [ $rc -eq 64 ] || fail "'$bad' exited $rc, not 64"
  # shellcheck disable=SC2086
  sim_said=$("$sim" --builtin default $(sed 's/--seeds 1 //; s/--seeds 1,/--seed /' <<<"$bad") --check 2>&1 >/dev/null)
  [ "${said#velkor-study: }" = "${sim_said#velkor-sim: }" ] || fail "'$bad': study said '$said', velkor-sim '$sim_said'"
  [ ! -e "$work/up-front" ] || fail "'$bad' made the study folder"
done
# A --sim that is not velkor-sim is a bad command line, and says so.
said=$("$study" --builtin default --seeds 1 --sim /bin/false --out "$work/up-front" 2>&1 >/dev/null)
[ $? -eq 64 ] || fail "--sim /bin/false is not 64"
[ "$said" = "velkor-study: cannot use /bin/false as velkor-sim: its --list-builtins exited 1 (give --sim PATH)" ] \
  || fail "--sim /bin/false said: $said"

# A plot that cannot be written whole (a full disk: gnuplot's output goes to
# /dev/full) is an output error, and no plot of another table is left.
if command -v gnuplot >/dev/null 2>&1; then
  "$study" --builtin default --seeds 1..2 --duration 1h --out "$work/full" 2>/dev/null || fail "plotted study exited $?"
  [ -s "$work/full/study.png" ] || fail "no study.png"
  ln -s /dev/full "$work/full/study.png.part"
  said=$("$study" --merge "$work/full" 2>&1 >/dev/null); rc=$?
  [ $rc -eq 74 ] || fail "a plot on a full disk exited $rc, not 74: $said"
  grep -q "cannot write $work/full/study.png: gnuplot's output was cut short" <<<"$said" || fail "full disk said: $said"
  [ ! -e "$work/full/study.png" ] && [ ! -e "$work/full/study.png.part" ] || fail "a cut or stale plot left"
  # The table itself on a full disk: 74, the reason, and no half-written
  # study.csv.part left behind (the earlier study.csv stays whole).
  rm -f "$work/full/study.png.part"
  cp "$work/full/study.csv" "$work/full-table.csv"
  ln -s /dev/full "$work/full/study.csv.part"
  said=$("$study" --merge "$work/full" --no-plot 2>&1 >/dev/null); rc=$?
  [ $rc -eq 74 ] || fail "a table on a full disk exited $rc, not 74: $said"
  grep -q "cannot write $work/full/study.csv.part" <<<"$said" || fail "full disk (table) said: $said"
  [ ! -e "$work/full/study.csv.part" ] && [ ! -L "$work/full/study.csv.part" ] || fail "study.csv.part left behind"
  cmp -s "$work/full/study.csv" "$work/full-table.csv" || fail "the earlier study.csv was touched"
fi

# --slurm with a stand-in sbatch: the script, the folders and sbatch's
# arguments; a refusal and a missing sbatch are errors of their own.
mkdir -p "$work/bin"
cat >"$work/bin/sbatch" <<'SBATCH'
#!/bin/bash
printf '%s\n' "$@" >"$FAKE_SBATCH_ARGS"
[ "${FAKE_SBATCH_REFUSE:-}" = 1 ] && { echo "sbatch: error: refused" >&2; exit 1; }
echo "4242;cluster"
SBATCH
chmod +x "$work/bin/sbatch"
export FAKE_SBATCH_ARGS=$work/sbatch.args
job=$(PATH="$work/bin:$PATH" "$study" --builtin default --seeds 1..3 --out "$work/sl" --slurm \
  --sbatch-arg=--time=5 2>/dev/null) || fail "--slurm with a stand-in sbatch exited $?"
[ "$job" = 4242 ] || fail "job id '$job'"
[ "$(cat "$FAKE_SBATCH_ARGS")" = "--parsable
--chdir=$work/sl
--time=5
$work/sl/study.sbatch" ] || fail "sbatch arguments: $(cat "$FAKE_SBATCH_ARGS")"
grep -qx '#SBATCH --array=0-2' "$work/sl/study.sbatch" || fail "not an array of 3 tasks"
[ -d "$work/sl/default-seed3" ] && [ ! -e "$work/sl/default-seed3/exit_status" ] || fail "run folders"
"$study" --merge "$work/sl" --no-plot 2>"$work/sl.err" || fail "--merge before the runs exited $?"
grep -q "3 not ended" "$work/sl.err" || fail "runs not ended are not counted: $(cat "$work/sl.err")"
FAKE_SBATCH_REFUSE=1 PATH="$work/bin:$PATH" "$study" --builtin default --seeds 1 --out "$work/sl" \
  --slurm >/dev/null 2>&1
[ $? -eq 70 ] || fail "a refused submission is not 70"
PATH=/nonexistent "$study" --sim "$sim" --builtin default --seeds 1 --out "$work/sl" --slurm \
  >/dev/null 2>&1
[ $? -eq 71 ] || fail "a missing sbatch is not 71"

usage=(
  "--builtin default --out $work/u"
  "--seeds 1 --out $work/u"
  "--builtin default --seeds 1"
  "--builtin default --seeds 3..1 --out $work/u"
  "--builtin default --seeds 1,1 --out $work/u"
  "--builtin default --seeds 010 --out $work/u"
  "--builtin no-such --seeds 1 --out $work/u"
  "--builtin default --builtin default --seeds 1 --out $work/u"
  "--builtin default --seeds 1 --out $work/u --sim-arg=--seed=3"
  "--builtin default --seeds 1 --out $work/u --jobs 0"
  "--builtin default --seeds 1 --out $work/u --slurm --jobs 2"
  "--merge $work/a --seeds 1"
  "--sbatch-arg=--time=1 --builtin default --seeds 1 --out $work/u"
  "--frobnicate"
)
for args in "${usage[@]}"; do
  # shellcheck disable=SC2086
  "$study" $args >/dev/null 2>&1
  rc=$?
  [ $rc -eq 64 ] || fail "'$args' exited $rc, not 64"
done
[ ! -e "$work/u" ] || fail "a refused study wrote its folder"
"$study" --scenario "$work/missing.toml" --seeds 1 --out "$work/u" >/dev/null 2>&1
[ $? -eq 66 ] || fail "a missing scenario file is not 66"
"$study" --merge "$work/nothing-here" >/dev/null 2>&1
[ $? -eq 66 ] || fail "--merge of a folder without runs.csv is not 66"
msg=$("$study" --help 2>&1 >/dev/full); rc=$?
[ $rc -eq 74 ] || fail "--help to /dev/full exited $rc, not 74"
grep -q "^velkor-study: writing the standard output failed" <<<"$msg" || fail "--help to /dev/full said: $msg"
help=$("$study" --help) || fail "--help exited $?"
grep -q -- "--seeds LIST" <<<"$help" || fail "--help has no --seeds"
echo "study ok"
