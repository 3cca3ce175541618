#!/usr/bin/env bash
# Filters and PPM through kez t and kez x: an x86 DLL (or kez itself), a
# 24-bit BMP, a WAV and fixed-width records at the filtering levels, solid
# and not, and at -m3 a solid set whose bitmap runs across the end of the
# 4 MiB window (the unit test has -m5, slow over 4 MiB here); then text,
# source code, binary, empty and 1-byte files coded by -m ppm and -m auto,
# solid and not; the kinds with --no-filters hold no filter block; and a mix
# of text and binary (a DLL, text with repeats far back, noise) where auto
# switches between LZ and PPM within files and across a solid set; the
# decoding budget of -m5 on data where PPM wins narrowly and by far, with the
# share of PPM that kez l -v finds by walking every byte.
# Usage: coders_roundtrip_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p kinds wrap text mix
dll=$(ls /usr/lib/i386-linux-gnu/wine/i386-windows/advapi32.dll /usr/lib/wine/i386-windows/advapi32.dll 2>/dev/null | head -1)
cp "${dll:-$kez}" kinds/code.bin
python3 - <<'PY' || exit 2
import math, random, struct
def bmp(w, h):
    row = (w * 3 + 3) & ~3
    px = bytearray()
    for y in range(h):
        for x in range(w):
            px += bytes([(x * 2 + y) & 255, (x + y * 3) & 255, int(128 + 100 * math.sin(x / 20 + y / 30)) & 255])
        px += b"\0" * (row - w * 3)
    return (b"BM" + struct.pack("<IHHI", 54 + len(px), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(px), 2835, 2835, 0, 0) + px)
random.seed(1)
open("kinds/pic.bmp", "wb").write(bmp(301, 200))
s = b"".join(struct.pack("<hh", int(8000 * math.sin(i / 15)) + random.randint(-50, 50),
                         int(6000 * math.sin(i / 23))) for i in range(100000))
fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
open("kinds/snd.wav", "wb").write(b"RIFF" + struct.pack("<I", 36 + len(s)) + b"WAVEfmt " +
                                  struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(s)) + s)
open("kinds/rec.bin", "wb").write(b"".join(struct.pack("<IHH", 1000 + 3 * i, i % 7, i * 13 & 0xFFFF)
                                           for i in range(40000)))
# Names sort in the order files are packed: a.txt fills the window to 5000
# bytes before its end, b.bmp's pixels cross it.
words = ["the ", "window ", "of ", "filter ", "block ", "and ", "stream ", "model\n"]
text = "".join(random.choice(words) for _ in range(800000)).encode()[:(4 << 20) - 5000 - 54]
open("wrap/a.txt", "wb").write(text)
open("wrap/b.bmp", "wb").write(bmp(640, 100))
open("text/words.txt", "wb").write(text[:300000])
open("text/noise.bin", "wb").write(bytes(random.getrandbits(8) for _ in range(30000)))
open("text/empty", "wb").write(b"")
open("text/one", "wb").write(b"x")
# Unique text between repeats of text far back and noise: stretches that
# each coder wins.
t = [" ".join(random.choice(words).strip() + str(random.randint(0, 99)) for _ in range(9000)).encode()
     for _ in range(4)]
noise = bytes(random.getrandbits(8) for _ in range(20000))
open("mix/doc.txt", "wb").write(t[0] + t[1] + t[0] + noise + t[2] + t[1] + noise + t[3])
open("mix/more.txt", "wb").write(t[3] + t[2] + t[0])
open("mix/noise.bin", "wb").write(noise[:5000])
PY
cp kinds/code.bin mix/
cp "$here/lz_roundtrip_test.sh" "$here/../unit/packer_coders_test.cpp" text/

check() {  # tag archive tree
  "$kez" t "$2" > t.log 2>&1 || fail "$1: kez t exit $?: $(tail -3 t.log)"
  rm -rf out
  "$kez" x -o out "$2" > x.log 2>&1 || fail "$1: kez x exit $?: $(tail -3 x.log)"
  diff -r "$3" "out/$3" > /dev/null || fail "$1: extracted tree differs: $(diff -rq "$3" "out/$3" | head -3)"
}

for level in 3 5; do
  for solid in "" -s; do
    for tree in kinds $([ $level = 3 ] && echo wrap); do
      a="$tree-m$level$solid.kez"
      "$kez" a -m$level -m lz $solid "$a" $tree > /dev/null || { fail "$a: kez a exit $?"; continue; }
      check "$a" "$a" $tree
    done
  done
done

