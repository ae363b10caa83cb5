#!/usr/bin/env bash
# Load test of the running server beside a bare libmicrohttpd server answering the same request, on this machine
# in one run. Not part of CI. See bench/README.md.
#
#   bench/load_test.sh [-c connections] [-d seconds] [-g msgid | -p path -m method -b body] [-w workers]
set -euo pipefail
cd "$(dirname "$0")/.."

connections=16
seconds=10
path=/kwtstm/gate
method=POST
body=""
msgid=CMD_GET_SERVER_TIME
workers=4
while getopts "c:d:g:p:m:b:w:" opt; do
  case "$opt" in
    g) msgid=$OPTARG ;;
    c) connections=$OPTARG ;;
    d) seconds=$OPTARG ;;
    p) path=$OPTARG ;;
    m) method=$OPTARG ;;
    b) body=$OPTARG ;;
    w) workers=$OPTARG ;;
    *) exit 2 ;;
  esac
done

scripts/install-deps.sh --test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON >/dev/null
cmake --build build-bench --target qbx-server-emulator bench_bare_server bench_load_client bench_envelope_request \
  >/dev/null

# A key of the load test's own; the default request is a gate command in the game envelope under it.
envelope_key=$(printf 'qbx-bench-key-16' | base64)
if [ -z "$body" ]; then
  body=$(build-bench/bench_envelope_request "$envelope_key" "$msgid")
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
wait_port() {
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

work=$(mktemp -d)
server_pid=""
bare_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$bare_pid" ] && kill "$bare_pid" 2>/dev/null && wait "$bare_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

server_port=$(free_port)
bare_port=$(free_port)
# SQLite lends one connection, hence one worker; MySQL settings would let the pool grow. The worker count is
# shown in the report; "-w" only matters with a multi-connection pool.
cat >"$work/config.json" <<JSON
{
  "http_port": $server_port,
  "https_port": $(free_port),
  "database_type": "sqlite3",
  "database_name": "bench.db",
  "max_worker_threads": $workers,
  "envelope_key": "$envelope_key",
  "use_tmp_folder": false
}
JSON

mkfifo "$work/stdin"
build-bench/qbx-server-emulator -working_dir "$work" <"$work/stdin" >"$work/server.log" 2>&1 &
server_pid=$!
exec 4>"$work/stdin" # keeps the server's stdin open until the end
wait_port "$server_port"
status=$(curl -s -o "$work/reply" -w '%{http_code}' -X "$method" --data-binary "$body" \
  "http://127.0.0.1:$server_port$path")
build-bench/bench_bare_server "$bare_port" "$status" "@$work/reply" >/dev/null 2>&1 &
bare_pid=$!
wait_port "$bare_port"

echo "request: $method $path (${#body} body bytes), server answers $status with $(wc -c <"$work/reply") bytes;" \
  "$connections connections, ${seconds}s each"
printf '%-22s' "qbx-server-emulator:"
build-bench/bench_load_client 127.0.0.1 "$server_port" "$path" "$connections" "$seconds" "$method" "$body"
printf '%-22s' "bare libmicrohttpd:"
build-bench/bench_load_client 127.0.0.1 "$bare_port" "$path" "$connections" "$seconds" "$method" "$body"

echo quit >&4
exec 4>&-
wait "$server_pid" || true
server_pid=""
