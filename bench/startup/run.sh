#!/usr/bin/env bash
# Start-up benchmark: from vexo's process start to the main screen's first frame, headless and
# in the window under Xvfb, the median of RUNS starts each (default 11, after one warm-up).
# Beside the window it times the floor: a bare GTK 4 window with five buttons (startup_floor),
# started the same way, and prints how many times the floor Vexo's window takes (target 1.25).
#
#   bench/startup/run.sh [BUILD_DIR]
#
# Builds vexo in Release (in build/bench unless BUILD_DIR names an existing build). The window
# runs under its own X server and session bus, as the GTK tests do; all its starts share them,
# as a desktop's would. JOBS (build jobs, default all cores) may be set in the environment.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
runs=${RUNS:-11}

for tool in python3 cmake ninja xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup" >&2; exit 1; }
done

if [ ! -f "$build/build.ninja" ]; then
  # -O2 like the other builds (GCC 12 gives false -Wrestrict warnings at -O3).
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vexo startup_floor >/dev/null
vexo="$build/app/vexo"
floor="$build/bench/startup/startup_floor"

python3 "$here/measure.py" --vexo "$vexo" --headless --runs "$runs"
# As the GTK tests run the window: no settings daemon, no WebKit sandbox (root in containers).
# The floor and Vexo take turns on one X server, so both meet the same machine.
GSETTINGS_BACKEND=memory WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- python3 "$here/measure.py" --vexo "$vexo" --floor "$floor" --runs "$runs" 2> >(grep -v '^dbus-daemon' >&2)
