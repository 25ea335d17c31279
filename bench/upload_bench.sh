#!/usr/bin/env bash
# Upload throughput of contentFile: a 10 MB PDF posted into a patient's folder, one upload at a
# time and then PARALLEL uploads at once (each to its own file name), over loopback.
#   bench/upload_bench.sh [BUILD_DIR]        (default build/release)
# ROUNDS (uploads per figure, default 20), SIZE_MB (default 10) and PARALLEL (default 4) may be
# set in the environment. Prints figures; never fails on them.
set -euo pipefail

build_dir=${1:-build/release}
program="$build_dir/src/host/ScrivanaLinkService"
rounds=${ROUNDS:-20}
size_mb=${SIZE_MB:-10}
parallel=${PARALLEL:-4}
sid=4242

command -v curl >/dev/null || { echo "upload bench: curl is missing" >&2; exit 1; }
[ -x "$program" ] || { echo "upload bench: $program is missing (build it first)" >&2; exit 1; }

# shellcheck source=bench/service_lib.sh
source "$(dirname "$0")/service_lib.sh"
work=$(mktemp -d)
trap 'stop_service; rm -rf "$work"' EXIT

port=$(free_port)
base="http://127.0.0.1:$port/scrivana"
start_service "$port"

# One session with one patient, made through record access so that nothing but the upload path
# is measured.
curl -sf -o /dev/null -X POST -d "{\"SID\":$sid,\"Patients\":[{\"Order\":0}]}" "$base/contentsession" \
  || { echo "upload bench: cannot make a session" >&2; cat "$work/service.log" >&2; exit 1; }

file="$work/upload.pdf"
{ printf '%%PDF-1.7\n'; head -c $((size_mb * 1024 * 1024 - 16)) /dev/urandom; printf '\n%%%%EOF\n'; } \
  > "$file"
bytes=$(stat -c %s "$file")

upload() { # name -> seconds
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -X PUT --data-binary @"$file" \
    -H 'Content-Type: application/pdf' "$base/contentFile/$sid/0/$1"
}

status=$(upload warmup.pdf | cut -d' ' -f1)
[ "$status" = 201 ] || { echo "upload bench: contentFile answered $status" >&2; exit 1; }

echo "contentFile upload of $((bytes / 1024 / 1024)) MiB ($bytes bytes), $rounds rounds"
times=()
for i in $(seq 1 "$rounds"); do
  times+=("$(upload "seq$i.pdf" | cut -d' ' -f2)")
done
printf '%s\n' "${times[@]}" | sort -n | awk -v b="$bytes" '
  { t[NR] = $1; sum += $1 }
  END {
    med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "  one at a time: median %.1f ms, best %.1f ms, worst %.1f ms; %.0f MB/s (median), %.0f MB/s (mean)\n",
      med * 1000, t[1] * 1000, t[NR] * 1000, b / med / 1e6, b * NR / sum / 1e6
  }'

start=$(date +%s.%N)
for i in $(seq 1 "$rounds"); do
  pids=()
  for j in $(seq 1 "$parallel"); do
    upload "par${i}_$j.pdf" > /dev/null &
    pids+=($!)
  done
  wait "${pids[@]}" # not a bare wait: the service is a child too
done
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v b="$bytes" -v n="$((rounds * parallel))" -v p="$parallel" \
  'BEGIN { printf "  %d at once: %d uploads in %.2f s; %.0f MB/s together\n", p, n, e - s, b * n / (e - s) / 1e6 }'

stored=$(find "$work/app" -name 'seq1.pdf' -print -quit)
if [ -n "$stored" ] && cmp -s "$file" "$stored"; then
  echo "  (stored file compared equal to the upload)"
else
  echo "upload bench: the stored file differs from the upload" >&2
  exit 1
fi