# --no-filters: the same kinds coded as they are, without a filter block
# (the separate reading counts them), and back unchanged.
"$kez" a -m3 -m lz --no-filters plain.kez kinds > /dev/null || fail "--no-filters: kez a exit $?"
check "--no-filters" plain.kez kinds
blocks=$(python3 - "$here" plain.kez <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import independent_reader
from independent_lz import LzStream
stream = LzStream()
independent_reader.walk(sys.argv[2], stream)
print(stream.stats.get("filter", 0))
PY
)
[ "$blocks" = 0 ] || fail "--no-filters: filter blocks: $blocks"

for coder in ppm auto; do
  for solid in "" -s; do
    a="text-$coder$solid.kez"
    "$kez" a -m5 -m $coder $solid "$a" text > /dev/null || { fail "$a: kez a exit $?"; continue; }
    check "$a" "$a" text
  done
done
for solid in "" -s; do
  a="mix$solid.kez"
  "$kez" a -m5 $solid "$a" mix > /dev/null || { fail "$a: kez a exit $?"; continue; }
  check "$a" "$a" mix
done
# The decoding budget, and kez l -v's share of PPM: source code, where PPM
# wins narrowly, goes all to LZ by default (the second reading, which knows
# no PPM block, reads it) and partly to PPM without the budget; bytes from a
# source of few successors each, where PPM packs to far less, stay PPM's.
mkdir -p narrow wide
cp "$here/lz_roundtrip_test.sh" "$here/../unit/packer_coders_test.cpp" narrow/
python3 - <<'PY' || exit 2
import random
random.seed(2)
succ = [[random.getrandbits(8) for _ in range(4)] for _ in range(256)]
out, c = bytearray(), 0
for _ in range(200000):
    c = succ[c][random.getrandbits(2)]
    out.append(c)
open("wide/four.bin", "wb").write(bytes(out))
PY
ppm_share() {  # archive: percent of the unpacked bytes PPM codes, by kez l -v
  "$kez" l -v "$1" | sed -n 's/^PPM blocks: .*coding \([0-9]*\) of \([0-9]*\) unpacked.*/\1 \2/p' |
    awk '$2 > 0 { print int(100 * $1 / $2) }'
}
# The walk counts every byte of every coded file, LZ and PPM blocks alike.
walk_counts_all() {  # archive
  "$kez" l -v "$1" | awk '$7 == "stored" { stored += $1 } / files?, / { total = $1 }
    /^PPM blocks:/ { for (i = 1; i <= NF; i++) if ($i == "coding") walked = $(i + 3) }
    END { exit !(walked + stored == total) }' || fail "$1: kez l -v did not walk every byte"
}
for a in mix.kez mix-s.kez kinds-m5-s.kez; do walk_counts_all "$a"; done
# tag, tree, options, PPM share in percent (low..high)
while read -r tag tree options low high; do
  a="$tag.kez" options=${options//_/ }
  "$kez" a $options "$a" $tree > /dev/null || { fail "$a: kez a exit $?"; continue; }
  check "$a" "$a" $tree
  walk_counts_all "$a"
  share=$(ppm_share "$a")
  [ -n "$share" ] && [ "$share" -ge "$low" ] && [ "$share" -le "$high" ] ||
    fail "$a ($options): PPM codes ${share:-?} % (kez l -v), not $low to $high"
  if [ "$high" = 0 ]; then
    python3 -c "import sys; sys.path.insert(0, sys.argv[1]); import independent_reader; independent_reader.walk(sys.argv[2])" \
      "$here" "$a" > ind.log 2>&1 || fail "$a: the second reading: $(tail -2 ind.log)"
  fi
done <<'CASES'
narrow-budget narrow -m5 0 0
narrow-budget-solid narrow -m5_-s 0 0
narrow-any narrow -m5_--unpack-speed_any 20 100
wide-budget wide -m5 90 100
wide-budget-solid wide -m5_-s 90 100
share-lz text -m5_-m_lz 0 0
share-ppm text -m5_-m_ppm_-s 100 100
CASES
"$kez" a -m ppm --ppm-order 3 --ppm-memory 1 small.kez text > /dev/null || fail "order 3 in 1 MiB: kez a exit $?"
check "order 3 in 1 MiB" small.kez text
"$kez" a --ppm-memory 257 big.kez text > /dev/null 2>&1 && fail "--ppm-memory 257 was taken"

[ $failures -eq 0 ] && echo "Filters and PPM: every kind of data and a mix of them, solid and not, through kez t and kez x"
exit $((failures != 0))
