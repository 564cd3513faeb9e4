#!/usr/bin/env bash
# An evening of play in one process: the program in interface mode, as a double click starts it,
# beside the stand-in, which shows the next lock two seconds after each opened one. At lock
# $FIRST (10) and at the last it notes resident memory, threads, open files, X resources, the log
# and the captures; afterwards the CPU while the watch searches a screen without the game.
#
# soak.sh PROGRAM STANDIN LOCKS [--wine WINE] [--check] [--first N] [--every N]
#   --wine WINE  run both under wine (DISPLAY and WINEPREFIX as the caller set them)
#   --check      fail when threads, open files or X resources grew, a lock failed, or the
#                captures outgrew their bound (the short form in CI)
#   --every N    a line of figures every N locks (10)
# Needs an X display (DISPLAY) of its own: the stand-in takes the focus. Uses the port 49731.
set -euo pipefail
program=$1
standin=$2
locks=$3
shift 3
wine="" check=false first=10 every=10
while [ $# -gt 0 ]; do
  case $1 in
    --wine) wine=$2; shift 2 ;;
    --check) check=true; shift ;;
    --first) first=$2; shift 2 ;;
    --every) every=$2; shift 2 ;;
    *) echo "soak.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "$first" -lt "$locks" ] || first=$((locks > 1 ? locks - 1 : 1))
base="http://127.0.0.1:49731"
perLock=180  # seconds without a new opened lock before the evening counts as stuck
keepShots=60

work=$(mktemp -d)
home="$work/tessaro"
cleanup() {
  pkill -f "$work/" 2>/dev/null || true
  [ -n "${stream:-}" ] && kill "$stream" 2>/dev/null || true
  sleep 0.5
  pkill -9 -f "$work/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- tessaro.log (end)" >&2
  tail -n 40 "$home/tessaro.log" >&2 2>/dev/null || true
  exit 1
}

mkdir -p "$home/config" "$work/bin"
cp "$program" "$home/"
exe="$home/$(basename "$program")"
cp "$standin" "$work/"
game="$work/$(basename "$standin")"
title="Gothic Abend $$"
cat > "$home/config/ui.json" <<JSON
{"scan_seconds": 1, "use_game_window": true, "game_window_title": "$title", "sound": false,
 "keep_shots": $keepShots, "keep_days": 7}
JSON

run() {
  if [ -n "$wine" ]; then
    # No host browser behind wine's URL handler.
    WINEDLLOVERRIDES="winebrowser.exe=d" "$wine" "$@"
  else
    # No browser at all: the page needs nobody to look at it.
    PATH="$work/bin:/usr/bin:/bin" "$@"
  fi
}
wait_until() {
  local tries=$1
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.2; done
  return 1
}
serving() { [ "$(curl -s -m 1 "$base/api/version" 2>/dev/null)" != "" ]; }
pid_of() { pgrep -f "$1" | head -1; }

if serving; then fail "the port is held by someone else"; fi
run "$game" --title "$title" --plates 3 --holes 5 --seed 1 --next-lock 2s --result "$work/ergebnis.json" \
  >"$work/standin.txt" 2>&1 </dev/null &
run "$exe" >"$work/output.txt" 2>&1 </dev/null &
wait_until 150 serving || fail "the interface never served"
pid=$(pid_of "$home/$(basename "$program")")
[ -n "$pid" ] || fail "no process of the program"
# An open stream is what keeps the interface from ending for want of a window.
curl -sN "$base/api/events" >"$work/events.txt" 2>/dev/null &
stream=$!
sleep 1
[ "$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
  -d '{"action":"start"}' "$base/api/control")" = 204 ] || fail "the watch did not start"

