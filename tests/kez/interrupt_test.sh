#!/usr/bin/env bash
# kez a -m5 broken off by SIGINT (and SIGTERM) after a second: no temporary
# file is left, the archive of an earlier run stays byte for byte, and a
# temporary file left by a killed run does not make the next run pick
# another name.
# Usage: interrupt_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir small big
echo earlier > small/a.txt
# Text of many words: -m5 takes far longer than a second over it.
python3 -c "
import random
r = random.Random(7)
words = [bytes(r.choice(b'abcdefghij ') for _ in range(r.randint(2, 9))) for _ in range(3000)]
open('big/words.txt', 'wb').write(b' '.join(r.choice(words) for _ in range(1500000)))"
"$kez" a -q out.kez small || exit 2
cp out.kez earlier.kez

for signal in INT TERM; do
  "$kez" a -f -m5 out.kez big > run.log 2>&1 &
  pid=$!
  sleep 1
  kill -"$signal" $pid
  wait $pid
  rc=$?
  [ $rc = 255 ] || fail "SIG$signal: exit $rc (want 255)"
  cmp -s out.kez earlier.kez || fail "SIG$signal: the earlier archive changed"
  left=$(ls -A | grep -v -x -e small -e big -e out.kez -e earlier.kez -e run.log)
  [ -z "$left" ] && continue
  fail "SIG$signal left: $left"
  rm -f $left
done

# A leftover of a killed run is replaced, not stepped around.
: > new.kez.kez-tmp
"$kez" a -q new.kez small || fail "kez a beside a leftover temporary file failed"
[ -e new.kez.kez-tmp1 ] && fail "a leftover temporary file made kez pick another name"
[ -e new.kez.kez-tmp ] && fail "the leftover temporary file is still there"

[ $failures -eq 0 ] && echo "kez a interrupted: nothing left but the earlier archive"
exit $((failures > 0))
