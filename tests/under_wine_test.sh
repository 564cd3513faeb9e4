#!/usr/bin/env bash
# tests/under_wine.sh with stand-ins for wine: only a start that failed without a word is made
# again, the second start's code is the result, and a program killed with its runner goes too.
set -euo pipefail
runner="$(dirname "$0")/under_wine.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/restarts.log
fail() { echo "FAIL: $*" >&2; [ -e "$log" ] && cat "$log" >&2; exit 1; }

# Silent the first time, then it runs: one restart, noted with the program's arguments.
cat >"$work/flaky" <<SCRIPT
#!/bin/sh
[ -e "$work/started" ] || { touch "$work/started"; exit 5; }
echo "ran \$*"
SCRIPT
chmod +x "$work/flaky"
out=$(bash "$runner" "$log" "$work/flaky" prog.exe --gtest_filter=A.B) || fail "the second start's success was lost"
[ "$out" = "ran prog.exe --gtest_filter=A.B" ] || fail "output: $out"
grep -q "exit 5 after .* ms without output, started again: prog.exe --gtest_filter=A.B" "$log" || fail "restart not noted"

# Failures that said something, and successes, are never repeated and keep their code.
: >"$log"
set +e
out=$(bash "$runner" "$log" sh -c 'echo failing >&2; exit 3' 2>&1); status=$?
set -e
[ "$status" -eq 3 ] && [ "$out" = "failing" ] || fail "a failure with output became $status: $out"
bash "$runner" "$log" true >/dev/null || fail "a success failed"
[ ! -s "$log" ] || fail "a start was repeated that should not have been"

# Silent twice: the failure stands.
set +e
bash "$runner" "$log" false; status=$?
set -e
[ "$status" -eq 1 ] || fail "a program that never runs ended with $status"
[ "$(wc -l <"$log")" -eq 1 ] || fail "more than one restart"

# CTest's time-out kills the runner; the program must not outlive it.
bash "$runner" "$log" sleep 171 &
pid=$!
for _ in $(seq 50); do pgrep -f "^sleep 171" >/dev/null && break; sleep 0.1; done
kill -9 "$pid"
for _ in $(seq 50); do pgrep -f "^sleep 171" >/dev/null || break; sleep 0.1; done
! pgrep -f "^sleep 171" >/dev/null || fail "the program outlived its runner"
echo "under_wine: all cases passed"
