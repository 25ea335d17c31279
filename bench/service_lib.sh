# Sourced by the bench scripts: a free loopback port, and the service started on a temporary
# application folder and stopped again. Expects `work` (a temporary folder) and `program` (the
# service binary).

service_pid=""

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

# Waits until the URL answers; fails after 10 s.
wait_for() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "bench: nothing answers at $1" >&2
  exit 1
}

# start_service PORT: writes $work/app/scrivanalink.cfg, starts $program in the background
# (service_pid; its standard error in $work/service.log) and waits until it answers.
start_service() {
  mkdir -p "$work/app"
  printf 'Port=%s\r\nPublicationFolder=publication\r\nLogRequests=false\r\n' "$1" \
    > "$work/app/scrivanalink.cfg"
  "$program" --app-dir "$work/app" 2> "$work/service.log" &
  service_pid=$!
  wait_for "http://127.0.0.1:$1/scrivana/VersionManager.protocolVersion"
}

# Stops the service start_service started, if it still runs.
stop_service() {
  if [ -n "$service_pid" ]; then
    kill -TERM "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    service_pid=""
  fi
  return 0
}
