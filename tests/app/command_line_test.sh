#!/usr/bin/env bash
# What `vexo` and `vexo-backend` answer on the command line, run without a display:
# each case is the exit status, a text the output must hold, and the arguments.
set -u
vexo="$1"
backend="$2"
failures=0

check() {
  local expected_status="$1" expected_text="$2"
  shift 2
  local output status
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY "$@" 2>&1)
  status=$?
  if [ "$status" -ne "$expected_status" ] || ! grep -qF -- "$expected_text" <<<"$output"; then
    echo "FAIL: $* -> status $status (expected $expected_status), output:"
    echo "$output"
    failures=$((failures + 1))
  fi
  if [ "$(wc -l <<<"$output")" -gt 1 ] && [ "$expected_status" -ne 0 ]; then
    echo "FAIL: $* -> more than one line:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

check 0 "--quick-action TYPE" "$vexo" --help
check 0 "vexo:LINK" "$vexo" -h
check 0 "docs/scripting.md" "$vexo" --help
check 0 "Vexo 1.0" "$vexo" --version
check 2 "unknown option '--frobnicate'" "$vexo" --frobnicate
check 2 "unknown option 'picture.jpg'" "$vexo" picture.jpg
check 2 "--script needs a value" "$vexo" --headless --script
check 1 "--headless" "$vexo"
check 2 "unknown intent 'SearchEverywhereIntent'" "$vexo" --intent SearchEverywhereIntent
check 2 "unknown intent 'SearchWithCameraIntent;rm'" "$vexo" --headless --intent "SearchWithCameraIntent;rm"
check 2 "--gapplication-service starts the window" "$vexo" --headless --gapplication-service
check 0 "usage: vexo-backend" "$backend" --help
check 0 "vexo-backend 1.0" "$backend" --version
check 2 "unknown argument --frobnicate" "$backend" --frobnicate

exit $((failures > 0))
