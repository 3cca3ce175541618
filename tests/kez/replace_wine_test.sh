#!/usr/bin/env bash
# The replace prompt during a real extraction under Wine: an installer made
# by kez sfx is started (Install pressed) in a folder where some of its files
# already exist with other contents, and the driver answers the "Confirm file
# replace" question. Each case gets a fresh folder; afterwards every file of
# the folder is checked (new contents, old contents, absent, nothing else).
# Usage: replace_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3

# Button ids of REPLACEFILEDLG and RENAMEDLG (src/ui/win32/dialog_ids.h).
yes=108 no=109 rename=110 yes_all=111 cancel=113 rename_new=102 ok=1

rm -rf "$work" && mkdir -p "$work/in/app" && cd "$work" || exit 2
# Stored in name order: a.txt, b.txt, c.txt. c.txt is large, so that a
# half-written copy would be seen.
echo "new a" > in/app/a.txt
echo "new b" > in/app/b.txt
head -c 2000000 /dev/urandom > in/app/c.txt
find in -exec touch -h -d '2021-03-04 05:06:08' {} +
"$kez" sfx --module "$module" setup.exe in/app > /dev/null || { echo "FAIL: kez sfx: exit $?"; exit 1; }
setup_win="Z:$(echo "$work/setup.exe" | tr / '\\')"


# run_case NAME EXISTING EXPECTED EXIT STEP...
#   EXISTING  files of app/ present before the run, with old contents; a
#             name with :ro is also read-only
#   EXPECTED  every file app/ holds afterwards: NAME=new (the archive's
#             contents), NAME=old (as before), NAME=new:FROM (the archive's
#             FROM under another name)
#   EXIT      the installer's exit code
#   STEP...   the driver's steps once Install is pressed
run_case() {
  local name=$1 existing=$2 expected=$3 code=$4
  shift 4
  local dest=$work/$name
  mkdir -p "$dest/app"
  local e f
  for e in $existing; do
    f=${e%:ro}
    echo "old $f" > "$dest/app/$f"
    touch -d '2019-01-02 03:04:05' "$dest/app/$f"
    [ "$f" != "$e" ] && chmod 444 "$dest/app/$f"
  done
  local log=$work/$name.log
  "$root/scripts/wine-run" --timeout 120 --cwd "$dest" -- "$driver" \
    "start '$setup_win'" "wait-window 'Tolvex self-extracting archive'" "press 1" \
    "$@" "expect-exit $code" > "$log" 2>&1 \
    || { fail "$name: the driver failed: $(grep -m1 'driver: FAILED' "$log" || tail -n 3 "$log")"; return; }

  local want got=$work/$name.got
  want=$(for e in $expected; do echo "app/${e%%=*}"; done | sort)
  (cd "$dest" && find app -type f | sort) > "$got"
  [ "$want" = "$(cat "$got")" ] || fail "$name: the folder holds $(tr '\n' ' ' < "$got"), expected $(echo $want)"
  local state file
  for e in $expected; do
    file=${e%%=*} state=${e#*=}
    [ -f "$dest/app/$file" ] || continue
    case $state in
      old) [ "$(cat "$dest/app/$file")" = "old $file" ] || fail "$name: $file lost its old contents" ;;
      new) cmp -s "in/app/$file" "$dest/app/$file" || fail "$name: $file does not hold the archive's contents"
        # The archive's files are writable: a replaced read-only one is no longer read-only.
        [ "$(stat -c %A "$dest/app/$file" | cut -c3)" = w ] || fail "$name: $file is read-only" ;;
      new:*) cmp -s "in/app/${state#new:}" "$dest/app/$file" || fail "$name: $file does not hold ${state#new:} of the archive" ;;
    esac
  done
}

ask="wait-window 'Confirm file replace'"
main="wait-window 'Tolvex self-extracting archive'"

run_case yes "a.txt" "a.txt=new b.txt=new c.txt=new" 0 \
  "$ask" "expect-text 101 'app\\a.txt'" "press $yes" "wait-gone"
run_case no "a.txt" "a.txt=old b.txt=new c.txt=new" 0 \
  "$ask" "expect-text 101 'app\\a.txt'" "press $no" "wait-gone"
# Asked once: after Yes to All no further question may come up; the exit
# code is only reached when nothing waits for an answer.
run_case yes-to-all "a.txt b.txt" "a.txt=new b.txt=new c.txt=new" 0 \
  "$ask" "expect-text 101 'app\\a.txt'" "press $yes_all" "wait-gone"
run_case rename "a.txt" "a.txt=old renamed.txt=new:a.txt b.txt=new c.txt=new" 0 \
  "$ask" "press $rename" "wait-window Rename" "set-text $rename_new renamed.txt" "press $ok" "wait-gone"
# Run as root, Wine opens a read-only file for writing all the same, so
# there this case passes even without the attribute cleared.
run_case read-only-yes "a.txt:ro" "a.txt=new b.txt=new c.txt=new" 0 \
  "$ask" "press $yes" "wait-gone"
# Cancel at b.txt: a.txt replaced, b.txt as it was, c.txt never started.
run_case cancel "a.txt b.txt" "a.txt=new b.txt=old" 255 \
  "$ask" "expect-text 101 'app\\a.txt'" "press $yes" "wait-gone" \
  "$ask" "expect-text 101 'app\\b.txt'" "press $cancel" "wait-gone" \
  "$main" "expect-text 1 Close" "press 1"

# For a person to look at: the prompt over the start dialog, undecorated as
# in the other screenshots (WORKDIR/replace.png; BMP without ImageMagick).
shot=$work/screenshot
mkdir -p "$shot/app" && echo "old a.txt" > "$shot/app/a.txt"
"$root/scripts/wine-run" --timeout 120 --cwd "$shot" -- "$driver" \
  "start reg.exe add 'HKCU\\Software\\Wine\\X11 Driver' /v Decorated /d N /f" "expect-exit 0" \
  "start '$setup_win'" "$main" "press 1" "$ask" "screenshot 'Z:$(echo "$work/replace.bmp" | tr / '\\')' screen" \
  "press $yes" "wait-gone" "expect-exit 0" > "$work/screenshot.log" 2>&1 \
  || fail "screenshot: the driver failed: $(grep -m1 'driver: FAILED' "$work/screenshot.log" || tail -n 3 "$work/screenshot.log")"
if command -v convert > /dev/null && [ -f "$work/replace.bmp" ]; then
  convert "$work/replace.bmp" -trim "$work/replace.png" || fail "convert"
fi

[ $failures -eq 0 ] && echo "replace prompt under Wine: Yes, No, Yes to All, Rename, read-only Yes and Cancel behaved"
exit $((failures != 0))
