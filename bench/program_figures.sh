#!/usr/bin/env bash
# The whole program's figures in a virtual display, tessaro.exe under wine or the native build;
# run by hand, not part of CI.
#   Per lock (three seeds, the watch already running, screen grabs and key presses): from the lock
#   appearing to the program noticing it and to its first key, until the lock is open, keys, and
#   the pace of the keys against the game's slide of 160 ms a key.
#   The watch with nothing on the screen: CPU of the program's process over IDLE_SECONDS as a share
#   of one core (goal at most 1 %), its resident memory afterwards (goal under 60 MB) and the CPU
#   a search round, at the default scan interval (10 s) and at 1 s. The same for the interface mode
#   watching, with the page's stream open and its view panel closed (goal at most 1 %), and open
#   (every picture fetched).
# Usage: bench/program_figures.sh [--wine | --native] [--busy] [--no-locks] [--no-interface] [build dir]
#   --wine          tessaro.exe and tessaro-sim.exe under wine (the default; build dir build/windows)
#   --native        the Linux programs tessaro and tessaro-sim (build dir build/release)
#   --busy          (or BUSY=1) one busy loop per core beside the idle measurements: what the
#                   watch costs while a game keeps the machine busy
#   --no-locks      leave out the per-lock figures
#   --no-interface  leave out the interface mode (about 2 × IDLE_SECONDS)
#   IDLE_SECONDS    how long each idle figure is taken (60)
#   BUSY_LOOPS      how many busy loops --busy starts (nproc)
# It starts its own Xvfb (and under wine its own prefix and wineserver) and stops them.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=wine busy=${BUSY:-0} locks=1 interface=1 build=""
while (($#)); do
  case $1 in
    --wine) mode=wine ;;
    --native) mode=native ;;
    --busy) busy=1 ;;
    --no-locks) locks=0 ;;
    --no-interface) interface=0 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "program_figures.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
[ "$busy" = 1 ] || busy=0
if [ "$mode" = wine ]; then
  build=$(realpath "${build:-build/windows}")
  exe=$build/tessaro.exe
  sim=$build/tessaro-sim.exe
else
  build=$(realpath "${build:-build/release}")
  exe=$build/tessaro
  sim=$build/tessaro-sim
fi
for f in "$exe" "$sim"; do [ -f "$f" ] || { echo "missing: $f (build the targets tessaro and tessaro-sim)" >&2; exit 2; }; done
exe_name=$(basename "$exe")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
idle_seconds=${IDLE_SECONDS:-60}

display=120
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 </dev/null &
xvfb=$!
export DISPLAY=":$display"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
work=$(mktemp -d "$build/figures.XXXXXX")
program=""
busy_loops=()
# One busy loop per core at the ordinary priority, as a game beside the watch would keep them.
busy_start() {
  ((busy)) || return 0
  for _ in $(seq "$busy_count"); do
    sh -c 'while :; do :; done' &
    busy_loops+=($!)
  done
}
busy_stop() {
  local p
  for p in "${busy_loops[@]}"; do kill "$p" 2>/dev/null || true; done
  busy_loops=()
}
busy_count=${BUSY_LOOPS:-$(nproc)}
beside=""
((busy)) && beside=", beside $busy_count busy loops"

cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  busy_stop
  if [ "$mode" = wine ]; then "$wineserver" -k >/dev/null 2>&1 || true; fi
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$mode" = wine ]; then
  export WINEPREFIX="$build/figures-wineprefix"
  export WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  # As scripts/test: one persistent wineserver with closed streams, and the prefix booted once.
  "$wineserver" -p >/dev/null 2>&1 </dev/null &
  "$wine" wineboot >/dev/null 2>&1 </dev/null || true
fi

winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# A path as the programs of this mode take it.
hostpath() { if [ "$mode" = wine ]; then winpath "$1"; else echo "$1"; fi; }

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

# Starts the program copied into its folder, with no browser to open (the interface mode would
# open one; the stream and the fetches below stand in for the page). Sets $program to the unix
# process id of the program itself, whose CPU is measured.
start_program() {
  local dir=$1
  shift
  cp "$exe" "$dir/"
  if [ "$mode" = native ]; then
    mkdir -p "$dir/no-browser"
    (cd "$dir" && PATH="$dir/no-browser" exec "./$exe_name" "$@") >"$dir/ausgabe.txt" 2>&1 </dev/null &
    program=$!
    return 0
  fi
  # Through cmd, which gives it a console to attach to: with no console of its own to open, no
  # console window takes the focus from the game. Wine's URL handler would start the host's browser.
  WINEDLLOVERRIDES="winebrowser.exe=d" "$wine" cmd /c "$(winpath "$dir/$exe_name") $* > $(winpath "$dir/ausgabe.txt") 2>&1" \
    </dev/null >/dev/null 2>&1 &
  local me
  me=$(winpath "$dir/$exe_name")
  program=""
  for _ in $(seq 100); do
    for p in /proc/[0-9]*; do
      # A process may end between listing and reading: its error is of no interest.
      if [ "$({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | cut -d' ' -f1)" = "$me" ]; then program=${p#/proc/}; fi
    done
    [ -n "$program" ] && return 0
    sleep 0.1
  done
  echo "$exe_name did not start in $dir" >&2
  return 1
}

stop_program() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  program=""
}

