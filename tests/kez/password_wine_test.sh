#!/usr/bin/env bash
# The password prompt of installers made by kez sfx -p (encrypted files) and
# -hp (encrypted headers), under Wine: the driver answers "Enter password",
# after Install for encrypted files, and as the installer opens for
# encrypted headers, whose comment the start dialog reads first. The right password installs every file and ends
# with 0, asked once for all of them; a wrong one leaves no file with
# contents, shows the summary and ends with 3; Cancel leaves nothing, ending
# with 1 for encrypted files (the files are passed over for want of a
# password and nothing was extracted) and with 255 at once for encrypted
# headers (nothing can be read without them, and the log has nothing to
# show). A wrong header password is in the log before Install is pressed. OK on an empty field is no password (code 1, nothing left); a
# typed password counts its first 127 characters.
# Usage: password_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3

secret='Open sesame, 0123456789-0123456789'
rm -rf "$work" && mkdir -p "$work/in" && cd "$work" || exit 2
# Files only, stored in name order, so that no folder is made before the
# first password question.
echo "first" > in/a.txt
head -c 1500000 /dev/urandom > in/b.bin
echo "third" > in/c.txt
(cd in && "$kez" sfx --module "$module" -p"$secret" "$work/files.exe" . > /dev/null) \
  || { echo "FAIL: kez sfx -p: exit $?"; exit 1; }
(cd in && "$kez" sfx --module "$module" -hp"$secret" "$work/headers.exe" . > /dev/null) \
  || { echo "FAIL: kez sfx -hp: exit $?"; exit 1; }
# The longest password there is: the field takes 127 characters of what is
# typed, as kez x takes 127 bytes of a longer -p.
longest=$(printf 'Q%.0s' $(seq 127))
(cd in && "$kez" sfx --module "$module" -p"$longest" "$work/longest.exe" . > /dev/null) \
  || { echo "FAIL: kez sfx -p with 127 characters: exit $?"; exit 1; }


main="wait-window 'Tolvex self-extracting archive'"
ask="wait-window 'Enter password'"
# After errors: the summary box, then Close on the start dialog.
summary_close=("wait-window Error 20000" "press 1" "$main" "expect-text 1 Close" "press 1")

# run_case NAME INSTALLER RESULT STEP...: RESULT is all (every file as packed)
# or none (no file with contents; an empty file would decrypt under any
# password). The steps start once the installer runs: with encrypted
# headers the question comes before the start dialog, which reads the
# archive's comment while it opens.
install=("$main" "press 1")
run_case() {
  local name=$1 installer=$2 result=$3
  shift 3
  local dest=$work/$name log=$work/$name.log
  mkdir -p "$dest"
  "$root/scripts/wine-run" --timeout 120 --cwd "$dest" -- "$driver" \
    "start 'Z:$(echo "$work/$installer" | tr / '\\')'" "$@" > "$log" 2>&1 \
    || { fail "$name: the driver failed: $(grep -m1 'driver: FAILED' "$log" || tail -n 3 "$log")"; return; }
  case $result in
    all) diff -r in "$dest" > /dev/null || fail "$name: the installed files differ from the packed ones" ;;
    none) [ -z "$(find "$dest" -type f -size +0)" ] || fail "$name: left $(cd "$dest" && find . -type f | tr '\n' ' ')" ;;
  esac
}

run_case files-right files.exe all \
  "${install[@]}" "$ask" "expect-text 102 a.txt" "set-text 101 '$secret'" "press 1" "wait-gone" "expect-exit 0"
run_case files-wrong files.exe none \
  "${install[@]}" "$ask" "set-text 101 'not it'" "press 1" "wait-gone" "${summary_close[@]}" "expect-exit 3"
run_case files-cancel files.exe none \
  "${install[@]}" "$ask" "press 2" "wait-gone" "${summary_close[@]}" "expect-exit 1"
# OK on an empty field is no password: the file is passed over, and so the
# archive, without a break.
run_case files-empty files.exe none \
  "${install[@]}" "$ask" "press 1" "wait-gone" "${summary_close[@]}" "expect-exit 1"
run_case files-longest longest.exe all \
  "${install[@]}" "$ask" "set-text 101 '${longest}typed beyond'" "press 1" "wait-gone" "expect-exit 0"
run_case headers-right headers.exe all \
  "$ask" "set-text 101 '$secret'" "key enter" "wait-gone" "${install[@]}" "expect-exit 0"
run_case headers-wrong headers.exe none \
  "$ask" "set-text 101 'not it'" "press 1" "wait-gone" "$main" "wait-text 103 'wrong password'" "press 1" \
  "${summary_close[@]}" "expect-exit 3"
run_case headers-cancel headers.exe none \
  "$ask" "press 2" "expect-exit 255"

# For a person to look at: the prompt over the start dialog, undecorated as
# in the other screenshots (WORKDIR/password.png; BMP without ImageMagick).
mkdir -p "$work/screenshot"
"$root/scripts/wine-run" --timeout 120 --cwd "$work/screenshot" -- "$driver" \
  "start reg.exe add 'HKCU\\Software\\Wine\\X11 Driver' /v Decorated /d N /f" "expect-exit 0" \
  "start 'Z:$(echo "$work/files.exe" | tr / '\\')'" "${install[@]}" "$ask" \
  "screenshot 'Z:$(echo "$work/password.bmp" | tr / '\\')' screen" "press 2" "wait-gone" \
  "${summary_close[@]}" "expect-exit 1" > "$work/screenshot.log" 2>&1 \
  || fail "screenshot: the driver failed: $(grep -m1 'driver: FAILED' "$work/screenshot.log" || tail -n 3 "$work/screenshot.log")"
if command -v convert > /dev/null && [ -f "$work/password.bmp" ]; then
  convert "$work/password.bmp" -trim "$work/password.png" || fail "convert"
fi

[ $failures -eq 0 ] && echo "password prompt under Wine: right, wrong, empty, over-long and Cancel for encrypted files and headers"
exit $((failures != 0))
