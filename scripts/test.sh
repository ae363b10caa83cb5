#!/usr/bin/env bash
# Builds the server and every test with AddressSanitizer and UndefinedBehaviorSanitizer into build-test/,
# starts a private MariaDB server for the database tests, and runs every test. Beside the tests, the fuzz
# targets are built into build-fuzz/ and each runs for 30 seconds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQBX_SANITIZE=ON -DQBX_TESTS=ON >/dev/null
cmake --build build-test
scripts/fuzz.sh 30 >build-test/fuzz.log 2>&1 &
fuzz_pid=$!
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -x scripts/mariadb-test-server.sh ]; then
  # Exports QBX_TEST_MYSQL_* for the tests and stops the server when this script exits.
  source scripts/mariadb-test-server.sh
fi
cd build-test
status=0
ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
cat fuzz.log
if [ "$fuzz_status" -ne 0 ] && [ "$status" -eq 0 ]; then
  status=$fuzz_status
fi
exit "$status"
