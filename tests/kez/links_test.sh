#!/usr/bin/env bash
# kez x into a destination that already holds symbolic links: a link below
# the destination is never entered nor written through, whether it stands
# for a folder on the way or for the file itself, points by an absolute or a
# relative path, at the first level or deeper. The entry is passed over with
# a warning (exit 1), the rest is extracted, and nothing outside changes (not
# even the mode of a read-only file a link points to). The destination itself
# may be a link.
# Usage: links_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" && work=$PWD || exit 2

mkdir -p src/sub/deeper src/in/sub && cd src || exit 2
echo keep > keep.txt && echo new > a.txt && echo new > in/a.txt
echo evil > sub/evil.txt && echo evil > sub/deeper/evil.txt && echo evil > in/sub/evil.txt
"$kez" a -m0 ../t.kez keep.txt a.txt sub in > /dev/null || exit 2
cd "$work" || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# What outside holds: names, modes and contents.
snapshot() { (cd outside && find . -printf '%p %m\n' -type f -exec cat {} \; | sort); }

# case NAME LINK TARGET: LINK (below dest) points to TARGET, which is
# absolute or relative to the link's folder; both lead into outside.
case_() {
  local name=$1 link=$2 target=$3
  rm -rf dest outside && mkdir -p dest/in outside/dir && echo victim > outside/victim.txt
  chmod a-w outside/victim.txt
  ln -s "$target" "dest/$link"
  local before
  before=$(snapshot)
  "$kez" x -y -o dest t.kez > out.log 2> err.log < /dev/null
  local rc=$?
  [ $rc -eq 1 ] || fail "$name: exit $rc (want 1)"
  grep -qxF "kez: error: t.kez: $link is a symbolic link: not followed" err.log ||
    { fail "$name: no message for $link:"; sed 's/^/  | /' err.log; }
  [ "$before" = "$(snapshot)" ] || fail "$name: outside changed: $(snapshot | tr '\n' ' ')"
  [ -L "dest/$link" ] || fail "$name: the link is gone"
  [ "$(cat dest/keep.txt 2> /dev/null)" = keep ] || fail "$name: keep.txt not extracted"
}
#      name              link        target
case_ folder_abs_top     sub         "$work/outside/dir"
case_ folder_rel_top     sub         ../outside/dir
case_ folder_abs_below   in/sub      "$work/outside/dir"
case_ folder_rel_below   in/sub      ../../outside/dir
case_ file_abs_top       a.txt       "$work/outside/victim.txt"
case_ file_rel_top       a.txt       ../outside/victim.txt
case_ file_abs_below     in/a.txt    "$work/outside/victim.txt"
case_ file_rel_below     in/a.txt    ../../outside/victim.txt

# A destination that is itself a link is where the person chose to extract.
rm -rf real dest && mkdir real && ln -s real dest
"$kez" x -o dest t.kez > out.log 2> err.log < /dev/null || fail "destination link: exit $?: $(cat err.log)"
[ "$(cat real/sub/deeper/evil.txt 2> /dev/null)" = evil ] || fail "destination link: nothing extracted"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
