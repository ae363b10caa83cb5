#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: only missing packages are installed,
# and the package lists are refreshed at most once per run.
set -euo pipefail

build_packages=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libsqlite3-dev libmariadb-dev libmicrohttpd-dev libgnutls28-dev libcurl4-openssl-dev
  libtomcrypt-dev libtommath-dev zlib1g-dev libisal-dev libsimdjson-dev libfmt-dev
)
# libdeflate and OpenSSL's libcrypto: only bench_primitives links them, to compare the server's primitives with.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libdeflate-dev libssl-dev mariadb-server openssl
)
# The fuzz targets (scripts/fuzz.sh, which the test command runs too): clang with its sanitizer and libFuzzer
# runtimes.
fuzz_packages=(
  clang libclang-rt-14-dev
)

wanted=("${build_packages[@]}")
case "${1:-}" in
  --test) wanted+=("${test_packages[@]}" "${fuzz_packages[@]}") ;;
  --fuzz) wanted+=("${fuzz_packages[@]}") ;;
esac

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
