#!/usr/bin/env bash
# Load test of the running server on SQLite and on MariaDB, each case timed in turns with its baseline (a bare
# libmicrohttpd server on the same cores, as many threads as the server's workers there, answering one of the
# replies the case serves; for writes also bare durable SQLite loops and the disk's sync rate), the client on other
# cores. The reads' headline is the server's CPU a reply against the envelope's own (bench_floor) on a sample of
# the replies it serves, timed in the same turns. On this machine in one run; loopback only; not part of CI. See
# bench/README.md.
#
#   bench/load_test.sh [-a "accounts..."] [-c "connections..."] [-d seconds] [-l slice_ms] [-w "workers..."]
#                      [-t http_threads] [-s sqlite|mariadb|both] [-S server_cpus] [-C client_cpus] [-p]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

account_counts="64 1024"
connection_counts="64 256"
seconds=5
slice_ms=500
worker_counts="1 8 32"
http_threads=0
backends=both
profile=1
server_cpus=""
client_cpus=""
while getopts "a:c:d:l:w:t:s:S:C:p" opt; do
  case "$opt" in
    a) account_counts=${OPTARG//,/ } ;;
    c) connection_counts=${OPTARG//,/ } ;;
    d) seconds=$OPTARG ;;
    l) slice_ms=$OPTARG ;;
    w) worker_counts=${OPTARG//,/ } ;;
    t) http_threads=$OPTARG ;;
    s) backends=$OPTARG ;;
    S) server_cpus=$OPTARG ;;
    C) client_cpus=$OPTARG ;;
    p) profile=0 ;;
    *) exit 2 ;;
  esac
done
# Bounds: a run stays short and cannot flood the machine.
read -ra accounts_of_run <<<"$account_counts"
read -ra connections_of_run <<<"$connection_counts"
[ "${#accounts_of_run[@]}" -ge 1 ] || { echo "-a takes one or more account counts" >&2; exit 2; }
[ "${#accounts_of_run[@]}" = "${#connections_of_run[@]}" ] ||
  { echo "-a and -c take as many counts (connections for each account count)" >&2; exit 2; }
for n in "${accounts_of_run[@]}"; do bounded "$n" 1 4096 accounts; done
for n in "${connections_of_run[@]}"; do bounded "$n" 1 512 connections; done
bounded "$seconds" 1 60 seconds
bounded "$slice_ms" 50 10000 slice_ms
for workers in $worker_counts; do bounded "$workers" 1 64 workers; done
[ -n "${worker_counts// /}" ] || { echo "-w takes one or more worker counts" >&2; exit 2; }
bounded "$http_threads" 0 64 http_threads
case "$backends" in sqlite | mariadb | both) ;; *) echo "-s takes sqlite, mariadb or both" >&2; exit 2 ;; esac

# The cores: the server (and its bare server, its loops and MariaDB) on one set, the client on another. By
# default, of the CPUs this script may use, the last three take the client and the four before them the server
# (with fewer than 7, the first half the server, the rest the client).
cpu_count() { python3 -c "import os, sys; print(len(os.sched_getaffinity(0)) if len(sys.argv) < 2 else
  len({c for part in sys.argv[1].split(',') for c in (range(int(part.split('-')[0]), int(part.split('-')[-1]) + 1))}))" "$@"; }
