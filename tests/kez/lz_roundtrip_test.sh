#!/usr/bin/env bash
# kez's LZ encoder through the engine's decoder: kez a at every level, solid
# and not, then kez t and kez x, over the corpus of lz_streams_test.py (empty
# and 1-byte files, incompressible data, long runs, more than the 4 MiB
# window, many small files). Then a damaged compressed file: reported with
# exit code 3, the others intact. Usage: lz_roundtrip_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
python3 -c "import sys; sys.path.insert(0, '$here'); import lz_streams_test as t; t.make_corpus('c')" || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for level in 1 2 3 4 5; do
  for solid in "" -s; do
    tag="-m$level$solid"
    a="m$level$solid.kez"
    "$kez" a -m$level $solid "$a" c > /dev/null || { fail "$tag: kez a exit $?"; continue; }
    "$kez" t "$a" > t.log 2>&1 || fail "$tag: kez t exit $?: $(tail -3 t.log)"
    rm -rf out
    "$kez" x -o out "$a" > x.log 2>&1 || fail "$tag: kez x exit $?: $(tail -3 x.log)"
    diff -r c out/c > /dev/null || fail "$tag: extracted tree differs: $(diff -rq c out/c | head -3)"
  done
done

# One byte of text.txt's packed data changed, in a solid archive: its CRC
# fails; the files before it are intact.
python3 - m3-s.kez bad.kez <<'PY' || fail "could not damage the archive"
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pos = data.find(b"Kez!\x1a\x07\x00") + 7
while pos + 7 <= len(data):
    crc, btype, flags, size = struct.unpack_from("<HBHH", data, pos)
    if btype == 0x7B:
        break
    packed = struct.unpack_from("<I", data, pos + 7)[0] if btype in (0x74, 0x7A) else 0
    name_len = struct.unpack_from("<H", data, pos + 26)[0] if btype == 0x74 else 0
    name = bytes(data[pos + 32:pos + 32 + name_len]) if btype == 0x74 else b""
    if name.endswith(b"text.txt") and data[pos + 25] != 0x30:
        data[pos + size + packed // 2] ^= 0x55
        open(sys.argv[2], "wb").write(data)
        sys.exit(0)
    pos += size + packed
sys.exit(1)
PY
rm -rf out
"$kez" x -o out bad.kez > bad.log 2>&1
code=$?
[ $code -eq 3 ] || fail "damaged archive: kez x exit $code, want 3"
grep -q 'text.txt' bad.log || fail "damaged archive: text.txt not named"
[ -e out/c/text.txt ] && fail "damaged archive: the bad text.txt was left behind"
cmp -s c/runs.bin out/c/runs.bin || fail "damaged archive: runs.bin, before the damage, is not intact"

[ $failures -eq 0 ] && echo "LZ round trips: every level, solid and not, and a damaged file reported"
exit $((failures != 0))
