#!/usr/bin/env bash
# Every figure of the benchmark suite, one table each, then a short summary of the goals:
#   1. the trivial service call (VersionManager.protocolVersion) against nginx answering a fixed
#      200 on the same machine in the same run, at 8, 64 and 256 keep-alive connections;
#   1b. the trivial call and a practice call with access control off and on
#      (bench/access_control_bench.sh);
#   2. the session life cycle played by 1, 8 and 32 clinics at once (bench/lifecycle_bench);
#   3. the store at 10, 1,000 and 10,000 stored sessions (bench/store_scale_bench), and its memory
#      table: resident memory per stored session against its JSON, start-up at 10,000 sessions;
#   4. the PutData and upload benchmarks (bench/putdata_*, bench/upload_*) when they are there;
#   5. a page image in process against pdftoppm (bench/pdf_render_bench);
#   6. a template form rendered to PDF in-process (bench/report_render_bench);
#   7. signPDF of three pages and two boxes against qpdf --overlay plus openssl cms -sign, and its
#      throughput at 1 and 8 connections (bench/sign_pdf_bench);
#   8. FP17 PDFs in-process against qpdf --overlay (bench/fp17_pdf_bench);
#   9. PDF work beyond what the machine can do at once: 16 signPDF and 16 GetPage callers on
#      20-page documents of 20 MB (bench/pdf_load_bench): answers by status, peak and settled
#      resident memory, every stored signed PDF checked with pdfsig;
#  10. PutData on a session while its tablet signs in a loop, against an idle session
#      (bench/signing_putdata_bench);
#  11. hostile documents and signatures one at a time (bench/hostile_input_bench): status, time to
#      the answer and peak growth of the resident memory per case;
#  12. the audit trail: PutData with the trail off and on, and the evidence report of 1,000
#      events against the MedicalHistory form PDF (bench/audit_bench.sh);
#  13. signPDF at B-T and B-LTA against B-B in the same run, with a loopback time-stamp server,
#      OCSP responder and CRL (bench/sign_pdf_levels_bench).
#  14. the PostgreSQL store: PutData against the file store, two instances on one database
#      against one (bench/pg_store_bench.sh).
#   bench/run.sh [BUILD_DIR]       (make bench builds Release into build/release first)
# Settings from the environment: RUNS (runs per figure, default 3; tables show the median with
# min and max), DURATION (seconds per wrk run, default 5), CONNECTIONS (default "8 64 256"),
# THREADS (wrk threads, default 2), CLINICS (default "1,8,32"), LIFECYCLE_SECONDS (default 10),
# STORE_SIZES (default "10,1000,10000"), BASELINE (the ScrivanaLinkService program of an earlier
# build, measured beside this one in the store tables), RENDER_RUNS (default 30), PDF_LOAD_SECONDS
# (default 60), SIGNING_PUTDATA_SECONDS (default 15). Prints figures; fails only when a run
# itself fails.
set -euo pipefail

build_dir=${1:-build/release}
program="$build_dir/src/host/ScrivanaLinkService"
runs=${RUNS:-3}
duration=${DURATION:-5}
connections=${CONNECTIONS:-8 64 256}
threads=${THREADS:-2}
clinics=${CLINICS:-1,8,32}
lifecycle_seconds=${LIFECYCLE_SECONDS:-10}
store_sizes=${STORE_SIZES:-10,1000,10000}
baseline=${BASELINE:-}
bench_dir=$(cd "$(dirname "$0")" && pwd)

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make bench installs it)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "bench: $program is missing (make bench builds it)" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "bench: BASELINE $baseline is not a program" >&2; exit 1; }

# shellcheck source=bench/service_lib.sh
source "$(dirname "$0")/service_lib.sh"

work=$(mktemp -d)
nginx_pid=""
cleanup() {
  stop_service
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
started=$(date +%s)
failures=()

echo "Scrivana Link benchmarks: $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC'), $runs run(s) per figure"
echo

# 1. The trivial call against nginx.
service_port=$(free_port)
start_service "$service_port"

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    default_type "application/json; charset=UTF-8";
    location / { return 200 '{"result":["1.8.0"]}'; }
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>> "$work/nginx/error.log" &
nginx_pid=$!

service_url="http://127.0.0.1:$service_port/scrivana/VersionManager.protocolVersion"
nginx_url="http://127.0.0.1:$nginx_port/"
wait_for "$nginx_url" "$nginx_pid" || { cat "$work/nginx/error.log" >&2; exit 1; }
[ "$(curl -s "$service_url")" = '{"result":["1.8.0"]}' ] || { echo "bench: unexpected answer" >&2; exit 1; }

# Appends "requests/s p50-ms p99-ms non-2xx" of one wrk run to the file.
measure() {
  wrk -t"$threads" -c"$1" -d"${duration}s" --latency "$2" | awk '
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = $2 }
    /^ +99%/ { p99 = $2 }
    /Non-2xx/ { errors = $NF }
    END { printf "%s %s %s %d\n", rps, p50, p99, errors }' | {
    read -r rps p50 p99 errors
    echo "$rps $(echo "$p50" | to_ms) $(echo "$p99" | to_ms) $errors" >> "$3"
  }
}