if [ -z "$server_cpus" ] || [ -z "$client_cpus" ]; then
  read -r default_server default_client < <(python3 -c "
import os
cpus = sorted(os.sched_getaffinity(0))
server, client = (cpus[-7:-3], cpus[-3:]) if len(cpus) >= 7 else (cpus[:max(1, len(cpus) // 2)], cpus[max(1, len(cpus) // 2):] or cpus)
print(','.join(map(str, server)), ','.join(map(str, client)))")
  server_cpus=${server_cpus:-$default_server}
  client_cpus=${client_cpus:-$default_client}
fi
[[ "$server_cpus" =~ ^[0-9,-]+$ && "$client_cpus" =~ ^[0-9,-]+$ ]] || { echo "-S and -C take CPU lists" >&2; exit 2; }
server_cores=$(cpu_count "$server_cpus")
client_cores=$(cpu_count "$client_cpus")
on_server() { taskset -c "$server_cpus" "$@"; }
on_client() { taskset -c "$client_cpus" "$@"; }

# The Release tree (QBX_BENCH_BUILD names another one, e.g. build).
bin=${QBX_BENCH_BUILD:-build-bench}
scripts/install-deps.sh --test
cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON >/dev/null
cmake --build "$bin" --target qbx-server-emulator bench_bare_server bench_load_client bench_envelope_request \
  bench_login bench_sqlite_loop bench_floor >/dev/null

if [ "$backends" != sqlite ] && [ -z "${QBX_TEST_MYSQL_HOST:-}" ]; then
  # A private MariaDB server on a loopback port, stopped when this script exits; on disk, every commit synced,
  # as the SQLite case syncs its commits.
  export QBX_MARIADB_DURABLE=1
  source scripts/mariadb-test-server.sh
  # MariaDB is part of the server under test: it runs on the server's cores.
  [ -n "${_QBX_MARIADB_PID:-}" ] && taskset -a -c -p "$server_cpus" "$_QBX_MARIADB_PID" >/dev/null
fi

# A key of the load test's own, set as the server's envelope_key.
envelope_key=$(printf 'qbx-bench-key-16' | base64)
# The bare server's threads: as many as the server's workers on its cores (one a core on SQLite, which its
# polling threads join), each doing all of a request's work as a worker does.
threads=$server_cores
# The caches the README documents: the reply store's default bound and SQLite's page cache.
reply_store_default=$((1 << 30))
sqlite_page_cache=$((64 << 20))

# A field of a load client line ("rps", "p99"), without its unit.
field_of() { awk -v name="$2" '{for (i = 1; i < NF; ++i) if ($i == name) { v = $(i + 1); sub(/us$/, "", v); print v }}' <<<"$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf("%.3f", (b > 0) ? a / b : 0) }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? 1 : 0 }'; }
loadavg() { cut -d ' ' -f 1-3 /proc/loadavg; }
mysql_run() {
  MYSQL_PWD="$QBX_TEST_MYSQL_PASSWORD" mariadb --no-defaults -h "$QBX_TEST_MYSQL_HOST" -P "$QBX_TEST_MYSQL_PORT" \
    -u "$QBX_TEST_MYSQL_USER" -N -B -e "$1"
}

work=$(mktemp -d)
bare_pid=""
mysql_database=""
drop_database() {
  if [ -n "$mysql_database" ]; then
    mysql_run "DROP DATABASE IF EXISTS \`$mysql_database\`" || true
    mysql_database=""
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

commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD 2>/dev/null || commit="$commit with changes"
echo "commit $commit; accounts $account_counts with connections $connection_counts; ${seconds}s per case and" \
  "per baseline in slices of ${slice_ms} ms; MariaDB with max_worker_threads of $worker_counts (SQLite runs as" \
  "many workers as the server's cores); the server, its bare server ($threads threads), its loops and MariaDB on" \
  "CPUs $server_cpus ($server_cores cores), the client on CPUs $client_cpus ($client_cores threads)" \
  "($(getconf _NPROCESSORS_ONLN) cores online, load average $(loadavg))"

# Writes the server's config into the directory. Sets server_port.
write_config() { # dir backend workers reply_store_bytes
  local database
  server_port=$(free_port)
  if [ "$2" = sqlite ]; then
    database='"database_type": "sqlite3", "database_name": "bench.db",'
  else
    database="\"database_type\": \"mysql\", \"database_host\": \"$QBX_TEST_MYSQL_HOST\",
      \"database_port\": $QBX_TEST_MYSQL_PORT, \"database_user\": \"$QBX_TEST_MYSQL_USER\",
      \"database_password\": \"$QBX_TEST_MYSQL_PASSWORD\", \"database_name\": \"$mysql_database\",
      \"max_database_connections\": $3,"
  fi
  (umask 077 && cat >"$1/config.json") <<JSON
{
  "base_url": "http://127.0.0.1:$server_port",
  "http_port": $server_port,
  "https_port": $(free_port),
  $database
  "auth_mode": "nosteam",
  "max_worker_threads": $3,
  "http_threads": $http_threads,
  "http_connections_per_address": 0,
  "reply_store_bytes": $4,
  "envelope_key": "$envelope_key",
  "use_tmp_folder": false,
  "vars": {"session_timeout": 3600, "store_client_ips": true}
}
JSON
}

# Starts the server binary in the directory and waits until it accepts connections; sets startup_ms and
# idle_memory (kB).
launch_server() { # dir
  local started
  started=$(date +%s%N)
  [ -p "$1/stdin" ] || mkfifo "$1/stdin"
  taskset -c "$server_cpus" "$bin/qbx-server-emulator" -working_dir "$1" <"$1/stdin" >>"$1/server.log" 2>&1 &
  server_pid=$!
  exec 4>"$1/stdin" # keeps the server's stdin open until stop_server
  if ! wait_port "$server_port"; then
    tail -n 20 "$1/server.log" >&2
    exit 1
  fi
  startup_ms=$((($(date +%s%N) - started) / 1000000))
  idle_memory=$(awk '/^VmRSS/ {print $2}' "/proc/$server_pid/status")
}

# Logs the accounts in and writes their request bodies into the directory.
log_in() { # dir accounts
  local started=$SECONDS
  if ! on_client "$bin/bench_login" "http://127.0.0.1:$server_port" "$envelope_key" "$2" "$1" 8; then
    tail -n 20 "$1/server.log" >&2
    exit 1
  fi
  echo "  $2 accounts logged in and made mid-game in $((SECONDS - started)) s"
}

peak_memory() { awk '/^VmHWM/ {print $2}' "/proc/$server_pid/status"; }

# The replies a case serves, sampled right before its drive (in the state the drive finds): the server's reply to
# the first body of each of up to QBX_BENCH_SAMPLE (64) accounts spread over all of them (the middles of equal shares, so
# that the first account, which bench_login leaves apart by playing it, is no more likely than another). The bare
# server answers with the sample's reply of the median size; the floor encodes the whole sample again. Sets
# sample_files (the reply files, in account order), sample_accounts and bare_reply.
sample_size=${QBX_BENCH_SAMPLE:-64}
bounded "$sample_size" 1 4096 QBX_BENCH_SAMPLE
sample_case() { # dir case
  local bodies="$1/$2.bodies" path=/kwtstm/main groups=1 n k i sizes
  case "$2" in
    gate) bodies=$gate_body; path=/kwtstm/gate ;;
    write | checkpoint_save) groups=2 ;; # two bodies an account
  esac
  n=$(( $(tr -cd '\0' <"$bodies" | wc -c) / groups ))
  [ "$n" -ge 1 ] || n=1
  local m=$((n < sample_size ? n : sample_size))
  sample_files=()
  sample_accounts=()
  for ((k = 0; k < m; ++k)); do
    i=$(((2 * k + 1) * n / (2 * m)))
    sed -z -n "$((i * groups + 1))p" "$bodies" | tr -d '\0' >"$work/sample.body"
    curl -s -o "$work/$2.$i.reply" -X POST --data-binary "@$work/sample.body" "http://127.0.0.1:$server_port$path"
    sample_files+=("$work/$2.$i.reply")
    sample_accounts+=("$i")
  done
  # The median of the sizes: the bare server's reply.
  read -r median_account bare_reply < <(for k in "${!sample_files[@]}"; do
    printf '%s %s %s\n' "$(wc -c <"${sample_files[$k]}")" "${sample_accounts[$k]}" "${sample_files[$k]}"; done |
    sort -n | awk -v m="$m" 'NR == int((m + 1) / 2) { print $2, $3 }')
  sizes=$(for f in "${sample_files[@]}"; do wc -c <"$f"; done | sort -n | awk 'NR == 1 { low = $1 } { high = $1; sum += $1 }
    END { printf("%d-%d B, %.0f on average", low, high, sum / NR) }')
  if [ "$2" = gate ]; then
    printf '  gate reply: %s B, the bare server'"'"'s\n' "$(wc -c <"$bare_reply")"
    return
  fi
  printf '  %s replies of %d accounts (%s) sampled: %s; the bare server answers with account %s'"'"'s, %s B\n' \
    "$2" "$m" "$(if [ "$m" -gt 4 ]; then echo "${sample_accounts[*]:0:3} ... ${sample_accounts[-1]}"; else echo "${sample_accounts[*]}"; fi)" \
    "$sizes" "$median_account" "$(wc -c <"$bare_reply")"
}
# (Re)starts the bare server on the server's cores with one reply, which every path gets.
restart_bare() { # reply_file
  if [ -n "$bare_pid" ]; then
    kill "$bare_pid" 2>/dev/null && wait "$bare_pid" 2>/dev/null || true
    bare_pid=""
  fi
  bare_port=$(free_port)
  taskset -c "$server_cpus" "$bin/bench_bare_server" "$bare_port" "$threads" 200 "@$1" >/dev/null 2>&1 &
  bare_pid=$!
  wait_port "$bare_port"
}
# The floor's target for the load client: bench_floor on the server's cores, as many threads as the cores, in
# turns with the case; its summary into the file. Takes the sample of sample_case and the run's session keys.
floor_target() { # dir name summary_file
  local k specs=""
  for k in "${!sample_files[@]}"; do
    specs+=" $2:$(sed -n "$((sample_accounts[$k] + 1))p" "$1/session.keys"):${sample_files[$k]}"
  done
  echo "exec $(command -v taskset) -c $server_cpus $bin/bench_floor $envelope_key -slices $server_cores $3$specs"
}

declare -A results
# The reads' headline: the server's CPU a reply against the floor's on the same bytes (timed in the same turns),
# the rate beside the ceiling that the floor allows on the server's cores, and the p99 beside the bare server's.
# Records key.floor_ratio.
headline() { # key label
  local cpu=${results[$1.cpu_us]} floor=${results[$1.floor]}
  results[$1.floor_ratio]=$(ratio "$cpu" "$floor")
  printf '  floor: %s: server %s us a reply, the floor %s us on the replies it sent, in the same turns: %s times (goal <= 1.3) %s\n' \
    "$2" "$cpu" "$floor" "${results[$1.floor_ratio]}" \
    "$(if [ "$(at_least 1.3 "${results[$1.floor_ratio]}")" = 1 ]; then echo holds; else echo MISSED; fi)"
  awk -v rps="${results[$1]}" -v bare="${results[$1.bare]}" -v floor="$floor" -v cores="$server_cores" \
    -v p99="${results[$1.p99]}" -v bare_p99="${results[$1.bare.p99]}" 'BEGIN {
      ceiling = floor > 0 ? cores * 1e6 / floor : 0
      printf("    at equal cores: %.0f replies/s, %.3f of the bare server'"'"'s %.0f; the floor allows %d cores / %s us = %.0f/s" \
             " (the server at %.2f of it); p99 %.1f ms, %.1f times the bare server'"'"'s\n",
             rps, bare > 0 ? rps / bare : 0, bare, cores, floor, ceiling, ceiling > 0 ? rps / ceiling : 0,
             p99 / 1000, bare_p99 > 0 ? p99 / bare_p99 : 0)
    }'
}
# CPU seconds of a process and its threads so far.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$1/stat"; }
# Drives one case of the server in turns with the bare server (answering with a reply that the case serves, of
# sample_case) and, with a loop directory, the bare SQLite loops, one thread and in commit groups, and the disk's
# sync rate; with drive_floor set to the run's directory, the floor on the sampled replies as well. Prints the
# lines and the CPU a reply of the server and of the bare server, and records rps, p99 and requests under the key,
# the baselines' under key.bare, key.loop, key.grouped, key.sync and key.floor_rate, the CPU a reply under
# key.cpu_us and key.bare.cpu_us, and the floor's under key.floor (us).
drive_floor=""
drive() { # key label connections path bodies variants bare_case [loop_dir accounts]
  local key=$1 label=$2 connections=$3 path=$4 bodies=$5 variants=$6 bare_case=$7 out targets labels keys
  targets=("http 127.0.0.1 $server_port $path @$bodies $variants")
  labels=("$label")
  keys=("$key")
  if [ "$bare_case" != - ]; then
    sample_case "$dir" "$bare_case"
    restart_bare "$bare_reply"
    targets+=("http 127.0.0.1 $bare_port / -")
    labels+=("  bare, $bare_case reply, in turns")
    keys+=("$key.bare")
  fi
  if [ -n "${8:-}" ]; then
    local loop="exec $(command -v taskset) -c $server_cpus $bin/bench_sqlite_loop"
    mkdir -p "$8/single" "$8/grouped" "$8/sync"
    targets+=("$loop $8/single $9 -slices single" "$loop $8/grouped $9 -slices grouped $server_cores"
      "$loop $8/sync 1 -slices sync")
    labels+=("  bare SQLite UPDATE loop, 1 thread" "  the same, $server_cores threads in commit groups"
      "  the disk's syncs (512 B write, fdatasync)")
    keys+=("$key.loop" "$key.grouped" "$key.sync")
  fi
  local summary="$work/floor.summary"
  if [ -n "$drive_floor" ]; then
    rm -f "$summary"
    targets+=("$(floor_target "$drive_floor" "$bare_case" "$summary")")
    labels+=("  floor, $server_cores threads, in turns")
    keys+=("$key.floor_rate")
  fi
  local server0 server1 bare0=0 bare1=0
  server0=$(cpu_seconds "$server_pid")
  [ -n "$bare_pid" ] && bare0=$(cpu_seconds "$bare_pid")
  out=$(on_client "$bin/bench_load_client" -c "$connections" -d "$seconds" -s "$slice_ms" -t "$client_cores" \
    "${targets[@]}")
  server1=$(cpu_seconds "$server_pid")
  [ -n "$bare_pid" ] && bare1=$(cpu_seconds "$bare_pid")
  local line n=0
  while IFS= read -r line; do
    printf '  %-42s %s\n' "${labels[$n]}" "$line"
    results[${keys[$n]}]=$(field_of "$line" rps)
    results[${keys[$n]}.p99]=$(field_of "$line" p99)
    results[${keys[$n]}.requests]=$(field_of "$line" requests)
    n=$((n + 1))
  done <<<"$out"
  # The server's CPU over the whole drive (it idles in the other targets' turns) over its replies; the bare
  # server's over its own turns, in cores: its cores full (about the set's count) shows that the client did not
  # limit it.
  read -r cpu_us bare_cpu_us bare_busy busy < <(awk -v s0="$server0" -v s1="$server1" -v b0="$bare0" -v b1="$bare1" \
    -v n="${results[$key.requests]}" -v rps="${results[$key]:-0}" -v bn="${results[$key.bare.requests]:-0}" \
    -v brps="${results[$key.bare]:-0}" \
    'BEGIN { printf("%.0f %.0f %.2f %.2f\n", n > 0 ? (s1 - s0) * 1e6 / n : 0, bn > 0 ? (b1 - b0) * 1e6 / bn : 0,
                    (bn > 0 && brps > 0) ? (b1 - b0) / (bn / brps) : 0, (n > 0 && rps > 0) ? (s1 - s0) / (n / rps) : 0) }')
  results[$key.cpu_us]=$cpu_us
  results[$key.bare.cpu_us]=$bare_cpu_us
  if [ "$bare_case" != - ]; then
    printf '  %-42s server %s us a reply, %s of its %s cores busy in its turns; bare server %s us a reply, %s busy\n' \
      "  CPU" "$cpu_us" "$busy" "$server_cores" "$bare_cpu_us" "$bare_busy"
  else
    printf '  %-42s server %s us a request\n' "  CPU" "$cpu_us"
  fi
  if [ -n "$drive_floor" ]; then
    [ -s "$summary" ] || { echo "bench_floor wrote no summary" >&2; exit 1; }
    sed 's/^/  /' "$summary"
    results[$key.floor]=$(awk '$1 == "floor" {print $3}' "$summary")
    printf '    the floor'"'"'s threads: %s of the %s cores busy in its turns\n' \
      "$(awk -v r="${results[$key.floor_rate]}" -v f="${results[$key.floor]}" 'BEGIN { printf("%.2f", r * f / 1e6) }')" \
      "$server_cores"
  fi
}

# Where the server's CPU goes under one case (perf of the server alone, no bare turns): shares of its samples by
# kind of work, each also in us a reply against the CPU a reply measured in turns (key.cpu_us); the envelope's
# steps together beside the floor (key.floor); then the top symbols and the largest of those counted as "other".
profile_server() { # key label path bodies connections
  [ "$profile" = 1 ] && command -v perf >/dev/null || return 0
  perf record -q -F 499 -o "$work/perf.probe" -p "$server_pid" -- sleep 0.1 >/dev/null 2>&1 || return 0
  perf record -q -F 999 -o "$work/perf.data" -p "$server_pid" >/dev/null 2>&1 &
  local perf_pid=$!
  on_client "$bin/bench_load_client" -c "$5" -d "$seconds" -t "$client_cores" "http 127.0.0.1 $server_port $3 @$4 1" \
    >/dev/null
  kill -INT "$perf_pid" 2>/dev/null || true
  wait "$perf_pid" 2>/dev/null || true
  perf report -i "$work/perf.data" --no-children --sort dso,sym --stdio --percent-limit 0 2>/dev/null |
    awk '/^ *[0-9.]+%/ {
      share = $1; sub(/%/, "", share); line = tolower($0)
      if (line ~ /\[kernel/) kind = "kernel (sockets, page faults, scheduling)"
      else if (line ~ /libisal|isal_|deflate|igzip/) kind = "envelope: deflate (ISA-L)"
      else if (line ~ /blowfish/) kind = "envelope: Blowfish"
      else if (line ~ /base64/) kind = "envelope: base64"
      else if (line ~ /sqlite/) kind = "SQLite"
      else if (line ~ /json|writer|write_|::write( |$)|simdjson/) kind = "JSON text (writing; reading the request)"
      else if (line ~ /malloc|free|_int_|operator new|operator delete|tcache|cfree|realloc|calloc/) kind = "libc: allocator"
      else if (line ~ /mutex|lll_|futex|pthread_cond|pthread_rwlock|spin/) kind = "libc: locks"
      else if (line ~ /libc\.so|libc-|libstdc\+\+|memmove|memcpy|memset|memchr|strlen|memcmp/) kind = "libc: memory and other functions"
      else if (line ~ /microhttpd/) kind = "libmicrohttpd"
      else { kind = "other"; other[$0] = share }
      total[kind] += share
    }
    END {
      for (k in total) printf("share\t%.2f\t%s\n", total[k], k)
      for (o in other) printf("other\t%.2f\t%s\n", other[o], o)
    }' >"$work/perf.kinds" || true
  local cpu=${results[$1.cpu_us]:-0} floor=${results[$1.floor]:-0}
  echo "  where the server's CPU goes, $2 (perf, the server alone; shares of its samples, and at the $cpu us a" \
    "reply measured in turns):"
  awk -F '\t' '$1 == "share"' "$work/perf.kinds" | sort -t "$(printf '\t')" -k2,2 -rn |
    awk -F '\t' -v cpu="$cpu" '{ printf("    %-44s %5.1f%%  %5.0f us\n", $3, $2, $2 * cpu / 100) }'
  awk -F '\t' -v cpu="$cpu" -v floor="$floor" '$1 == "share" && $3 ~ /^envelope/ { e += $2 }
    $1 == "share" && $3 ~ /^libc/ { l += $2 }
    END { printf("    the envelope'"'"'s steps together %.1f%%, %.0f us a reply: %.2f of the floor'"'"'s %s us; the rest %.0f us" \
                 " (libc, the allocator and locks together %.1f%%)\n", e, e * cpu / 100, floor > 0 ? e * cpu / 100 / floor : 0,
                 floor, (100 - e) * cpu / 100, l) }' "$work/perf.kinds"
  echo "    top symbols:"
  perf report -i "$work/perf.data" --no-children --sort dso,sym --stdio --percent-limit 1 2>/dev/null |
    grep -v '^#' | grep -v '^$' | head -n 20 | cut -c 1-120 | sed 's/^/    /' || true
  echo "    the largest of \"other\":"
  awk -F '\t' '$1 == "other"' "$work/perf.kinds" | sort -t "$(printf '\t')" -k2,2 -rn | head -n 8 |
    cut -f 3 | cut -c 1-116 | sed 's/^/    /'
  rm -f "$work/perf.data" "$work/perf.kinds"
}

innodb_counters() {
  mysql_run "SHOW GLOBAL STATUS WHERE Variable_name IN ('Innodb_data_fsyncs','Innodb_log_writes',
    'Innodb_os_log_written','Innodb_log_waits','Innodb_buffer_pool_pages_flushed','Innodb_dblwr_pages_written',
    'Innodb_data_written','Innodb_buffer_pool_wait_free','Innodb_row_lock_waits','Questions','Com_select',
    'Com_insert','Com_update','Com_delete','Com_replace','Com_commit','Handler_write','Handler_update',
    'Handler_delete','Handler_read_key','Handler_read_next')" | sort
}

# Where MariaDB's save rate stops: CPU of the server and of mariadbd, InnoDB's syncs and waits, and a perf
# profile of both while the save is driven.
profile_saves() { # key dir connections
  local mariadbd_pid=${_QBX_MARIADB_PID:-}
  local before_server before_db after_server after_db counters_before counters_after perf_ok=0 perf_pid=""
  [ -n "$mariadbd_pid" ] || mariadbd_pid=$(cat "$(mysql_run 'SELECT @@pid_file')" 2>/dev/null || true)
  before_server=$(cpu_seconds "$server_pid")
  before_db=$( [ -n "$mariadbd_pid" ] && cpu_seconds "$mariadbd_pid" || echo 0)
  counters_before=$(innodb_counters)
  if [ "$profile" = 1 ] && [ -n "$mariadbd_pid" ] && command -v perf >/dev/null &&
    perf record -q -F 499 -o "$work/perf.probe" -p "$server_pid" -- sleep 0.1 >/dev/null 2>&1; then
    perf record -q -F 499 -o "$work/perf.data" -p "$server_pid,$mariadbd_pid" >/dev/null 2>&1 &
    perf_pid=$!
    perf_ok=1
  fi
  drive "$1" "CMD_CHECKPOINT_SAVE, changing, profiled" "$3" /kwtstm/main "$2/checkpoint_save.bodies" 2 \
    checkpoint_save
  if [ -n "$perf_pid" ]; then kill -INT "$perf_pid" 2>/dev/null || true; wait "$perf_pid" 2>/dev/null || true; fi
  after_server=$(cpu_seconds "$server_pid")
  after_db=$( [ -n "$mariadbd_pid" ] && cpu_seconds "$mariadbd_pid" || echo 0)
  counters_after=$(innodb_counters)
  # The server runs only in its own slices (the bare server's take no CPU of either): CPU over those slices.
  awk -v s0="$before_server" -v s1="$after_server" -v d0="$before_db" -v d1="$after_db" \
    -v saves="${results[$1.requests]}" -v rps="${results[$1]}" 'BEGIN {
      active = (rps > 0) ? saves / rps : 1
      printf("  where the saves stop: server %.2f cores, mariadbd %.2f cores, over the server'"'"'s slices (%.1f s);" \
             " CPU a save: server %.0f us, mariadbd %.0f us\n",
             (s1 - s0) / active, (d1 - d0) / active, active, saves > 0 ? (s1 - s0) * 1e6 / saves : 0,
             saves > 0 ? (d1 - d0) * 1e6 / saves : 0)
    }'
  echo "    server status counters during the drive (InnoDB, statements, row handler calls):"
  join <(echo "$counters_before") <(echo "$counters_after") | awk -v saves="${results[$1.requests]}" '
    { delta = $3 - $2; printf("    %-34s %12.0f  (%.2f per save)\n", $1, delta, (saves > 0) ? delta / saves : 0) }'
  mysql_run "SHOW GLOBAL STATUS WHERE Variable_name IN ('Innodb_checkpoint_age','Innodb_checkpoint_max_age')" |
    awk '{ v[$1] = $2 } END { printf("    redo log since the last checkpoint at the end: %.1f of %.1f MB before a forced flush\n",
      v["Innodb_checkpoint_age"] / 1048576, v["Innodb_checkpoint_max_age"] / 1048576) }'
  if [ "$perf_ok" = 1 ] && [ -s "$work/perf.data" ]; then
    echo "    perf (cycles, both processes, share by process and library):"
    perf report -i "$work/perf.data" --no-children --sort comm,dso --stdio --percent-limit 2 2>/dev/null |
      grep -v '^#' | grep -v '^$' | head -n 14 | sed 's/^/      /'  || true
    echo "    perf, top symbols:"
    perf report -i "$work/perf.data" --no-children --sort comm,sym --stdio --percent-limit 1.5 2>/dev/null |
      grep -v '^#' | grep -v '^$' | head -n 16 | cut -c 1-110 | sed 's/^/      /' || true
  fi
}

