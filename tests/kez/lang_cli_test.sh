#!/usr/bin/env bash
# kez lang-template and kez sfx --lang: the template lists every text of the
# module under its key, and a block goes into the installer between module
# and archive only when the module will find and read all of it.
# Usage: lang_cli_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
kez=$(realpath "$1")
module=$(realpath -m "$2")
work=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$module" ] || { echo "skipped: $module not built (cmake --build --preset win32)"; exit 77; }
rm -rf "$work" && mkdir -p "$work/in" && cd "$work" || exit 2
echo one > in/a.txt

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# check RC STDERR-PATTERN COMMAND...: an empty pattern wants nothing on stderr.
check() {
  local want=$1 pattern=$2
  shift 2
  "$@" >out.log 2>err.log
  local rc=$?
  if [ "$rc" != "$want" ] || { [ -z "$pattern" ] && [ -s err.log ]; } ||
    { [ -n "$pattern" ] && ! grep -Eq -- "$pattern" err.log; }; then
    fail "$* -> $rc (want $want), stderr: $(cat err.log)"
  fi
}

check 0 '' "$kez" lang-template --module "$module"
cp out.log template.txt
[ "$(head -n 1 template.txt)" = '***messages**' ] || fail "the template does not start with the marker line"
# The keys of two known texts, every message of the string table, and the
# texts of every dialog with its size entry.
for line in 'c2f7663d="Extracting %s"' '077e53df="Install"' \
  'f819b84b="Errors encountered while performing the operation\nLook at the information window for more details"' \
  '195bc0ec="Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" to break extraction"'; do
  grep -qxF -- "$line" template.txt || fail "the template lacks $line"
done
[ "$(grep -c '="100\*100"$' template.txt)" = 6 ] || fail "not one size entry for each of the six dialogs"
messages=$(grep -c '^  X(' "$root/src/ui/messages.h")
[ "$(grep -c '^; [0-9]*$' template.txt)" = "$messages" ] || fail "not the $messages messages of ui/messages.h"
check 6 'not a module' "$kez" lang-template --module in/a.txt
# Cut inside its resources, the module gives what it still holds or a
# message, never a crash.
head -c $(($(stat -c %s "$module") - 2000)) "$module" > cut.sfx
"$kez" lang-template --module cut.sfx > /dev/null 2>&1
rc=$?
[ $rc = 0 ] || [ $rc = 6 ] || fail "kez lang-template of a cut module: exit $rc"

# The template as it is is a valid block: it goes in unchanged, ended by a
# zero byte, right behind the module.
check 0 '' "$kez" sfx --module "$module" --lang template.txt setup.exe in
# The module's copy has its resources rebuilt: the block follows its image.
size=$(python3 "$root/tests/kez/pe_image.py" setup.exe) block=$(stat -c %s template.txt)
python3 -c "import sys; sys.path.insert(0, '$root/tests/kez'); import pe_image; sys.exit(not pe_image.carries_module(open('setup.exe', 'rb').read(), open('$module', 'rb').read()))" ||
  fail "the installer does not start with the module"
tail -c +$((size + 1)) setup.exe | head -c "$block" | cmp -s - template.txt || fail "the block does not follow the module"
[ "$(tail -c +$((size + block + 1)) setup.exe | head -c 1 | od -An -tx1 | tr -d ' ')" = 00 ] || fail "no zero byte after the block"
check 0 '' "$kez" l setup.exe
grep -q ' 1 file, 1 folder$' out.log || fail "kez l does not find the archive behind the block"
# Text before the marker line (a byte-order mark, say) is left out.
printf '\357\273\277' > bom.txt && cat template.txt >> bom.txt
check 0 '' "$kez" sfx -f --module "$module" --lang bom.txt setup.exe in
tail -c +$((size + 1)) setup.exe | head -c "$block" | cmp -s - template.txt || fail "the text before the marker went in"

# Blocks the module could not read whole.
printf 'c2f7663d="Entpacke %%s"\n' > nomarker.txt
printf '***messages**\nc2f7663d="Entpacke %%s"\n\0more\n' > zero.txt
{ echo '***messages**'; head -c 70000 /dev/zero | tr '\0' x; } > large.txt
{ echo '***messages**'; printf 'Kez!\032\007'; } > archive.txt
check 6 'no line \*\*\*messages\*\*' "$kez" sfx -f --module "$module" --lang nomarker.txt bad.exe in
check 6 'zero byte at offset 37' "$kez" sfx -f --module "$module" --lang zero.txt bad.exe in
check 6 'the module reads 65536 at most' "$kez" sfx -f --module "$module" --lang large.txt bad.exe in
check 6 'archive marker' "$kez" sfx -f --module "$module" --lang archive.txt bad.exe in
check 6 'cannot open' "$kez" sfx -f --module "$module" --lang missing.txt bad.exe in
[ -e bad.exe ] && fail "an installer was written for a bad block"

# Lines the module would pass over or read otherwise are warned about; the
# installer is made all the same.
printf '%s\n' '***messages**' 'C2F7663D="upper"' 'c2f7663d=no quotes' 'c2f7663d="no end' \
  '; c2f7663d="a comment"' 'c2f7663d="fine"' > warn.txt
check 0 'warn.txt:2: the key has upper-case digits' "$kez" sfx -f --module "$module" --lang warn.txt warn.exe in
for want in 'warn.txt:3: no quote after' 'warn.txt:4: no closing quote'; do
  grep -q "$want" err.log || fail "no warning $want"
done
[ "$(wc -l < err.log)" = 3 ] || fail "warnings for good lines: $(cat err.log)"

[ $failures -eq 0 ] && echo "kez lang-template and sfx --lang: all checks passed"
exit $((failures != 0))
