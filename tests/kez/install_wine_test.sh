#!/usr/bin/env bash
# An installer made by kez sfx, run with /s under Wine in an empty folder,
# leaves exactly the packed tree there: every file byte for byte, empty files
# and folders, modification times to the second, the read-only file still
# read-only; exit code 0. Usage: install_wine_test.sh KEZ MODULE WORKDIR.
# Exit 77: skipped.
set -u
kez=$(realpath "$1")
module=$2
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$module" ] || { echo "skipped: $module not built (cmake --build --preset win32)"; exit 77; }
"$root/scripts/wine-run" --check || exit 77

rm -rf "$work" && mkdir -p "$work/in/app/sub/deeper" "$work/in/app/empty-folder" "$work/dest" && cd "$work" || exit 2
echo one > in/app/a.txt
: > in/app/empty.bin
echo ro > in/app/ro.txt
echo x > "in/app/sub/r$(printf '\303\251')sum$(printf '\303\251').txt"
echo y > "in/app/sub/$(printf '\343\203\206\343\202\255\343\202\271\343\203\210').txt"
head -c 3000000 /dev/urandom > in/app/sub/deeper/big.bin
find in -exec touch -h -d '2021-03-04 05:06:08' {} +
chmod 444 in/app/ro.txt

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$kez" sfx --module "$module" setup.exe in/app || fail "kez sfx: exit $?"
"$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$work/setup.exe" /s
code=$?
[ $code -eq 0 ] || fail "installer exit code $code, expected 0"

diff -r in/app dest/app || fail "the installed tree differs"
(cd in && find app | sort) > want.list
(cd dest && find app | sort) > got.list
cmp -s want.list got.list || fail "entries differ: $(diff want.list got.list | head -5)"
while IFS= read -r p; do
  [ "$(stat -c %Y "in/$p")" = "$(stat -c %Y "dest/$p")" ] || fail "$p: time $(stat -c %y "dest/$p")"
done < <(cd in && find app -type f)
[ -w dest/app/ro.txt ] && [ "$(id -u)" -ne 0 ] && fail "ro.txt is writable"
[ "$(stat -c %A dest/app/ro.txt | cut -c3)" = "-" ] || fail "ro.txt lost its read-only attribute"

# A damaged installer, run as a person would (Install pressed): one byte of
# a.txt's data changed. The run reports the CRC failure, shows its summary
# box over the log (pressed away here, then Close), ends with code 3, and
# leaves every file but the damaged one.
python3 - "$work/setup.exe" "$work/bad.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = data.rfind(b"one\n")
data[at] ^= 0x20
open(sys.argv[2], "wb").write(data)
PY
mkdir -p dest-bad
bad_win="Z:$(echo "$work/bad.exe" | tr / '\\')"
"$root/scripts/wine-run" --timeout 120 --cwd "$work/dest-bad" -- "$root/build/win32/tests/wine/programs/tvx-driver.exe" \
  "start '$bad_win'" "wait-window 'Tolvex self-extracting archive'" "press 1" \
  "wait-window Error 20000" "screenshot '$(echo "Z:$work/summary.bmp" | tr / '\\')'" "press 1" \
  "wait-window 'Tolvex self-extracting archive'" "expect-text 1 Close" "press 1" "expect-exit 3" \
  || fail "the damaged installer did not end with code 3 after its summary"
[ -e dest-bad/app/a.txt ] && fail "the damaged a.txt was left behind"
[ -f dest-bad/app/sub/deeper/big.bin ] && cmp -s in/app/sub/deeper/big.bin dest-bad/app/sub/deeper/big.bin \
  || fail "the intact files of the damaged installer are missing"

[ $failures -eq 0 ] && echo "installer under Wine: the tree arrived whole; a damaged one reported and kept the rest"
exit $((failures != 0))
