#!/usr/bin/env bash
# Every fuzz target for longer than CI can afford (ten minutes each by default, as many at once
# as there are processors), on the corpus earlier runs grew: bench/fuzz_long.sh [seconds] [target ...].
# The table at the end gives the figures: executions per second, edges reached, corpus.
exec "$(dirname "$0")/../scripts/fuzz" "${1:-600}" "${@:2}"
