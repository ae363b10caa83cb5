#!/usr/bin/env bash
# Builds the server and starts it on SQLite in run/, with the sample configuration on first use.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
mkdir -p run
[ -f run/config.json ] || cp config.sample.json run/config.json
exec build/qbx-server-emulator -working_dir run "$@"
