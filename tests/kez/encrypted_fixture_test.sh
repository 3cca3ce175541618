#!/usr/bin/env bash
# kez x of the reference archive of encrypted files (made by an independent
# implementation) with its password: every file kez extracts is bit for bit
# the expected one, the stored ones (both derivations, padded and whole
# units) are all there, and a compressed one may be missing only where kez
# said it has no decoder for it. A wrong password keeps no data.
# Usage: encrypted_fixture_test.sh KEZ FIXTURES WORKDIR. Exit 77: skipped.
set -u
kez=$(realpath "$1")
fixtures=$2
work=$3
[ -f "$fixtures/enc_files.kez" ] || { echo "SKIPPED: no reference archives in $fixtures"; exit 77; }
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
password=$(python3 -c 'import json,sys
for a in json.load(open(sys.argv[1]))["archives"]:
    if a["name"] == "enc_files": print(a["password"])' "$fixtures/manifest.json")
expected=$fixtures/expected/enc_files

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$kez" x -p"$password" -o dest "$fixtures/enc_files.kez" > out.log 2> err.log
code=$?
for file in $(cd "$expected" && find . -type f | sed 's|^\./||'); do
  if [ -f "dest/$file" ]; then
    cmp -s "$expected/$file" "dest/$file" || fail "$file differs from the expected one"
  elif ! grep -qF "Unknown method in $file" err.log; then
    fail "$file was not extracted, and not for want of a decoder"
  fi
done
for file in enc_v29_store.bin enc_v36_store_16.bin; do
  [ -f "dest/$file" ] || fail "the stored $file was not extracted"
done
grep -q 'CRC failed' err.log && fail "a CRC failed under the right password: $(grep 'CRC failed' err.log)"
[ $code -le 1 ] || fail "exit code $code under the right password"

"$kez" x -p"$password-" -o wrong "$fixtures/enc_files.kez" > out.log 2> err.log
code=$?
[ $code -eq 3 ] || fail "a wrong password: exit code $code, expected 3"
grep -q 'CRC failed in the encrypted file enc_v36_store_16.bin (wrong password ?)' err.log \
  || fail "a wrong password: no message for enc_v36_store_16.bin"
[ -z "$(find wrong -type f -size +0 ! -name plain_between.txt)" ] \
  || fail "a wrong password kept $(find wrong -type f | tr '\n' ' ')"

[ $failures -eq 0 ] && echo "reference archive of encrypted files: extracted bit for bit, nothing kept under a wrong password"
exit $((failures != 0))
