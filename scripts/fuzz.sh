#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/ and runs them side by side, each for the given seconds (default 30).
#
#   scripts/fuzz.sh [seconds] [target ...]     targets by name (envelope_outer, player_records, ...); default all
#   QBX_FUZZ_RUNS=10000000 scripts/fuzz.sh     each target runs that many inputs instead, with no time limit
#
# Each target starts from its seeds in tests/fuzz/corpus/<target> and its dictionary tests/fuzz/<name>.dict, and
# keeps what it learns in build-fuzz/corpus/<target>. An input that crashes, leaks, trips a sanitizer or breaks
# a target's property is written to build-fuzz/findings/; the log of each run is in build-fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true

scripts/install-deps.sh --fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DQBX_FUZZ=ON >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi
if ! cmake --build build-fuzz --target "${targets[@]/#/fuzz_}" >build-fuzz/build.log 2>&1; then
  grep -v '^\[' build-fuzz/build.log
  echo "fuzz targets: the build failed"
  exit 1
fi

mkdir -p build-fuzz/logs build-fuzz/findings
if [ -n "${QBX_FUZZ_RUNS:-}" ]; then
  limit=(-runs="$QBX_FUZZ_RUNS")
else
  limit=(-max_total_time="$seconds")
fi

declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  dict="tests/fuzz/$t.dict"
  [ -f "$dict" ] || dict="tests/fuzz/${t%%_*}.dict"
  args=("${limit[@]}" -timeout=10 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t-")
  [ -f "$dict" ] && args+=(-dict="$dict")
  "build-fuzz/fuzz_$t" "${args[@]}" "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"build-fuzz/logs/$t.log" 2>&1 &
  pids[$t]=$!
done

passed=0
failed=0
for t in "${targets[@]}"; do
  runs="?"
  if wait "${pids[$t]}"; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/logs/$t.log")"
    echo "fuzz_$t: ${runs} inputs, no finding"
    passed=$((passed + 1))
  else
    echo "fuzz_$t: FINDING (log build-fuzz/logs/$t.log)"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|property broken|.*runtime error)|Test unit written' "build-fuzz/logs/$t.log" | head -8 || true
    failed=$((failed + 1))
  fi
done
echo "fuzz targets: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
