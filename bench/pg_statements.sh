#!/usr/bin/env bash
# Statements the service sends to PostgreSQL per call of each kind, read from the server's own
# statement log (log_statement=all) on a throwaway cluster: one session, one bound device, one
# patient with a template form, then CALLS calls of each kind one after the other, each kind
# between two markers in the log. Prints the statements per call, the round trips per call
# (the service's sends to the database, counted with strace when it is there; statements sent
# together in one pipeline are one) and, for PutData, one call's statements by kind.
#   bench/pg_statements.sh [BUILD_DIR]   (default build/release)
# CALLS (default 20); PROGRAM overrides the service program (an earlier build, to compare).
# Prints figures; fails only when a call itself fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=${1:-build/release}
program=${PROGRAM:-"$build_dir/src/host/ScrivanaLinkService"}
calls=${CALLS:-20}
# shellcheck source=bench/service_lib.sh
source "$here/service_lib.sh"

for file in "$program" "$pg_bin/initdb" "$pg_bin/psql"; do
  [ -x "$file" ] || { echo "pg statements: $file is missing" >&2; exit 1; }
done
work=$(mktemp -d /tmp/scrivana-pgstatements-XXXXXX)
cleanup() {
  stop_service
  stop_pg_cluster "$work"
  rm -rf "$work"
}
trap cleanup EXIT
start_pg_cluster "$work" "-c log_statement=all" "-c log_line_prefix='%p '" -- one

port=$(free_port)
start_service "$port" "Store=postgresql\r\nDatabaseURL=host=$work user=scrivana dbname=one\r\n"

base="http://127.0.0.1:$port/scrivana"
bench_session '<form><tab>
  <field name="consent" type="boolean"/><field name="notes" type="text"/>
  <field name="Patient.firstName" type="text"/></tab></form>'
device=$bench_device
form=$bench_form

marker() { "${as_owner[@]}" "$pg_bin/psql" -h "$work" -U scrivana -d one -qAtc "SELECT '$1'" >/dev/null; }
# The statements of the service between two markers: its log lines only (the markers come from
# psql, a process of its own), one per statement, "execute <name>: text" or "statement: text".
between() {
  awk -v from="'$1'" -v to="'$2'" '
    index($0, from) { on = 1; next }
    index($0, to) { on = 0 }
    on && / LOG:  (statement|execute [^:]*): / {
      sub(/^.* LOG:  (statement|execute [^:]*): /, ""); print }' "$work/server.log"
}

measure() { # label, method, path, body
  local label=$1 tracer=""
  marker "from-$label"
  if command -v strace >/dev/null; then
    # libpq sends with send(2) (sendto), the HTTP server with sendmsg: only the database's sends.
    strace -f -qq -e trace=sendto -o "$work/$label.trace" -p "$service_pid" 2>/dev/null &
    tracer=$!
    sleep 1
  fi
  for _ in $(seq 1 "$calls"); do
    call "$2" "$3" "$4" >/dev/null || { echo "pg statements: $label failed" >&2; exit 1; }
  done
  if [ -n "$tracer" ]; then
    kill -INT "$tracer" && wait "$tracer" 2>/dev/null || true
  fi
  marker "to-$label"
  # The server writes its log asynchronously to the file; wait until the end marker is there.
  for _ in $(seq 1 50); do grep -q "'to-$label'" "$work/server.log" && break; sleep 0.1; done
  local count
  count=$(between "from-$label" "to-$label" | wc -l)
  local trips="-"
  [ -n "$tracer" ] && trips=$(grep -c 'sendto(' "$work/$label.trace" || true)
  awk -v n="$count" -v t="$trips" -v c="$calls" -v l="$label" 'BEGIN {
    printf "%-20s %6.2f statements, %s round trips per call\n", l, n / c, (t == "-" ? "-" : sprintf("%.2f", t / c)) }'
}

echo "Statements per call, $calls calls each"
measure PutData POST SessionManager.PutData \
  "[\"$device\",0,\"$form\",{\"consent\":\"1\",\"notes\":\"bench\"}]"
measure GetSession POST SessionManager.GetSession "[\"$device\"]"
measure protocolVersion GET VersionManager.protocolVersion ""
echo
echo "One PutData call's statements by kind"
between from-PutData to-PutData |
  awk '{ k = $1 " " $2; if ($1 == "SELECT") k = $0; sub(/\(.*/, "(...)", k); n[k]++ }
       END { for (k in n) printf "%6.2f  %s\n", n[k] / '"$calls"', substr(k, 1, 90) }' | sort -k2
