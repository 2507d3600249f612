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
  # What is echoed back cannot act on a terminal.
  if LC_ALL=C grep -qP '[\x00-\x08\x0b-\x1f\x7f]' <<<"$output"; then
    echo "FAIL: $* -> a control character in the output:"
    echo "$output" | od -c | head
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
check 2 "unknown quick action 'junk'" "$vexo" --quick-action junk
check 2 "unknown option '\\x1b]0;title\\x07'" "$vexo" $'\e]0;title\a'

# A bundle the app cannot run from: one line saying what is wrong, status 1, and no folder made
# from its names, in the user's folders or outside them.
bundle=$(mktemp -d)
trap 'rm -rf "$bundle"' EXIT
mkdir -p "$bundle/resources" "$bundle/home"
cp "$(dirname "$0")/../../resources/Main.storyboard" "$bundle/resources/"
in_bundle=(env VEXO_RESOURCE_DIR="$bundle/resources" HOME="$bundle/home" XDG_DATA_HOME="$bundle/home/data"
  XDG_CONFIG_HOME="$bundle/home/config" XDG_CACHE_HOME="$bundle/home/cache" XDG_RUNTIME_DIR= VEXO_BACKEND_URL=http://127.0.0.1:9)
sed 's|"CFBundleExecutable": "vexo"|"CFBundleExecutable": "../../escaped"|' "$(dirname "$0")/../../resources/Info.json" >"$bundle/resources/Info.json"
check 1 'CFBundleExecutable "../../escaped" is not a plain name' "${in_bundle[@]}" "$vexo" --headless
printf '[1, 2]' >"$bundle/resources/Info.json"
check 1 "Info.json does not hold a JSON object" "${in_bundle[@]}" "$vexo" --headless --quick-action take_a_picture
if [ -e "$bundle/escaped" ] || [ -n "$(ls -A "$bundle/home")" ]; then
  echo "FAIL: a refused bundle made folders:"
  find "$bundle" -mindepth 1 -not -path "$bundle/resources*"
  failures=$((failures + 1))
fi
check 0 "usage: vexo-backend" "$backend" --help
check 0 "vexo-backend 1.0" "$backend" --version
check 2 "unknown argument --frobnicate" "$backend" --frobnicate

exit $((failures > 0))
