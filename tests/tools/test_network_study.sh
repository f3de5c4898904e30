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
for spec in sys.argv[3:]:
    run, ids = spec.split(":")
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

