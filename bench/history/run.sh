#!/usr/bin/env bash
# Builds the history-screen benchmark in Release and runs it. Extra arguments go to the program
# (--entries N, --frames-per-row N).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build/history-release}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target history_bench
exec "$build/bench/history/history_bench" "$@"
