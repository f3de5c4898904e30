#!/usr/bin/env bash
# velkor-study with the network's summary: every station's figures in
# study.csv equal to its run's own network.csv (node<ID>.<column>, the
# stations by identifier, the union over the runs, empty where a run lacks a
# station), the summary's columns and figures first as without it, and the
# same bytes again from --merge.
# Usage: test_network_study.sh VELKOR_STUDY WORKDIR [chip]
# With "chip": networks of real nodes on the chip engine too (two network
# scenarios with two seeds, a network beside one node), and the host
# engine's refusal of a network before anything runs.
set -uo pipefail
study=$1; work=$2; engines=${3:-host}
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work"; mkdir -p "$work"

# Checks STUDY_DIR/study.csv against each run's network.csv. RUNS: the
# runs expected, in order, in one word; then RUN:ID,ID,... the stations a
# run's network.csv must have.
check_table() {
  python3 - "$@" <<'PY'
import csv, os, sys
study, runs = sys.argv[1], sys.argv[2].split()
with open(os.path.join(study, "study.csv"), newline="") as f:
    header = next(csv.reader(f))
with open(os.path.join(study, "study.csv"), newline="") as f:
    rows = list(csv.DictReader(f))
assert [r["run"] for r in rows] == runs, [r["run"] for r in rows]
assert len(set(header)) == len(header), header
seen = {}  # station -> its columns in the order the runs name them
ids_of = {}
for row in rows:
    assert row["exit_status"] == "0", row
    path = os.path.join(study, row["run"], "network.csv")
    if not os.path.exists(path):
        ids_of[row["run"]] = []
        continue
    with open(path, newline="") as f:
        stations = list(csv.DictReader(f))
    ids_of[row["run"]] = sorted(int(s["station"]) for s in stations)
    for s in stations:
        named = seen.setdefault(int(s["station"]), [])
        for column, value in s.items():
            if column == "station":
                continue
            if column not in named:
                named.append(column)
            got = row[f"node{s['station']}.{column}"]
            assert got == value, (row["run"], s["station"], column, got, value)
for row in rows:
    # A station the run does not have: every one of its fields empty.
    for station in set(seen) - set(ids_of[row["run"]]):
        for column in seen[station]:
            assert row[f"node{station}.{column}"] == "", (row["run"], station, column)
# The stations' columns come last: by identifier, ascending.
expected = [f"node{s}.{c}" for s in sorted(seen) for c in seen[s]]
assert header[len(header) - len(expected):] == expected, (header, expected)
assert header[:4] == ["run", "scenario", "seed", "exit_status"], header
for expectation in sys.argv[3:]:
    run, ids = expectation.split(":")
    assert ids_of[run] == [int(i) for i in ids.split(",")], (run, ids_of[run])
# The figures are the runs' own: node 1 sent its DATA.
for row in rows:
    if ids_of[row["run"]]:
        assert int(row["node1.sent"]) > 0, row
PY
}

# The node with two neighbours, and with another one: the union of the
# stations, each run's own figures.
cat >"$work/two.toml" <<'EOF'
duration = "15m"

[[sync]]
at = "1m"
time = 1420070460

[[neighbour]]
id = 3
dc = 60

[[neighbour]]
id = 7
dc = 30

[[link]]
from = 1
to = 2
loss_rate = 0.3
EOF
cat >"$work/one.toml" <<'EOF'
duration = "15m"

[[sync]]
at = "1m"
time = 1420070460

[[neighbour]]
id = 5
dc = 45
EOF
"$study" --scenario "$work/two.toml" --scenario "$work/one.toml" --seeds 1..2 --jobs 4 \
  --out "$work/host" --sim-arg=--outputs=summary,network 2>"$work/host.err" \
  || fail "study: $(cat "$work/host.err")"
grep -q "4 runs, 0 failed" "$work/host.err" || fail "runs failed: $(cat "$work/host.err")"
[ -s "$work/host/study.png" ] || fail "no study.png: $(cat "$work/host.err")"
check_table "$work/host" "two-seed1 two-seed2 one-seed1 one-seed2" \
  two-seed1:1,2,3,7 one-seed2:1,2,5 || fail "the table of the host study"
# The summary's columns and figures first, as in a study without the
# network's files.
"$study" --scenario "$work/two.toml" --seeds 1 --out "$work/plain" --no-plot \
  --sim-arg=--outputs=summary 2>/dev/null || fail "plain study"
plain_header=$(head -1 "$work/plain/study.csv")
case $plain_header in *node1.*) fail "station columns without network.csv: $plain_header" ;; esac
host_header=$(head -1 "$work/host/study.csv")
[ "${host_header#"$plain_header",node1.}" != "$host_header" ] \
  || fail "the header does not begin with the summary's columns: $host_header"
