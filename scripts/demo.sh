#!/usr/bin/env bash
# The installer on a sample kit, an installed program of the previous version and its database with
# a few companies, all in one folder (a new temporary one unless given):
#   scripts/demo.sh [--first] [DIR]
# With a display the installer's own windows come up. Without one (no DISPLAY or WAYLAND_DISPLAY;
# `DISPLAY= bash scripts/demo.sh` on a desktop) the same installer runs off screen and is walked
# through the upgrade, or with --first through a first installation; a picture of every screen and
# message goes to DIR/shots, and the companies and their versions are shown before and after.
# The registry, desktop and menu shortcuts of the run stay inside DIR too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  echo "usage: bash scripts/demo.sh [--first] [DIR]" >&2
  exit 2
}

first=0
dir=""
for a in "$@"; do
  case "$a" in
    --first) first=1 ;;
    -*) usage ;;
    *) [ -z "$dir" ] || usage; dir=$a ;;
  esac
done
if [ -z "$dir" ]; then
  dir=$(mktemp -d -t qrv-demo.XXXXXX)
elif [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
  echo "demo: $dir is not empty" >&2
  exit 1
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

bash scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DQRV_WERROR=ON >/dev/null
fi
if ! log=$(cmake --build build -j "$(nproc)" --target samplekit qrv-install installdemo 2>&1); then
  echo "$log" >&2
  exit 1
fi

samplekit=build/tools/samplekit/samplekit
installer=$root/build/src/installer/app/qrv-install
installdemo=$root/build/tools/installdemo/installdemo

# The kit's three arguments, as the sample-kit tool gives them on its last line.
made=$("$samplekit" "$dir")
read -r version db_version year <<<"$(tail -n 1 <<<"$made" | awk '{print $(NF-2), $(NF-1), $NF}')"

mkdir -p "$dir/config" "$dir/data/applications" "$dir/desktop" "$dir/shots"
printf 'XDG_DESKTOP_DIR="%s"\n' "$dir/desktop" >"$dir/config/user-dirs.dirs"
export XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data QRV_DRIVES="Q=$dir"
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$dir/runtime"
  export XDG_RUNTIME_DIR=$dir/runtime
fi

# Windows-form folders on drive Q, which is DIR. A first installation puts the program into a new
# folder and takes over the sample database.
program='Q:\program\'
[ "$first" = 1 ] && program='Q:\qrv2026\'
database='Q:\baza\'

echo "demo folder: $dir"
echo "  kit $dir/kit, installed program $dir/program, database $dir/baza"
cd "$dir/kit"
if [ "${QT_QPA_PLATFORM:-}" != offscreen ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  echo "== before =="
  "$installdemo" --list "$database"
  if [ "$first" = 1 ]; then
    echo "starting the installer: choose \"Pierwsza instalacja programu\", program folder $program, database folder $database"
  else
    echo "starting the installer: choose \"Aktualizacja programu\", program folder $program"
  fi
  status=0
  "$installer" "$version" "$db_version" "$year" || status=$?
  echo "== after =="
  "$installdemo" --list "$database"
  exit "$status"
fi

walk=()
[ "$first" = 1 ] && walk=(--first)
exec "$installdemo" "${walk[@]}" --program "$program" --database "$database" --shots "$dir/shots" \
  "$version" "$db_version" "$year"
