#!/usr/bin/env bash
# The trivial call (VersionManager.protocolVersion) of two ScrivanaLinkService programs on the same
# machine in the same run, taking turns, so that a change can be checked for speed against the
# build before it:
#   bench/trivial_call_ab.sh BASELINE_PROGRAM PROGRAM
# Each program gets its own temporary application folder (plain HTTP, request log off) and port.
# Settings from the environment: RUNS (turns per figure, default 5), DURATION (seconds per wrk
# run, default 5), CONNECTIONS (default "8 64 256"), THREADS (wrk threads, default 2). Prints
# requests/s as median [min-max] and the median p50 and p99 latencies in ms; never asserts.
set -euo pipefail

baseline=${1:?usage: bench/trivial_call_ab.sh BASELINE_PROGRAM PROGRAM}
candidate=${2:?usage: bench/trivial_call_ab.sh BASELINE_PROGRAM PROGRAM}
runs=${RUNS:-5}
duration=${DURATION:-5}
connections=${CONNECTIONS:-8 64 256}
threads=${THREADS:-2}

for tool in wrk curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make bench installs it)" >&2; exit 1; }
done
for p in "$baseline" "$candidate"; do
  [ -x "$p" ] || { echo "bench: $p is not a program" >&2; exit 1; }
done

work=$(mktemp -d)
# shellcheck source=bench/service_lib.sh
source "$(dirname "$0")/service_lib.sh"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# start NAME PROGRAM: sets url to the trivial call's URL once the program answers it.
start() {
  local port app=$work/$1
  port=$(free_port)
  mkdir -p "$app"
  printf 'Port=%s\r\nPublicationFolder=publication\r\nLogRequests=false\r\n' "$port" > "$app/scrivanalink.cfg"
  "$2" --app-dir "$app" 2> "$work/$1.log" &
  pids+=($!)
  url="http://127.0.0.1:$port/scrivana/VersionManager.protocolVersion"
  wait_for "$url" "$!" || { cat "$work/$1.log" >&2; exit 1; }
}
start baseline "$baseline"
base_url=$url
start candidate "$candidate"
cand_url=$url

spread() {
  sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
to_ms() {
  awk '{ v = $1; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) }
    else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } printf "%.3f\n", v }'
}
# measure CONNECTIONS URL FILE: appends "requests/s p50-ms p99-ms" of one wrk run.
measure() {
  wrk -t"$threads" -c"$1" -d"${duration}s" --latency "$2" | awk '
    /Requests\/sec:/ { rps = $2 } /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
    END { printf "%s %s %s\n", rps, p50, p99 }' | {
    read -r rps p50 p99
    echo "$rps $(echo "$p50" | to_ms) $(echo "$p99" | to_ms)" >> "$3"
  }
}

echo "Trivial call, $(nproc) cores, wrk -t$threads ${duration}s x $runs turns; req/s median [min-max], p50/p99 medians in ms"
printf '%-11s | %-26s %7s %7s | %-26s %7s %7s | %5s\n' connections "baseline req/s" p50 p99 \
  "this build req/s" p50 p99 ratio
for c in $connections; do
  wrk -t"$threads" -c"$c" -d1s "$base_url" > /dev/null
  wrk -t"$threads" -c"$c" -d1s "$cand_url" > /dev/null
  : > "$work/b.$c"; : > "$work/c.$c"
  for i in $(seq 1 "$runs"); do
    # Who goes first changes every turn, so neither always meets a warmer machine.
    if [ $((i % 2)) = 1 ]; then
      measure "$c" "$base_url" "$work/b.$c"; measure "$c" "$cand_url" "$work/c.$c"
    else
      measure "$c" "$cand_url" "$work/c.$c"; measure "$c" "$base_url" "$work/b.$c"
    fi
  done
  read -r b_rps b_min b_max < <(cut -d' ' -f1 "$work/b.$c" | spread)
  read -r c_rps c_min c_max < <(cut -d' ' -f1 "$work/c.$c" | spread)
  printf '%-11s | %-26s %7s %7s | %-26s %7s %7s | %5s\n' "$c" \
    "$(printf '%.0f [%.0f-%.0f]' "$b_rps" "$b_min" "$b_max")" \
    "$(cut -d' ' -f2 "$work/b.$c" | spread | cut -d' ' -f1)" \
    "$(cut -d' ' -f3 "$work/b.$c" | spread | cut -d' ' -f1)" \
    "$(printf '%.0f [%.0f-%.0f]' "$c_rps" "$c_min" "$c_max")" \
    "$(cut -d' ' -f2 "$work/c.$c" | spread | cut -d' ' -f1)" \
    "$(cut -d' ' -f3 "$work/c.$c" | spread | cut -d' ' -f1)" \
    "$(awk -v a="$c_rps" -v b="$b_rps" 'BEGIN { printf "%.2f", a / b }')"
done
