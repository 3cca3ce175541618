#!/usr/bin/env bash
# Installers made by kez under Wine, for the next-volume prompt and the
# translation block: one case per run, operated by the dialog driver.
#   volume_continue  the second volume of two is elsewhere: the prompt names
#                    the missing volume, Browse offers exactly it, and OK with
#                    the right path extracts everything (exit 0)
#   volume_cancel    Cancel in the prompt between two files: message 119 in
#                    the log, the summary box, exit code 1, the first file kept
#   (Cancel while a file goes on in the missing volume also fails that
#   file's CRC check: exit code 3, as in german and rtl.)
#   german           a German block: translated buttons, titles and log lines,
#                    also in the prompt and for message 119
#   rtl              the "LTR" entry says "RTL": dialogs are mirrored
#   scale            150*120 for STARTDLG: dialog and controls scaled
#   rtl_scale        both: the controls keep their places counted from the
#                    right edge (the driver reads positions as the mirrored
#                    dialog counts them, so they are the template's), scaled
#   bad_block        a block with malformed lines and no end (no zero byte,
#                    more than 64 KiB) before the archive: good lines are
#                    used, bad ones are not, the archive is still found
#   screenshot       the prompt over the start dialog, for a person to look
#                    at: WORKDIR/screenshot/asknextvol.png (BMP without
#                    ImageMagick); undecorated, as in the dialog screenshots
# Usage: catalog_wine_test.sh KEZ MODULE WORKDIR CASE. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3/$4
case=$4

rm -rf "$work" && mkdir -p "$work/in/app" "$work/dest" "$work/other" && cd "$work" || exit 2
echo hello > in/app/a.txt
# Stored after a.txt and too large for the first volume of 200 KiB.
head -c 250000 /dev/urandom > in/app/big.bin


