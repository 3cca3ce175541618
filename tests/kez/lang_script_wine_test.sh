#!/usr/bin/env bash
# Installers with a UTF-8 script (stored in the comment's UTF-16 form) and a
# UTF-8 Hebrew translation block converted by --lang-codepage 1255, under
# Wine:
# - a German script under an English system code page (1252): the title
#   arrives in German, the block's bytes are the dialog's texts as they are
#   (which 1252 shows as Latin letters), the layout is right to left;
# - a Hebrew script under a Hebrew code page (1255, from a locale built into
#   WORKDIR by localedef; passed over where that cannot be done): title and
#   buttons read in Hebrew.
# Install puts every file in place. The start dialogs are kept as
# WORKDIR/start-german.bmp and start-hebrew.bmp (and .png with ImageMagick)
# for a person to look at.
# Usage: lang_script_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3
rm -rf "$work" && mkdir -p "$work/in/app/sub" && cd "$work" || exit 2
echo eins > in/app/a.txt
head -c 100000 /dev/urandom > in/app/sub/b.bin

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
  echo "$(key '&Destination folder' STARTDLG)=\"&תיקיית יעד\""
  echo "$(key 'Bro&wse...' STARTDLG)=\"&עיון...\""
  echo "$(key 'Installation progress' STARTDLG)=\"התקדמות ההתקנה\""
} > he.txt
# The driver reads window texts in the system's code page: under 1252 the
# Hebrew bytes of 1255 as 1252 shows them.
as1252() { printf %s "$1" | iconv -f UTF-8 -t CP1255 | iconv -f CP1252 -t UTF-8; }

# install NAME TITLE SCRIPT-BODY STEP...: NAME-setup.exe run by the driver in
# dest-NAME under the locale of wine_env, the title awaited, then the steps,
# a screenshot and Install.
install() {
  local name=$1 title=$2 body=$3
  shift 3
  printf '\357\273\277Title=%s\nText\n{\n%s\n}\n' "$title" "$body" > "script-$name.txt"
  # With the vendor's own identity, as a vendor ships it.
  "$kez" sfx --module "$module" -z "script-$name.txt" --lang he.txt --lang-codepage 1255 \
    --icon vendor.ico --version-info "CompanyName=Größe & Maße GmbH" --version-info FileVersion=2.5.0.1 \
    "$name-setup.exe" in/app > kez.log 2>&1 || { fail "kez sfx ($name): $(cat kez.log)"; return; }
  "$kez" c "$name-setup.exe" | grep -qxF "Title=$title" || fail "kez c does not print the $name title"
  mkdir -p "dest-$name"
  env "${wine_env[@]}" "$root/scripts/wine-run" --timeout 120 --cwd "$work/dest-$name" -- "$driver" \
    "start '$(win "$work/$name-setup.exe")'" "wait-window '$title'" "expect-style @0 WS_EX_LAYOUTRTL" "$@" \
    "screenshot '$(win "$work/start-$name.bmp")'" "press 1" "expect-exit 0" > "run-$name.log" 2>&1 ||
    fail "the driver failed ($name): $(grep -m1 'driver: FAILED' "run-$name.log" || tail -n 3 "run-$name.log")"
  diff -r in/app "dest-$name/app" || fail "the tree installed by $name-setup.exe differs"
  command -v convert > /dev/null && convert "start-$name.bmp" "start-$name.png"
}

convert -size 32x32 xc:'#c04020' vendor.ico || fail "no icon could be drawn"
# Wine takes its code pages from the Unix locale: C.UTF-8 is English.
wine_env=(LC_ALL=C.UTF-8)
install german 'Installation für Größe & Maße' '<p>Sie dürfen die Dateien jetzt übernehmen.</p>' \
  "expect-text 1 '$(as1252 "$install_he")'" "expect-text 2 '$(as1252 "$cancel_he")'"

mkdir -p locale && localedef -i he_IL -f UTF-8 "$work/locale/he_IL.UTF-8" > /dev/null 2>&1
if [ -f locale/he_IL.UTF-8/LC_CTYPE ]; then
  wine_env=(LOCPATH="$work/locale" LC_ALL=he_IL.UTF-8)
  install hebrew 'התקנת הדגמה' '<p>לחצו על התקן כדי להעתיק את הקבצים.</p>' \
    "expect-text 1 '$install_he'" "expect-text 2 '$cancel_he'"
else
  echo "note: no he_IL locale can be built here; the run under a Hebrew code page is passed over"
fi

[ $failures -eq 0 ] && echo "UTF-8 scripts with a Hebrew block under Wine: all checks passed"
exit $((failures != 0))
