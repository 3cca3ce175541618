#!/usr/bin/env bash
# The script's actions under Wine: "Setup", "Presetup", "TempMode", "Delete"
# and "Shortcut" in installers made by kez sfx -z, operated by tvx-driver.
# The programs they start are record-run, which writes down its arguments,
# folder, environment and what it sees there; record-run's other modes make
# the checks that need the run's own prefix (removed when the run ends).
# Usage: actions_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3
helper=$programs/record-run.exe
[ -f "$helper" ] || { echo "skipped: $helper not built (cmake --build --preset win32)"; exit 77; }

rm -rf "$work" && mkdir -p "$work/in/app" && cd "$work" && work=$PWD || exit 2
echo "new a" > in/app/a.txt
mkdir -p "in/app/my tool"
cp "$helper" in/app/
cp "$helper" "in/app/my tool/"
# A Windows path inside a script, which run_case hands to printf.
in_script() { win "$1" | sed 's/\\/\\\\/g'; }

main="Tolvex self-extracting archive"

# run_case NAME SCRIPT EXIT CHECK STEP...
#   SCRIPT  the comment (printf format: \n between lines)
#   EXIT    the installer's exit code
#   CHECK   shell code run in the case's folder afterwards; it fails the case
#   STEP... the driver's steps while the installer runs
# Optional, reset after each case: ARGS the installer's parameters, PRE
# shell code that fills the case's folder first, the arrays FIRST and AFTER
# of driver steps before the installer starts and after it has ended.
# Each case has WORK/NAME as the installer's current directory and
# WORK/NAME.record as record-run's file ($rec in CHECK).
FIRST=()
AFTER=()
run_case() {
  local name=$1 script=$2 code=$3 check=$4
  shift 4
  local dest=$work/$name
  rec=$work/$name.record
  rm -rf "$dest" "$rec" && mkdir -p "$dest"
  # shellcheck disable=SC2059
  printf "$script" > "$work/$name.script"
  "$kez" sfx -f --module "$module" -z "$work/$name.script" "$work/$name.exe" in/app > /dev/null ||
    { fail "$name: kez sfx: exit $?"; return; }
  [ "${PRE:-}" ] && (cd "$dest" && eval "$PRE")
  local log=$work/$name.log
  TVX_RECORD=$(win "$rec") "$root/scripts/wine-run" --timeout 120 --cwd "$dest" -- "$driver" \
    "${FIRST[@]}" "start '$(win "$work/$name.exe")' ${ARGS:-}" "$@" "expect-exit $code" "${AFTER[@]}" \
    > "$log" 2>&1 ||
    { fail "$name: the driver failed: $(grep -m1 'driver: FAILED' "$log" || tail -n 3 "$log")"; }
  (cd "$dest" && eval "$check") || fail "$name: check failed: $check"
  FIRST=()
  AFTER=()
}
# Lines of record-run's file and of a shortcut read back.
has() { tr -d '\r' < "$rec" | grep -qxF -- "$1"; }
link_has() { python3 "$root/tests/kez/read_lnk.py" "$1" | grep -qxF -- "$2"; }

extracted='[ "$(cat app/a.txt)" = "new a" ]'
install=("wait-window '$main'" "press 1")

# Setup: the module's own parameters follow the command's; the program sees
# "sfxname" and runs in the destination after the dialog has gone.
AFTER=("start record-run.exe --await 1" "expect-exit 0")
ARGS=/x run_case setup 'Setup=app\\record-run.exe /silent\n' 0 \
  "$extracted && has 'arguments: /silent /x' && has \"sfxname: $(win "$work/setup.exe")\" &&
   has \"cwd: $(win "$work/setup")\" && has 'start dialog: none'" "${install[@]}"

# A quoted program path with blanks, then its parameters.
AFTER=("start record-run.exe --await 1" "expect-exit 0")
run_case setup_quoted 'Setup="app\\my tool\\record-run.exe" /q\n' 0 \
  "has 'arguments: /q' && has \"cwd: $(win "$work/setup_quoted")\"" "${install[@]}"

# Presetup runs in the destination before anything is extracted and is
# waited for with the dialog hidden; one that does not exist runs nothing
# (no shell box either) and the installation goes on. The program's name
# may leave out ".exe".
run_case presetup "Presetup=$(in_script "$helper") --sleep=500 before\n" 0 \
  "$extracted && has 'arguments: before' && has 'entries:' && has 'start dialog: hidden' &&
   has \"cwd: $(win "$work/presetup")\"" "${install[@]}"
PRE="cp '$helper' pre.exe" run_case presetup_no_extension 'Presetup=pre noext\n' 0 \
  "$extracted && has 'arguments: noext'" "${install[@]}"
run_case presetup_missing 'Presetup=nothere.exe /x\nPresetup=nothere\n' 0 "$extracted && [ ! -e \"\$rec\" ]" \
  "${install[@]}"

# A Setup program that cannot be found: the shell's box on the second try,
# and the exit code of a good installation.
run_case setup_missing 'Setup=nothere.exe /x\n' 0 "$extracted" "${install[@]}" \
  "wait-gone" "wait-window Error" "press 1"