# The template with some texts translated: translate ENGLISH GERMAN...
"$kez" lang-template --module "$module" > template.txt || { echo "FAIL: kez lang-template"; exit 1; }
translate() {
  cp template.txt block.txt
  while [ $# -gt 0 ]; do
    grep -qF "=\"$1\"" block.txt || fail "no text \"$1\" in the template"
    sed -i "s|^\(........\)=\"$1\"\$|\1=\"${2//&/\\&}\"|" block.txt
    shift 2
  done
}
# key TEXT [DIALOG]: the key of a text, of the dialog's when one is named.
key() {
  awk -v t="=\"$1\"" -v d="${2:-}" '/^; Dialog /{ cur = $3; sub(":", "", cur) }
    index($0, t) == 9 && length($0) == 8 + length(t) && (d == "" || cur == d) { print substr($0, 1, 8); exit }' template.txt
}

# installer [kez sfx options...]: setup.exe, or with -v setup.part1.exe and
# setup.part2.kez, the second moved to other/.
installer() {
  "$kez" sfx --module "$module" "$@" setup.exe in/app > kez.log 2>&1 || { fail "kez sfx: $(cat kez.log)"; exit 1; }
  [ -f setup.part2.kez ] && mv setup.part2.kez other/
  setup=$(win "$work/setup.exe")
  [ -f setup.part1.exe ] && setup=$(win "$work/setup.part1.exe")
}

# run EXIT STEP...: the installer started in dest/, then the steps.
run() {
  local code=$1
  shift
  "$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$driver" "start '$setup'" "$@" \
    "expect-exit $code" > run.log 2>&1 ||
    fail "the driver failed: $(grep -m1 'driver: FAILED' run.log || tail -n 3 run.log)"
}
# extracted FILE...: exactly these files of in/ are in dest/, unchanged.
extracted() {
  local want got
  want=$(printf '%s\n' "$@" | sort)
  got=$(cd dest && find . -type f | sed 's|^\./||' | sort)
  [ "$want" = "$got" ] || fail "dest/ holds $(echo $got), expected $(echo $want)"
  for f; do [ -f "dest/$f" ] && { cmp -s "in/$f" "dest/$f" || fail "dest/$f differs"; }; done
}
logged() { tr -d '\r' < run.log | grep -qxF -- "$1" || fail "no line \"$1\" in the driver's output"; }

main="wait-window 'Tolvex self-extracting archive'"
ask="wait-window 'Next volume is required'"
missing=$(win "$work/setup.part2.kez")
elsewhere=$(win "$work/other/setup.part2.kez")

case $case in
  volume_continue)
    installer -v 200k
    # The file dialog's name field is 1148 and its type list 1136.
    run 0 "$main" "press 1" "$ask" "expect-text 101 '$missing'" \
      "press 102" "wait-window 'Next volume'" "expect-text 1148 setup.part2.kez" \
      "expect-text 1136 setup.part2.kez" "set-text 1148 '$elsewhere'" "press 1" "wait-gone" \
      "$ask" "expect-text 101 '$elsewhere'" "press 1" "wait-gone"
    extracted app/a.txt app/big.bin
    ;;
  volume_cancel)
    # The largest first file that still fits the first volume whole leaves
    # no room behind it, so the second file starts the second volume. Stored,
    # so that the zeros take their size; whole-second times, so that every
    # try has headers of the same length (a fraction takes 0 to 3 bytes).
    stamp='2021-03-04 05:06:08'
    rm -r in/app/* && head -c 1000 /dev/urandom > in/app/b.bin && touch -d "$stamp" in/app/b.bin
    lo=1000 hi=204800
    while [ $((hi - lo)) -gt 1 ]; do
      mid=$(((lo + hi) / 2))
      head -c $mid /dev/zero > in/app/a.bin && touch -d "$stamp" in/app/a.bin in/app
      rm -f setup.part*
      "$kez" sfx --module "$module" -m0 -v 200k setup.exe in/app > /dev/null 2>&1 || { fail "kez sfx"; exit 1; }
      if "$kez" l setup.part1.exe | grep -q 'split.*app/a.bin$'; then hi=$mid; else lo=$mid; fi
    done
    head -c $lo /dev/zero > in/app/a.bin && touch -d "$stamp" in/app/a.bin in/app
    rm -f setup.part*
    installer -m0 -v 200k
    run 1 "$main" "press 1" "$ask" "press 2" "wait-gone" "wait-window Error" "press 1" \
      "$main" "get-text 103" "expect-text 1 Close" "press 1"
    logged "The required volume is absent"
    logged "Extracting app\\a.bin"
    extracted app/a.bin
    ;;
  german)
    translate "Extracting %s" "Entpacke %s" "Install" "Installieren" "Cancel" "Abbrechen" \
      "Tolvex self-extracting archive" "Tolvex Selbstentpacker" "Next volume is required" \
      "Naechstes Volume benoetigt" "The required volume is absent" "Das benoetigte Volume fehlt" \
      "Close" "Schliessen" "Error" "Fehler" "&Destination folder" "&Zielordner"
    installer -v 200k --lang block.txt
    run 3 "wait-window 'Tolvex Selbstentpacker'" "expect-text 1 Installieren" "expect-text 2 Abbrechen" \
      "expect-text @2 '&Zielordner'" "press 1" "wait-window 'Naechstes Volume benoetigt'" \
      "expect-text 2 Abbrechen" "expect-text 1 OK" "press 2" "wait-gone" "wait-window Fehler" "press 1" \
      "wait-window 'Tolvex Selbstentpacker'" "get-text 103" "expect-text 1 Schliessen" "press 1"
    logged "Entpacke app\\a.txt"
    logged "Das benoetigte Volume fehlt"
    ;;
  rtl)
    printf '***messages**\n%s="RTL"\n' "$(key LTR)" > block.txt
    installer -v 200k --lang block.txt
    run 3 "$main" "expect-style @0 WS_EX_LAYOUTRTL" "expect-rect 1 211 207 60 14" "press 1" "$ask" "expect-style @0 WS_EX_LAYOUTRTL" \
      "press 2" "wait-gone" "wait-window Error" "press 1" "$main" "press 1"
    ;;
  scale)
    printf '***messages**\n%s="150*120"\n' "$(key 100*100 STARTDLG)" > block.txt
    installer --lang block.txt
    run 255 "$main" "scale 150 120" "expect-client-size 349 227" "expect-rect 1 211 207 60 14" \
      "expect-rect 2 278 207 60 14" "expect-rect 101 75 157 196 -" "expect-rect @2 75 147 84 8" \
      "press 2"
    ;;
  rtl_scale)
    printf '***messages**\n%s="RTL"\n%s="150*120"\n' "$(key LTR)" "$(key 100*100 STARTDLG)" > block.txt
    installer --lang block.txt
    run 255 "$main" "expect-style @0 WS_EX_LAYOUTRTL" "scale 150 120" "expect-client-size 349 227" \
      "expect-rect 1 211 207 60 14" "expect-rect 101 75 157 196 -" "expect-rect @2 75 147 84 8" "press 2"
    ;;
  bad_block)
    # Install: upper-case key; Cancel: no quotes; the title: no closing
    # quote, so the line's end becomes part of it; Browse: a good line.
    upper=$(key Install STARTDLG | tr a-f A-F)
    "$kez" a archive.kez in/app > kez.log 2>&1 || { fail "kez a: $(cat kez.log)"; exit 1; }
    {
      cat "$module"
      printf '***messages**\r\n%s="Installieren"\r\n%s=Abbrechen\r\n' "$upper" "$(key Cancel STARTDLG)"
      printf '%s="Selbstentpacker\r\njunk\r\n="\r\n%s="&Durchsuchen..."\r\n' "$(key 'Tolvex self-extracting archive' STARTDLG)" \
        "$(key 'Bro&wse...' STARTDLG)"
      head -c 70000 /dev/zero | tr '\0' '~'
      cat archive.kez
    } > setup.exe
    setup=$(win "$work/setup.exe")
    run 0 "wait-window '#32770'" "expect-text 1 Install" "expect-text 2 Cancel" "expect-text 102 '&Durchsuchen...'" \
      "get-text @0" "press 1"
    logged "driver: text of @0: Selbstentpacker"$'\f'
    extracted app/a.txt app/big.bin
    ;;
  screenshot)
    installer -v 200k
    "$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$driver" \
      "start reg.exe add 'HKCU\\Software\\Wine\\X11 Driver' /v Decorated /d N /f" "expect-exit 0" \
      "start '$setup'" "$main" "press 1" "$ask" "screenshot '$(win "$work/asknextvol.bmp")' screen" \
      "press 2" "wait-gone" "wait-window Error" "press 1" "$main" "press 1" "expect-exit 3" > run.log 2>&1 ||
      fail "the driver failed: $(grep -m1 'driver: FAILED' run.log || tail -n 3 run.log)"
    if command -v convert > /dev/null; then
      convert asknextvol.bmp -trim asknextvol.png && echo "wrote $work/asknextvol.png" || fail "convert"
    else
      echo "convert not found: the screenshot stays BMP"
    fi
    ;;
  *) echo "unknown case $case"; exit 2 ;;
esac

[ $failures -eq 0 ] && echo "$case: passed" || cat run.log 2>/dev/null | tail -n 30
exit $((failures != 0))
