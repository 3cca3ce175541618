#!/usr/bin/env bash
# kez x over the reference archives without a password, filter blocks or PPM
# blocks: every tree comes out as expected, byte for byte, with exit code 0.
# Usage: extract_fixtures_test.sh KEZ FIXTURES WORKDIR
set -u
kez=$(realpath "$1")
fixtures=$2
work=$3
if [ ! -f "$fixtures/manifest.json" ]; then
  echo "SKIPPED: no reference archives at $fixtures"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work" || exit 2
failures=0
for name in names lzkinds cmt_utf16 vol_old; do
  archive=$(python3 -c "import json,sys; m=json.load(open(sys.argv[1])); print([a['archive'] for a in m['archives'] if a['name']==sys.argv[2]][0])" "$fixtures/manifest.json" "$name")
  "$kez" x -o "$work/$name" "$fixtures/$archive" > "$work/$name.log" 2>&1
  rc=$?
  if [ $rc -ne 0 ] || ! diff -r "$fixtures/expected/$name" "$work/$name" > "$work/$name.diff"; then
    echo "FAIL: kez x $archive -> $rc"
    sed 's/^/  | /' "$work/$name.log" "$work/$name.diff" | head -20
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
