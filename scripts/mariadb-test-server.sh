#!/usr/bin/env bash
# Starts a private MariaDB server for the database tests and exports how to reach it:
#   QBX_TEST_MYSQL_HOST, QBX_TEST_MYSQL_PORT, QBX_TEST_MYSQL_USER, QBX_TEST_MYSQL_PASSWORD, QBX_TEST_MYSQL_DB
# The server runs as the current user on a temporary data directory, listens on a free port of 127.0.0.1 only, and
# is stopped (its data directory removed) when the shell that sourced this script exits.
#
# Source it (scripts/test.sh does), or run it with a command: scripts/mariadb-test-server.sh ctest ...
# For tests it trades durability for speed (data in memory when /dev/shm is there, the log not flushed at each
# commit). With QBX_MARIADB_DURABLE=1 (the load test sets it) the data directory is on disk and every commit is
# flushed and synced, with MariaDB's own log and buffer pool sizes, as an operator's server runs by default.
# Without CI set, a server that cannot start only prints a warning (the MariaDB tests then skip); with CI set it
# is an error.

_qbx_mariadb_main() {
  local root
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

  if ! command -v mariadbd >/dev/null 2>&1 && [ ! -x /usr/sbin/mariadbd ]; then
    "$root/scripts/install-deps.sh" --test || return 1
  fi
  local mariadbd install_db client admin
  mariadbd="$(command -v mariadbd || echo /usr/sbin/mariadbd)"
  install_db="$(command -v mariadb-install-db)" || return 1
  client="$(command -v mariadb)" || return 1
  admin="$(command -v mariadb-admin)" || return 1

  local base="${TMPDIR:-/tmp}"
  local durable="${QBX_MARIADB_DURABLE:-0}"
  if [ "$durable" != 1 ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
  _QBX_MARIADB_DIR="$(mktemp -d "$base/qbx-mariadb.XXXXXX")" || return 1
  local dir="$_QBX_MARIADB_DIR"
  local user
  user="$(id -un)"
  local common=(--no-defaults --datadir="$dir/data" --user="$user" --skip-name-resolve)
  if [ "$durable" = 1 ]; then
    # MariaDB's own redo log and buffer pool sizes (96 MB, 128 MB): with a small log, a write-heavy load waits
    # on the page flushes that each wrap of the log forces.
    common+=(--innodb-doublewrite=1 --innodb-flush-log-at-trx-commit=1)
  else
    common+=(--innodb-log-file-size=8M --innodb-buffer-pool-size=64M)
    common+=(--innodb-doublewrite=0 --innodb-flush-log-at-trx-commit=0)
  fi

  # The root account (socket only, no password) sets up the test account below.
  if ! "$install_db" "${common[@]}" --auth-root-authentication-method=normal --skip-test-db \
    >"$dir/install.log" 2>&1; then
    echo "mariadb-test-server: mariadb-install-db failed:" >&2
    tail -n 20 "$dir/install.log" >&2
    return 1
  fi

  # A free port: start from a random base and move on when the port is taken.
  local port attempt started=""
  port=$((20000 + RANDOM % 30000))
  for attempt in $(seq 1 20); do
    "$mariadbd" "${common[@]}" --bind-address=127.0.0.1 --port="$port" --socket="$dir/mysqld.sock" \
      --pid-file="$dir/mysqld.pid" --log-error="$dir/error.log" --skip-log-bin --max-connections=2000 \
      --default-time-zone=+00:00 --character-set-server=utf8mb4 >/dev/null 2>&1 &
    _QBX_MARIADB_PID=$!
    # Up to 30 s for the server to answer, or to stop (a port in use ends it at once).
    local i
    for i in $(seq 1 300); do
      if "$admin" --no-defaults --socket="$dir/mysqld.sock" -u root ping >/dev/null 2>&1; then
        started=1
        break
      fi
      if ! kill -0 "$_QBX_MARIADB_PID" 2>/dev/null; then
        break
      fi
      sleep 0.1
    done
    if [ -n "$started" ]; then break; fi
    kill -9 "$_QBX_MARIADB_PID" 2>/dev/null || true
    wait "$_QBX_MARIADB_PID" 2>/dev/null || true
    _QBX_MARIADB_PID=""
    if ! grep -q -i "bind on tcp/ip port\|address already in use" "$dir/error.log" 2>/dev/null; then
      echo "mariadb-test-server: mariadbd did not start:" >&2
      tail -n 20 "$dir/error.log" >&2
      return 1
    fi
    : >"$dir/error.log"
    port=$((20000 + RANDOM % 30000))
  done
  if [ -z "$started" ]; then
    echo "mariadb-test-server: no free port found" >&2
    return 1
  fi

  # A password account for the tests, reachable over TCP on 127.0.0.1 only. The password-less root accounts go
  # (other users of this machine reach the port); root stays on the socket, inside the private directory.
  local password
  password="$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
  if ! "$client" --no-defaults --socket="$dir/mysqld.sock" -u root -e "
      DELETE FROM mysql.global_priv WHERE User = 'root' AND Host <> 'localhost';
      DELETE FROM mysql.global_priv WHERE User = '';
      FLUSH PRIVILEGES;
      CREATE USER 'qbx_test'@'127.0.0.1' IDENTIFIED BY '$password';
      GRANT ALL PRIVILEGES ON *.* TO 'qbx_test'@'127.0.0.1';
      CREATE DATABASE qbx_test;" 2>"$dir/setup.log"; then
    echo "mariadb-test-server: account set-up failed:" >&2
    cat "$dir/setup.log" >&2
    return 1
  fi

  export QBX_TEST_MYSQL_HOST=127.0.0.1
  export QBX_TEST_MYSQL_PORT="$port"
  export QBX_TEST_MYSQL_USER=qbx_test
  export QBX_TEST_MYSQL_PASSWORD="$password"
  export QBX_TEST_MYSQL_DB=qbx_test
  echo "mariadb-test-server: MariaDB on 127.0.0.1:$port"
}

_qbx_mariadb_stop() {
  if [ -n "${_QBX_MARIADB_PID:-}" ]; then
    kill -TERM "$_QBX_MARIADB_PID" 2>/dev/null || true
    local i
    for i in $(seq 1 100); do
      kill -0 "$_QBX_MARIADB_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$_QBX_MARIADB_PID" 2>/dev/null || true
    wait "$_QBX_MARIADB_PID" 2>/dev/null || true
    _QBX_MARIADB_PID=""
  fi
  if [ -n "${_QBX_MARIADB_DIR:-}" ]; then
    rm -rf "$_QBX_MARIADB_DIR"
    _QBX_MARIADB_DIR=""
  fi
}

_QBX_MARIADB_PID=""
_QBX_MARIADB_DIR=""
trap '_qbx_mariadb_stop' EXIT
trap '_qbx_mariadb_stop; exit 130' INT
trap '_qbx_mariadb_stop; exit 143' TERM

if ! _qbx_mariadb_main; then
  _qbx_mariadb_stop
  unset QBX_TEST_MYSQL_HOST QBX_TEST_MYSQL_PORT QBX_TEST_MYSQL_USER QBX_TEST_MYSQL_PASSWORD QBX_TEST_MYSQL_DB
  if [ -n "${CI:-}" ] && [ "${CI}" != false ] && [ "${CI}" != 0 ]; then
    echo "mariadb-test-server: the MariaDB tests cannot run" >&2
    exit 1
  fi
  echo "mariadb-test-server: warning: no MariaDB server; the MariaDB tests will be skipped" >&2
fi

# Run directly with a command: run it against the server, then stop the server.
if [ "${BASH_SOURCE[0]}" = "$0" ] && [ $# -gt 0 ]; then
  "$@"
fi
