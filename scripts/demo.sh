#!/usr/bin/env bash
# Builds the shared and static libraries, the command-line tool and the
# examples, then runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTORMELD_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)"
dir="${1:-$(mktemp -d /tmp/tormeld-demo-XXXXXX)}"
if ./build-release/tormeld demo --help >/dev/null 2>&1; then
  ./build-release/tormeld demo "$dir"
else
  ./build-release/tormeld version
fi
