#!/usr/bin/env bash
# Runs the camera script against a real vexo-backend on a free loopback port, then checks
# that exactly one picture reached it: vexo vexo-backend SCRIPT.
set -eu
vexo="$1"
backend="$2"
script="$3"
home=$(mktemp -d)
trap 'kill "$backend_pid" 2>/dev/null || true; wait "$backend_pid" 2>/dev/null || true; rm -rf "$home"' EXIT

echo "{ \"data_dir\": \"$home/backend-data\" }" >"$home/backend.json"
coproc BACKEND { exec "$backend" --config "$home/backend.json" --listen 127.0.0.1:0; }
backend_pid=$BACKEND_PID
# The first line names the address really bound; the rest is the request log.
read -r -t 20 line <&"${BACKEND[0]}"
address=${line#listening on }
exec 3<&"${BACKEND[0]}"
cat <&3 >"$home/requests.log" &

# A one-pixel PNG stands for the photo taken.
base64 -d >"$home/snap.png" <<<"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="
mkdir -p "$home/data" "$home/config" "$home/cache"
cd "$home"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" VEXO_BACKEND_URL="$address" \
  "$vexo" --headless --script "$script"
uploads=$(grep -c '^POST /app/api/op/fetch.php ' "$home/requests.log" || true)
if [ "$uploads" != 1 ]; then
  echo "expected 1 upload, the backend saw $uploads" >&2
  cat "$home/requests.log" >&2
  exit 1
fi
