#!/usr/bin/env bash
# Builds the main-road benchmark in Release and runs it. Extra arguments go to the program
# (--searches N, default 10, after one warm-up search).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build/main-road-release}"

# -O2 like the other builds (GCC 12 gives false -Wrestrict warnings at -O3).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVEXO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target main_road_bench
exec "$build/bench/main_road/main_road_bench" "$@"
