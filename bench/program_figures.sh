#!/usr/bin/env bash
# tessaro.exe's figures under wine in a virtual display; run by hand, not part of CI.
#   Per lock (three seeds, the watch already running, screen grabs and SendInput): from the lock
#   appearing to the program noticing it and to its first key, until the lock is open, keys.
#   The watch with nothing on the screen at the default scan interval (10 s): CPU of the
#   tessaro.exe process over 60 s as a share of one core (goal at most 1 %), and its resident
#   memory afterwards (goal under 60 MB). The same for the interface mode watching, with the
#   page's stream open and its view panel closed (goal at most 1 %), and open (every picture fetched).
# Usage: bench/program_figures.sh [build dir]   (default build/windows; it needs tessaro.exe and
# tessaro-sim.exe there and starts its own Xvfb, wine prefix and wineserver, and stops them)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/windows}")
exe=$build/tessaro.exe
sim=$build/tessaro-sim.exe
for f in "$exe" "$sim"; do [ -f "$f" ] || { echo "missing: $f (build the targets tessaro and tessaro-sim)" >&2; exit 2; }; done
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
idle_seconds=${IDLE_SECONDS:-60}

display=120
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export WINEPREFIX="$build/figures-wineprefix"
export WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
work=$(mktemp -d "$build/figures.XXXXXX")
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  "$wineserver" -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# As scripts/test: one persistent wineserver with closed streams, and the prefix booted once.
"$wineserver" -p >/dev/null 2>&1 </dev/null &
"$wine" wineboot >/dev/null 2>&1 </dev/null || true

winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# Waits until the file holds one of the texts; false when the time is up.
wait_for() {
  local file=$1 seconds=$2 text
  shift 2
  for _ in $(seq $((seconds * 10))); do
    for text in "$@"; do grep -qF -- "$text" "$file" 2>/dev/null && return 0; done
    sleep 0.1
  done
  return 1
}

# Starts the program in its folder through cmd, which gives it a console to attach to: with no
# console of its own to open, no console window takes the focus from the game. Sets $program to
# the unix process id of tessaro.exe.
start_program() {
  local dir=$1
  shift
  "$wine" cmd /c "$(winpath "$dir/tessaro.exe") $* > $(winpath "$dir/ausgabe.txt") 2>&1" </dev/null >/dev/null 2>&1 &
  local me
  me=$(winpath "$dir/tessaro.exe")
  program=""
  for _ in $(seq 100); do
    for p in /proc/[0-9]*; do
      # A process may end between listing and reading: its error is of no interest.
      if [ "$({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | cut -d' ' -f1)" = "$me" ]; then program=${p#/proc/}; fi
    done
    [ -n "$program" ] && return 0
    sleep 0.1
  done
  echo "tessaro.exe did not start in $dir" >&2
  return 1
}

stop_program() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  program=""
}

# Asks the window with this title to close, as its close button would (WM_DELETE_WINDOW).
close_window() {
  local id
  id=$(xwininfo -name "$1" 2>/dev/null | awk '/Window id/ {print $4}')
  [ -n "$id" ] || return 0
  python3 - "$id" <<'EOF'
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
e = XEvent()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1], 16)
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
EOF
}

echo "== per lock: tessaro.exe -watch (scan_seconds 1, screen grabs, SendInput), then the stand-in appears"
printf '%-14s %8s %10s %10s %10s %10s %6s %10s\n' lock opened "seen(s)" "key1(s)" "seen>key1" "open(s)" keys "keys_span"
for lock in "3 4 5" "7 5 6" "12 6 7"; do
  read -r seed plates holes <<<"$lock"
  dir=$work/lock-$seed
  mkdir -p "$dir/config"
  cp "$exe" "$dir/"
  echo '{"scan_seconds": 1, "use_game_window": false}' >"$dir/config/ui.json"
  start_program "$dir" -watch
  wait_for "$dir/tessaro.log" 60 "Beobachtung gestartet" || echo "seed $seed: the watch did not start" >&2
  title="Gothic Kennzahlen $seed"
  shown=$(date +%s.%N)
  "$wine" "$sim" --title "$title" --seed "$seed" --plates "$plates" --holes "$holes" --exit-after 300s \
    --result "$(winpath "$dir/ergebnis.json")" </dev/null >"$dir/standin.txt" 2>&1 &
  wait_for "$dir/tessaro.log" 200 "Schloss nicht mehr sichtbar" "Abgebrochen:" || echo "seed $seed: no end of the run seen" >&2
  stop_program
  close_window "$title"
  for _ in $(seq 300); do [ -s "$dir/ergebnis.json" ] && break; sleep 0.1; done
  python3 - "$dir" "$shown" "${plates}x${holes} s$seed" <<'EOF'