echo "1. Trivial JSON call vs nginx fixed 200; wrk -t$threads, ${duration}s per run; req/s median [min-max], latency medians in ms"
printf '%-11s | %-28s %8s %8s | %-28s %8s %8s | %6s\n' \
  connections "service req/s" p50 p99 "nginx req/s" p50 p99 ratio
ratio64=""
for c in $connections; do
  wrk -t"$threads" -c"$c" -d1s "$service_url" > /dev/null
  wrk -t"$threads" -c"$c" -d1s "$nginx_url" > /dev/null
  : > "$work/s.$c"; : > "$work/n.$c"
  for _ in $(seq 1 "$runs"); do
    measure "$c" "$service_url" "$work/s.$c"
    measure "$c" "$nginx_url" "$work/n.$c"
  done
  read -r s_rps s_min s_max < <(cut -d' ' -f1 "$work/s.$c" | spread)
  read -r n_rps n_min n_max < <(cut -d' ' -f1 "$work/n.$c" | spread)
  s_p50=$(cut -d' ' -f2 "$work/s.$c" | spread | cut -d' ' -f1)
  s_p99=$(cut -d' ' -f3 "$work/s.$c" | spread | cut -d' ' -f1)
  n_p50=$(cut -d' ' -f2 "$work/n.$c" | spread | cut -d' ' -f1)
  n_p99=$(cut -d' ' -f3 "$work/n.$c" | spread | cut -d' ' -f1)
  non2xx=$(awk '{ s += $4 } END { print s + 0 }' "$work/s.$c")
  ratio=$(awk -v s="$s_rps" -v n="$n_rps" 'BEGIN { if (n > 0) printf "%.2f", s / n; else print "-" }')
  [ "$c" = 64 ] && ratio64=$ratio
  printf '%-11s | %-28s %8s %8s | %-28s %8s %8s | %6s\n' "$c" \
    "$(printf '%.0f [%.0f-%.0f]' "$s_rps" "$s_min" "$s_max")" "$s_p50" "$s_p99" \
    "$(printf '%.0f [%.0f-%.0f]' "$n_rps" "$n_min" "$n_max")" "$n_p50" "$n_p99" "$ratio"
  [ "$non2xx" = 0 ] || failures+=("trivial call: $non2xx answers that were not 2xx at $c connections")
done
stop_service
kill -QUIT "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=""
echo

# 1b. The same call with access control off and on, and a practice call made with a key.
RUNS=$runs DURATION=$duration THREADS=$threads "$bench_dir/access_control_bench.sh" "$build_dir" ||
  failures+=("access control bench failed")
echo

# 2. The session life cycle.
lifecycle_status=0
"$build_dir/bench/lifecycle_bench" --program "$program" --clinics "$clinics" \
  --seconds "$lifecycle_seconds" --runs "$runs" | tee "$work/lifecycle.txt" || lifecycle_status=$?
[ "$lifecycle_status" = 0 ] || failures+=("session life cycle: exit status $lifecycle_status (see errors above)")
echo

# 3. The store at scale.
store_status=0
baseline_args=()
[ -z "$baseline" ] || baseline_args=(--baseline "$baseline")
"$build_dir/bench/store_scale_bench" --program "$program" "${baseline_args[@]}" \
  --sizes "$store_sizes" --runs "$runs" | tee "$work/store.txt" || store_status=$?
[ "$store_status" = 0 ] || failures+=("store scale: exit status $store_status")
echo

# 4. The PutData and upload benchmarks of their own, when present.
for extra in "$bench_dir"/putdata_*.sh "$bench_dir"/upload_*.sh; do
  [ -x "$extra" ] || continue
  echo "== $(basename "$extra")"
  DURATION=$duration "$extra" "$build_dir" || failures+=("$(basename "$extra") failed")
  echo
done
for source in "$bench_dir"/putdata_*.cpp "$bench_dir"/upload_*.cpp; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cpp)
  [ -x "$build_dir/bench/$name" ] || continue
  echo "== $name"
  "$build_dir/bench/$name" --program "$program" || failures+=("$name failed")
  echo
done

# 5. A page image for a tablet against pdftoppm.
render_status=0
"$build_dir/bench/pdf_render_bench" --runs "${RENDER_RUNS:-30}" | tee "$work/render.txt" || render_status=$?
[ "$render_status" = 0 ] || failures+=("page rendering: exit status $render_status")
echo

# 6. Template reports rendered in-process (no service needed).
report_status=0
"$build_dir/bench/report_render_bench" | tee "$work/report.txt" || report_status=$?
[ "$report_status" = 0 ] || failures+=("report rendering: exit status $report_status")
echo

