#!/usr/bin/env bash
# A file that starts with 8 MiB or more of one byte value is coded, not
# stored, at every level: 8 MiB of zeros, and 9 MiB of 0xAA followed by a
# random MiB, each round trip through kez x and far smaller than its input.
# Usage: long_run_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work/in" && cd "$work" || exit 2
head -c 8388608 /dev/zero > in/zeros.bin
{ head -c 9437184 /dev/zero | tr '\0' '\252'; head -c 1048576 /dev/urandom; } > in/run-then-noise.bin
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# file, most packed bytes
for c in "zeros.bin 65536" "run-then-noise.bin 1179648"; do
  set -- $c
  for m in 1 2 3 4 5; do
    rm -rf out a.kez
    "$kez" a -m$m a.kez "in/$1" > /dev/null || { fail "$1 -m$m: kez a exit $?"; continue; }
    packed=$(stat -c %s a.kez)
    [ "$packed" -le "$2" ] || fail "$1 -m$m: $packed bytes, more than $2"
    "$kez" x -o out a.kez > /dev/null || fail "$1 -m$m: kez x exit $?"
    cmp -s "in/$1" "out/$1" || fail "$1 -m$m: extracted file differs"
  done
done
[ $failures -eq 0 ] && echo "long runs: coded at every level and read back whole"
exit $((failures != 0))
