#!/usr/bin/env bash
# kez a and kez sfx from the command line: exit codes, messages on stderr that
# name the file, and what lands on disk; kez c and l -v on the comment, and
# how the reading commands open an archive.
# Usage: cli_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

mkdir -p in/sub && echo one > in/a.txt && : > in/sub/empty && head -c 5000 /dev/zero > in/sub/zeros
ln -s a.txt in/link
echo 'Title=Test' > comment.txt
# The least that passes for a module: a PE32 header behind the DOS stub.
{ printf 'MZ fake module'; head -c 46 /dev/zero; printf '\100\0\0\0PE\0\0\114\001'; head -c 18 /dev/zero
  printf '\013\001'; } > fake.sfx
# A kez of its own beside a module, and one with no module anywhere near.
mkdir -p bin lonely/bin && cp "$kez" bin/kez && cp fake.sfx bin/tolvex.sfx && cp "$kez" lonely/bin/kez

failures=0
# check RC STDERR-PATTERN COMMAND...: runs COMMAND and compares; an empty
# pattern wants nothing on stderr.
check() {
  local want=$1 pattern=$2
  shift 2
  "$@" >out.log 2>err.log
  local rc=$? seen=1
  if [ -z "$pattern" ]; then [ -s err.log ] && seen=0; else grep -Eq -- "$pattern" err.log || seen=0; fi
  if [ "$rc" != "$want" ] || [ $seen -eq 0 ]; then
    echo "FAIL: $* -> $rc (want $want), stderr:"
    sed 's/^/  | /' err.log
    failures=$((failures + 1))
  fi
}
# exists FILE...: each must be there.
exists() {
  for f; do [ -f "$f" ] || { echo "FAIL: $f missing"; failures=$((failures + 1)); }; done
}

check 0 '' "$kez" a --help
check 0 '' "$kez" sfx --help
check 7 'ARCHIVE is required' "$kez" a
check 7 'PATH is required' "$kez" a out.kez
check 7 'bogus' "$kez" a --bogus out.kez in
check 7 'methods are 0 \(store\) to 5' "$kez" a -m12 out.kez in
check 7 'no method 9' "$kez" a -m9 out.kez in
check 7 "'12q' is not a size" "$kez" a -v 12q out.kez in
check 7 'above 0' "$kez" a -v 0 out.kez in
check 7 'cannot hold' "$kez" a -v 40 out.kez in
check 6 '^kez: missing: No such file or directory$' "$kez" a out.kez missing
check 6 '^kez: no-comment.txt: ' "$kez" a -z no-comment.txt out.kez in
[ ! -e out.kez ] || { echo "FAIL: a failed run left out.kez"; failures=$((failures + 1)); }

check 1 '^kez: in/link: symbolic link' "$kez" a -m0 -z comment.txt out.kez in
exists out.kez
check 9 '^kez: out.kez: already exists' "$kez" a out.kez in/a.txt
check 0 '' "$kez" a --force out.kez in/a.txt
check 0 '' "$kez" a noext in/a.txt
exists noext.kez
# Stored, so that the 5,000 zero bytes take three volumes.
check 0 '' "$kez" a -m0 -v 2k vol.kez in/a.txt in/sub
exists vol.part1.kez vol.part2.kez vol.part3.kez
check 0 '' "$kez" a -m0 -v 2k --old-volume-names old.kez in/a.txt in/sub
exists old.kez old.k00 old.k01

check 6 '^kez: missing.sfx: ' "$kez" sfx --module missing.sfx setup.exe in/a.txt
check 0 '' "$kez" sfx --module fake.sfx setup in/a.txt
exists setup.exe
check 0 '' bin/kez sfx found.exe in/a.txt
check 6 '^kez: tolvex.sfx: not found' lonely/bin/kez sfx lonely.exe in/a.txt
# The installer is the module, then the archive's marker.
for f in setup.exe found.exe; do
  { cmp -s -n 90 fake.sfx "$f" && [ "$(tail -c +91 "$f" | head -c 7 | od -An -c | tr -d ' \n')" = 'Kez!032\a\0' ]; } ||
    { echo "FAIL: $f does not start with the module and the marker"; failures=$((failures + 1)); }
done

# The comment: -z stores a script as it is (CR LF kept), kez c prints it,
# kez l -v shows it after the listing; an archive without one prints
# nothing, a file that is no archive is an error.
printf 'Title=Setup\r\nText\r\n{\r\n<b>Hi</b>\r\n}\r\n' > script.txt
check 0 '' "$kez" a -z script.txt commented.kez in/a.txt
check 0 '' "$kez" sfx --module fake.sfx -z script.txt commented.exe in/a.txt
for a in commented.kez commented.exe; do
  check 0 '' "$kez" c "$a"
  cmp -s out.log script.txt || { echo "FAIL: kez c $a does not print the script as stored"; failures=$((failures + 1)); }
  check 0 '' "$kez" l -v "$a"
  sed -n '/^Comment:$/,$p' out.log | sed 1d | cmp -s - script.txt ||
    { echo "FAIL: kez l -v $a does not show the comment"; failures=$((failures + 1)); }
done
check 0 '' "$kez" c old.kez
[ -s out.log ] && { echo "FAIL: kez c of an archive without comment printed something"; failures=$((failures + 1)); }
check 2 'unknown format' "$kez" c script.txt

# The commands that read an archive open it alike: the same line and exit
# code for a file that is not there, and for one that is not an archive.
for command in c l x t; do
  check 6 '^kez: cannot open missing.kez: No such file or directory$' "$kez" $command missing.kez
  check 2 'unknown format' "$kez" $command script.txt
done
# A set whose last volume is gone: l warns, and -v, which reads the comment
# after the listing, keeps that warning.
check 0 '' "$kez" a -m0 -v 2k -z script.txt cut.kez in/a.txt in/sub
rm cut.part3.kez
check 1 'cut.part3.kez is missing' "$kez" l cut.part1.kez
check 1 'cut.part3.kez is missing' "$kez" l -v cut.part1.kez
sed -n '/^Comment:$/,$p' out.log | sed 1d | cmp -s - script.txt ||
  { echo "FAIL: kez l -v of a cut set does not show the comment"; failures=$((failures + 1)); }

[ $failures -eq 0 ] && echo "kez command line: all checks passed"
exit $((failures != 0))
