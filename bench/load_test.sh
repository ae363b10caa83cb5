#!/usr/bin/env bash
# Load test of the running server on SQLite and on MariaDB, beside a bare libmicrohttpd server answering the same
# reply, on this machine in one run. Loopback only; not part of CI. See bench/README.md.
#
#   bench/load_test.sh [-c connections] [-a accounts] [-d seconds] [-w "workers..."] [-t http_threads]
#                      [-s sqlite|mariadb|both]
set -euo pipefail
cd "$(dirname "$0")/.."

connections=64
accounts=64
seconds=10
worker_counts="1 8"
http_threads=0
backends=both
while getopts "c:a:d:w:t:s:" opt; do
  case "$opt" in
    c) connections=$OPTARG ;;
    a) accounts=$OPTARG ;;
    d) seconds=$OPTARG ;;
    w) worker_counts=${OPTARG//,/ } ;;
    t) http_threads=$OPTARG ;;
    s) backends=$OPTARG ;;
    *) exit 2 ;;
  esac
done
# Bounds: a run stays short and cannot flood the machine.
bounded() { # value min max name
  if ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -lt "$2" ] || [ "$1" -gt "$3" ]; then
    echo "$4 must be a number from $2 to $3" >&2
    exit 2
  fi
}
bounded "$connections" 1 512 connections
bounded "$accounts" 1 1000 accounts
bounded "$seconds" 1 60 seconds
for workers in $worker_counts; do bounded "$workers" 1 64 workers; done
[ -n "${worker_counts// /}" ] || { echo "-w takes one or more worker counts" >&2; exit 2; }
bounded "$http_threads" 0 64 http_threads
case "$backends" in sqlite | mariadb | both) ;; *) echo "-s takes sqlite, mariadb or both" >&2; exit 2 ;; esac

scripts/install-deps.sh --test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON >/dev/null
cmake --build build-bench --target qbx-server-emulator bench_bare_server bench_load_client bench_envelope_request \
  bench_login bench_sqlite_loop >/dev/null

if [ "$backends" != sqlite ] && [ -z "${QBX_TEST_MYSQL_HOST:-}" ]; then
  # A private MariaDB server on a loopback port, stopped when this script exits; on disk, every commit synced,
  # as the SQLite case syncs its commits.
  export QBX_MARIADB_DURABLE=1
  source scripts/mariadb-test-server.sh
fi

