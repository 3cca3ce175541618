#!/usr/bin/env bash
# Cancel pressed in the middle of a long extraction under Wine: the
# installer ends with the user-break code, the file it was writing is
# deleted and the file finished before it stays.
# Usage: cancel_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3

rm -rf "$work" && mkdir -p "$work/in/app" "$work/dest" && cd "$work" || exit 2
trap 'rm -rf "$work/in" "$work/setup.exe" "$work/dest"' EXIT
echo "small" > in/app/a.txt
# Large enough that copying it takes far longer than the driver needs to
# see its name in the log and press Cancel; random, so it stays stored.
head -c 400000000 /dev/urandom > in/app/big.bin
"$kez" sfx --module "$module" setup.exe in/app > /dev/null || { echo "FAIL: kez sfx: exit $?"; exit 1; }
setup_win="Z:$(echo "$work/setup.exe" | tr / '\\')"

"$root/scripts/wine-run" --timeout 240 --cwd "$work/dest" -- "$driver" \
  "start '$setup_win'" "wait-window 'Tolvex self-extracting archive'" "press 1" \
  "wait-text 103 'big.bin' 60000" "press 2" "expect-exit 255 60000" > "$work/run.log" 2>&1 \
  || { echo "FAIL: the driver failed: $(grep -m1 'driver: FAILED' "$work/run.log" || tail -n 3 "$work/run.log")"; exit 1; }

cmp -s in/app/a.txt dest/app/a.txt || { echo "FAIL: a.txt, extracted before Cancel, is missing or differs"; failures=1; }
[ ! -e dest/app/big.bin ] || { echo "FAIL: the partly written big.bin was left behind ($(stat -c %s dest/app/big.bin) bytes)"; failures=1; }
[ $failures -eq 0 ] && echo "Cancel during extraction: exit code 255, the partial file deleted, the finished one kept"
exit $failures
