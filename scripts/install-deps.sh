#!/usr/bin/env bash
# Puts on a Debian machine every package the build, the tests and the benchmarks need.
# Idempotent: when everything is there it installs nothing and prints nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev
  qt6-base-dev libqt6test6
  libzip-dev zip
  fonts-liberation fontconfig
  libgtest-dev libgmock-dev
  libdbd-xbase-perl python3-dbfread liblnk-utils
  libsqlite3-dev
  libc-bin
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
