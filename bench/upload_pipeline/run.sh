#!/usr/bin/env bash
# Builds the upload-pipeline benchmark in Release and runs it. Extra arguments go to the program
# (--iterations N, --files N, --keep-fixtures DIR). The comparison programs come from ./setup.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VEXO_BENCH_BUILD_DIR:-$root/build/upload-pipeline-release}"

if ! command -v vipsthumbnail >/dev/null || ! command -v mogrify >/dev/null; then
  "$here/setup"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target upload_pipeline_bench
exec "$build/bench/upload_pipeline/upload_pipeline_bench" "$@"
