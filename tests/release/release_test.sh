#!/usr/bin/env bash
# The release zip as a player gets it: unpacked into an empty folder, its tessaro.exe and its
# console twin tessaro.com started from there under wine, beside the game stand-in from the build tree. Nothing else is copied in,
# so whatever the program needs and the package lacks shows up here.
# Usage: release_test.sh ZIP TESSARO-SIM.EXE (with DISPLAY and WINEPREFIX set, as scripts/test does)
set -euo pipefail
zip=$(realpath "$1")
sim=$(realpath "$2")
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.txt "$work"/unpacked/*.txt "$home/tessaro.log"; do
    [ -f "$f" ] && { echo "--- $f (end)" >&2; tail -20 "$f" >&2; }
  done
  exit 1
}

work=$(mktemp -d)
cleanup() {
  "$wine" taskkill /f /im tessaro.exe >/dev/null 2>&1 </dev/null || true
  "$wine" taskkill /f /im tessaro.com >/dev/null 2>&1 </dev/null || true
  "$wine" taskkill /f /im tessaro-sim.exe >/dev/null 2>&1 </dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
home=$(find "$work/unpacked" -mindepth 1 -maxdepth 1 -type d)
[ "$(find "$work/unpacked" -mindepth 1 -maxdepth 1 | wc -l)" = 1 ] || fail "the zip does not hold exactly one folder"
listing=$(cd "$home" && find . -type f | sort | tr '\n' ' ')
[ "$listing" = "./LICENSE ./README.txt ./config/tessaro.json ./config/ui.json ./tessaro.com ./tessaro.exe " ] ||
  fail "unexpected content: $listing"
case "$(basename "$home")" in tessaro-[0-9]*.[0-9]*.[0-9]*) ;; *) fail "folder $(basename "$home") carries no version" ;; esac
[ "$(basename "$zip")" = "$(basename "$home")-windows-x64.zip" ] || fail "zip name and folder disagree"
python3 -c 'import json,sys; [json.load(open(f)) for f in sys.argv[1:]]' "$home/config/tessaro.json" "$home/config/ui.json" ||
  fail "the settings files are not JSON"
for program in tessaro.exe tessaro.com; do
  sections=$(x86_64-w64-mingw32-objdump -h "$home/$program")
  [[ "$sections" != *.debug* ]] || fail "$program is not stripped"
done
# The twin is what cmd waits for: a console program; tessaro.exe stays a windowed one.
[[ "$(x86_64-w64-mingw32-objdump -p "$home/tessaro.com")" == *"(Windows CUI)"* ]] || fail "tessaro.com is no console program"
[[ "$(x86_64-w64-mingw32-objdump -p "$home/tessaro.exe")" == *"(Windows GUI)"* ]] || fail "tessaro.exe is no windowed program"

# -h and /?: the options, exit status 0, from both programs.
for call in "tessaro.exe -h" "tessaro.com -h" "tessaro.com /?"; do
  set +e
  (cd "$home" && "$wine" cmd /c "$call > ..\hilfe.txt 2>&1" </dev/null >/dev/null 2>&1)
  status=$?
  set -e
  [ "$status" = 0 ] || fail "$call ended with $status"
  help=$(cat "$work/unpacked/hilfe.txt")  # cmd wrote it beside the program's folder
  for option in -watch -once -read-only -self-test; do
    [[ "$help" == *"$option"* ]] || fail "the help of $call does not name $option"
  done
  [[ "$help" == *"ohne Optionen öffnet sich die Oberfläche"* ]] || fail "the help of $call is not the UTF-8 text: $help"
done

# -watch with the shipped settings finds the stand-in's window, opens its lock and writes its
# files beside itself. Called as a player types it in cmd: without an ending, which cmd finds as
# the console twin.
"$wine" "$sim" --seed 5 --plates 4 --holes 6 --result "Z:$work/ergebnis.json" --exit-opened 3s --exit-after 240s \
  </dev/null >"$work/standin.txt" 2>&1 &
(cd "$home" && "$wine" cmd /c 'tessaro -watch > ..\watch.txt 2>&1' </dev/null >/dev/null 2>&1) &
for _ in $(seq 480); do
  [ -s "$work/ergebnis.json" ] && break
  sleep 0.5
done
[ -s "$work/ergebnis.json" ] || fail "the stand-in never ended"
result=$(cat "$work/ergebnis.json")
[[ "$result" == *'"opened": true'* ]] || fail "the lock did not open: $result"
[ -s "$home/tessaro.log" ] || fail "no tessaro.log beside the program"
log=$(cat "$home/tessaro.log")
[[ "$log" == *"Das Schloss ist offen"* ]] || fail "the log does not tell the lock opened"
echo "release test: $(basename "$zip") unpacked, -h and -watch work; $(sed -n 's/.*"keys": \([0-9]*\).*/\1 keys/p' "$work/ergebnis.json" | head -1)"