# Starts the stand-in with these options (paths in them already as hostpath gives them).
start_standin() {
  local out=$1
  shift
  if [ "$mode" = wine ]; then "$wine" "$sim" "$@" </dev/null >"$out" 2>&1 &
  else "$sim" "$@" </dev/null >"$out" 2>&1 &
  fi
}

# User and system time of all the process's threads, in clock ticks. Under wine the process is
# tessaro.exe's own; the wineserver's and the X server's share is not in it.
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
clock_ticks=$(getconf CLK_TCK)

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

if ((locks)); then
  echo "== per lock ($mode): $exe_name -watch (scan_seconds 1, screen grabs, key presses), then the stand-in appears"
  printf '%-12s %6s %7s %7s %9s %7s %5s %7s %6s %6s %6s\n' lock opened "seen(s)" "key1(s)" "seen>key1" "open(s)" keys \
    "span(s)" "s/key" "gap(s)" "x anim"
  for lock in "3 4 5" "7 5 6" "12 6 7"; do
    read -r seed plates holes <<<"$lock"
    dir=$work/lock-$seed
    mkdir -p "$dir/config"
    echo '{"scan_seconds": 1, "use_game_window": false}' >"$dir/config/ui.json"
    start_program "$dir" -watch
    wait_for "$dir/tessaro.log" 60 "Beobachtung gestartet" || echo "seed $seed: the watch did not start" >&2
    title="Gothic Kennzahlen $seed"
    shown=$(date +%s.%N)
    start_standin "$dir/standin.txt" --title "$title" --seed "$seed" --plates "$plates" --holes "$holes" \
      --exit-after 300s --result "$(hostpath "$dir/ergebnis.json")"
    wait_for "$dir/tessaro.log" 200 "Schloss nicht mehr sichtbar" "Abgebrochen:" || echo "seed $seed: no end of the run seen" >&2
    stop_program
    close_window "$title"
    for _ in $(seq 300); do [ -s "$dir/ergebnis.json" ] && break; sleep 0.1; done
    if [ ! -s "$dir/ergebnis.json" ]; then echo "seed $seed: the stand-in left no result" >&2; continue; fi
    grep -F "Abgebrochen:" "$dir/tessaro.log" | sed "s/^/   seed $seed: /" >&2 || true
    python3 - "$dir" "$shown" "${plates}x${holes} s$seed" <<'EOF'
import datetime, json, os, re, sys
folder, shown, name = sys.argv[1], float(sys.argv[2]), sys.argv[3]
result = folder + "/ergebnis.json"
r = json.load(open(result))
def when(line):
    return datetime.datetime.strptime(line[:26], "%Y/%m/%d %H:%M:%S.%f").timestamp()
seen = key = None
sent = 0
for line in open(folder + "/tessaro.log", encoding="utf-8"):
    if seen is None and "Schloss erkannt" in line: seen = when(line)
    if re.search(r"Taste '.' gesendet", line):
        sent += 1
        if key is None: key = when(line)
opened, keys, span = r["opened_after_s"], r["keys"], r["keys_span_s"]
# The stand-in notes the opening at the opening key's press, so with no key after it its span is
# the time from the first key to the opening one, on its own clock. The cross-check puts the log's
# first key on that clock (it began "seconds" before writing the result); the log notes a key once
# released, a few tens of ms after the stand-in saw it.
started = os.stat(result).st_mtime - r["seconds"]
if opened is not None and key is not None and abs(opened - (key - started) - span) > 0.3:
    print("   %s: the stand-in's key span (%.2f s) is not from the first key to the opening one (%.2f s)"
          % (name, span, opened - (key - started)), file=sys.stderr)
if sent != keys:
    print("   %s: %d keys in tessaro.log, %d at the stand-in" % (name, sent, keys), file=sys.stderr)
