#!/usr/bin/env bash
# The interface mode of the built program from the outside, on the real port: curl asks every
# kind of route, a second start of the same version only brings up the window, and a later
# version makes the running one quit and takes over.
# interface_test.sh <tessaro> <tessaro-next> [wine]
set -euo pipefail
program=$1
next=$2
runner=${3:-}
base="http://127.0.0.1:49731"
work=$(mktemp -d)
pids=()
cleanup() {
  pkill -f "$work/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log "$work"/*.txt; do [ -e "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

cp "$program" "$work/"
cp "$next" "$work/"
exe="$work/$(basename "$program")"
nextExe="$work/$(basename "$next")"

# A browser that only notes how it was started: the page needs nobody to look at it here.
mkdir -p "$work/bin"
cat > "$work/bin/chromium" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >> "$work/browser.txt"
SCRIPT
chmod +x "$work/bin/chromium"
start() {
  if [ -n "$runner" ]; then
    # No host browser behind wine's URL handler either.
    WINEDLLOVERRIDES="winebrowser.exe=d" "$runner" "$@" >/dev/null 2>&1 </dev/null
  else
    PATH="$work/bin:/usr/bin:/bin" "$@" >>"$work/output.txt" 2>&1 </dev/null
  fi
}
wait_until() {
  for _ in $(seq 150); do eval "$1" && return 0; sleep 0.2; done
  return 1
}
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

if curl -s -m 1 "$base/api/version" >/dev/null; then fail "the port is held by someone else"; fi
start "$exe" &
pids+=($!)
wait_until '[ "$(curl -s -m 1 "$base/api/version")" = "1.0.3" ]' || fail "the first start did not serve"

# The routes, as a browser would ask them.
[ "$(status "$base/")" = 200 ] || fail "/"
# Each answer is read whole before it is searched: grep -q leaving early would kill curl
# with SIGPIPE, and pipefail would count that as a miss.
page=$(curl -s "$base/")
grep -q '<title>Tessaro' <<<"$page" || fail "the page"
headers=$(curl -sI "$base/")
grep -qi '^Cache-Control: no-store, must-revalidate' <<<"$headers" || fail "caching headers"
[ "$(status "$base/missing")" = 404 ] || fail "404"
settings=$(curl -s "$base/api/settings")
grep -q '"hotkey": "#"' <<<"$settings" || fail "settings"
windows=$(curl -s "$base/api/windows")
[ "${windows:0:1}" = "[" ] || fail "windows"
[ "$(status "$base/api/sound?name=music")" = 404 ] || fail "sound"
[ "$(status -X POST -d '{"action":"dance"}' "$base/api/control")" = 400 ] || fail "unknown action"
[ "$(status -H 'Host: evil.example:49731' "$base/api/settings")" = 403 ] || fail "foreign host"
[ "$(status -X POST -H 'Origin: http://evil.example' -d '{"action":"start"}' "$base/api/control")" = 403 ] ||
  fail "foreign origin"
timeout 3 curl -sN "$base/api/events" > "$work/events.txt" || true
grep -q 'm_bereit' "$work/events.txt" || fail "the stream's history"

# The same version again: it ends at once and only brings up the window.
start "$exe" || fail "the second start's status $?"
[ "$(curl -s "$base/api/version")" = "1.0.3" ] || fail "the first one is gone"

# A later version: the first one quits within 5 s and the new one serves.
start "$nextExe" &
pids+=($!)
wait_until '[ "$(curl -s -m 1 "$base/api/version")" = "9.9.9" ]' || fail "the later version did not take over"
wait "${pids[0]}" || fail "the first one's exit status"
grep -q 'Fassung 1.0.3 läuft bereits, Fenster wird geholt' "$work/tessaro.log" || fail "log of the second start"
grep -q 'Die alte Fassung ist beendet, 9.9.9 übernimmt' "$work/tessaro.log" || fail "log of the take-over"
if [ -z "$runner" ]; then
  [ "$(grep -c -- '--app=http://127.0.0.1:49731' "$work/browser.txt")" = 3 ] || fail "three windows opened"
  grep -q -- '--window-size=1280,860' "$work/browser.txt" || fail "window size"
fi

[ "$(status -X POST -d '{"action":"quit"}' "$base/api/control")" = 204 ] || fail "quit"
wait "${pids[1]}" || fail "the later one's exit status"
wait_until '! curl -s -m 1 "$base/api/version" >/dev/null' || fail "the port stays held after quit"
echo "interface: ok"
