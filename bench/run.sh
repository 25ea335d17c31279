#!/usr/bin/env bash
# Throughput of the trivial service call (VersionManager.protocolVersion) against nginx answering
# a fixed 200 on the same machine in the same run, at 8, 64 and 256 keep-alive connections.
#   bench/run.sh [BUILD_DIR]       (make bench builds Release into build/release first)
# DURATION (seconds per run, default 10), CONNECTIONS (default "8 64 256") and THREADS (wrk
# threads, default 2) may be set in the environment. Prints figures; never fails on them.
set -euo pipefail

build_dir=${1:-build/release}
program="$build_dir/src/host/ScrivanaLinkService"
duration=${DURATION:-10}
connections=${CONNECTIONS:-8 64 256}
threads=${THREADS:-2}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make bench installs it)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "bench: $program is missing (make bench builds it)" >&2; exit 1; }

work=$(mktemp -d)
service_pid=""
nginx_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

wait_for() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "bench: nothing answers at $1" >&2
  exit 1
}

service_port=$(free_port)
mkdir -p "$work/app"
printf 'Port=%s\r\nPublicationFolder=publication\r\nLogRequests=false\r\n' "$service_port" \
  > "$work/app/scrivanalink.cfg"
"$program" --app-dir "$work/app" 2> "$work/service.log" &
service_pid=$!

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
wait_for "$service_url"
wait_for "$nginx_url"
[ "$(curl -s "$service_url")" = '{"result":["1.8.0"]}' ] || { echo "bench: unexpected answer" >&2; exit 1; }

# Prints "requests/s p50 p99" of one wrk run.
measure() {
  wrk -t"$threads" -c"$1" -d"${duration}s" --latency "$2" | awk '
    /Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = $2 }
    /^ +99%/ { p99 = $2 }
    /Non-2xx/ { errors = $NF }
    END { printf "%s %s %s\n", rps, p50, p99 }'
}

echo "Trivial JSON call vs nginx fixed 200; wrk -t$threads, ${duration}s per run, $(nproc) cores"
printf '%-12s | %14s %9s %9s | %14s %9s %9s | %6s\n' \
  connections "service req/s" p50 p99 "nginx req/s" p50 p99 ratio
for c in $connections; do
  # A short warm-up for both, then the two runs back to back.
  wrk -t"$threads" -c"$c" -d1s "$service_url" > /dev/null
  wrk -t"$threads" -c"$c" -d1s "$nginx_url" > /dev/null
  read -r s_rps s_p50 s_p99 < <(measure "$c" "$service_url")
  read -r n_rps n_p50 n_p99 < <(measure "$c" "$nginx_url")
  ratio=$(awk -v s="$s_rps" -v n="$n_rps" 'BEGIN { if (n > 0) printf "%.2f", s / n; else print "-" }')
  printf '%-12s | %14s %9s %9s | %14s %9s %9s | %6s\n' \
    "$c" "$s_rps" "$s_p50" "$s_p99" "$n_rps" "$n_p50" "$n_p99" "$ratio"
done

# PutData at 1, 8 and 64 connections: a separate script, also runnable on its own.
echo
"$(dirname "$0")/putdata_bench.sh" "$build_dir"
