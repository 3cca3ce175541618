#!/usr/bin/env bash
# kez a -f over a volume set with more parts than the new one removes the old
# parts the new set does not overwrite, so that kez x of the new set reads
# only its own parts; a file of the same name sequence that is no volume
# stays. Usage: force_volumes_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work/big" "$work/small" && cd "$work" || exit 2
head -c 350000 /dev/urandom > big/a.bin
head -c 50000 /dev/urandom > small/b.bin
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for names in new old; do
  rm -rf set* out
  if [ $names = new ]; then opt=(); first=set.part1.kez; part=(set.part2.kez set.part3.kez set.part4.kez)
  else opt=(--old-volume-names); first=set.kez; part=(set.k00 set.k01 set.k02); fi
  "$kez" a -m0 -v 100k "${opt[@]}" set.kez big > /dev/null || fail "$names: first set: exit $?"
  [ -f "${part[2]}" ] || fail "$names: the first set has no fourth part"
  "$kez" a -f -m0 -v 100k "${opt[@]}" set.kez small > /dev/null || fail "$names: kez a -f: exit $?"
  [ -f "$first" ] || fail "$names: the new set has no first part"
  for p in "${part[@]}"; do [ -e "$p" ] && fail "$names: the old $p is left"; done
  "$kez" x -o out "$first" > /dev/null || fail "$names: kez x of the new set: exit $?"
  [ "$(cd out && find . -type f)" = ./small/b.bin ] || fail "$names: extracted $(cd out && find . -type f)"

  # A third part that is no volume is not the set's to remove.
  "$kez" a -f -m0 -v 100k "${opt[@]}" set.kez big > /dev/null || fail "$names: third set: exit $?"
  echo "not a volume" > "${part[1]}"
  "$kez" a -f -m0 -v 100k "${opt[@]}" set.kez small > /dev/null || fail "$names: kez a -f: exit $?"
  [ "$(cat "${part[1]}" 2>/dev/null)" = "not a volume" ] || fail "$names: a file that is no volume was removed"
done
[ $failures -eq 0 ] && echo "kez a -f over a longer set: the old parts are gone"
exit $((failures != 0))
