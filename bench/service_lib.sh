# Sourced by the bench scripts: a free loopback port, and the service started on a temporary
# application folder and stopped again. Expects `work` (a temporary folder) and `program` (the
# service binary).

service_pid=""

# A port below the kernel's range for outgoing connections (which may hold any port in it, so a
# server could not bind there although nothing listens), with nothing listening on it.
free_port() {
  local low=32768 high port
  read -r low high < /proc/sys/net/ipv4/ip_local_port_range || true
  [ "$low" -gt 11024 ] || low=61024
  while :; do
    port=$((10000 + RANDOM % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# wait_for URL [PID]: waits until the URL answers; fails after 10 s, or as soon as the process
# PID (when given) has ended.
wait_for() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "$1" && return 0
    if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then
      echo "bench: the service ended before it answered at $1" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "bench: nothing answers at $1" >&2
  return 1
}

# start_service PORT [SETTINGS]: writes $work/app/scrivanalink.cfg (SETTINGS: further lines, each
# ending in \r\n), starts $program in the background (service_pid; its standard error in
# $work/service.log) and waits until it answers.
start_service() {
  mkdir -p "$work/app"
  printf 'Port=%s\r\nPublicationFolder=publication\r\nLogRequests=false\r\n%b' "$1" "${2:-}" \
    > "$work/app/scrivanalink.cfg"
  "$program" --app-dir "$work/app" 2> "$work/service.log" &
  service_pid=$!
  if ! wait_for "http://127.0.0.1:$1/scrivana/VersionManager.protocolVersion" "$service_pid"; then
    cat "$work/service.log" >&2
    exit 1
  fi
}

# Stops the service start_service started, if it still runs.
stop_service() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    service_pid=""
  fi
  return 0
}

# Prints "median min max" of the numbers on standard input.
spread() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) { print "- - -"; exit }
    printf "%s %s %s\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

# wrk's latency text ("812.00us", "1.20ms", "2.00s") in milliseconds.
to_ms() {
  awk '{ v = $1; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) }
    else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } printf "%.3f\n", v }'
}

# A throwaway PostgreSQL cluster in folder $1 (made with mktemp beforehand): socket only, in that
# folder, user "scrivana" without password, one database per further argument after "--"; extra
# server options before it (e.g. "-c log_statement=all"). Run as nobody when root, since the
# server refuses root. Sets pg_bin and as_owner; stop_pg_cluster $1 stops it.
pg_bin=/usr/lib/postgresql/15/bin
as_owner=()
start_pg_cluster() {
  local folder=$1
  shift
  local options=()
  while [ "$#" -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  [ "$#" -gt 0 ] && shift
  as_owner=()
  if [ "$(id -u)" = 0 ]; then
    chown nobody: "$folder"
    as_owner=(runuser -u nobody --)
  fi
  "${as_owner[@]}" "$pg_bin/initdb" -D "$folder/data" -U scrivana --auth=trust --no-locale \
    -E UTF8 >/dev/null
  "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w \
    -o "-k $folder -c listen_addresses='' ${options[*]}" start >/dev/null
  local database
  for database in "$@"; do
    "${as_owner[@]}" "$pg_bin/createdb" -h "$folder" -U scrivana "$database"
  done
}
stop_pg_cluster() {
  "${as_owner[@]}" "$pg_bin/pg_ctl" -D "$1/data" stop -m immediate >/dev/null 2>&1 || true
}

# call METHOD PATH BODY: one call of the service at $base (http://127.0.0.1:PORT/scrivana);
# fails when it does not answer 2xx.
call() { curl -sf -X "$1" --data-binary "$3" "$base/$2"; }

# bench_session DEFINITION: on the service at $base, the setup the call benches measure on: the
# bench tablet registered, DEFINITION (a form definition's XML) uploaded as the form "consent",
# a session of one patient holding that form, and the tablet bound to it. Sets bench_device,
# bench_form and bench_sid.
bench_device="{5E1E0B2A-3C4D-4E5F-8A9B-0C1D2E3F4A5B}"
bench_form=consent
bench_sid=""
bench_session() {
  call POST device "{\"GUID\":\"$bench_device\",\"name\":\"bench\",\"pairingPass\":1}" >/dev/null
  call PUT "definitionFile/FORM/$bench_form" "$1" >/dev/null
  bench_sid=$(call POST SessionManager.create \
    '[{"Provider":"Bench"},[{"ClassName":"TExactPatientDetailsUK","firstName":"A","lastName":"B"}]]' |
    sed 's/[^0-9]//g')
  [ -n "$bench_sid" ] || { echo "bench: the session was not created" >&2; return 1; }
  call POST ContentManager.AddForm \
    "[$bench_sid,0,{\"id\":\"$bench_form\",\"isBuiltIn\":false},{}]" >/dev/null
  call POST SessionManager.BindDevice "[$bench_sid,\"$bench_device\"]" >/dev/null
}