# TempMode: Setup is waited for (it still finds its files after 1.5 s),
# then the KezSFX folder is removed; nothing lands in the current folder.
AFTER=("start record-run.exe --gone" "expect-exit 0")
run_case temp_setup 'TempMode\nSetup=app\\record-run.exe --sleep=1500 temp\n' 0 \
  "[ -z \"\$(ls -A)\" ] && has 'arguments: temp' && has 'entries: app' &&
   tr -d '\\r' < \"\$rec\" | grep -qE '^cwd: .*\\\\KezSFX[0-9]+\$'"

# Delete: files (read-only too) and folders that match, in the destination
# only; not in sub-folders unless named, and nothing outside whatever the
# mask says. It runs before extraction, which still happens.
PRE='echo k > keep.txt && echo 1 > old1.tmp && echo 2 > old2.tmp && echo r > ro.tmp && chmod a-w ro.tmp &&
  mkdir -p dir.tmp/deep sub && echo d > dir.tmp/deep/f && echo x > sub/x.tmp && echo y > sub/y.log &&
  echo o > ../outside.tmp && echo o > ../outside.log' \
  run_case delete 'Delete=*.tmp\nDelete=sub\\*.log\nDelete=..\\*.tmp\nDelete=sub\\..\\..\\*.log\nDelete=.. \\*.tmp\n' 0 \
  "$extracted && [ -f keep.txt ] && [ ! -e old1.tmp ] && [ ! -e old2.tmp ] && [ ! -e ro.tmp ] &&
   [ ! -e dir.tmp ] && [ -f sub/x.tmp ] && [ ! -e sub/y.log ] && [ -f ../outside.tmp ] && [ -f ../outside.log ]" \
  "${install[@]}"

# A running program cannot be deleted: it moves out of the way and is
# scheduled for deletion at the next restart.
AFTER=("start reg.exe query 'HKLM\\System\\CurrentControlSet\\Control\\Session Manager' /v PendingFileRenameOperations" "expect-exit 0")
PRE="cp '$helper' busy.exe" run_case delete_in_use "Presetup=$(in_script "$helper") --spawn busy.exe --sleep=30000\nDelete=busy.exe\n" 0 \
  "$extracted && [ ! -e busy.exe ] && [ -f busy.exe.0.tmp ]" "${install[@]}"
grep -q 'busy.exe.0.tmp' "$work/delete_in_use.log" || fail "delete_in_use: no deletion at restart scheduled"

# At a drive root a mask with wildcards deletes no folder at all.
AFTER=("start record-run.exe --exists 'C:\\windows\\system32' 'C:\\users' 'C:\\app\\a.txt'" "expect-exit 0")
run_case delete_root 'Path=C:\\\nDelete=*.*\n' 0 true "${install[@]}"

# Shortcuts in each special folder, with description, arguments and the
# target's folder as working directory. A sub-folder that climbs out of the
# special folder creates nothing; of a name, only the last part counts.
lnk=$work/lnk
mkdir -p "$lnk"
AFTER=("start record-run.exe --fetch P 'Tools\\Tool.lnk' '$(win "$lnk/P.lnk")'" "expect-exit 0"
  "start record-run.exe --fetch D Note.lnk '$(win "$lnk/D.lnk")'" "expect-exit 0"
  "start record-run.exe --fetch T a.txt.lnk '$(win "$lnk/T.lnk")'" "expect-exit 0"
  "start record-run.exe --fetch S Inside.lnk '$(win "$lnk/S.lnk")'" "expect-exit 0"
  "start record-run.exe --fetch S '..\\..\\Escape\\Esc.lnk' '$(win "$lnk/escape.lnk")'" "expect-exit 1")
run_case shortcut 'Shortcut=P, "app\\a.txt", Tools, "My tool", "Tool"
Shortcut=D, app\\a.txt /x y, , Desktop note, Note
Shortcut=T, app\\a.txt
Shortcut=S, app\\a.txt, ..\\..\\Escape, , Esc
Shortcut=S, app\\a.txt, , , ..\\..\\Inside
' 0 "$extracted" "${install[@]}"
app_win=$(win "$work/shortcut/app")
link_has "$lnk/P.lnk" "description: My tool" && link_has "$lnk/P.lnk" "working directory: $app_win" &&
  link_has "$lnk/P.lnk" "target: $app_win\\a.txt" ||
  fail "shortcut: P.lnk: $(python3 "$root/tests/kez/read_lnk.py" "$lnk/P.lnk" 2>&1)"
link_has "$lnk/D.lnk" "description: Desktop note" && link_has "$lnk/D.lnk" "arguments: /x y" ||
  fail "shortcut: D.lnk: $(python3 "$root/tests/kez/read_lnk.py" "$lnk/D.lnk" 2>&1)"
python3 "$root/tests/kez/read_lnk.py" "$lnk/T.lnk" | grep -q '^arguments:' && fail "shortcut: T.lnk has arguments"

# A special folder that cannot be resolved (the user's Startup folder on a
# drive that does not exist) is passed over; the next shortcut is made.
FIRST=("start reg.exe add 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders' /v Startup /t REG_EXPAND_SZ /d 'Q:\\nowhere' /f" "expect-exit 0")
AFTER=("start record-run.exe --fetch D After.lnk '$(win "$lnk/after.lnk")'" "expect-exit 0")
run_case shortcut_unresolved 'Shortcut=T, app\\a.txt\nShortcut=D, app\\a.txt, , after, After\n' 0 \
  "$extracted" "${install[@]}"

[ $failures -eq 0 ] && echo "actions under Wine: all cases passed"
exit $((failures != 0))
