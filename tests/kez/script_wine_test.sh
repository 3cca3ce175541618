#!/usr/bin/env bash
# The comment script under Wine: installers made by kez sfx -z with one
# script each, operated by tvx-driver. Each case runs in a fresh folder (the
# installer's current directory) and checks the exit code, the driver's
# steps and what landed in the folder. Also takes the screenshots of the
# start dialog with a script's text and of the licence dialog.
# Usage: script_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3

rm -rf "$work" && mkdir -p "$work/in/app" && cd "$work" && work=$PWD || exit 2
echo "new a" > in/app/a.txt

main="Tolvex self-extracting archive"

# run_case NAME SCRIPT EXIT CHECK STEP...
#   SCRIPT  the comment (printf format: \n between lines)
#   EXIT    the installer's exit code
#   CHECK   shell code run in the case's folder afterwards; it fails the case
#   STEP... the driver's steps after the installer is started
# Each case gets WORK/NAME as the current directory; app.txt there, when
# the case needs an existing file, holds "old".
run_case() {
  local name=$1 script=$2 code=$3 check=$4
  shift 4
  local dest=$work/$name
  rm -rf "$dest" && mkdir -p "$dest"
  # shellcheck disable=SC2059
  printf "$script" > "$work/$name.script"
  "$kez" sfx -f --module "$module" -z "$work/$name.script" "$work/$name.exe" in/app > /dev/null ||
    { fail "$name: kez sfx: exit $?"; return; }
  [ "${PRE:-}" ] && (cd "$dest" && eval "$PRE")
  local log=$work/$name.log
  "$root/scripts/wine-run" --timeout 120 --cwd "$dest" -- "$driver" \
    "start '$(win "$work/$name.exe")'" "$@" "expect-exit $code" > "$log" 2>&1 ||
    { fail "$name: the driver failed: $(grep -m1 'driver: FAILED' "$log" || tail -n 3 "$log")"; return; }
  (cd "$dest" && eval "$check") || fail "$name: check failed: $check"
}

here=$work
extracted='[ "$(cat app/a.txt)" = "new a" ]'
nothing='[ -z "$(ls -A)" ]'

# No comment: the default text, the current directory as destination.
PRE= run_case no_comment "" 0 "$extracted" \
  "wait-window '$main'" "get-text 103" "expect-text 101 '$(win "$here/no_comment")'" "press 1"
tr -d '\r' < "$work/no_comment.log" | grep -qx "driver: text of 103:  Press Install button to start extraction." ||
  fail "no_comment: the default text is not shown"

# Title, and Text from a value and from a block, joined by <br>.
run_case title_text 'Title=Tool setup\nText=First <b>line</b>\nText\n{\nSecond  block\n\n\nend   \n}\n' 255 "$nothing" \
  "wait-window 'Tool setup'" "get-text 103" "press 2"
tr -d '\r' < "$work/title_text.log" | grep -qx "driver: text of 103: First line" ||
  fail "title_text: the first text line is not shown"
tr -d '\r' < "$work/title_text.log" | grep -qx "Second block end " || fail "title_text: the block is not shown"

# Path: absolute, relative to the current directory, under the program-files folder.
abs=$work/abs_target
rm -rf "$abs"
run_case path_absolute "Path=$(win "$abs" | sed 's/\\/\\\\/g')\n" 0 "[ \"\$(cat '$abs/app/a.txt')\" = 'new a' ]" \
  "wait-window '$main'" "expect-text 101 '$(win "$abs")'" "press 1"
run_case path_relative 'Path=.\\sub\\dir\n' 0 '[ "$(cat sub/dir/app/a.txt)" = "new a" ]' \
  "wait-window '$main'" "expect-text 101 'sub\\dir'" "press 1"
run_case path_program_files 'Path=Tolvex Test\n' 255 "$nothing" \
  "wait-window '$main'" "expect-text 101 'C:\\Program Files\\Tolvex Test'" "press 2"

# SavePath: the first run installs where the person chose; a second run in
# the same prefix (the driver runs both) proposes that folder again.
saved=$work/saved_choice
rm -rf "$saved"
run_case save_path 'SavePath\nPath=C:\\Tolvex Default\n' 255 "[ -f '$saved/app/a.txt' ]" \
  "wait-window '$main'" "expect-text 101 'C:\\Tolvex Default'" "set-text 101 '$(win "$saved")'" "press 1" \
  "expect-exit 0" "start '$(win "$work/save_path.exe")'" "wait-window '$main'" "expect-text 101 '$(win "$saved")'" "press 2"

