#!/usr/bin/env bash
# Runs a script against a real vexo-backend on a free loopback port whose status reply
# forces an update: vexo vexo-backend SCRIPT.
set -eu
vexo="$1"
backend="$2"
script="$3"
home=$(mktemp -d)
trap 'kill "$backend_pid" 2>/dev/null || true; wait "$backend_pid" 2>/dev/null || true; rm -rf "$home"' EXIT

cat >"$home/backend.json" <<JSON
{ "data_dir": "$home/backend-data",
  "status": { "app_url": "https://store.test/app", "check_for_updates": true, "latest_app_version": "1.1", "force_update": true } }
JSON
coproc BACKEND { exec "$backend" --config "$home/backend.json" --listen 127.0.0.1:0; }
backend_pid=$BACKEND_PID
# The first line names the address really bound.
read -r -t 20 line <&"${BACKEND[0]}"
address=${line#listening on }
# Keep reading the request log, so the service never blocks on a full pipe.
exec 3<&"${BACKEND[0]}"
cat <&3 >/dev/null &

mkdir -p "$home/data" "$home/config" "$home/cache"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" VEXO_BACKEND_URL="$address" \
  "$vexo" --headless --script "$script"
