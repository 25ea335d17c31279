#!/usr/bin/env bash
# What the audit trail costs, and what its evidence report costs to print:
#   1. SessionManager.PutData with the trail off (AuditTrail=false) and on, two services on their
#      own application folders taking turns in one run: p50 and requests/s, and the p50 ratio
#      on/off (goal: at most 1.15);
#      and the resident memory of both services afterwards;
#      then FILL seconds (default 10) of reads of the session records from the trail-on service,
#      each adding an event to its trail, and its resident memory before and after them;
#   2. the report of a 1,000-event trail against the MedicalHistory form PDF (bench/audit_report_bench;
#      goal: at most 2 times).
#   bench/audit_bench.sh [BUILD_DIR]   (default build/release)
# RUNS (turns per service, default 3), DURATION (seconds per wrk run, default 5), CONNECTIONS
# (default 8), THREADS (wrk threads, default 2). Prints figures; fails only when a run fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-build/release}
program="$build_dir/src/host/ScrivanaLinkService"
runs=${RUNS:-3}
duration=${DURATION:-5}
connections=${CONNECTIONS:-8}
threads=${THREADS:-2}
fill=${FILL:-10}
[ "$connections" -lt "$threads" ] && threads=$connections

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "audit bench: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || { echo "audit bench: $program is missing" >&2; exit 1; }

# shellcheck source=bench/service_lib.sh
source "$here/service_lib.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

device="{5E1E0B2A-3C4D-4E5F-8A9B-0C1D2E3F4A5B}"
form=consent

# start NAME PORT AUDIT: a service on its own folder with a session bound to the bench device.
start() {
  mkdir -p "$work/$1"
  printf 'Port=%s\r\nPublicationFolder=publication\r\nAuditTrail=%s\r\n' "$2" "$3" \
    > "$work/$1/scrivanalink.cfg"
  "$program" --app-dir "$work/$1" 2> "$work/$1.log" &
  pids+=($!)
  wait_for "http://127.0.0.1:$2/scrivana/VersionManager.protocolVersion" "$!" ||
    { cat "$work/$1.log" >&2; exit 1; }
  local base="http://127.0.0.1:$2/scrivana" sid
  call POST device "{\"GUID\":\"$device\",\"name\":\"bench\",\"pairingPass\":1}" >/dev/null
  call PUT "definitionFile/FORM/$form" '<form><tab>
    <field name="consent" type="boolean"/><field name="notes" type="text"/>
    <field name="smoker" type="boolean" triggerAlert="true"/></tab></form>' >/dev/null
  sid=$(call POST SessionManager.create \
    '[{"Provider":"Bench"},[{"ClassName":"TExactPatientDetailsUK","firstName":"A","lastName":"B"}]]' |
    sed 's/[^0-9]//g')
  call POST ContentManager.AddForm "[$sid,0,{\"id\":\"$form\",\"isBuiltIn\":false},{}]" >/dev/null
  call POST SessionManager.BindDevice "[$sid,\"$device\"]" >/dev/null
  echo "$sid" > "$work/$1.sid"
}

off_port=$(free_port); start off "$off_port" false
on_port=$(free_port); start on "$on_port" true

# measure PORT FILE: appends "requests/s p50-ms" of one wrk run.
measure() {
  BENCH_DEVICE="$device" BENCH_FORM="$form" \
    wrk -t"$threads" -c"$connections" -d"${duration}s" -s "$here/putdata.lua" \
    "http://127.0.0.1:$1" | awk '/^requests\/s/ { print $2, $4; if ($NF != 0) exit 1 }' >> "$2"
}

for _ in $(seq 1 "$runs"); do
  measure "$off_port" "$work/off.txt"
  measure "$on_port" "$work/on.txt"
done

echo "PutData with the audit trail off and on, $connections connections, $runs x ${duration}s each"
printf '%-5s %-26s %-26s\n' "trail" "requests/s [min-max]" "p50 ms [min-max]"
for side in off on; do
  read -r rps rmin rmax < <(cut -d' ' -f1 "$work/$side.txt" | spread)
  read -r p50 pmin pmax < <(cut -d' ' -f2 "$work/$side.txt" | spread)
  printf '%-5s %-26s %-26s\n' "$side" "$rps [$rmin-$rmax]" "$p50 [$pmin-$pmax]"
  eval "p50_$side=$p50"
done
# shellcheck disable=SC2154
awk -v on="$p50_on" -v off="$p50_off" 'BEGIN { r = on / off;
  printf "PutData p50 trail on/off %.2f (goal at most 1.15): %s\n", r, (r <= 1.15 ? "met" : "NOT met") }'
trail_events() {
  curl -s -d "[$(cat "$work/on.sid")]" \
    "http://127.0.0.1:$on_port/scrivana/SessionManager.GetAuditTrail" | grep -o '"seq"' | wc -l
}
on_events=$(trail_events) || true
echo "(the trail of the bench session holds $on_events events)"
# Resident memory of each service after the same calls: the difference is what the trail's events
# cost in memory while the service runs.
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
off_rss=$(rss "${pids[0]}")
on_rss=$(rss "${pids[1]}")
awk -v off="$off_rss" -v on="$on_rss" -v n="$on_events" 'BEGIN {
  printf "resident memory: trail off %.1f MiB, on %.1f MiB (%.2f KiB per event)\n",
    off / 1024, on / 1024, (n > 0 ? (on - off) / n : 0) }'
# Many more events on the same service: the growth per event is what holding them costs, apart
# from what the service holds anyway. The resident memory is read before the trail is, since
# reading it takes memory of its own.
wrk -t"$threads" -c"$connections" -d"${fill}s" \
  "http://127.0.0.1:$on_port/scrivana/contentsession" >/dev/null
filled_rss=$(rss "${pids[1]}")
filled_events=$(trail_events) || true
awk -v before="$on_rss" -v after="$filled_rss" -v n="$on_events" -v m="$filled_events" \
  -v s="$fill" 'BEGIN {
  printf "trail on after %ss of record reads: %.1f MiB at %d events, %.1f MiB at %d events " \
    "(%.2f KiB per event added)\n", s, before / 1024, n, after / 1024, m,
    (m > n ? (after - before) / (m - n) : 0) }'
echo

if [ -x "$build_dir/bench/audit_report_bench" ]; then
  "$build_dir/bench/audit_report_bench" --demo "$here/../demo"
fi
