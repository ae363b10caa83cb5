#!/usr/bin/env bash
# A long run of real play (bench_soak) against the server on SQLite or MariaDB, sampling the server's resident
# memory every minute. Loopback only; not part of CI. See bench/README.md.
#
#   bench/soak.sh [-s sqlite|mariadb] [-a accounts] [-m minutes] [-b build_dir] [-r reply_store_bytes]
#                 [-w max_worker_threads] [-e env_assignment]...
#
# -e passes an environment assignment to the server (MALLOC_ARENA_MAX=2, for instance); QBX_SOAK_WRAP names a
# program to run the server under (heaptrack, for instance); QBX_SOAK_HEAP=1 prints the allocator's account of
# the idle server at the end (through gdb).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

backend=mariadb
accounts=64
minutes=30
build=build
reply_store=$((1 << 30))
workers=100
server_env=()
while getopts "s:a:m:b:r:w:e:" opt; do
  case "$opt" in
    s) backend=$OPTARG ;;
    a) accounts=$OPTARG ;;
    m) minutes=$OPTARG ;;
    b) build=$OPTARG ;;
    r) reply_store=$OPTARG ;;
    w) workers=$OPTARG ;;
    e) server_env+=("$OPTARG") ;;
    *) exit 2 ;;
  esac
done
case "$backend" in sqlite | mariadb) ;; *) echo "-s takes sqlite or mariadb" >&2; exit 2 ;; esac
bounded "$accounts" 1 256 accounts
bounded "$minutes" 1 240 minutes
bounded "$workers" 1 256 workers
[ -x "$build/qbx-server-emulator" ] && [ -x "$build/bench_soak" ] ||
  { echo "build $build/qbx-server-emulator and $build/bench_soak first" >&2; exit 2; }

if [ "$backend" = mariadb ] && [ -z "${QBX_TEST_MYSQL_HOST:-}" ]; then
  export QBX_MARIADB_DURABLE=1
  source scripts/mariadb-test-server.sh
fi

work=$(mktemp -d)
mysql_database=""
mysql_run() {
  MYSQL_PWD="$QBX_TEST_MYSQL_PASSWORD" mariadb --no-defaults -h "$QBX_TEST_MYSQL_HOST" -P "$QBX_TEST_MYSQL_PORT" \
    -u "$QBX_TEST_MYSQL_USER" -N -B -e "$1"
}
soak_pid=""
cleanup() {
  [ -n "$soak_pid" ] && kill "$soak_pid" 2>/dev/null && wait "$soak_pid" 2>/dev/null || true
  stop_server
  [ -n "$mysql_database" ] && mysql_run "DROP DATABASE IF EXISTS \`$mysql_database\`" || true
  rm -rf "$work"
  if declare -F _qbx_mariadb_stop >/dev/null; then _qbx_mariadb_stop; fi
}
trap cleanup EXIT

envelope_key=$(printf 'qbx-bench-key-16' | base64)
server_port=$(free_port)
if [ "$backend" = sqlite ]; then
  database='"database_type": "sqlite3", "database_name": "soak.db",'
else
  mysql_database="qbx_soak_$$"
  mysql_run "CREATE DATABASE \`$mysql_database\`"
  database="\"database_type\": \"mysql\", \"database_host\": \"$QBX_TEST_MYSQL_HOST\",
    \"database_port\": $QBX_TEST_MYSQL_PORT, \"database_user\": \"$QBX_TEST_MYSQL_USER\",
    \"database_password\": \"$QBX_TEST_MYSQL_PASSWORD\", \"database_name\": \"$mysql_database\","
fi
(umask 077 && cat >"$work/config.json") <<JSON
{
  "base_url": "http://127.0.0.1:$server_port",
  "http_port": $server_port,
  "https_port": $(free_port),
  $database
  "auth_mode": "nosteam",
  "max_worker_threads": $workers,
  "http_connections_per_address": 0,
  "reply_store_bytes": $reply_store,
  "steam_shop_free_coins": true,
  "envelope_key": "$envelope_key",
  "use_tmp_folder": false,
  "vars": {"session_timeout": 3600, "store_client_ips": true}
}
JSON

