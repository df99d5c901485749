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
  libc-bin locales
)

# The Polish locale that a Qt application sets on a Polish system (decimal comma): the table
# engine's number texts are tested under it.
make_polish_locale() {
  locale -a 2>/dev/null | grep -qi '^pl_PL\.utf-\?8$' && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo localedef -i pl_PL -f UTF-8 pl_PL.UTF-8
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  make_polish_locale
  exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
make_polish_locale
