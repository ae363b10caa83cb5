#!/usr/bin/env bash
# Builds the server into build/ (optimised, with debug information).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target qbx-server-emulator
