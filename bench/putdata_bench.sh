#!/usr/bin/env bash
# Throughput and latency of SessionManager.PutData: one session, one bound device, one patient
# with a template form; every request posts the same three values, so each call reads the
# definition, writes both publication files and the store. Runs at 1, 8 and 64 keep-alive
# connections.
#   bench/putdata_bench.sh [BUILD_DIR]   (default build/release)
# DURATION (seconds per run, default 10), CONNECTIONS (default "1 8 64"), THREADS (wrk threads,
# default 2). Prints figures; never fails on them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-build/release}
program="$build_dir/src/host/ScrivanaLinkService"
duration=${DURATION:-10}
connections=${CONNECTIONS:-1 8 64}
threads=${THREADS:-2}

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "putdata bench: $tool is missing" >&2; exit 1; }
done
[ -x "$program" ] || { echo "putdata bench: $program is missing" >&2; exit 1; }

# shellcheck source=bench/service_lib.sh
source "$here/service_lib.sh"
work=$(mktemp -d)
trap 'stop_service; rm -rf "$work"' EXIT

port=$(free_port)
base="http://127.0.0.1:$port/scrivana"
start_service "$port"

bench_session '<form><tab>
  <field name="consent" type="boolean"/><field name="notes" type="text"/>
  <field name="smoker" type="boolean" triggerAlert="true"/>
  <field name="Patient.firstName" type="text"/></tab></form>'
device=$bench_device
form=$bench_form
body="[\"$device\",0,\"$form\",{\"consent\":\"1\",\"notes\":\"bench\",\"smoker\":\"0\"}]"
answer=$(call POST SessionManager.PutData "$body")
[ "$answer" = '{"result":[[]]}' ] || { echo "putdata bench: unexpected answer $answer" >&2; exit 1; }

echo "PutData, one session and form, ${duration}s per run"
for c in $connections; do
  t=$threads
  [ "$c" -lt "$t" ] && t=$c
  printf '%3d connections: ' "$c"
  BENCH_DEVICE="$device" BENCH_FORM="$form" \
    wrk -t"$t" -c"$c" -d"${duration}s" -s "$here/putdata.lua" "http://127.0.0.1:$port" |
    grep '^requests/s'
done
