#!/usr/bin/env bash
# The PostgreSQL store against the file store, on a throwaway cluster of its own (initdb and
# pg_ctl of PostgreSQL 15, a Unix socket in a temporary folder, fsync on; run as "nobody" when
# this script runs as root), with bench/lifecycle_bench playing the session life cycle:
#   - the file store, then Store=postgresql with one instance, at 1 and CLINICS clinics:
#     PutData p50 at 1 clinic on PostgreSQL against the file store (goal: at most 2 times);
#   - two instances on one database against one, the clinics dealt out over them: sessions/s at
#     CLINICS clinics (goal: at least 0.9 times);
#   - statements and round trips to the database per PutData (bench/pg_statements.sh).
#   bench/pg_store_bench.sh [BUILD_DIR]   (default build/release)
# LIFECYCLE_SECONDS (default 10), RUNS (default 3), CLINICS (default 8). Prints figures; fails
# only when a run itself fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-build/release}
program="$build_dir/src/host/ScrivanaLinkService"
bench="$build_dir/bench/lifecycle_bench"
seconds=${LIFECYCLE_SECONDS:-10}
runs=${RUNS:-3}
clinics=${CLINICS:-8}
# shellcheck source=bench/service_lib.sh
source "$here/service_lib.sh"

for file in "$program" "$bench" "$pg_bin/initdb"; do
  [ -x "$file" ] || { echo "pg store bench: $file is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/scrivana-pgbench-XXXXXX)
cleanup() {
  stop_pg_cluster "$work"
  rm -rf "$work"
}
trap cleanup EXIT
start_pg_cluster "$work" "-c fsync=on -c max_connections=300" -- one two

run() { # label, then lifecycle_bench arguments
  local label=$1
  shift
  echo "== $label"
  "$bench" --program "$program" --seconds "$seconds" --runs "$runs" "$@" | tee "$work/$label.txt"
  echo
}
run file --clinics "1,$clinics"
run postgresql --clinics "1,$clinics" --database-url "host=$work user=scrivana dbname=one"
run postgresql-2 --clinics "$clinics" --database-url "host=$work user=scrivana dbname=two" \
  --instances 2

# putData p50 is the first figure of its row: the run at 1 clinic; sessions/s is the second
# column of the clinics row.
p50() { awk '$1 == "putData" { print $3; exit }' "$work/$1.txt"; }
rate() { awk -v c="$clinics" '$1 == c && $2 == "|" { print $3; exit }' "$work/$1.txt"; }
file_p50=$(p50 file)
pg_p50=$(p50 postgresql)
one=$(rate postgresql)
two=$(rate postgresql-2)
echo "Summary"
awk -v f="$file_p50" -v p="$pg_p50" 'BEGIN { r = p / f; printf "- PutData p50 at 1 clinic: postgresql %s ms, file %s ms, ratio %.2f (goal at most 2): %s\n", p, f, r, (r <= 2 ? "met" : "NOT met") }'
awk -v a="$one" -v b="$two" -v c="$clinics" 'BEGIN { r = b / a; printf "- sessions/s at %s clinics: two instances %s, one %s, ratio %.2f (goal at least 0.9): %s\n", c, b, a, r, (r >= 0.9 ? "met" : "NOT met") }'
"$here/pg_statements.sh" "$build_dir" | awk '$1 == "PutData" { sub(/^PutData +/, ""); print "- PutData sends " $0 }'
