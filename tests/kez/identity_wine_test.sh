#!/usr/bin/env bash
# An installer with its own icon, version strings and a manifest that asks
# for administrator rights still installs under Wine with /s: the files
# arrive byte for byte, exit code 0.
# Usage: identity_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
kez=$(realpath "$1")
module=$2
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$module" ] || { echo "skipped: $module not built (cmake --build --preset win32)"; exit 77; }
"$root/scripts/wine-run" --check || exit 77

rm -rf "$work" && mkdir -p "$work/in/app/sub" "$work/dest" && cd "$work" || exit 2
echo one > in/app/a.txt
head -c 200000 /dev/urandom > in/app/sub/b.bin

"$kez" sfx -q --module "$module" --icon "$root/src/ui/win32/resources/tolvex.ico" \
  --version-info "ProductName=Acme Tools" --version-info FileVersion=2.5.0.1 \
  --version-info "FileDescription=Acme Tools Setup" --elevation requireAdministrator \
  setup.exe in/app || { echo "FAIL: kez sfx: exit $?"; exit 1; }
"$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$work/setup.exe" /s
code=$?
[ $code -eq 0 ] || { echo "FAIL: installer exit code $code, expected 0"; exit 1; }
diff -r in/app dest/app || { echo "FAIL: the installed tree differs"; exit 1; }
echo "installer with its own identity under Wine: installed"
