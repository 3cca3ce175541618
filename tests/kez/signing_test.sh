#!/usr/bin/env bash
# kez sfx --sign-*: installers signed by osslsigncode with a throw-away
# certificate made here by openssl req.
#   cli    the signature verifies; kez t and kez l read the signed installer;
#          SOURCE_DATE_EPOCH gives the same bytes twice; a PKCS#12 file with
#          its password file signs too; a key that does not match, a wrong
#          password, osslsigncode missing, a volume set: refused with their
#          messages and exit codes, and no output left (an installer that
#          existed stays as it was)
#   wine   the signed installer, run with /s under Wine, leaves the packed
#          tree byte for byte
# Usage: signing_test.sh KEZ MODULE WORKDIR CASE. Exit 77: skipped.
set -u
kez=$(realpath "$1")
module=$(realpath -m "$2")
work=$3/$4
case=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -f "$module" ] || { echo "skipped: $module not built (cmake --build --preset win32)"; exit 77; }
for tool in openssl osslsigncode; do
  command -v $tool > /dev/null || { echo "skipped: no $tool (scripts/bootstrap installs it)"; exit 77; }
done
if [ "$case" = wine ]; then "$root/scripts/wine-run" --check || exit 77; fi
rm -rf "$work" && mkdir -p "$work/in/app/sub" "$work/dest" && cd "$work" || exit 2
echo one > in/app/a.txt
head -c 300000 /dev/urandom > in/app/sub/b.bin
: > in/app/empty.txt

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# check RC STDERR-PATTERN COMMAND...: an empty pattern wants nothing on stderr.
check() {
  local want=$1 pattern=$2
  shift 2
  "$@" > out.log 2> err.log
  local rc=$?
  if [ "$rc" != "$want" ] || { [ -z "$pattern" ] && [ -s err.log ]; } ||
    { [ -n "$pattern" ] && ! grep -Eq -- "$pattern" err.log; }; then
    fail "$* -> $rc (want $want), stderr: $(cat err.log)"
  fi
}
certificate() { # NAME: NAME.pem and NAME.key, self-signed for code signing
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tolvex test $1" \
    -addext extendedKeyUsage=codeSigning -keyout "$1.key" -out "$1.pem" > /dev/null 2>&1 ||
    { echo "FAIL: openssl req"; exit 1; }
}
certificate signer
signed() { osslsigncode verify -CAfile signer.pem -in "$1" > verify.log 2>&1 && grep -q '^Signature verification: ok' verify.log; }

"$kez" sfx --module "$module" --sign-cert signer.pem --sign-key signer.key setup.exe in/app > kez.log 2>&1 ||
  { fail "kez sfx --sign-cert: $(cat kez.log)"; exit 1; }

case $case in
  cli)
    signed setup.exe || fail "the signature does not verify: $(cat verify.log)"
    "$kez" sfx --module "$module" plain.exe in/app > /dev/null || fail "kez sfx without signing"
    # The signed file is the unsigned one, then the certificate table (and
    # the header fields that point to it).
    [ "$(stat -c %s setup.exe)" -gt "$(stat -c %s plain.exe)" ] || fail "no signature was added"
    check 0 '' "$kez" t setup.exe
    grep -q 'All OK' out.log || fail "kez t of the signed installer: $(cat out.log)"
    check 0 '' "$kez" l setup.exe
    grep -q ' 3 files, 2 folders$' out.log || fail "kez l of the signed installer: $(cat out.log)"
    "$kez" l plain.exe | tail -n +2 | diff - <(tail -n +2 out.log) > /dev/null ||
      fail "kez l lists the signed installer otherwise"

    # With SOURCE_DATE_EPOCH the signing time is fixed: the same bytes twice.
    for n in 1 2; do
      SOURCE_DATE_EPOCH=1700000000 "$kez" sfx -f --module "$module" --sign-cert signer.pem \
        --sign-key signer.key "epoch$n.exe" in/app > /dev/null || fail "kez sfx with SOURCE_DATE_EPOCH"
    done
    cmp -s epoch1.exe epoch2.exe || fail "two signed builds with SOURCE_DATE_EPOCH differ"

    openssl pkcs12 -export -in signer.pem -inkey signer.key -passout pass:s3cret -out signer.p12 ||
      fail "openssl pkcs12"
    printf 's3cret\n' > pass.txt
    check 0 '' "$kez" sfx --module "$module" --sign-pkcs12 signer.p12 --sign-pass-file pass.txt p12.exe in/app
    signed p12.exe || fail "the PKCS#12 signature does not verify: $(cat verify.log)"

    # Refused, with nothing left: the existing installer stays unsigned.
    certificate other
    cp plain.exe kept.exe
    check 6 '^kez: other.key: the key does not match the certificate signer.pem' \
      "$kez" sfx -f --module "$module" --sign-cert signer.pem --sign-key other.key kept.exe in/app
    cmp -s plain.exe kept.exe || fail "a failed signing changed the installer that was there"
    printf 'wrong\n' > wrong.txt
    check 6 '^kez: signer.p12: osslsigncode could not sign' \
      "$kez" sfx --module "$module" --sign-pkcs12 signer.p12 --sign-pass-file wrong.txt bad.exe in/app
    check 6 '^kez: missing.key: cannot open' \
      "$kez" sfx --module "$module" --sign-cert signer.pem --sign-key missing.key bad.exe in/app
    check 7 'needs --sign-cert and --sign-key together' \
      "$kez" sfx --module "$module" --sign-cert signer.pem bad.exe in/app
    check 7 'split into volumes .* cannot be signed' \
      "$kez" sfx --module "$module" -v 200k --sign-cert signer.pem --sign-key signer.key bad.exe in/app
    # PATH without the tool (and an empty entry, which is not the current
    # folder, where a planted one waits).
    printf '#!/bin/sh\ntouch planted-ran\n' > osslsigncode && chmod +x osslsigncode
    check 2 '^kez: osslsigncode: not found on PATH' env PATH=":/nonexistent" \
      "$kez" sfx --module "$module" --sign-cert signer.pem --sign-key signer.key bad.exe in/app
    [ -e planted-ran ] && fail "the osslsigncode of the current folder ran"
    ls bad.exe* ./*.kez-tmp* ./*.signed 2> /dev/null | grep . && fail "output left by a refused run"
    ;;
  wine)
    "$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$work/setup.exe" /s
    code=$?
    [ $code -eq 0 ] || fail "the signed installer's exit code $code, expected 0"
    diff -r in/app dest/app || fail "the installed tree differs"
    ;;
  *) echo "unknown case $case"; exit 2 ;;
esac

[ $failures -eq 0 ] && echo "signed installers ($case): all checks passed"
exit $((failures != 0))
