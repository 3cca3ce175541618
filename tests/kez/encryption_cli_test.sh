#!/usr/bin/env bash
# Encrypted archives from the command line: kez a -p and -hp, read back by
# kez x, t, l and c; wrong, missing, empty and over-long passwords; the
# password options and their exit codes. No run may print the password.
# Usage: encryption_cli_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

secret='s3cret-Pass'
mkdir -p in/sub && echo one > in/a.txt && : > in/sub/empty
head -c 70000 /dev/urandom > in/sub/random.bin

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
  grep -qF -- "$secret" out.log err.log && fail "$*: printed the password"
}
# no_data DIR: no file with contents in DIR (an empty file has nothing to
# decrypt, so it comes out under any password).
no_data() { [ -z "$(find "$1" -type f -size +0 2> /dev/null)" ] || fail "files left in $1: $(find "$1" -type f -size +0 | tr '\n' ' ')"; }

check 0 '' "$kez" a -p"$secret" files.kez in
check 0 '' "$kez" a -hp"$secret" heads.kez in
check 0 '' "$kez" a -p"$secret" -v 30k vol.kez in
check 0 '' "$kez" a -hp"$secret" -v 30k hvol.kez in
grep -aqF 'random.bin' files.kez || fail "-p hid the names"
grep -aqF 'random.bin' heads.kez hvol.part1.kez && fail "-hp left a name readable"

# Round trips through x and t, one archive and volume sets, both kinds.
for archive in files.kez heads.kez vol.part1.kez hvol.part1.kez; do
  dest=d-${archive%%.*} lines=
  case $archive in *.part1.*) lines='Extracting from .*part3.kez' ;; esac
  check 0 "$lines" "$kez" x -p"$secret" -o "$dest" "$archive"
  diff -r in "$dest/in" > /dev/null || fail "kez x $archive: tree differs"
  check 0 "$lines" "$kez" t -p"$secret" "$archive"
  grep -q '^All OK$' out.log || fail "kez t $archive: no All OK"
done
check 0 '' "$kez" l -p"$secret" heads.kez
grep -q ' in/sub/random.bin$' out.log || fail "kez l -p of encrypted headers: no random.bin"
grep -q 'encrypted headers' out.log || fail "kez l: encrypted headers not named"

# The first line of a password file, without its CR LF.
printf '%s\r\nnot this\n' "$secret" > pw.crlf
check 0 '' "$kez" t --password-file pw.crlf heads.kez
check 0 '' "$kez" a --password-file pw.crlf -hp fromfile.kez in
check 0 '' "$kez" t -p"$secret" fromfile.kez
check 2 'fromfile.kez needs a password.* --password-file FILE' "$kez" l fromfile.kez

# A wrong password: the engine's message and code, no output kept.
check 3 'CRC failed in the encrypted file in/a.txt \(wrong password \?\)' "$kez" x -pwrong -o w-files files.kez
no_data w-files
check 3 'CRC failed in the encrypted file .*heads.kez \(wrong password \?\)' "$kez" x -pwrong -o w-heads heads.kez
[ "$(grep -c 'CRC failed' err.log)" = 1 ] || fail "the wrong header password was reported $(grep -c 'CRC failed' err.log) times"
[ -e w-heads ] && fail "a wrong header password made the destination"
check 3 'CRC failed in the encrypted file' "$kez" t -pwrong vol.part1.kez
check 3 'CRC failed in the encrypted file' "$kez" l -pwrong heads.kez

# No password and nobody to ask.
check 1 'Wrong password for in/a.txt' "$kez" x -o n-files files.kez
grep -q 'no terminal to ask' err.log || fail "kez x without a password did not say why"
no_data n-files
check 2 'no terminal to ask' "$kez" l heads.kez
check 7 'ask for it on a terminal' "$kez" a -p new.kez in
[ -e new.kez ] && fail "kez a -p without a terminal wrote an archive"

# The options themselves.
: > pw.empty
check 7 'first line is empty' "$kez" a --password-file pw.empty new.kez in
check 7 'first line is empty' "$kez" x --password-file pw.empty -o e files.kez
check 6 'cannot open' "$kez" t --password-file missing.txt files.kez
check 7 'give one' "$kez" t -p"$secret" --password-file pw.crlf files.kez
check 7 'once' "$kez" a -p"$secret" -hp"$secret" new.kez in
[ -e new.kez ] && fail "a refused command line wrote an archive"

# 127 bytes is the longest password; a new archive refuses more, reading
# uses the first 127 as the installer's field does.
long=$(printf 'L%.0s' $(seq 126))
check 0 '' "$kez" a -p"${long}Z" long.kez in
check 0 '' "$kez" t -p"${long}Z" long.kez
check 0 'only the first 127' "$kez" t -p"${long}Z-and-more" long.kez
check 3 'wrong password' "$kez" t -p"${long}" long.kez
check 7 'at most 127 bytes' "$kez" a -p"${long}ZZ" new.kez in
printf '%sZZ\n' "$long" > pw.long
check 7 'at most 127 bytes' "$kez" a --password-file pw.long new.kez in
[ -e new.kez ] && fail "an over-long password wrote an archive"

# A password beyond ASCII: the derivation takes it as UTF-16.
# kez c reads a comment under encrypted headers with the password given as
# the other readers take it.
printf 'Title=Hidden\r\n' > note.txt
check 0 '' "$kez" a -hp"$secret" -z note.txt noted.kez in
grep -aqF 'Hidden' noted.kez && fail "-hp left the comment readable"
for given in -p"$secret" '--password-file pw.crlf'; do
  check 0 '' "$kez" c $given noted.kez
  cmp -s out.log note.txt || fail "kez c $given: not the comment as stored"
done
check 3 'wrong password' "$kez" c -pwrong noted.kez

check 0 '' "$kez" a -hp'pässwörd ☃' utf.kez in
check 0 '' "$kez" t -p'pässwörd ☃' utf.kez
check 3 'wrong password' "$kez" t -p'passwort' utf.kez

[ $failures -eq 0 ] && echo "encryption from the command line: round trips, wrong, missing and long passwords, options"
exit $((failures != 0))