# Silent levels: 1 never shows the dialog; 2 shows it with the destination
# disabled and starts by itself; the licence is still shown at level 2.
run_case silent_1 'Silent=1\nLicense=Terms\n{\nlicence\n}\n' 0 "$extracted"
# The replace question holds the extraction while the dialog is looked at.
PRE='mkdir app && echo old > app/a.txt' run_case silent_2 'Silent=2\nOverwrite=0\n' 0 "$extracted" \
  "wait-window 'Confirm file replace'" "wait-window '$main'" "expect-enabled 101 no" \
  "wait-window 'Confirm file replace'" "press 108"
run_case silent_2_license 'Silent=2\nLicense=Terms\n{\nRead this.\n}\n' 0 "$extracted" \
  "wait-window Terms" "expect-text 101 'Read this. '" "press 1"

# License accepted, declined (255, nothing extracted), and with no block.
run_case license_accept 'License=Terms\n{\nYou agree.\n}\n' 0 "$extracted" \
  "wait-window Terms" "press 1" "wait-window '$main'" "press 1"
run_case license_decline 'License=Terms\n{\nYou agree.\n}\n' 255 "$nothing" "wait-window Terms" "press 2"
run_case license_escape 'License=Terms\n{\nYou agree.\n}\n' 255 "$nothing" "wait-window Terms" "key escape"

# Overwrite: 0 asks, 1 replaces, 2 keeps; app/a.txt exists beforehand.
PRE='mkdir app && echo old > app/a.txt' run_case overwrite_ask 'Overwrite=0\n' 0 "$extracted" \
  "wait-window '$main'" "press 1" "wait-window 'Confirm file replace'" "press 108"
PRE='mkdir app && echo old > app/a.txt' run_case overwrite_all 'Overwrite=1\n' 0 "$extracted" \
  "wait-window '$main'" "press 1"
PRE='mkdir app && echo old > app/a.txt' run_case overwrite_skip 'Overwrite=2\n' 0 '[ "$(cat app/a.txt)" = old ]' \
  "wait-window '$main'" "press 1"

# TempMode: the question answered Yes extracts into a KezSFX folder of the
# temporary folder (removed at the end, so only the exit code tells); No
# ends the run with 255.
run_case temp_yes 'TempMode=Install now?@Setup\n' 0 "$nothing" "wait-window Setup" "press 6"
run_case temp_no 'TempMode=Install now?@Setup\n' 255 "$nothing" "wait-window Setup" "press 7"

# Cancel before Install: 255 and no Setup (whose program would leave a file).
run_case cancel 'Setup=cmd.exe /c echo ran> ran.txt\n' 255 "$nothing" "wait-window '$main'" "press 2"

# A destination on a missing drive: the box, exit code 1.
run_case missing_drive 'Path=Q:\\nowhere\n' 1 "$nothing" \
  "wait-window '$main'" "press 1" "wait-window Error" "get-text 65535" "press 1"
grep -q "folder is not accessible" "$work/missing_drive.log" || fail "missing_drive: no box"

# Screenshots for a person (and the README): the start dialog with a
# script's text, and the licence dialog. Undecorated, so that Wine paints
# the captions itself (the test display runs no window manager).
shots=$work/screenshots
mkdir -p "$shots"
printf 'Title=Tolvex Demo setup\nPath=Tolvex Demo\nText\n{\n<h3>Tolvex Demo 1.0</h3>\nThe files are installed into the folder below.<br>\nPress <b>Install</b> to begin.\n}\nLicense=Licence agreement\n{\nTolvex Demo is free to use and to pass on.\n\nIt comes without warranty of any kind.\n}\n' > demo.script
"$kez" sfx -f --module "$module" -z demo.script demo.exe in/app > /dev/null || fail "demo: kez sfx: exit $?"
"$root/scripts/wine-run" --timeout 120 --cwd "$work" -- "$driver" \
  "start reg.exe add 'HKCU\\Software\\Wine\\X11 Driver' /v Decorated /d N /f" "expect-exit 0" \
  "start '$(win "$work/demo.exe")'" "wait-window 'Licence agreement'" \
  "screenshot '$(win "$shots/licensedlg.bmp")'" "press 1" "wait-window 'Tolvex Demo setup'" \
  "screenshot '$(win "$shots/startdlg-script.bmp")'" "press 2" "expect-exit 255" > "$work/demo.log" 2>&1 ||
  fail "screenshots: $(grep -m1 'driver: FAILED' "$work/demo.log")"
if command -v convert > /dev/null; then
  for f in "$shots"/*.bmp; do convert "$f" "${f%.bmp}.png" && echo "wrote ${f%.bmp}.png"; done
fi

[ $failures -eq 0 ] && echo "script under Wine: all cases passed"
exit $((failures != 0))
