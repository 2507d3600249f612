#!/usr/bin/env bash
# Load benchmark of vexo-backend on loopback, next to nginx serving the same file.
#
#   bench/backend/run.sh [BUILD_DIR]
#   bench/backend/run.sh --sustained [BUILD_DIR]
#
# Builds vexo-backend in Release (in build/bench unless BUILD_DIR names an existing build),
# then measures with wrk, at 1 and 50 kept-alive clients: uploads of a ~100 KB JPEG, search
# redirects, public fetches of that JPEG, and nginx serving the same file in the same run; then
# the 50-client uploads again while IDLE (default 5000) idle connections are held open from
# many loopback addresses (idle_clients.py). Prints requests/s with p50/p99 latency, how many
# uploads were really stored and indexed per second, the service's peak memory during the
# upload runs, and the ratios to nginx. Needs wrk and nginx: bench/backend/setup installs them.
# DURATION (seconds per run, default 5) and THREADS (wrk threads at 50 clients, default 4)
# may be set in the environment, and JOBS (build jobs, default all cores).
#
# --sustained: one long run of uploads instead (SUSTAINED seconds, default 60, at CLIENTS
# clients, default 50) reporting p50/p99/p99.9/max latency, and a line per second with the
# uploads logged in that second next to the system's dirty and writeback memory, the index's
# WAL size and the service's resident memory, to tell writeback, checkpoints and the sweeper
# apart when the rate dips. Every upload stays on disk: 60 s at 6,000 uploads/s is about 40 GB
# in the temporary folder (removed at the end, which takes a while).
set -euo pipefail

sustained=""
if [ "${1:-}" = "--sustained" ]; then
  sustained=1
  shift
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/bench}
duration=${DURATION:-5}
threads=${THREADS:-4}
idle_count=${IDLE:-5000}

for tool in wrk nginx python3 cmake ninja; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run bench/backend/setup (and scripts/setup)" >&2; exit 1; }
done

if [ ! -f "$build/build.ninja" ]; then
  # -O2 like the other builds (GCC 12 gives false -Wrestrict warnings at -O3).
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target vexo-backend vexo_bench_backend_payload >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/vexo-bench-XXXXXX")
backend_pid=""
nginx_pid=""
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

read -r image_bytes boundary < <("$build/bench/backend/vexo_bench_backend_payload" "$work")
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Every request comes from 127.0.0.1 here: one client, whose upload quota a benchmark would
# use up in a second.
echo '{ "upload_quota_bytes": 1000000000000000 }' >"$work/backend.json"