# A key of the load test's own, set as the server's envelope_key.
envelope_key=$(printf 'qbx-bench-key-16' | base64)

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
wait_port() {
  for _ in $(seq 1 2000); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.005
  done
  echo "nothing listens on port $1" >&2
  return 1
}
# A field of a load client line ("rps", "p99"), without its unit.
field_of() { awk -v name="$2" '{for (i = 1; i < NF; ++i) if ($i == name) { v = $(i + 1); sub(/us$/, "", v); print v }}' <<<"$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf("%.3f", (b > 0) ? a / b : 0) }'; }

work=$(mktemp -d)
server_pid=""
bare_pid=""
mysql_database=""
drop_database() {
  if [ -n "$mysql_database" ]; then
    MYSQL_PWD="$QBX_TEST_MYSQL_PASSWORD" mariadb --no-defaults -h "$QBX_TEST_MYSQL_HOST" -P "$QBX_TEST_MYSQL_PORT" \
      -u "$QBX_TEST_MYSQL_USER" -e "DROP DATABASE IF EXISTS \`$mysql_database\`" || true
    mysql_database=""
  fi
}
stop_server() {
  if [ -n "$server_pid" ]; then
    echo quit >&4 || true
    exec 4>&-
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  [ -n "$bare_pid" ] && kill "$bare_pid" 2>/dev/null && wait "$bare_pid" 2>/dev/null || true
  drop_database
  rm -rf "$work"
  if declare -F _qbx_mariadb_stop >/dev/null; then _qbx_mariadb_stop; fi
}
trap cleanup EXIT

echo "$connections keep-alive connections over $accounts accounts, ${seconds}s per command," \
  "MariaDB with max_worker_threads of $worker_counts (SQLite runs one worker), http_threads $http_threads" \
  "($(nproc) cores, load average $(cut -d ' ' -f 1-3 /proc/loadavg))"
if [ "$connections" -gt "$accounts" ]; then
  echo "note: more connections than accounts; connections of one account may store equal values in turn"
fi

# Starts the server binary in the directory and waits until it accepts connections; sets startup_ms.
launch_server() { # dir
  local started
  started=$(date +%s%N)
  build-bench/qbx-server-emulator -working_dir "$1" <"$1/stdin" >>"$1/server.log" 2>&1 &
  server_pid=$!
  exec 4>"$1/stdin" # keeps the server's stdin open until stop_server
  if ! wait_port "$server_port"; then
    tail -n 20 "$1/server.log" >&2
    exit 1
  fi
  startup_ms=$((($(date +%s%N) - started) / 1000000))
}

# Starts the server on a backend in its own directory, logs the accounts in and writes their request bodies.
start_server() { # backend workers
  local dir="$work/$1" database workers=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  server_port=$(free_port)
  if [ "$1" = sqlite ]; then
    database='"database_type": "sqlite3", "database_name": "bench.db",'
  else
    mysql_database="qbx_bench_$$_$workers"
    MYSQL_PWD="$QBX_TEST_MYSQL_PASSWORD" mariadb --no-defaults -h "$QBX_TEST_MYSQL_HOST" -P "$QBX_TEST_MYSQL_PORT" \
      -u "$QBX_TEST_MYSQL_USER" -e "CREATE DATABASE \`$mysql_database\`"
    database="\"database_type\": \"mysql\", \"database_host\": \"$QBX_TEST_MYSQL_HOST\",
      \"database_port\": $QBX_TEST_MYSQL_PORT, \"database_user\": \"$QBX_TEST_MYSQL_USER\",
      \"database_password\": \"$QBX_TEST_MYSQL_PASSWORD\", \"database_name\": \"$mysql_database\",
      \"max_database_connections\": $workers,"
  fi
  (umask 077 && cat >"$dir/config.json") <<JSON
{
  "base_url": "http://127.0.0.1:$server_port",
  "http_port": $server_port,
  "https_port": $(free_port),
  $database
  "auth_mode": "nosteam",
  "max_worker_threads": $workers,
  "http_threads": $http_threads,
  "http_connections_per_address": 0,
  "envelope_key": "$envelope_key",
  "use_tmp_folder": false,
  "vars": {"session_timeout": 3600, "store_client_ips": true}
}
JSON
  mkfifo "$dir/stdin"
  if [ "$1" != sqlite ]; then
    # MariaDB commits and syncs every table definition by itself: the first start on a new database, which
    # creates the schema, is timed apart from the start on it that follows, as an operator's server starts.
    launch_server "$dir"
    schema_startup_ms=$startup_ms
    stop_server
  fi
  launch_server "$dir"
  idle_memory=$(awk '/^VmRSS/ {print $2 " " $3}' "/proc/$server_pid/status")
  if 
    ! build-bench/bench_login "http://127.0.0.1:$server_port" "$envelope_key" "$accounts" "$dir"; then
    tail -n 20 "$dir/server.log" >&2
    exit 1
  fi
}

# Drives one command and prints its line; sets last_rps and last_p99.
drive() { # label path bodies [variants]
  local line
  line=$(build-bench/bench_load_client 127.0.0.1 "$server_port" "$2" "$connections" "$seconds" POST "$3" "${4:-1}")
  printf '  %-36s %s\n' "$1" "$line"
  last_rps=$(field_of "$line" rps)
  last_p99=$(field_of "$line" p99)
}

peak_memory() { awk '/^VmHWM/ {print $2 " " $3}' "/proc/$server_pid/status"; }

gate_body="$work/gate.body"
build-bench/bench_envelope_request "$envelope_key" CMD_GET_SERVER_TIME >"$gate_body"
bare_reply=""
declare -A results
runs=()
[ "$backends" != mariadb ] && runs+=(sqlite)
if [ "$backends" != sqlite ]; then
  if [ -z "${QBX_TEST_MYSQL_HOST:-}" ]; then
    echo "mariadb: skipped, no MariaDB server"
  else
    for workers in $worker_counts; do runs+=("mariadb.w$workers"); done
  fi
fi
for run in "${runs[@]}"; do
  backend=${run%%.*}
  workers=${run#mariadb.w}
  [ "$backend" = sqlite ] && workers=${worker_counts%% *}
  start_server "$backend" "$workers"
  dir="$work/$backend"
  if [ "$backend" = sqlite ]; then
    echo "sqlite (server pid $server_pid, $(wc -c <"$dir/read.bodies") bytes of read bodies):"
  else
    echo "mariadb, max_worker_threads $workers (server pid $server_pid, load average $(cut -d ' ' -f 1 /proc/loadavg)):"
  fi
  if [ "$backend" != sqlite ]; then
    echo "  first start on the new database (creating the schema): ${schema_startup_ms} ms"
  fi
  echo "  start-up to the first accepted connection: ${startup_ms} ms, memory after start-up (VmRSS): $idle_memory"
  results[$run.startup]=$startup_ms
  results[$run.idle_kb]=${idle_memory% kB}
  if [ -z "$bare_reply" ]; then
    # The bare server answers every request with the server's reply to the first account's read command.
    bare_reply="$work/bare.reply"
    cp "$dir/read0.body" "$work/read0.body"
    curl -s -o "$bare_reply" -X POST --data-binary "@$work/read0.body" "http://127.0.0.1:$server_port/kwtstm/main"
    # Driven now and again after the servers: the shares are taken of the mean, so that a change of the
    # machine's load during the run weighs on both sides alike.
    bare_port=$(free_port)
    build-bench/bench_bare_server "$bare_port" 200 "@$bare_reply" >/dev/null 2>&1 &
    bare_pid=$!
    wait_port "$bare_port"
    own_port=$server_port
    server_port=$bare_port
    drive "bare libmicrohttpd, first" /kwtstm/main "@$work/read0.body"
    bare_first_rps=$last_rps
    bare_first_p99=$last_p99
    server_port=$own_port
  fi
  drive "gate CMD_GET_SERVER_TIME" /kwtstm/gate "@$gate_body"
  results[$run.gate]=$last_rps
  drive "read CMD_GET_PLAYER_LIST" /kwtstm/main "@$dir/read.bodies"
  results[$run.read]=$last_rps
  results[$run.read_p99]=$last_p99
  drive "write CMD_SEND_IPANDPORT, changing" /kwtstm/main "@$dir/write.bodies" 2
  results[$run.write]=$last_rps
  drive "CMD_CHECKPOINT_LOAD, mid-game" /kwtstm/main "@$dir/checkpoint_load.bodies"
  results[$run.checkpoint_load]=$last_rps
  drive "CMD_CHECKPOINT_SAVE, changing" /kwtstm/main "@$dir/checkpoint_save.bodies" 2
  results[$run.checkpoint_save]=$last_rps
  echo "  server peak memory (VmHWM): $(peak_memory)"
  stop_server
  drop_database
  if [ "$backend" = sqlite ]; then
    # The write command's UPDATE alone, on the same file system with the server's connection settings.
    mkdir -p "$work/loop"
    line=$(build-bench/bench_sqlite_loop "$work/loop" "$accounts" "$seconds" | tail -n 1)
    printf '  %-36s %s\n' "bare SQLite UPDATE loop" "$line"
    results[sqlite.loop]=$(field_of "$line" rps)
  fi
done

if [ -n "$bare_reply" ]; then
  server_port=$bare_port
  echo "bare libmicrohttpd ($(wc -c <"$bare_reply") byte reply), driven before and after the servers:"
  drive "any request" /kwtstm/main "@$work/read0.body"
  bare_rps=$(awk -v a="$bare_first_rps" -v b="$last_rps" 'BEGIN { printf("%.0f", (a + b) / 2) }')
  bare_p99=$(awk -v a="$bare_first_p99" -v b="$last_p99" 'BEGIN { printf("%.0f", (a + b) / 2) }')
  echo "  mean: rps $bare_rps  p99 ${bare_p99}us"
  echo "requests per second of the server / the bare server (load average now $(cut -d ' ' -f 1-3 /proc/loadavg)):"
  for run in "${runs[@]}"; do
    for command in gate read write; do
      printf '  %-20s %s\n' "$run.$command" "$(ratio "${results[$run.$command]}" "$bare_rps")"
    done
  done
  echo "checkpoint commands of a mid-game player / the player list read (requests per second):"
  for run in "${runs[@]}"; do
    for command in checkpoint_load checkpoint_save; do
      printf '  %-28s %s\n' "$run.$command" "$(ratio "${results[$run.$command]}" "${results[$run.read]}")"
    done
  done
  echo "goals:"
  goal() { # text holds
    printf '  %-66s %s\n' "$1" "$(if [ "$2" = 1 ]; then echo holds; else echo MISSED; fi)"
  }
  at_least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? 1 : 0 }'; }
  if [ -n "${results[sqlite.read]:-}" ]; then
    r=$(ratio "${results[sqlite.read]}" "$bare_rps")
    goal "sqlite.read >= 0.25 of bare ($r)" "$(at_least "$r" 0.25)"
    r=$(ratio "${results[sqlite.read_p99]}" "$bare_p99")
    goal "sqlite.read p99 <= 3 x bare's ($r)" "$(at_least 3 "$r")"
    r=$(ratio "${results[sqlite.write]}" "${results[sqlite.loop]}")
    goal "sqlite.write >= 0.5 of the bare SQLite loop ($r)" "$(at_least "$r" 0.5)"
  fi
  # The gate with one worker (SQLite, and MariaDB's smallest pool) and with MariaDB's largest pool.
  for run in "${runs[@]}"; do
    if [ "$run" = sqlite ]; then workers=1; else workers=${run#mariadb.w}; fi
    r=$(ratio "${results[$run.gate]}" "$bare_rps")
    goal "$run.gate >= 0.6 of bare with $workers workers ($r)" "$(at_least "$r" 0.6)"
  done
  fewest=${worker_counts%% *}
  most=${worker_counts##* }
  if [ -n "${results[mariadb.w$fewest.read]:-}" ] && [ "$fewest" != "$most" ]; then
    r=$(ratio "${results[mariadb.w$most.read]}" "${results[mariadb.w$fewest.read]}")
    goal "mariadb.read with $most workers >= 3 x with $fewest ($r)" "$(at_least "$r" 3)"
  fi
  if [ -n "${results[mariadb.w$most.read]:-}" ] && [ -n "${results[sqlite.read]:-}" ]; then
    r=$(ratio "${results[mariadb.w$most.read]}" "${results[sqlite.read]}")
    goal "mariadb.read with $most workers above sqlite.read ($r)" "$(awk -v a="$r" 'BEGIN { print (a > 1) ? 1 : 0 }')"
  fi
  for run in "${runs[@]}"; do
    # A load at most twice the cost of a list read: at least half its rate.
    r=$(ratio "${results[$run.checkpoint_load]}" "${results[$run.read]}")
    goal "$run checkpoint load >= 0.5 of the list read's rate ($r)" "$(at_least "$r" 0.5)"
    goal "$run start-up < 50 ms (${results[$run.startup]} ms)" "$(at_least 49 "${results[$run.startup]}")"
    goal "$run memory after start-up < 20 MB (${results[$run.idle_kb]} kB)" "$(at_least 20479 "${results[$run.idle_kb]}")"
  done
fi