# 7. signPDF against qpdf and openssl run as programs, and its throughput at 1 and 8 connections.
if [ -x "$build_dir/bench/sign_pdf_bench" ]; then
  echo "== sign_pdf_bench"
  sign_status=0
  "$build_dir/bench/sign_pdf_bench" --program "$program" --seconds "$duration" \
    | tee "$work/sign.txt" || sign_status=$?
  [ "$sign_status" = 0 ] || failures+=("sign_pdf_bench: exit status $sign_status")
  echo
fi

# 13. signPDF by long-term level against B-B (numbered after the audit section; run here, beside
# the other signing figures).
if [ -x "$build_dir/bench/sign_pdf_levels_bench" ]; then
  echo "== sign_pdf_levels_bench"
  levels_status=0
  "$build_dir/bench/sign_pdf_levels_bench" --program "$program" --calls "${LEVELS_CALLS:-40}" \
    | tee "$work/levels.txt" || levels_status=$?
  [ "$levels_status" = 0 ] || failures+=("sign_pdf_levels_bench: exit status $levels_status")
  echo
fi

# 8. FP17 PDFs: a coordinate kind against qpdf --overlay, a report kind against the coordinate kind.
fp17_status=0
"$build_dir/bench/fp17_pdf_bench" --runs "${FP17_RUNS:-60}" | tee "$work/fp17.txt" || fp17_status=$?
[ "$fp17_status" = 0 ] || failures+=("FP17 PDFs: exit status $fp17_status")
echo

# 9. PDF work beyond what the machine can do at once.
load_status=0
"$build_dir/bench/pdf_load_bench" --program "$program" --seconds "${PDF_LOAD_SECONDS:-60}" \
  | tee "$work/load.txt" || load_status=$?
[ "$load_status" = 0 ] || failures+=("pdf_load_bench: exit status $load_status")
echo

# 10. PutData while the session's tablet signs.
putsign_status=0
"$build_dir/bench/signing_putdata_bench" --program "$program" \
  --seconds "${SIGNING_PUTDATA_SECONDS:-15}" | tee "$work/putsign.txt" || putsign_status=$?
[ "$putsign_status" = 0 ] || failures+=("signing_putdata_bench: exit status $putsign_status")
echo

# 11. Hostile input: bombs, a page tree too deep, a page too large, a flood of strokes.
hostile_status=0
"$build_dir/bench/hostile_input_bench" --program "$program" | tee "$work/hostile.txt" ||
  hostile_status=$?
[ "$hostile_status" = 0 ] || failures+=("hostile_input_bench: exit status $hostile_status")
echo

# 12. The audit trail: PutData with it off and on, its report against a form PDF.
audit_status=0
RUNS=$runs DURATION=$duration "$bench_dir/audit_bench.sh" "$build_dir" | tee "$work/audit.txt" ||
  audit_status=$?
[ "$audit_status" = 0 ] || failures+=("audit bench: exit status $audit_status")
echo

# 14. The PostgreSQL store: PutData against the file store, two instances against one.
pg_status=0
RUNS=$runs LIFECYCLE_SECONDS=$lifecycle_seconds "$bench_dir/pg_store_bench.sh" "$build_dir" |
  tee "$work/pg.txt" || pg_status=$?
[ "$pg_status" = 0 ] || failures+=("pg store bench: exit status $pg_status")
echo

echo "Summary ($(( $(date +%s) - started )) s)"
if [ -n "$ratio64" ]; then
  verdict=$(awk -v r="$ratio64" 'BEGIN { print (r >= 0.5 ? "met" : "NOT met") }')
  echo "- trivial call at 64 connections: service/nginx $ratio64 (goal at least 0.5): $verdict"
fi
grep -E '^errors:' "$work/lifecycle.txt" | sed 's/^/- session life cycle /' || true
grep -E '^(PutData p50|Memory per stored session|Start-up at)' "$work/store.txt" |
  sed 's/^/- store: /' || true
grep -E '^page render p50' "$work/render.txt" | sed 's/^/- /' || true
grep -E 'render/pdftocairo|threads / 1 thread|growth' "$work/report.txt" | sed 's/^ */- report rendering: /' || true
[ -e "$work/sign.txt" ] && grep -E 'ratio|8 vs 1' "$work/sign.txt" | sed 's/^ */- signPDF: /' || true
grep -E '^FP17 ' "$work/fp17.txt" | sed 's/^/- /' || true
grep -E '^ *(signPDF|GetPage) +\||^(memory|stored signed)' "$work/load.txt" |
  sed 's/^ */- PDF load: /' || true
grep -E '^PutData p99 while signing' "$work/putsign.txt" | sed 's/^/- /' || true
grep -E '^  [0-9p].* \| ' "$work/hostile.txt" | sed 's/^ */- hostile input: /' || true
grep -E '^(PutData p50 trail|trail on after|audit report/)' "$work/audit.txt" | sed 's/^/- /' || true
grep -E '^- (PutData p50 at 1 clinic|sessions/s at)' "$work/pg.txt" | sed 's/^- /- PostgreSQL store: /' || true
if [ ${#failures[@]} -ne 0 ]; then
  printf -- '- FAILED: %s\n' "${failures[@]}"
  exit 1
fi