# Starts vexo-backend on a free port with an empty data folder; sets backend_url.
start_backend() {
  rm -rf "$work/data"
  "$build/backend/vexo-backend" --config "$work/backend.json" --listen 127.0.0.1:0 --data-dir "$work/data" >"$work/backend.log" 2>"$work/backend.err" &
  backend_pid=$!
  for _ in $(seq 200); do
    [ -s "$work/backend.log" ] && break
    sleep 0.05
  done
  backend_url=$(head -n1 "$work/backend.log" | sed -n 's/^listening on //p')
  [ -n "$backend_url" ] || { echo "vexo-backend did not start:" >&2; cat "$work/backend.err" >&2; exit 1; }
}
stop_backend() {
  kill "$backend_pid"
  wait "$backend_pid" || { echo "vexo-backend did not stop cleanly" >&2; exit 1; }
  backend_pid=""
}
# The service's peak resident memory (MB) while a command runs.
with_peak_memory() {
  rm -f "$work/peak"
  ( peak=0
    while kill -0 "$backend_pid" 2>/dev/null && [ ! -e "$work/stop-sampling" ]; do
      rss=$(awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$backend_pid/status" 2>/dev/null || echo 0)
      [ "${rss:-0}" -gt "$peak" ] && peak=$rss && echo "$peak" >"$work/peak"
      sleep 0.2
    done ) &
  local sampler=$!
  "$@"
  touch "$work/stop-sampling"
  wait "$sampler" 2>/dev/null || true
  rm -f "$work/stop-sampling"
  last_peak=$(cat "$work/peak" 2>/dev/null || echo "?")
}
# Starts idle_clients.py holding $idle_count connections to the service; waits until they are open.
start_idle() {
  local port=${backend_url##*:}
  coproc IDLE_CLIENTS { python3 "$here/idle_clients.py" "$port" "$idle_count"; }
  local line
  read -r line <&"${IDLE_CLIENTS[0]}"
  idle_opened=${line#ready }
}
stop_idle() {
  local input=${IDLE_CLIENTS[1]}
  exec {input}>&-
  wait "$IDLE_CLIENTS_PID" 2>/dev/null || true
}
indexed_uploads() {
  python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("select count(*) from uploads").fetchone()[0])' "$work/data/index.sqlite3"
}

# run NAME CLIENTS URL ARGS... -> one table row; sets last_rps.
printf '%-28s %8s %12s %10s %10s %8s\n' "scenario" "clients" "requests/s" "p50 ms" "p99 ms" "errors"
run() {
  local name=$1 clients=$2 url=$3
  shift 3
  local wrk_threads=$threads
  [ "$clients" -lt "$wrk_threads" ] && wrk_threads=$clients
  local out
  out=$(wrk -t"$wrk_threads" -c"$clients" -d"${duration}s" -s "$here/scenario.lua" "$url" -- "$@" | grep '^RESULT')
  local requests seconds p50 p99 errors
  requests=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$out")
  seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  p50=$(sed -n 's/.*p50_ms=\([0-9.]*\).*/\1/p' <<<"$out")
  p99=$(sed -n 's/.*p99_ms=\([0-9.]*\).*/\1/p' <<<"$out")
  errors=$(sed -n 's/.* errors=\([0-9]*\) .*/\1/p' <<<"$out")
  last_rps=$(python3 -c "print(round($requests / $seconds))")
  last_requests=$requests
  last_seconds=$seconds
  last_p99=$p99
  printf '%-28s %8s %12s %10s %10s %8s\n' "$name" "$clients" "$last_rps" "$p50" "$p99" "$errors"
}

if [ -n "$sustained" ]; then
  seconds=${SUSTAINED:-60}
  clients=${CLIENTS:-50}
  echo "# sustained uploads: ${image_bytes}-byte JPEG, ${seconds}s at $clients clients, $(nproc) cores, wrk threads $threads, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  sync
  start_backend
  # One line a second while wrk runs: what the service logged, and what the system was doing.
  sample() {
    local previous=1 now
    printf '%6s %10s %10s %12s %10s %8s\n' "second" "uploads" "dirty MB" "writeback MB" "WAL MB" "RSS MB"
    for second in $(seq "$seconds"); do
      sleep 1
      now=$(wc -l <"$work/backend.log")
      local dirty writeback wal rss
      dirty=$(awk '/^Dirty:/ { printf "%d", $2 / 1024 }' /proc/meminfo)
      writeback=$(awk '/^Writeback:/ { printf "%d", $2 / 1024 }' /proc/meminfo)
      wal=$(stat -c %s "$work/data/index.sqlite3-wal" 2>/dev/null | awk '{ printf "%d", $1 / 1048576 }')
      rss=$(awk '/^VmRSS:/ { printf "%d", $2 / 1024 }' "/proc/$backend_pid/status" 2>/dev/null)
      printf '%6s %10s %10s %12s %10s %8s\n' "$second" "$((now - previous))" "$dirty" "$writeback" "${wal:-0}" "${rss:-?}"
      previous=$now
    done
  }
  sample >"$work/timeline" &
  sampler=$!
  out=$(wrk -t"$threads" -c"$clients" -d"${seconds}s" --timeout 10s -s "$here/scenario.lua" "$backend_url" -- upload "$work/upload.body" "$boundary" | grep '^RESULT')
  wait "$sampler" || true
  cat "$work/timeline"
  field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$out"; }
  requests=$(field requests)
  stored=$(indexed_uploads)
  echo
  printf '%-34s %s\n' "uploads stored and indexed per s" "$(python3 -c "print(round(min($stored, $requests) / $(field seconds)))")"
  printf '%-34s %s\n' "latency p50 / p99 / p99.9 / max ms" "$(field p50_ms) / $(field p99_ms) / $(field p999_ms) / $(field max_ms)"
  printf '%-34s %s\n' "errors" "$(sed -n 's/.* errors=\([0-9]*\) .*/\1/p' <<<"$out")"
  printf '%-34s %s\n' "data folder after the run" "$(du -sh "$work/data" | cut -f1)"
  stop_backend
  exit 0
fi

echo "# ${image_bytes}-byte JPEG, ${duration}s per run, $(nproc) cores, wrk threads ≤ $threads"

# Uploads: a fresh service per run, so each run's stored count is its own. The disk is
# flushed before each run (so one run's writeback does not land on the next), and the run
# with the median rate of three is reported: a shared machine's disk is noisy. The 50-client
# runs are made again with idle connections held open.
declare -A upload_stored upload_p99 upload_memory
for variant in 1 50 50+idle; do
  clients=${variant%+idle}
  results=()
  for attempt in 1 2 3; do
    sync
    start_backend
    label="upload (fetch.php) #$attempt"
    if [ "$variant" != "$clients" ]; then
      start_idle
      label="upload, $idle_opened idle #$attempt"
    fi
    with_peak_memory run "$label" "$clients" "$backend_url" upload "$work/upload.body" "$boundary"
    [ "$variant" != "$clients" ] && stop_idle
    # Rows in the index, not replies: what was really stored (at most one per reply counted).
    results+=("$(python3 -c "print(round(min($(indexed_uploads), $last_requests) / $last_seconds))") $last_p99 $last_peak")
    stop_backend
  done
  median=$(printf '%s\n' "${results[@]}" | sort -n | sed -n 2p)
  read -r upload_stored[$variant] upload_p99[$variant] upload_memory[$variant] <<<"$median"
done
rm -rf "$work/data"
sync

start_backend
reply=$(curl -sf -F "image=@$work/image.jpg;type=image/jpeg" "$backend_url/app/api/op/fetch.php")
image_path=/u/$(sed -n 's/.*\/u\/\([0-9a-f]*\.jpg\).*/\1/p' <<<"$reply")
[ "$image_path" != "/u/" ] || { echo "upload for the fetch runs failed: $reply" >&2; exit 1; }
redirect_path="/app/api/op/search_redirect.php?image_url=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$backend_url$image_path")&search_engine=Google&platform=ios"

declare -A redirect_rps fetch_rps nginx_rps
for clients in 1 50; do
  run "search redirect" "$clients" "$backend_url" get "$redirect_path"
  redirect_rps[$clients]=$last_rps
done
for clients in 1 50; do
  run "public fetch (/u/ID.jpg)" "$clients" "$backend_url" get "$image_path"
  fetch_rps[$clients]=$last_rps
done
stop_backend

# nginx as our own process, with a generated config, serving the same bytes.
nginx_port=$(free_port)
mkdir -p "$work/nginx/www/u" "$work/nginx/tmp"
cp "$work/image.jpg" "$work/nginx/www$image_path"
chmod -R a+rX "$work"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush off; # on: 40 ms stalls (p99) on loopback and fewer requests/s at 50 clients
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
  types { image/jpeg jpg; }
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/www;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port$image_path" && break
  sleep 0.05
done
for clients in 1 50; do
  run "nginx static file" "$clients" "http://127.0.0.1:$nginx_port" get "$image_path"
  nginx_rps[$clients]=$last_rps
done

echo
printf '%-48s %10s %10s %14s\n' "summary" "1 client" "50 clients" "50 + $idle_count idle"
printf '%-48s %10s %10s %14s\n' "uploads stored, indexed, durable per s (median)" "${upload_stored[1]}" "${upload_stored[50]}" "${upload_stored[50+idle]}"
printf '%-48s %10s %10s %14s\n' "upload p99 ms (that run)" "${upload_p99[1]}" "${upload_p99[50]}" "${upload_p99[50+idle]}"
printf '%-48s %10s %10s %14s\n' "service peak memory MB (that run)" "${upload_memory[1]}" "${upload_memory[50]}" "${upload_memory[50+idle]}"
printf '%-48s %10s %10s\n' "public fetch / nginx (requests/s ratio)" \
  "$(python3 -c "print(f'{${fetch_rps[1]} / ${nginx_rps[1]}:.2f}x')")" "$(python3 -c "print(f'{${fetch_rps[50]} / ${nginx_rps[50]}:.2f}x')")"
printf '%-48s %10s %10s\n' "search redirect / nginx (requests/s ratio)" \
  "$(python3 -c "print(f'{${redirect_rps[1]} / ${nginx_rps[1]}:.2f}x')")" "$(python3 -c "print(f'{${redirect_rps[50]} / ${nginx_rps[50]}:.2f}x')")"
printf '%-48s %10s\n' "upload rate with idle connections / without" "$(python3 -c "print(f'{${upload_stored[50+idle]} / max(1, ${upload_stored[50]}):.2f}x')")"
echo "targets: uploads >= 8000/s at 50 clients with p99 < 50 ms; public fetch >= 0.9x nginx at 1 and 50 clients;"
echo "         with $idle_count idle connections the upload rate within 10% and the service under 200 MB"
