#!/usr/bin/env bash
# An installer with a UTF-8 German script (stored in the comment's UTF-16
# form) and a UTF-8 Hebrew translation block converted by --lang-codepage
# 1255, under Wine with an English system code page (1252): the script's
# title arrives in German, the block's bytes are the dialog's texts as
# they are (what a Hebrew system shows as Hebrew), the layout is right to
# left, and Install puts every file in place. The start dialog is kept as
# WORKDIR/start.bmp for a person to look at.
# Usage: lang_script_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3
rm -rf "$work" && mkdir -p "$work/in/app/sub" "$work/dest" && cd "$work" || exit 2
echo eins > in/app/a.txt
head -c 100000 /dev/urandom > in/app/sub/b.bin
# Wine takes its code pages from the Unix locale: C.UTF-8 is English (1252).
export LC_ALL=C.UTF-8

title='Installation für Größe & Maße'
printf '\357\273\277Title=%s\nText\n{\n<p>Sie dürfen die Dateien jetzt übernehmen.</p>\n}\n' "$title" > script.txt
"$kez" lang-template --module "$module" > template.txt || { fail "kez lang-template"; exit 1; }
key() {
  awk -v t="=\"$1\"" -v d="${2:-}" '/^; Dialog /{ cur = $3; sub(":", "", cur) }
    index($0, t) == 9 && length($0) == 8 + length(t) && (d == "" || cur == d) { print substr($0, 1, 8); exit }' template.txt
}
install_he='התקן' cancel_he='ביטול'
{
  echo '***messages**'
  echo "$(key LTR)=\"RTL\""
  echo "$(key Install STARTDLG)=\"$install_he\""
  echo "$(key Cancel STARTDLG)=\"$cancel_he\""
} > he.txt
# The driver reads window texts in the system's code page: the Hebrew
# bytes of 1255 as 1252 shows them.
as1252() { printf %s "$1" | iconv -f UTF-8 -t CP1255 | iconv -f CP1252 -t UTF-8; }

"$kez" sfx --module "$module" -z script.txt --lang he.txt --lang-codepage 1255 setup.exe in/app > kez.log 2>&1 ||
  { fail "kez sfx: $(cat kez.log)"; exit 1; }
"$kez" c setup.exe | grep -qxF "Title=$title" || fail "kez c does not print the German title"
"$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$driver" "start '$(win "$work/setup.exe")'" \
  "wait-window '$title'" "expect-style @0 WS_EX_LAYOUTRTL" "expect-text 1 '$(as1252 "$install_he")'" \
  "expect-text 2 '$(as1252 "$cancel_he")'" "screenshot '$(win "$work/start.bmp")'" "press 1" "expect-exit 0" \
  > run.log 2>&1 || fail "the driver failed: $(grep -m1 'driver: FAILED' run.log || tail -n 3 run.log)"
diff -r in/app dest/app || fail "the installed tree differs"

[ $failures -eq 0 ] && echo "German UTF-8 script with a Hebrew block under Wine: all checks passed"
exit $((failures != 0))
