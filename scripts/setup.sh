#!/usr/bin/env bash
# Installs the Debian packages the build needs (when any is missing) and
# configures and builds the given presets.  Usage: scripts/setup.sh PRESET...
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libclang-rt-14-dev
  libcurl4-openssl-dev zlib1g-dev libdeflate-dev libssl-dev libcpp-httplib-dev libxml2-dev libxslt1-dev libxml2-utils
  libsqlite3-dev
  pybind11-dev python3-dev python3-pytest
  libgsf-1-dev libzip-dev python3-xlwt python3-xlrd python3-xlsxwriter python3-openpyxl
  libreoffice-calc-nogui python3-uno
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
for preset in "$@"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
