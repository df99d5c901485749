#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-san/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build
# Without debug information: a third less compile time and most of the link time of the test
# programs go. (A plain cmake build keeps RelWithDebInfo's -g for the debugger.)
extra=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG")
if [ "${1:-}" = "--sanitize" ]; then
  build=build-san
  # -O1 with line tables only: stack traces stay readable and the build and link stay quick.
  extra=(-DQRV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1")
  export ASAN_OPTIONS=detect_leaks=1
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DQRV_WERROR=ON "${extra[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
timeout=600
skip=()
if [ "$build" = build-san ]; then
  # Every test runs several times slower under the sanitizers.
  timeout=1500
  # The sweeps over whole installations and the crash sweeps judge how runs end at hundreds of
  # points, in forked children; the plain build takes them. Every walk through the same fault
  # paths still runs here, where a memory fault would show.
  skip=(-E '^(Roads/|Shares/CrashSweep|Shares/UpgradeCrashSweep|KsefTables/ChainCrash)')
fi
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout "$timeout" "${skip[@]}"