fmt = lambda v: "-" if v is None else "%.2f" % v
per = lambda v, n: None if v is None or n <= 0 else v / n
span_open = span if opened is not None else None
print("%-12s %6s %7s %7s %9s %7s %5d %7s %6s %6s %6s" % (name, r["opened"], fmt(seen and seen - shown),
      fmt(key and key - shown), fmt(key and seen and key - seen), fmt(opened), keys, fmt(span),
      fmt(per(span_open, keys)), fmt(per(span, keys - 1)), fmt(per(span_open, keys * 0.16))))
EOF
  done
  echo "   seen, key1: seconds from starting the stand-in to \"Schloss erkannt\" and to the first \"Taste ... gesendet\""
  echo "   (tessaro.log); open: the stand-in's opened_after_s; keys, span: the stand-in's count and first-to-last key,"
  echo "   the last being the opening one; s/key: span / keys, from the first key to open, a key; gap: span / (keys - 1),"
  echo "   the seconds between two keys; x anim: span / (keys x 0.16 s), the time against every key's slide"
fi

# The interval the watch says it searches at ("Suchaufnahme alle 10s"), in seconds.
scan_interval() {
  python3 - "$1" <<'EOF'
import re, sys
m = re.search(r"Suchaufnahme alle ([0-9.]+)\s*(ms|s|min)", open(sys.argv[1], encoding="utf-8", errors="replace").read())
print({"ms": 0.001, "s": 1, "min": 60}[m.group(2)] * float(m.group(1)) if m else 0)
EOF
}

echo
echo "== the watch with nothing on the screen ($mode), ${idle_seconds} s$beside"
printf '%-46s %10s %8s %10s %8s %10s\n' settings "cpu(s)" "cpu(%)" "VmRSS(MB)" rounds "ms/round"
for variant in screen defaults scan1; do
  dir=$work/idle-$variant
  mkdir -p "$dir/config"
  case $variant in
    screen) label='{"use_game_window": false}' ;;
    scan1) label='{"use_game_window": false, "scan_seconds": 1}' ;;
    defaults) label='no ui.json (looks for a "Gothic" window)' ;;
  esac
  [ "$variant" = defaults ] || echo "$label" >"$dir/config/ui.json"
  start_program "$dir" -watch
  wait_for "$dir/tessaro.log" 60 "Beobachtung gestartet" || echo "$variant: the watch did not start" >&2
  sleep 2  # past the start-up and the first search
  busy_start
  before=$(cpu_ticks "$program")
  sleep "$idle_seconds"
  after=$(cpu_ticks "$program")
  busy_stop
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$program/status")
  stop_program
  interval=$(scan_interval "$dir/tessaro.log")
  # A round is a search and the wait after it; the search's own time is small beside the interval.
  awk -v l="$label" -v t=$((after - before)) -v hz="$clock_ticks" -v s="$idle_seconds" -v kb="$rss" -v i="$interval" \
    'BEGIN { r = (i > 0) ? s / i : 0; m = (r > 0) ? sprintf("%.1f", 1000 * t / hz / r) : "-"
             printf "%-46s %10.2f %8.2f %10.1f %8.1f %10s\n", l, t / hz, 100 * t / hz / s, kb / 1024, r, m }'
done
echo "   rounds: seconds / the scan interval the watch names in its log; ms/round: cpu / rounds"

((interface)) || exit 0
echo
echo "== the interface watching with nothing on the screen ($mode), default scan interval, ${idle_seconds} s$beside"
base="http://127.0.0.1:49731"
if curl -s -m 1 "$base/api/version" >/dev/null; then
  echo "   left out: the port 49731 is held by another program"
  exit 0
fi
printf '%-42s %10s %8s %10s %8s\n' "view panel" "cpu(s)" "cpu(%)" "VmRSS(MB)" pictures
for panel in closed open; do
  dir=$work/interface-$panel
  mkdir -p "$dir/config"
  echo '{"use_game_window": false, "language": "de"}' >"$dir/config/ui.json"
  start_program "$dir"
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
  busy_start
  before=$(cpu_ticks "$program")
  sleep "$idle_seconds"
  after=$(cpu_ticks "$program")
  busy_stop
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$program/status")
  [ -n "$fetcher" ] && kill "$fetcher" 2>/dev/null
  fetched=$( [ -f "$dir/fetched" ] && wc -l <"$dir/fetched" || echo 0)
  stop_program
  kill "$stream" 2>/dev/null || true
  for _ in $(seq 50); do curl -s -m 1 "$base/api/version" >/dev/null || break; sleep 0.2; done
  awk -v l="$panel" -v t=$((after - before)) -v hz="$clock_ticks" -v s="$idle_seconds" -v kb="$rss" -v f="$fetched" \
    'BEGIN { printf "%-42s %10.2f %8.2f %10.1f %8d\n", l, t / hz, 100 * t / hz / s, kb / 1024, f }'
done
