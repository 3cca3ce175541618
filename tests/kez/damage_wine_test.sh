#!/usr/bin/env bash
# An installer cut right before its end block, run as a person would
# (Install pressed) under Wine: every file that is there is installed, the
# log says the archive may be cut short, and the run ends with code 1, not 0.
# Usage: damage_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
work=$3
. "$(dirname "$0")/wine_common.sh"

rm -rf "$work" && mkdir -p "$work/in/app" "$work/dest" && cd "$work" || exit 2
echo one > in/app/a.txt
echo two > in/app/b.txt
"$kez" sfx --module "$module" setup.exe in/app || fail "kez sfx: exit $?"
# The end block is the last 7 bytes of an archive that is no volume set.
size=$(stat -c %s setup.exe)
head -c $((size - 7)) setup.exe > cut.exe
[ "$(tail -c 7 setup.exe | od -An -tx1 -j2 -N1 | tr -d ' ')" = 7b ] || fail "no end block at the end"

"$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$driver" \
  "start '$(win "$work/cut.exe")'" "wait-window 'Tolvex self-extracting archive'" "press 1" \
  "wait-window Error 20000" "press 1" \
  "wait-window 'Tolvex self-extracting archive'" "wait-text 103 'end-of-archive block'" "press 1" "expect-exit 1" \
  > run.log 2>&1 || fail "the cut installer did not report and end with code 1: $(tail -3 run.log)"
diff -r in/app dest/app || fail "the files before the cut were not installed"

[ $failures -eq 0 ] && echo "cut installer under Wine: reported, code 1, its files installed"
exit $((failures != 0))
