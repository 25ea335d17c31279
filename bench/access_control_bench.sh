#!/usr/bin/env bash
# The cost of access control: the trivial open call (VersionManager.protocolVersion) and a cheap
# practice call made with a client key (DeviceManager.getInstanceGUID), each against one service
# with access control off and one with it on, taking turns in the same run.
#   bench/access_control_bench.sh [BUILD_DIR]
# Settings from the environment: RUNS (default 3), DURATION (seconds per wrk run, default 5),
# CONNECTIONS (default 64), THREADS (wrk threads, default 2). Prints requests/s medians
# [min-max], p99 medians in ms, and the on/off ratio; fails when a run answers anything but 2xx.
set -euo pipefail

build_dir=${1:-build/release}
program="$build_dir/src/host/ScrivanaLinkService"
runs=${RUNS:-3}
duration=${DURATION:-5}
connections=${CONNECTIONS:-64}
threads=${THREADS:-2}
for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make bench installs it)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "bench: $program is missing" >&2; exit 1; }

# shellcheck source=bench/service_lib.sh
source "$(dirname "$0")/service_lib.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# start NAME PORT ACCESSCONTROL: a service on its own application folder.
start() {
  mkdir -p "$work/$1"
  printf 'Port=%s\r\nPublicationFolder=publication\r\nAccessControl=%s\r\n' "$2" "$3" \
    > "$work/$1/scrivanalink.cfg"
  "$program" --app-dir "$work/$1" 2> "$work/$1.log" &
  pids+=($!)
  wait_for "http://127.0.0.1:$2/scrivana/VersionManager.protocolVersion" "$!" ||
    { cat "$work/$1.log" >&2; exit 1; }
}

off_port=$(free_port); start off "$off_port" false
on_port=$(free_port); start on "$on_port" true
key=$("$program" --add-client-key bench --app-dir "$work/on" 2>/dev/null)
header="Authorization: Bearer $key"
client_path="/scrivana/DeviceManager.getInstanceGUID?InstanceId=bench"
for _ in $(seq 1 30); do # the service looks at the key file about once a second
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "$header" "http://127.0.0.1:$on_port$client_path")" = 200 ] && break
  sleep 0.2
done

# measure URL FILE [HEADER]: appends "requests/s p99-ms non-2xx" of one wrk run.
measure() {
  local args=(-t"$threads" -c"$connections" -d"${duration}s" --latency)
  [ -z "${3:-}" ] || args+=(-H "$3")
  wrk "${args[@]}" "$1" | awk '
    /Requests\/sec:/ { rps = $2 }
    /^ +99%/ { p99 = $2 }
    /Non-2xx/ { errors = $NF }
    END { printf "%s %s %d\n", rps, p99, errors }' | {
    read -r rps p99 errors
    echo "$rps $(echo "$p99" | to_ms) $errors" >> "$2"
  }
}

echo "Access control off and on; wrk -t$threads -c$connections, ${duration}s per run, $runs runs taking turns"
printf '%-34s | %-24s %8s | %-24s %8s | %6s\n' call "off req/s" p99 "on req/s" p99 on/off
status=0
for call in open client; do
  path=/scrivana/VersionManager.protocolVersion; hdr=""
  [ "$call" = client ] && { path=$client_path; hdr=$header; }
  : > "$work/off.$call"; : > "$work/on.$call"
  wrk -t"$threads" -c"$connections" -d1s ${hdr:+-H "$hdr"} "http://127.0.0.1:$off_port$path" > /dev/null
  wrk -t"$threads" -c"$connections" -d1s ${hdr:+-H "$hdr"} "http://127.0.0.1:$on_port$path" > /dev/null
  for _ in $(seq 1 "$runs"); do
    measure "http://127.0.0.1:$off_port$path" "$work/off.$call" "$hdr"
    measure "http://127.0.0.1:$on_port$path" "$work/on.$call" "$hdr"
  done
  read -r off off_min off_max < <(cut -d' ' -f1 "$work/off.$call" | spread)
  read -r on on_min on_max < <(cut -d' ' -f1 "$work/on.$call" | spread)
  off_p99=$(cut -d' ' -f2 "$work/off.$call" | spread | cut -d' ' -f1)
  on_p99=$(cut -d' ' -f2 "$work/on.$call" | spread | cut -d' ' -f1)
  errors=$(cat "$work/off.$call" "$work/on.$call" | awk '{ s += $3 } END { print s + 0 }')
  [ "$errors" = 0 ] || { echo "bench: $errors answers that were not 2xx ($call)" >&2; status=1; }
  label=$([ "$call" = open ] && echo "VersionManager.protocolVersion" || echo "getInstanceGUID with a client key")
  printf '%-34s | %-24s %8s | %-24s %8s | %6s\n' "$label" \
    "$(printf '%.0f [%.0f-%.0f]' "$off" "$off_min" "$off_max")" "$off_p99" \
    "$(printf '%.0f [%.0f-%.0f]' "$on" "$on_min" "$on_max")" "$on_p99" \
    "$(awk -v a="$on" -v b="$off" 'BEGIN { printf "%.2f", a / b }')"
done
exit $status
