#!/usr/bin/env bash
# scripts/demo as a newcomer runs it on a machine without a display: a small lock must open, and
# the pictures must show what a person would have seen, the page and the lock.
# Usage: demo_test.sh TESSARO-TOOL [DEMO OPTIONS...] (the native tool reads the lock back out of a
# screenshot; the options choose the programs, such as --wine or --preset native)
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=$(realpath "$1")
shift
programs="native"
for a in "$@"; do [ "$a" = --wine ] && programs="windows under wine"; done
out="build/demo/test-${programs%% *}"
rm -rf "$out"

fail() {
  echo "FAIL: $*" >&2
  [ -f "$out/demo.txt" ] && { echo "--- the demo's output (end)" >&2; tail -25 "$out/demo.txt" >&2; }
  exit 1
}

mkdir -p "$out"
set +e
scripts/demo --headless --seed 3 --plates 3 --holes 5 --out "$out" "$@" >"$out/demo.txt" 2>&1
status=$?
set -e
[ "$status" = 0 ] || fail "scripts/demo ended with $status"
text=$(cat "$out/demo.txt")
[[ "$text" == *"opened: yes"* ]] || fail "no outcome line"
python3 - "$out/outcome.json" "$programs" <<'PY' || fail "the outcome is not that of an opened lock"
import json, sys
o = json.load(open(sys.argv[1]))
assert o["programs"] == sys.argv[2], o
assert o["opened"] is True and o["keys"] > 0 and o["damage"] == 0, o
assert o["wall_seconds"] is not None and 0 < o["wall_seconds"] < 300, o
assert o["lock"] == {"seed": 3, "plates": 3, "holes": 5}, o
PY

pictures="$out/pictures"
for moment in bereit start erkannt messen geoeffnet ende; do
  ls "$pictures"/*-"$moment"-screen.png >/dev/null 2>&1 || fail "no picture of the screen at $moment"
  ls "$pictures"/*-"$moment"-page.png >/dev/null 2>&1 || fail "no picture of the page at $moment"
done
size=$(identify -format '%wx%h' "$pictures"/01-bereit-screen.png)
[ "$size" = 1920x1080 ] || fail "the screen picture is $size"
# The page: the size of its window, and more than a blank.
page=$(identify -format '%w %k' "$pictures"/01-bereit-page.png)
((${page% *} >= 900 && ${page#* } > 50)) || fail "the page picture looks empty ($page: width, colours)"
# The lock: read back out of the screenshot before the start, as the program reads it: in its search
# region (the right 40 %, the middle half), not with the page that stands beside the game.
convert "$pictures"/01-bereit-screen.png -crop 768x540+1152+270 +repage "$out/search-region.png"
reading=$("$tool" read --plates 3 --slots 5 "$out/search-region.png") || fail "no lock in the screen picture"
python3 - "$reading" <<'PY' || fail "the screen picture shows another lock: $reading"
import json, sys
r = json.loads(sys.argv[1])
assert len(r["plates"]) == 3 and r["slots"] == 5, r
PY
frames=$(identify "$pictures/run.gif" | wc -l)
((frames >= 5)) || fail "run.gif has $frames frames"
[ "$(identify -format '%w %h' "$pictures/run.gif[0]")" = "960 540" ] || fail "run.gif is not half size"
# In colour, as the screen was (the page's gold, the lock's blue selection and brass pins).
saturation=$(convert "$pictures/run.gif" -coalesce -delete 0--2 -colorspace HSL -channel G -separate -format '%[fx:maxima]' info:)
python3 -c "import sys; sys.exit(0 if float('$saturation') > 0.3 else 1)" || fail "run.gif has lost its colours"
echo "demo test ($programs): opened, $(ls "$pictures" | wc -l) pictures, run.gif with $frames frames"
