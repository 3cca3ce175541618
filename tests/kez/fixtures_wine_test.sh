#!/usr/bin/env bash
# The module's own decoder under Wine: the module with a reference archive
# of compressed files behind it, run with /s in an empty folder, leaves the
# expected tree byte for byte and ends with code 0.
# Usage: fixtures_wine_test.sh MODULE FIXTURES WORKDIR. Exit 77: skipped.
set -u
module=$1
fixtures=$2
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$module" ] || { echo "skipped: $module not built (cmake --build --preset win32)"; exit 77; }
[ -f "$fixtures/manifest.json" ] || { echo "SKIPPED: no reference archives at $fixtures"; exit 77; }
"$root/scripts/wine-run" --check || exit 77
rm -rf "$work" && mkdir -p "$work" || exit 2

failures=0
for name in lzkinds names; do
  cat "$module" "$fixtures/$name.kez" > "$work/$name.exe"
  mkdir -p "$work/$name"
  "$root/scripts/wine-run" --timeout 120 --cwd "$work/$name" -- "$work/$name.exe" /s
  code=$?
  [ $code -eq 0 ] || { echo "FAIL: $name: installer exit code $code"; failures=$((failures + 1)); }
  diff -r "$fixtures/expected/$name" "$work/$name" || { echo "FAIL: $name: the tree differs"; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] && echo "the module decoded the reference archives"
exit $((failures != 0))
