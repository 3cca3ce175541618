#!/usr/bin/env bash
# The examples of README.md's kez sections, in order, in a fresh folder with
# the inputs they name; each must end with exit code 0. The ones that ask
# for a password on a terminal get it attached instead.
# Usage: readme_examples_test.sh KEZ README WORKDIR
set -u
kez_dir=$(dirname "$(realpath "$1")")
readme=$(realpath "$2")
work=$3
[ -f "$kez_dir/../win32/tolvex.sfx" ] || { echo "SKIPPED: the installers need $kez_dir/../win32/tolvex.sfx"; exit 77; }
rm -rf "$work" && mkdir -p "$work"/{docs,photos,big-folder,app-folder} && cd "$work" || exit 2
echo hi > docs/readme.txt
head -c 300000 /dev/urandom > photos/p.jpg
head -c 1000 /dev/urandom > big-folder/b
echo app > app-folder/app.txt
echo note > notes.txt
printf 'secret\n' > pw.txt
printf 'Title=Hi\r\n' > script.txt
cp "$(dirname "$readme")/src/ui/win32/resources/tolvex.ico" app.ico
printf 'Title=Installation\nText\n{\nSie d\303\274rfen installieren.\n}\n' > script-de.txt
printf '***messages**\n50a17ae8="RTL"\n077e53df="\327\224\327\252\327\247\327\237"\n' > he.txt
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test -keyout signer.key -out signer.pem > /dev/null 2>&1
export PATH="$kez_dir:$PATH"
failures=0 count=0
while read -r line; do
  count=$((count + 1))
  eval "$line" > /dev/null 2> err.log < /dev/null
  rc=$?
  [ $rc = 0 ] && continue
  echo "FAIL: $line -> exit $rc"
  sed 's/^/  | /' err.log
  failures=$((failures + 1))
done < <(grep '^    kez ' "$readme" | sed 's/^    //; s/ *# .*$//' |
  sed 's/^kez a -p secret.kez /kez a -psecret secret.kez /; s/^kez sfx -hp /kez sfx -hpsecret /;
       s/^kez x -o target secret.kez$/kez x -psecret -o target secret.kez/')
[ $failures -eq 0 ] && echo "README: $count kez examples ran in order"
exit $((failures > 0))
