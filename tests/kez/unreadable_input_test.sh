#!/usr/bin/env bash
# kez a over a tree with inputs it cannot read: a file without read
# permission, a folder that cannot be listed, a pipe. Each is left out with a
# warning that names it and the reason, every other file is stored, and the
# exit code is 1; --strict makes the first of them an error (6) and writes
# nothing. Runs kez as nobody when the test runs as root, who reads all.
# Usage: unreadable_input_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
as_runner() {
  if [ "$(id -u)" = 0 ]; then su nobody -s /bin/sh -c "$(printf '%q ' "$@")"; else "$@"; fi
}

mkdir -p tree/sub tree/closed out
echo one > tree/a.txt
echo two > tree/sub/b.txt
echo secret > tree/closed/inside.txt
echo hidden > tree/locked.txt
mkfifo tree/pipe
chmod 000 tree/locked.txt
chmod 000 tree/closed
chmod 777 . out
chmod -R a+rX tree/sub tree/a.txt
chmod a+rx tree

# A solid stream reads files ahead of their turn: the unreadable one is
# still left out at its turn.
for solid in "" -s; do
  rm -rf got out/all.kez
  tag=${solid:-not solid}
  as_runner "$kez" a $solid out/all.kez tree > out.log 2> err.log
  rc=$?
  [ $rc = 1 ] || fail "$tag: exit $rc (want 1)"
  grep -q '^kez: tree/locked.txt: cannot open: Permission denied; not stored$' err.log ||
    fail "$tag: no warning for the unreadable file"
  grep -q '^kez: tree/closed: cannot read the folder: .*; its contents are not stored$' err.log ||
    fail "$tag: no warning for the unreadable folder"
  grep -q '^kez: tree/pipe: neither a file nor a folder, not stored$' err.log || fail "$tag: no warning for the pipe"
  "$kez" x -o got out/all.kez > /dev/null 2>&1 || fail "$tag: the archive does not extract"
  [ "$(cat got/tree/a.txt 2>/dev/null)" = one ] && [ "$(cat got/tree/sub/b.txt 2>/dev/null)" = two ] ||
    fail "$tag: the readable files are not all stored"
  [ -e got/tree/locked.txt ] && fail "$tag: the unreadable file was stored"
  "$kez" t out/all.kez > /dev/null 2>&1 || fail "$tag: kez t of the archive failed"
done

as_runner "$kez" a --strict out/strict.kez tree > out.log 2> err.log
rc=$?
[ $rc = 6 ] || fail "--strict: exit $rc (want 6)"
grep -q 'tree/closed: cannot read the folder' err.log || fail "--strict: no message for the folder"
ls out | grep -q strict && fail "--strict left a file: $(ls out)"
chmod 755 tree/closed

[ $failures -eq 0 ] && echo "kez a with unreadable inputs: left out with warnings, exit 1; --strict exit 6"
exit $((failures > 0))