import datetime, json, re, sys
folder, shown, name = sys.argv[1], float(sys.argv[2]), sys.argv[3]
r = json.load(open(folder + "/ergebnis.json"))
def when(line):
    return datetime.datetime.strptime(line[:26], "%Y/%m/%d %H:%M:%S.%f").timestamp()
seen = key = None
for line in open(folder + "/tessaro.log", encoding="utf-8"):
    if seen is None and "Schloss erkannt" in line: seen = when(line)
    if key is None and re.search(r"Taste '.' gesendet", line): key = when(line)
opened = r["opened_after_s"]
fmt = lambda v: "-" if v is None else "%.2f" % v
print("%-14s %8s %10s %10s %10s %10s %6d %10s" % (name, r["opened"], fmt(seen and seen - shown), fmt(key and key - shown),
      fmt(key and seen and key - seen), fmt(opened), r["keys"], fmt(r["keys_span_s"])))
EOF
done
echo "   seen, key1: seconds from starting the stand-in to \"Schloss erkannt\" and to the first \"Taste ... gesendet\""
echo "   (tessaro.log); open: the stand-in's opened_after_s; keys, keys_span: the stand-in's count and first-to-last key"

clock_ticks=$(getconf CLK_TCK)
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }  # utime + stime of all threads
echo
echo "== the watch with nothing on the screen, default scan interval, ${idle_seconds} s"
printf '%-42s %10s %8s %10s\n' settings "cpu(s)" "cpu(%)" "VmRSS(MB)"
for variant in screen defaults; do
  dir=$work/idle-$variant
  mkdir -p "$dir/config"
  cp "$exe" "$dir/"
  if [ "$variant" = screen ]; then
    echo '{"use_game_window": false}' >"$dir/config/ui.json"
    label='{"use_game_window": false}'
  else
    label='no ui.json (looks for a "Gothic" window)'
  fi
  start_program "$dir" -watch
  wait_for "$dir/tessaro.log" 60 "Beobachtung gestartet" || echo "$variant: the watch did not start" >&2
  sleep 2  # past the start-up and the first search
  before=$(cpu_ticks "$program")
  sleep "$idle_seconds"
  after=$(cpu_ticks "$program")
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$program/status")
  stop_program
  awk -v l="$label" -v t=$((after - before)) -v hz="$clock_ticks" -v s="$idle_seconds" -v kb="$rss" \
    'BEGIN { printf "%-42s %10.2f %8.2f %10.1f\n", l, t / hz, 100 * t / hz / s, kb / 1024 }'
done

echo
echo "== the interface watching with nothing on the screen, default scan interval, ${idle_seconds} s"
printf '%-42s %10s %8s %10s %8s\n' "view panel" "cpu(s)" "cpu(%)" "VmRSS(MB)" pictures
base="http://127.0.0.1:49731"
for panel in closed open; do
  dir=$work/interface-$panel
  mkdir -p "$dir/config"
  cp "$exe" "$dir/"
  echo '{"use_game_window": false, "language": "de"}' >"$dir/config/ui.json"
  # No browser: wine's handler would start the host's. The stream below stands in for the page.
  WINEDLLOVERRIDES="winebrowser.exe=d" start_program "$dir"
  for _ in $(seq 100); do curl -s -m 1 "$base/api/version" >/dev/null && break; sleep 0.2; done
  curl -sN -m $((idle_seconds + 30)) "$base/api/events" >"$dir/events.txt" 2>/dev/null &
  stream=$!
  curl -s -X POST -H 'Content-Type: application/json' -d '{"action":"start"}' "$base/api/control" >/dev/null
  sleep 3
  fetcher=""
  if [ "$panel" = open ]; then
    # What the open panel does: each new picture is fetched once.
    ( seen=0
      while sleep 0.2; do
        n=$(grep -c '"kind":"view"' "$dir/events.txt" 2>/dev/null || true)
        if [ "$n" != "$seen" ]; then seen=$n; curl -s "$base/api/view?n=$n" -o "$dir/view.png"; echo >>"$dir/fetched"; fi
      done ) &
    fetcher=$!
  fi
  before=$(cpu_ticks "$program")
  sleep "$idle_seconds"
  after=$(cpu_ticks "$program")
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$program/status")
  [ -n "$fetcher" ] && kill "$fetcher" 2>/dev/null
  fetched=$( [ -f "$dir/fetched" ] && wc -l <"$dir/fetched" || echo 0)
  stop_program
  kill "$stream" 2>/dev/null || true
  for _ in $(seq 50); do curl -s -m 1 "$base/api/version" >/dev/null || break; sleep 0.2; done
  awk -v l="$panel" -v t=$((after - before)) -v hz="$clock_ticks" -v s="$idle_seconds" -v kb="$rss" -v f="$fetched" \
    'BEGIN { printf "%-42s %10.2f %8.2f %10.1f %8d\n", l, t / hz, 100 * t / hz / s, kb / 1024, f }'
done