gate_body="$work/gate.bodies"
"$bin/bench_envelope_request" "$envelope_key" CMD_GET_SERVER_TIME >"$gate_body"
runs=()
if [ "$backends" != mariadb ]; then
  for i in "${!accounts_of_run[@]}"; do runs+=("sqlite.a${accounts_of_run[$i]}"); done
fi
if [ "$backends" != sqlite ]; then
  if [ -z "${QBX_TEST_MYSQL_HOST:-}" ]; then
    echo "mariadb: skipped, no MariaDB server"
  else
    for workers in $worker_counts; do runs+=("mariadb.w$workers"); done
  fi
fi

run_index=0
for run in "${runs[@]}"; do
  backend=${run%%.*}
  if [ "$backend" = sqlite ]; then
    accounts=${accounts_of_run[$run_index]}
    connections=${connections_of_run[$run_index]}
    run_index=$((run_index + 1))
    workers=1
    dir="$work/$run"
    mkdir -p "$dir"
    write_config "$dir" sqlite 1 "$reply_store_default"
    launch_server "$dir"
    echo "$run: SQLite, $accounts accounts over $connections connections (server pid $server_pid, load average $(loadavg)):"
  else
    # MariaDB at the first account count, one database for all worker counts: logged in once.
    accounts=${accounts_of_run[0]}
    connections=${connections_of_run[0]}
    workers=${run#mariadb.w}
    dir="$work/mariadb"
    first=0
    if [ -z "$mysql_database" ]; then
      first=1
      mkdir -p "$dir"
      mysql_database="qbx_bench_$$"
      mysql_run "CREATE DATABASE \`$mysql_database\`"
    fi
    write_config "$dir" mariadb "$workers" "$reply_store_default"
    if [ "$first" = 1 ]; then
      # MariaDB commits and syncs every table definition by itself: the first start on a new database, which
      # creates the schema, is timed apart from the starts on it that follow, as an operator's server starts.
      launch_server "$dir"
      schema_startup_ms=$startup_ms
      stop_server
    fi
    launch_server "$dir"
    echo "$run: MariaDB, max_worker_threads $workers, $accounts accounts over $connections connections" \
      "(server pid $server_pid, load average $(loadavg)):"
    [ "$first" = 1 ] && echo "  first start on the new database (creating the schema): ${schema_startup_ms} ms"
  fi
  results[$run.connections]=$connections
  if [ "$backend" = sqlite ]; then
    # The first start creates the database file and its schema, one synced commit each; the start-up goal is
    # that of the start on it after the drives (below), as an operator's server starts.
    echo "  first start on a new database file: ${startup_ms} ms, memory after start-up (VmRSS): $idle_memory kB"
  else
    echo "  start-up to the first accepted connection: ${startup_ms} ms, memory after start-up (VmRSS): $idle_memory kB"
    results[$run.startup]=$startup_ms
    results[$run.idle_kb]=$idle_memory
  fi
  if [ "$backend" = sqlite ] || [ "$first" = 1 ]; then
    log_in "$dir" "$accounts"
  fi
  loop_dir=""
  if [ "$backend" = sqlite ]; then
    loop_dir="$work/$run.loop"
    mkdir -p "$loop_dir"
  fi

  drive "$run.gate" "gate CMD_GET_SERVER_TIME" "$connections" /kwtstm/gate "$gate_body" 1 gate
  drive "$run.read" "read CMD_GET_PLAYER_LIST, reuse" "$connections" /kwtstm/main "$dir/read.bodies" 1 read
  drive "$run.checkpoint_load" "CMD_CHECKPOINT_LOAD, reuse" "$connections" /kwtstm/main \
    "$dir/checkpoint_load.bodies" 1 checkpoint_load
  if [ "$backend" = sqlite ]; then
    drive "$run.write" "write CMD_SEND_IPANDPORT, changing" "$connections" /kwtstm/main "$dir/write.bodies" 2 write \
      "$loop_dir" "$accounts"
    drive "$run.checkpoint_save" "CMD_CHECKPOINT_SAVE, changing" "$connections" /kwtstm/main \
      "$dir/checkpoint_save.bodies" 2 checkpoint_save "$loop_dir" "$accounts"
    drive "$run.play" "real play, 8 actions an account" "$connections" /kwtstm/main "$dir/play.bodies" 8 -
    results[$run.peak_kb]=$(peak_memory)
    echo "  server peak memory (VmHWM): ${results[$run.peak_kb]} kB"
    stop_server
    # The same server and database with the reply store off: every read is written, compressed and encrypted.
    write_config "$dir" sqlite 1 0
    launch_server "$dir"
    results[$run.startup]=$startup_ms
    results[$run.idle_kb]=$idle_memory
    echo "  reuse defeated (reply_store_bytes 0; server pid $server_pid), started on the database in place:"
    echo "  start-up to the first accepted connection: ${startup_ms} ms, memory after start-up (VmRSS): $idle_memory kB"
    # Each read in turns with the bare server and the floor (the envelope alone, on the server's cores, encoding
    # again the replies sampled over the accounts just before).
    drive_floor=$dir drive "$run.read_fresh" "read CMD_GET_PLAYER_LIST, reuse defeated" "$connections" \
      /kwtstm/main "$dir/read.bodies" 1 read
    drive_floor=$dir drive "$run.checkpoint_load_fresh" "CMD_CHECKPOINT_LOAD, reuse defeated" "$connections" \
      /kwtstm/main "$dir/checkpoint_load.bodies" 1 checkpoint_load
    results[$run.fresh_peak_kb]=$(peak_memory)
    echo "  server peak memory (VmHWM): ${results[$run.fresh_peak_kb]} kB"
    headline "$run.read_fresh" "player list, reuse defeated"
    headline "$run.checkpoint_load_fresh" "checkpoint load, reuse defeated"
    # What the CPU beyond the floor is: a profile of each read.
    for c in "read_fresh /kwtstm/main read.bodies player list" \
      "checkpoint_load_fresh /kwtstm/main checkpoint_load.bodies checkpoint load"; do
      read -r case_key case_path case_bodies case_label <<<"$c"
      profile_server "$run.$case_key" "$case_label, reuse defeated" "$case_path" "$dir/$case_bodies" "$connections"
    done
  else
    drive "$run.write" "write CMD_SEND_IPANDPORT, changing" "$connections" /kwtstm/main "$dir/write.bodies" 2 write
    drive "$run.checkpoint_save" "CMD_CHECKPOINT_SAVE, changing" "$connections" /kwtstm/main \
      "$dir/checkpoint_save.bodies" 2 checkpoint_save
    if [ "$workers" = "${worker_counts##* }" ]; then
      echo "  the save again, profiled (perf slows it: its rate is not the figure above):"
      profile_saves "$run.profiled_save" "$dir" "$connections"
    fi
    echo "  server peak memory (VmHWM): $(peak_memory) kB"
  fi
  stop_server
done
drop_database

echo "requests per second of the server / the bare server ($threads threads on the same $server_cores cores) with" \
  "the case's reply, in turns (load average now $(loadavg)):"
for run in "${runs[@]}"; do
  for command in gate read read_fresh checkpoint_load checkpoint_load_fresh write checkpoint_save; do
    [ -n "${results[$run.$command]:-}" ] || continue
    printf '  %-42s %s\n' "$run.$command" "$(ratio "${results[$run.$command]}" "${results[$run.$command.bare]}")"
  done
done
echo "the writes beside the bare SQLite loops and the disk's syncs timed in the same turns (rate / the loop's):"
for run in "${runs[@]}"; do
  for command in write checkpoint_save; do
    [ -n "${results[$run.$command.loop]:-}" ] || continue
    printf '  %-42s %6s/s: %s of 1 thread (%s/s), %s of %s threads grouped (%s/s); the disk %s syncs/s\n' \
      "$run.$command" "${results[$run.$command]}" "$(ratio "${results[$run.$command]}" "${results[$run.$command.loop]}")" \
      "${results[$run.$command.loop]}" "$(ratio "${results[$run.$command]}" "${results[$run.$command.grouped]}")" \
      "$server_cores" "${results[$run.$command.grouped]}" "${results[$run.$command.sync]}"
  done
done

echo "goals:"
goal() { # text holds
  printf '  %-92s %s\n' "$1" "$(if [ "$2" = 1 ]; then echo holds; else echo MISSED; fi)"
}
largest=""
for run in "${runs[@]}"; do
  [ "${run%%.*}" = sqlite ] || continue
  largest=$run
  r=${results[$run.checkpoint_load_fresh.floor_ratio]}
  goal "$run checkpoint load, reuse defeated: CPU a reply <= 1.3 x the floor's ($r)" "$(at_least 1.3 "$r")"
  r=${results[$run.read_fresh.floor_ratio]}
  goal "$run player list, reuse defeated: CPU a reply <= 1.3 x the floor's ($r)" "$(at_least 1.3 "$r")"
  r=$(ratio "${results[$run.checkpoint_save]}" "${results[$run.checkpoint_save.loop]}")
  goal "$run checkpoint save >= 0.15 of the bare SQLite loop ($r)" "$(at_least "$r" 0.15)"
  goal "$run real-play mix >= 3000 player actions/s (${results[$run.play]})" "$(at_least "${results[$run.play]}" 3000)"
  r=$(ratio "${results[$run.write]}" "${results[$run.write.loop]}")
  goal "$run write >= 0.5 of the bare SQLite loop ($r)" "$(at_least "$r" 0.5)"
done
most=${worker_counts##* }
sqlite_first="sqlite.a${accounts_of_run[0]}"
if [ -n "${results[mariadb.w$most.checkpoint_save]:-}" ] && [ -n "${results[$sqlite_first.checkpoint_save]:-}" ]; then
  r=$(ratio "${results[mariadb.w$most.checkpoint_save]}" "${results[$sqlite_first.checkpoint_save]}")
  goal "mariadb checkpoint save with $most workers >= 3 x sqlite's, ${accounts_of_run[0]} accounts ($r)" \
    "$(at_least "$r" 3)"
fi
for run in "${runs[@]}"; do
  r=$(ratio "${results[$run.gate]}" "${results[$run.gate.bare]}")
  goal "$run gate >= 0.6 of bare ($r)" "$(at_least "$r" 0.6)"
done
for run in "${runs[@]}"; do
  goal "$run start-up < 50 ms (${results[$run.startup]} ms)" "$(at_least 49 "${results[$run.startup]}")"
  goal "$run memory after start-up < 20 MB (${results[$run.idle_kb]} kB)" "$(at_least 20479 "${results[$run.idle_kb]}")"
done
if [ -n "$largest" ]; then
  # The documented caches: the reply store's bound and SQLite's page cache; without the store, the page cache.
  bound=$(((reply_store_default + sqlite_page_cache) / 1024 + 65536))
  goal "$largest memory <= the reply store, SQLite's page cache + 64 MB (${results[$largest.peak_kb]} of $bound kB)" \
    "$(at_least "$bound" "${results[$largest.peak_kb]}")"
  bound=$((sqlite_page_cache / 1024 + 65536))
  goal "$largest memory, reuse defeated <= SQLite's page cache + 64 MB (${results[$largest.fresh_peak_kb]} of $bound kB)" \
    "$(at_least "$bound" "${results[$largest.fresh_peak_kb]}")"
fi