mkfifo "$work/stdin"
# shellcheck disable=SC2086
env "${server_env[@]}" ${QBX_SOAK_WRAP:-} "$build/qbx-server-emulator" -working_dir "$work" <"$work/stdin" \
  >>"$work/server.log" 2>&1 &
server_pid=$!
exec 4>"$work/stdin"
wait_port "$server_port" || { tail -n 20 "$work/server.log" >&2; exit 1; }
# Under a wrapper the server is its child.
rss_pid=$server_pid
if [ -n "${QBX_SOAK_WRAP:-}" ]; then
  for _ in $(seq 1 100); do
    rss_pid=$(pgrep -P "$server_pid" -f qbx-server-emulator | head -n 1 || true)
    [ -n "$rss_pid" ] && break
    sleep 0.1
  done
fi
rss() { awk '/^VmRSS/ {printf("%.1f", $2 / 1024)}' "/proc/$rss_pid/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$rss_pid/status"; }

echo "soak: $backend, $accounts accounts, $minutes min, max_worker_threads $workers, reply_store_bytes $reply_store" \
  "${server_env[*]:+(${server_env[*]})} (server pid $rss_pid, load average $(cut -d ' ' -f 1-3 /proc/loadavg))"
echo "  0 min  RSS $(rss) MB  threads $(threads)"
"$build/bench_soak" "http://127.0.0.1:$server_port" "$envelope_key" "$accounts" $((minutes * 60)) \
  >"$work/soak.log" 2>&1 &
soak_pid=$!
for m in $(seq 1 "$minutes"); do
  sleep 60
  kill -0 "$soak_pid" 2>/dev/null || break
  echo "  $m min  RSS $(rss) MB  threads $(threads)  $(tail -n 1 "$work/soak.log")"
done
soak_status=0
wait "$soak_pid" || soak_status=$?
soak_pid=""
[ "$soak_status" = 0 ] || grep -v '^ *[0-9]* s ' "$work/soak.log" >&2 || true
echo "  end    RSS $(rss) MB  peak $(awk '/^VmHWM/ {printf("%.1f", $2 / 1024)}' "/proc/$rss_pid/status") MB"
tail -n 1 "$work/soak.log"
# Idle: what the server keeps once no request is in progress. With QBX_SOAK_HEAP=1, also the allocator's own
# account (glibc's malloc_stats, called in the server through gdb): the bytes its heaps hold from the system and
# those of them in use, live data apart from what the heaps keep free.
sleep 5
echo "  idle   RSS $(rss) MB"
if [ "${QBX_SOAK_HEAP:-0}" = 1 ] && command -v gdb >/dev/null; then
  lines=$(wc -l <"$work/server.log")
  gdb -p "$rss_pid" -batch -ex 'call (void)malloc_stats()' >/dev/null 2>&1 || true
  sleep 1
  tail -n +$((lines + 1)) "$work/server.log" | awk '
    /^Arena/ { arenas++ } /^Total/ { total = 1 }
    total && /system bytes/ { held = $4 } total && /in use bytes/ { used = $5 }
    END { printf("  idle   heaps: %d arenas, %.1f MB from the system, %.1f MB in use, %.1f MB free\n",
                 arenas, held / 1048576, used / 1048576, (held - used) / 1048576) }'
fi
grep -c -i "error\|exception" "$work/server.log" | sed 's/^/  server log lines with error or exception: /' || true
if [ "$backend" = sqlite ]; then
  echo "  database file and log: $(du -cm "$work"/soak.db* | tail -n 1 | cut -f 1) MB"
fi
if [ -n "${QBX_SOAK_KEEP:-}" ]; then cp "$work/server.log" "$QBX_SOAK_KEEP.server.log"; fi
exit "$soak_status"