opened() { grep -c 'Das Schloss ist offen' "$home/tessaro.log" 2>/dev/null || true; }
xresources() {
  # Every resource held in the X server by its clients but xrestop itself: the program and the
  # stand-in (the server does not tell the clients' processes here).
  xrestop -b -m 1 2>/dev/null | awk '
    /^[0-9]+ - / { mine = ($3 == "xrestop") }
    /^\t(windows|GCs|fonts|pixmaps|pictures|glyphsets|colormaps|passive grabs|cursors|unknowns) *:/ { if (!mine) n += $NF }
    END { print n + 0 }'
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
sample() {
  local status="/proc/$pid/status"
  [ -r "$status" ] || fail "the program ended"
  rss=$(awk '/^VmRSS/ { print $2 }' "$status")
  threads=$(awk '/^Threads/ { print $2 }' "$status")
  files=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  xres=$(xresources)
  logBytes=$(stat -c %s "$home/tessaro.log")
  captures=0
  [ -d "$home/captures" ] && captures=$(find "$home/captures" -name '*.png' | wc -l)
  captureBytes=0
  [ -d "$home/captures" ] && captureBytes=$(du -sk "$home/captures" | cut -f1)
  seconds=$(($(date +%s) - started))
}

started=$(date +%s)
last=0 lastChange=$started
declare -A at
while :; do
  n=$(opened)
  if [ "$n" -ne "$last" ]; then
    last=$n
    lastChange=$(date +%s)
    # The course between the two figures, to tell a leak from a heap that settles.
    if [ $((n % every)) -eq 0 ]; then
      sample
      echo "lock $n: $rss kB resident, $threads threads, $files files, $xres X resources, $logBytes log bytes"
    fi
  fi
  if [ "$n" -ge "$first" ] && [ -z "${at[first]:-}" ]; then
    sample
    at[first]="$rss $threads $files $xres $logBytes $captures $captureBytes $seconds $n"
  fi
  [ "$n" -ge "$locks" ] && break
  [ -d "/proc/$pid" ] || fail "the program ended after $n locks"
  [ $(($(date +%s) - lastChange)) -lt $perLock ] || fail "no lock opened for $perLock s after $n locks"
  sleep 0.5
done
sample
at[last]="$rss $threads $files $xres $logBytes $captures $captureBytes $seconds $n"
failed=$(grep -c 'Abgebrochen\|ging nicht auf\|Dietrich ist gebrochen' "$home/tessaro.log" || true)

# The game ends; the watch searches on, once a second.
pkill -f "$work/$(basename "$standin")" 2>/dev/null || true
sleep 5
t0=$(cpu_ticks)
sleep 20
t1=$(cpu_ticks)
hz=$(getconf CLK_TCK)
idle=$(awk -v d=$((t1 - t0)) -v hz="$hz" 'BEGIN { printf "%.1f", 100 * d / hz / 20 }')

read -r rss1 threads1 files1 xres1 log1 cap1 capb1 s1 n1 <<<"${at[first]}"
read -r rss2 threads2 files2 xres2 log2 cap2 capb2 s2 n2 <<<"${at[last]}"
perLockBytes=$(((log2 - log1) / (n2 > n1 ? n2 - n1 : 1)))
echo "soak: $n2 locks in ${s2} s ($((s2 / (n2 > 0 ? n2 : 1))) s a lock), $failed failed, $(basename "$program")${wine:+ under wine}"
printf '%-22s %12s %12s\n' "" "lock $n1" "lock $n2"
printf '%-22s %12s %12s\n' "resident memory (kB)" "$rss1" "$rss2"
printf '%-22s %12s %12s\n' "threads" "$threads1" "$threads2"
printf '%-22s %12s %12s\n' "open files" "$files1" "$files2"
printf '%-22s %12s %12s\n' "X resources" "$xres1" "$xres2"
printf '%-22s %12s %12s\n' "tessaro.log (bytes)" "$log1" "$log2"
printf '%-22s %12s %12s\n' "captures (files)" "$cap1" "$cap2"
printf '%-22s %12s %12s\n' "captures (kB)" "$capb1" "$capb2"
echo "memory growth: $((rss2 - rss1)) kB; log: $perLockBytes bytes a lock; CPU while idle: $idle % of one core"

if $check; then
  [ "$failed" -eq 0 ] || fail "$failed locks failed"
  [ "$threads2" -le $((threads1 + 2)) ] || fail "threads grew: $threads1 -> $threads2"
  [ "$files2" -le $((files1 + 4)) ] || fail "open files grew: $files1 -> $files2"
  [ "$xres2" -le $((xres1 + 8)) ] || fail "X resources grew: $xres1 -> $xres2"
  [ "$cap2" -le $((keepShots + 20)) ] || fail "captures beyond their bound: $cap2"
fi
