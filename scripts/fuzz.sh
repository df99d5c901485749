#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, default 60),
# starting from inputs that make_seeds writes with the engine into a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ -d fuzz ] || exit 0
bash scripts/install-deps.sh
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQRV_WERROR=ON -DQRV_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_targets
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
ASAN_OPTIONS=detect_leaks=0 build-fuzz/fuzz/make_seeds "$seeds"
# The targets are independent: they run side by side, each for the whole time.
pids=()
logs=()
for t in build-fuzz/fuzz/fuzz_*; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  corpus=$seeds/${name#fuzz_}
  work=$seeds/work-$name
  mkdir -p "$work"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== $name for ${seconds}s from $(ls "$work" | wc -l) seeds"
  "$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "$work" >"$work.log" 2>&1 &
  pids+=($!)
  logs+=("$work.log")
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    tail -n 60 "${logs[$i]}"
    failed=1
  fi
done
exit $failed
