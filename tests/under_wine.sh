#!/usr/bin/env bash
# Runs one test program under wine: under_wine.sh <log> <wine> <program> [arguments...]
#
# Once in some thousand starts under a full CTest run, wine has ended a test process within
# milliseconds, with a failing exit code and not a byte of output: the program never came to
# its first line (a GoogleTest program prints one before any test). Such a start is made once
# more and written to <log>, which scripts/test shows after the run. A program that printed
# anything is never started again, so a test that fails, fails.
set -u
log=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
started=$(date +%s%N)
# CTest ends a test that runs too long by killing this shell; wine goes with it.
setpriv --pdeathsig KILL "$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
  took=$((($(date +%s%N) - started) / 1000000))
  echo "$(date '+%F %T') exit $status after $took ms without output, started again: ${*:2}" >>"$log"
  setpriv --pdeathsig KILL "$@"
  status=$?
fi
exit "$status"
