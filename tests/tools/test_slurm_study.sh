#!/usr/bin/env bash
# velkor-study on a Slurm cluster of one node, started here for the test:
# munged with its own key, socket and pid files, then slurmctld and slurmd
# with a slurm.conf of their own (ports of their own on the loopback
# address, state, spool and logs in the test's folder). A small study is
# submitted as a job array, waited for, merged, and its table compared byte
# for byte with the same study run locally. Every daemon started here is
# stopped when the test ends, whichever way it ends.
# Usage: test_slurm_study.sh VELKOR_STUDY
# Exit 77 (skipped) only when the Slurm or MUNGE programs are not installed.
set -uo pipefail
study=$1
for program in munged munge slurmctld slurmd sbatch squeue sinfo scancel; do
  command -v "$program" >/dev/null 2>&1 || { echo "SKIP: $program is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/velkor-slurm.XXXXXX) || exit 1
# munged serves its socket only from folders that everyone may enter.
chmod 755 "$work"
pids=()
job=
cleanup() {
  local status=$?
  if [ -n "$job" ]; then scancel "$job" >/dev/null 2>&1; fi
  # Stop the daemons in the reverse order of their start, each by its pid.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  if [ "$status" -ne 0 ]; then
    for log in "$work"/log/*.log; do echo "== $log"; tail -n 20 "$log"; done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/munge" "$work/log"
chmod 755 "$work/munge"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged --foreground --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
  --log-file="$work/log/munged.log" --origin=127.0.0.1 2>>"$work/log/munged.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
munge --socket="$socket" --no-input >/dev/null 2>&1 || fail "munged does not answer"

node=$(hostname -s)
export SLURM_CONF=$work/slurm.conf

# Writes slurm.conf for two free ports on the loopback address (the kernel
# picks them), starts slurmctld and slurmd, and waits for the node to be
# idle (at most 20 s). Fails when a daemon ends first (a port taken between
# the pick and the start: the caller tries again with other ports).
start_cluster() {
  local ctld_port node_port state=
  read -r ctld_port node_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
  [ -n "$node_port" ] || return 1
  rm -rf "$work/state" "$work/spool"
  mkdir -p "$work/state" "$work/spool"
  cat >"$SLURM_CONF" <<EOF
ClusterName=velkortest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmdParameters=config_overrides
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
NodeName=$node NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=study Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  slurmctld -D -i -f "$SLURM_CONF" >>"$work/log/slurmctld.log" 2>&1 &
  ctld_pid=$!
  pids+=("$ctld_pid")
  slurmd -D -N "$node" -f "$SLURM_CONF" >>"$work/log/slurmd.log" 2>&1 &
  slurmd_pid=$!
  pids+=("$slurmd_pid")
  for _ in $(seq 200); do
    if ! kill -0 "$ctld_pid" 2>/dev/null || ! kill -0 "$slurmd_pid" 2>/dev/null; then
      echo "a Slurm daemon ended while starting"
      return 1
    fi
    state=$(sinfo -h -n "$node" -o %T 2>/dev/null)
    [ "$state" = idle ] && return 0
    sleep 0.1
  done
  echo "the node is not idle after 20 s (state '$state')"
  return 1
}
# Stops the two daemons of a start that failed.
stop_cluster() {
  kill "$slurmd_pid" "$ctld_pid" 2>/dev/null
  wait "$slurmd_pid" "$ctld_pid" 2>/dev/null
  pids=("${pids[@]:0:${#pids[@]}-2}")
}
started=no
for attempt in 1 2 3; do
  if start_cluster; then started=yes; break; fi
  echo "starting the cluster failed (attempt $attempt)"
  stop_cluster
done
[ $started = yes ] || fail "no cluster after 3 attempts"

runs=(--builtin default --builtin alone --seeds 1..3 --duration 1h)
job=$("$study" "${runs[@]}" --out "$work/slurm" --slurm 2>"$work/submit.err") \
  || fail "submitting exited $?: $(cat "$work/submit.err")"
[[ "$job" =~ ^[0-9]+$ ]] || fail "no job id: '$job'"
grep -qx '#SBATCH --array=0-5' "$work/slurm/study.sbatch" || fail "not a job array of 6 tasks"

# Done when the job has left the queue and every run wrote its exit status.
finished=no
for _ in $(seq 400); do
  if [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && [ "$(ls "$work"/slurm/*/exit_status 2>/dev/null | wc -l)" -eq 6 ]; then
    finished=yes
    break
  fi
  sleep 0.1
done
[ $finished = yes ] || fail "the job array did not finish within 40 s"
job_done=$job
job=
for task in 0 1 2 3 4 5; do
  [ -f "$work/slurm/slurm-${job_done}_$task.out" ] || fail "array task $task left no Slurm output"
done
"$study" --merge "$work/slurm" 2>"$work/merge.err" || fail "--merge exited $?: $(cat "$work/merge.err")"

"$study" "${runs[@]}" --out "$work/local" --jobs 2 2>/dev/null || fail "local study exited $?"
[ "$(cut -d, -f4 "$work/local/study.csv" | tail -n +2 | sort -u)" = 0 ] || fail "local runs failed"
cmp "$work/local/study.csv" "$work/slurm/study.csv" || fail "the cluster's table differs from the local one"
[ -s "$work/slurm/study.png" ] || fail "no plot of the cluster's study"
echo "slurm study ok: job $job_done, $(($(wc -l <"$work/slurm/study.csv") - 1)) runs"
