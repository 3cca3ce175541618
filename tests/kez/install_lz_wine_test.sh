#!/usr/bin/env bash
# An installer made with kez sfx -m5 -s from a mixed tree (Windows programs,
# text, runs, incompressible data, more than the 4 MiB window, many small
# files, empty files), run with /s under Wine: the module's own decoder
# rebuilds the tree byte for byte. Usage: install_lz_wine_test.sh KEZ MODULE
# WORKDIR. Exit 77: skipped.
set -u
kez=$(realpath "$1")
module=$(realpath "$2")
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$module" ] || { echo "skipped: $module not built (cmake --build --preset win32)"; exit 77; }
"$root/scripts/wine-run" --check || exit 77

rm -rf "$work" && mkdir -p "$work/in/app/bin" "$work/dest" && cd "$work" || exit 2
python3 -c "import sys; sys.path.insert(0, '$root/tests/kez'); import lz_streams_test as t; t.make_corpus('in/app/data')" || exit 2
cp "$module" in/app/bin/module.bin
for f in "$(dirname "$module")"/*.exe; do [ -f "$f" ] && cp "$f" in/app/bin/; done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$kez" sfx -m5 -s --module "$module" setup.exe in/app || fail "kez sfx: exit $?"
"$root/scripts/wine-run" --timeout 240 --cwd "$work/dest" -- "$work/setup.exe" /s
code=$?
[ $code -eq 0 ] || fail "installer exit code $code, expected 0"
diff -r in/app dest/app > diff.log || fail "the installed tree differs: $(head -5 diff.log)"

[ $failures -eq 0 ] && echo "solid -m5 installer under Wine: the tree arrived whole"
exit $((failures != 0))
