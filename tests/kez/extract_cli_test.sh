#!/usr/bin/env bash
# kez x and kez t from the command line: what lands on disk, the replace
# setting, exit codes, errors on stderr.
# Usage: extract_cli_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

mkdir -p in/sub/deep && echo one > in/a.txt && : > in/sub/empty
head -c 70000 /dev/urandom > in/sub/deep/random.bin
"$kez" a -m0 t.kez in > /dev/null || exit 2
"$kez" a -m0 -v 30k vol.kez in > /dev/null || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# check RC STDERR-PATTERN COMMAND...: an empty pattern wants nothing on stderr.
check() {
  local want=$1 pattern=$2
  shift 2
  "$@" > out.log 2> err.log < /dev/null
  local rc=$? seen=1
  if [ -z "$pattern" ]; then [ -s err.log ] && seen=0; else grep -Eq -- "$pattern" err.log || seen=0; fi
  if [ "$rc" != "$want" ] || [ $seen -eq 0 ]; then
    fail "$* -> $rc (want $want), stderr:"
    sed 's/^/  | /' err.log
  fi
}

check 0 '' "$kez" x -o dest t.kez
diff -r in dest/in > /dev/null || fail "kez x: tree differs"
grep -q '^Extracting in/sub/deep/random.bin$' out.log || fail "kez x: no line for random.bin"

# An existing file is kept without -y (nobody to ask), replaced with it.
echo changed > dest/in/a.txt
check 0 'in/a.txt exists; kept' "$kez" x -o dest t.kez
grep -q changed dest/in/a.txt || fail "kez x without -y replaced a.txt"
check 0 '' "$kez" x -y -o dest t.kez
cmp -s in/a.txt dest/in/a.txt || fail "kez x -y kept a.txt"

check 0 'Extracting from vol.part3.kez' "$kez" x -o vdest vol.part1.kez
diff -r in vdest/in > /dev/null || fail "kez x over volumes: tree differs"

check 0 '' "$kez" t t.kez
grep -q '^All OK$' out.log || fail "kez t: no All OK"

# A damaged data byte: code 3, the file deleted, nothing written by kez t.
cp t.kez bad.kez
size=$(stat -c %s bad.kez)
byte=$(od -An -tu1 -j $((size - 1000)) -N1 bad.kez)
printf "\\$(printf %o $(((byte + 1) % 256)))" | dd of=bad.kez bs=1 seek=$((size - 1000)) conv=notrunc 2> /dev/null
check 3 'CRC failed in in/sub/deep/random.bin' "$kez" x -o bdest bad.kez
[ -e bdest/in/sub/deep/random.bin ] && fail "a damaged file was kept"
[ -f bdest/in/a.txt ] || fail "the files beside a damaged one are missing"
before=$(find . ! -name '*.log' | sort)
check 3 'CRC failed' "$kez" t bad.kez
[ "$before" = "$(find . ! -name '*.log' | sort)" ] || fail "kez t wrote something"

# A volume missing in the middle of a file: the part extracted is deleted.
mv vol.part2.kez aside.kez
check 1 'The required volume is absent' "$kez" x -o mdest vol.part1.kez
[ -e mdest/in/sub/deep/random.bin ] && fail "a file cut at a missing volume was kept"
mv aside.kez vol.part2.kez

check 6 'cannot open missing.kez' "$kez" x missing.kez
echo text > plain.txt
check 2 'unknown format' "$kez" t plain.txt
check 7 'ARCHIVE is required' "$kez" x

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
