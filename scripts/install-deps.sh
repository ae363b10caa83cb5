#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: only missing packages are installed,
# and the package lists are refreshed at most once per run.
set -euo pipefail

build_packages=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libsqlite3-dev libmariadb-dev libmicrohttpd-dev libcurl4-openssl-dev
  libtomcrypt-dev libtommath-dev zlib1g-dev libfmt-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev mariadb-server openssl
)

wanted=("${build_packages[@]}")
if [ "${1:-}" = "--test" ]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
