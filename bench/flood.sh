#!/usr/bin/env bash
# Flood test of the server's front door: slow connections, stalled TLS handshakes and decompression bombs beside
# a legitimate client, each case against a server started anew. Loopback only (every connection goes to
# 127.0.0.1, the flood's from addresses of 127.0.0.0/8); not part of CI; takes a few minutes. See bench/README.md.
#
#   bench/flood.sh [-d seconds] [-c connections] [-a addresses] [-b body_tricklers] [-t handshakes] [-n bombs]
#                  [-p partial_records] [-s "slow tls partial bombs"]
#
# The server runs on one core, QBX_FLOOD_SERVER_CPU (default: the first of the cores this script may use), and the
# flood with its legitimate client on the others. QBX_FLOOD_SERVER names another server binary to flood (an
# earlier build, to compare with).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

seconds=60
connections=10000
addresses=1000
tricklers=200
handshakes=2000
bombs=16
partial_records=8
cases="slow tls partial bombs"
while getopts "d:c:a:b:t:n:p:s:" opt; do
  case "$opt" in
    d) seconds=$OPTARG ;;
    c) connections=$OPTARG ;;
    a) addresses=$OPTARG ;;
    b) tricklers=$OPTARG ;;
    t) handshakes=$OPTARG ;;
    n) bombs=$OPTARG ;;
    p) partial_records=$OPTARG ;;
    s) cases=$OPTARG ;;
    *) exit 2 ;;
  esac
done
bounded "$seconds" 1 300 seconds
bounded "$connections" 0 20000 connections
bounded "$addresses" 1 10000 addresses
bounded "$tricklers" 0 1000 body_tricklers
bounded "$handshakes" 0 20000 handshakes
bounded "$bombs" 1 64 bombs
bounded "$partial_records" 1 1000 partial_records
for c in $cases; do
  case "$c" in slow | tls | partial | bombs) ;; *) echo "-s takes slow, tls, partial and bombs" >&2; exit 2 ;; esac
done

# One core for the server, the others for the flood and its client (the same core when there is no other).
cpus=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
server_cpu=${QBX_FLOOD_SERVER_CPU:-${cpus%% *}}
bounded "$server_cpu" 0 4095 QBX_FLOOD_SERVER_CPU
client_cpus=$(tr ' ' '\n' <<<"$cpus" | grep -vx "$server_cpu" | paste -sd, -)
client_cpus=${client_cpus:-$server_cpu}

# The flood's sockets (and the server's, which inherits the limit and raises its own within the hard limit).
needed=$((connections + tricklers + handshakes + partial_records + 1024))
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt "$needed" ]; then
  echo "the hard limit of open files ($hard) is below the $needed this run needs: lower -c, -b, -t or -p" >&2
  exit 1
fi
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt "$needed" ]; then
  ulimit -n "$needed"
fi

scripts/install-deps.sh --test
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON >/dev/null
cmake --build build-bench --target qbx-server-emulator bench_flood bench_login bench_envelope_request >/dev/null

envelope_key=$(printf 'qbx-bench-key-16' | base64)

work=$(mktemp -d)
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

http_port=$(free_port)
https_port=$(free_port)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
(umask 077 && cat >"$work/config.json") <<JSON
{
  "base_url": "http://127.0.0.1:$http_port",
  "http_port": $http_port,
  "https_port": $https_port,
  "cert_file": "$work/cert.pem",
  "key_file": "$work/key.pem",
  "database_type": "sqlite3",
  "database_name": "bench.db",
  "auth_mode": "nosteam",
  "envelope_key": "$envelope_key",
  "use_tmp_folder": false,
  "vars": {"session_timeout": 3600}
}
JSON
mkfifo "$work/stdin"
server_binary=${QBX_FLOOD_SERVER:-build-bench/qbx-server-emulator}
start_server() {
  taskset -c "$server_cpu" "$server_binary" -working_dir "$work" <"$work/stdin" >>"$work/server.log" 2>&1 &
  server_pid=$!
  exec 4>"$work/stdin"
  wait_port "$http_port" || { tail -n 20 "$work/server.log" >&2; exit 1; }
  wait_port "$https_port" || { tail -n 20 "$work/server.log" >&2; exit 1; }
}

flood() { taskset -c "$client_cpus" build-bench/bench_flood "$@"; }

echo "flood test of the front door of $server_binary (on core $server_cpu, the flood on $client_cpus; load average" \
  "$(cut -d ' ' -f 1-3 /proc/loadavg), open file limit $(ulimit -n))"
build-bench/bench_envelope_request "$envelope_key" CMD_GET_SERVER_TIME >"$work/gate.body"
start_server
taskset -c "$client_cpus" build-bench/bench_login "http://127.0.0.1:$http_port" "$envelope_key" 1 "$work" >/dev/null
stop_server
for c in $cases; do
  start_server
  case "$c" in
    slow) flood slow "$http_port" "$server_pid" "$work/gate.body" "$work/read.bodies" \
            "$connections" "$addresses" "$tricklers" "$seconds" ;;
    tls) flood tls "$https_port" "$server_pid" "$work/gate.body" "$handshakes" \
           "$((addresses < 200 ? addresses : 200))" "$seconds" ;;
    partial) flood partial "$https_port" "$server_pid" "$work/gate.body" "$partial_records" \
               "$((seconds < 20 ? seconds : 20))" ;;
    bombs) flood bombs "$http_port" "$server_pid" "$work/gate.body" "$envelope_key" "$bombs" \
             "$((seconds < 30 ? seconds : 30))" ;;
  esac
  stop_server
done
echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
