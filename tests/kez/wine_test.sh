#!/usr/bin/env bash
# kez.exe under Wine writes the same archives as the native kez from the same
# tree (same time zone), and lists what it wrote.
# Usage: wine_test.sh KEZ_EXE NATIVE_KEZ WORKDIR. Exit 77: skipped.
set -u
kez_exe=$(realpath "$1")
kez=$(realpath "$2")
work=$3
[ -f "$kez_exe" ] || { echo "skipped: $1 not built (cmake --build --preset win32)"; exit 77; }
command -v wine >/dev/null || { echo "skipped: no wine"; exit 77; }

mkdir -p "$work" && cd "$work" || exit 2
export WINEPREFIX=$PWD/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TZ=UTC
trap 'wineserver -k 2>/dev/null' EXIT
run_exe() { timeout 120 wine "$kez_exe" "$@"; }

rm -rf in ./*.kez ./*.k0? ./*.exe && mkdir -p in/dir/sub/deeper
echo one > in/dir/a.txt
: > in/dir/empty
echo ro > in/dir/ro.txt
echo x > "in/dir/sub/r$(printf '\303\251')sum$(printf '\303\251').txt"
echo y > "in/dir/sub/$(printf '\343\203\206\343\202\255\343\202\271\343\203\210').txt"
head -c 300000 /dev/urandom > in/dir/sub/deeper/big.bin
find in -exec touch -h -d '2021-03-04 05:06:07.123456789' {} +
chmod 444 in/dir/ro.txt

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }

run_exe a w.kez in/dir || fail "kez.exe a: exit $?"
"$kez" a n.kez in/dir || fail "kez a: exit $?"
same w.kez n.kez
# Coded on four threads there, on one here: the same bytes.
run_exe a -t 4 --verbose wt.kez in/dir > threads.log || fail "kez.exe a -t 4: exit $?"
tr -d '\r' < threads.log | grep -q '^4 threads' || fail "kez.exe a -t 4 --verbose: $(cat threads.log)"
"$kez" a -t 1 nt.kez in/dir || fail "kez a -t 1: exit $?"
same wt.kez nt.kez
run_exe a -v 100k --old-volume-names wo.kez in/dir || fail "kez.exe a -v --old-volume-names: exit $?"
"$kez" a -v 100k --old-volume-names no.kez in/dir || fail "kez a -v --old-volume-names: exit $?"
for ext in kez k00 k01; do same wo.$ext no.$ext; done
run_exe a -v 100k wn.kez in/dir || fail "kez.exe a -v: exit $?"
"$kez" a -v 100k nn.kez in/dir || fail "kez a -v: exit $?"
for n in 1 2 3; do same wn.part$n.kez nn.part$n.kez; done
# kez.exe finds the module beside itself.
run_exe sfx -f w.exe in/dir || fail "kez.exe sfx: exit $?"
"$kez" sfx -f --module "$(dirname "$kez_exe")/tolvex.sfx" n.exe in/dir || fail "kez sfx: exit $?"
same w.exe n.exe
# A UTF-8 script and UTF-8 blocks converted by --lang-codepage: the system's
# tables there, glibc's here, the same bytes.
printf 'Title=Gr\303\274\303\237e \360\237\216\265\n' > script.txt
for block in 1255:'\327\224\327\252\327\247\327\237' 932:'\345\261\225\351\226\213 %s' 1258:'\304\220\303\264i'; do
  printf '***messages**\nc2f7663d="%b"\n' "${block#*:}" > block.txt
  run_exe sfx -f -z script.txt --lang block.txt --lang-codepage "${block%%:*}" wl.exe in/dir ||
    fail "kez.exe sfx --lang-codepage ${block%%:*}: exit $?"
  "$kez" sfx -f --module "$(dirname "$kez_exe")/tolvex.sfx" -z script.txt --lang block.txt \
    --lang-codepage "${block%%:*}" nl.exe in/dir || fail "kez sfx --lang-codepage ${block%%:*}: exit $?"
  same wl.exe nl.exe
done
# Without osslsigncode.exe on its PATH, kez.exe says so and writes nothing.
run_exe sfx --sign-cert script.txt --sign-key script.txt ws.exe in/dir > sign.log 2>&1
code=$?
[ $code = 2 ] && grep -q 'osslsigncode.exe: not found on PATH' sign.log && [ ! -e ws.exe ] ||
  fail "kez.exe sfx --sign-cert without osslsigncode: exit $code, $(cat sign.log)"

# kez.exe lists what it wrote exactly as the native kez does, single
# archives, volume sets and installers alike.
for a in w.kez:n.kez wo.kez:no.kez wn.part1.kez:nn.part1.kez w.exe:n.exe; do
  run_exe l "${a%%:*}" | tr -d '\r' | sed 1d > w.list || fail "kez.exe l ${a%%:*}: exit $?"
  "$kez" l "${a##*:}" | sed 1d > n.list || fail "kez l ${a##*:}: exit $?"
  same w.list n.list
  grep -q ' 6 files, 3 folders$' n.list || fail "kez l ${a##*:}: unexpected totals"
done

# Encrypted archives cross over: kez.exe's salts come from BCryptGenRandom,
# so only the contents can agree; each side reads what the other wrote,
# also a password beyond ASCII (the ANSI code page there, UTF-8 here).
pass='Wine-p'"$(printf '\303\251')"'ss, twenty-nine characters'
run_exe a "-hp$pass" we.kez in/dir || fail "kez.exe a -hp: exit $?"
"$kez" a "-hp$pass" ne.kez in/dir || fail "kez a -hp: exit $?"
rm -rf wx nx && mkdir wx nx
"$kez" x "-p$pass" -o nx we.kez > /dev/null || fail "kez x of kez.exe's encrypted archive: exit $?"
(cd wx && timeout 120 wine "$kez_exe" x "-p$pass" ../ne.kez > /dev/null) || fail "kez.exe x of kez's encrypted archive: exit $?"
diff -r in/dir nx/dir > /dev/null || fail "kez.exe's encrypted archive does not extract to the tree"
diff -r in/dir wx/dir > /dev/null || fail "kez.exe does not extract kez's encrypted archive to the tree"
cmp -s we.kez ne.kez && fail "two encrypted archives are the same bytes: the salts are not random"

[ $failures -eq 0 ] && echo "kez.exe under Wine: all checks passed"
exit $((failures != 0))
