#!/usr/bin/env bash
# Runs a script through `vexo --headless` against a real vexo-backend on a free loopback port,
# in a temporary home:
#   run_with_backend.sh VEXO VEXO-BACKEND SCRIPT [--status JSON] [--expect-uploads N]
#                       [--engines USER_AGENT_FILE]
# --status sets the backend's status reply (its "status" configuration); --expect-uploads
# checks afterwards how many pictures reached the backend. --engines points the backend's four
# search engines at a loopback server (loopback_engines.py) and checks afterwards that each was
# asked once, with the user agent that USER_AGENT_FILE holds, for the one uploaded picture, which
# the backend no longer serves.
# The script runs in the home folder, so files it names there are found.
set -eu
vexo="$1"
backend="$2"
script="$3"
shift 3
status=""
expected_uploads=""
engines_user_agent=""
while [ $# -gt 0 ]; do
  case "$1" in
    --status) status="$2"; shift 2 ;;
    --expect-uploads) expected_uploads="$2"; shift 2 ;;
    --engines) engines_user_agent=$(cat "$2"); shift 2 ;;
    *) echo "run_with_backend.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
home=$(mktemp -d)
backend_pid=""
engines_pid=""
trap 'for pid in $backend_pid $engines_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; rm -rf "$home"' EXIT

engines=""
if [ -n "$engines_user_agent" ]; then
  mkfifo "$home/engines.out"
  python3 "$here/loopback_engines.py" serve "$home/engines.log" >"$home/engines.out" &
  engines_pid=$!
  read -r -t 20 line <"$home/engines.out"
  engines_address=${line#listening on }
  engines=", \"search_engines\": { \"Google\": \"$engines_address/google?u={u}\", \"Bing\": \"$engines_address/bing?u={u}\", \"Yandex\": \"$engines_address/yandex?u={u}\", \"Lenso\": \"$engines_address/lenso?u={u}\" }"
fi
echo "{ \"data_dir\": \"$home/backend-data\"${status:+, \"status\": $status}$engines }" >"$home/backend.json"
coproc BACKEND { exec "$backend" --config "$home/backend.json" --listen 127.0.0.1:0; }
backend_pid=$BACKEND_PID
# The first line names the address really bound; the rest is the request log, read on so the
# service never blocks on a full pipe.
read -r -t 20 line <&"${BACKEND[0]}"
address=${line#listening on }
exec 3<&"${BACKEND[0]}"
cat <&3 >"$home/requests.log" &

# A one-pixel PNG for scripts that hand the app a picture.
base64 -d >"$home/snap.png" <<<"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="
mkdir -p "$home/data" "$home/config" "$home/cache"
cd "$home"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" VEXO_BACKEND_URL="$address" \
  "$vexo" --headless --script "$script"
if [ -n "$expected_uploads" ]; then
  uploads=$(grep -c '^POST /app/api/op/fetch.php ' "$home/requests.log" || true)
  if [ "$uploads" != "$expected_uploads" ]; then
    echo "expected $expected_uploads upload(s), the backend saw $uploads" >&2
    cat "$home/requests.log" >&2
    exit 1
  fi
fi
if [ -n "$engines_user_agent" ]; then
  python3 "$here/loopback_engines.py" check "$home/engines.log" "$address" "$engines_user_agent"
fi