plain_row=$(sed -n 2p "$work/plain/study.csv")
row=$(grep '^two-seed1,' "$work/host/study.csv")
[ "${row#"$plain_row",}" != "$row" ] || fail "the summary's figures changed: $row vs $plain_row"
# The same folders give the same bytes.
cp "$work/host/study.csv" "$work/host-first.csv"
"$study" --merge "$work/host" --no-plot 2>/dev/null || fail "--merge"
cmp -s "$work/host/study.csv" "$work/host-first.csv" || fail "--merge gave other bytes"

if [ "$engines" != chip ]; then
  echo "network study ok"
  exit 0
fi

# Networks of real nodes on the chip engine. Nodes 1 and 2 address each
# other (velkor-node1.elf and velkor-node2.elf are always built); a scripted
# station 9 gives node 1 the network's time.
cat >"$work/pair.toml" <<'EOF'
duration = "40m"

[[sync]]
at = "1m"
time = 1420070460
src = 9

[[node]]
id = 1
dest = 2

[[node]]
id = 2
dest = 1
power_up = "20s"
EOF
# The same pair, node 2 later and with a crystal of its own, and a scripted
# neighbour 3 that only this scenario has.
cat >"$work/trio.toml" <<'EOF'
duration = "40m"

[[sync]]
at = "1m"
time = 1420070460
src = 9

[[neighbour]]
id = 3
dc = 30

[[node]]
id = 1
dest = 2

[[node]]
id = 2
dest = 1
power_up = "3m"
crystal_ppm = 20.0
EOF
outputs=--sim-arg=--outputs=summary,network

# The host engine runs one node: the study is refused before any run, in
# its words, and no folder is made.
"$study" --builtin default --scenario "$work/pair.toml" --seeds 1 --out "$work/refused" \
  >/dev/null 2>"$work/refused.err"
rc=$?
[ "$rc" -eq 64 ] || fail "a network on the host engine exited $rc, not 64: $(cat "$work/refused.err")"
grep -q "^velkor-study: $work/pair.toml: .*\[\[node\]\].*velkor-chip" "$work/refused.err" \
  || fail "no reason given: $(cat "$work/refused.err")"
grep -q "nothing ran" "$work/refused.err" || fail "does not say nothing ran: $(cat "$work/refused.err")"
[ ! -e "$work/refused" ] || fail "the refused study made its folder"

# Two networks, two seeds each: every run ends well, with each node's files
# in its folder, and study.csv holds whatever network.csv the runs wrote.
"$study" --engine chip --scenario "$work/pair.toml" --scenario "$work/trio.toml" --seeds 1..2 \
  --jobs 4 --out "$work/net" "$outputs" 2>"$work/net.err" || fail "network study: $(cat "$work/net.err")"
grep -q "4 runs, 0 failed" "$work/net.err" || fail "runs failed: $(cat "$work/net.err")"
for run in pair-seed1 pair-seed2 trio-seed1 trio-seed2; do
  for node in 1 2; do
    [ -s "$work/net/$run/node-$node/summary.csv" ] || fail "$run: no summary of node $node"
  done
done
check_table "$work/net" "pair-seed1 pair-seed2 trio-seed1 trio-seed2" \
  || fail "the table of the network study"
cp "$work/net/study.csv" "$work/net-first.csv"
"$study" --merge "$work/net" --no-plot 2>/dev/null || fail "--merge of the networks"
cmp -s "$work/net/study.csv" "$work/net-first.csv" || fail "--merge of the networks: other bytes"

# A network beside one node: the single node's row is the row of a study of
# it alone, followed by empty station fields.
common=(--engine chip --seeds 1 --duration 20m --no-plot)
"$study" "${common[@]}" --sim-arg=--outputs=summary --builtin default --out "$work/one" 2>/dev/null || fail "one-node study"
"$study" "${common[@]}" "$outputs" --builtin default --scenario "$work/pair.toml" \
  --out "$work/mixed" 2>"$work/mixed.err" || fail "mixed study: $(cat "$work/mixed.err")"
grep -q "2 runs, 0 failed" "$work/mixed.err" || fail "mixed: $(cat "$work/mixed.err")"
one_header=$(head -1 "$work/one/study.csv"); one_row=$(sed -n 2p "$work/one/study.csv")
mixed_header=$(head -1 "$work/mixed/study.csv")
[ "${mixed_header#"$one_header",}" != "$mixed_header" ] \
  || fail "the mixed header does not begin with the one-node header: $mixed_header"
row=$(grep '^default-seed1,' "$work/mixed/study.csv")
rest=${row#"$one_row"}
[ "$rest" != "$row" ] || fail "the one-node row changed: $row vs $one_row"
check_table "$work/mixed" "default-seed1 pair-seed1" default-seed1:1,2,3,7 || fail "the mixed table"
echo "network study ok (chip too)"
