#!/usr/bin/env bash
# Builds TORMELD and runs every test.
#   scripts/run_tests.sh              normal build in build/
#   scripts/run_tests.sh --sanitize   address and undefined-behaviour sanitizers in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build=build
if [[ "${1:-}" == "--sanitize" ]]; then
  sanitize=ON
  build=build-asan
fi
build="${BUILD_DIR:-$build}"

scripts/install_deps.sh

jobs="$(nproc)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORMELD_WERROR=ON \
  -DTORMELD_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j"$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 1500
