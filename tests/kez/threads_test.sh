#!/usr/bin/env bash
# The archive does not depend on the thread count: -t 1 and -t 8 give the
# same bytes at every level, solid and not, over an x86 DLL, a 24-bit BMP,
# a WAV, text and many small files (more than the workers' window holds),
# with -m ppm and -m auto, into one file and into volumes; the -t 8
# archives pass kez t and extract to the same tree. --memory lowers the
# thread count rather than failing, and --verbose says what was chosen.
# With short stretches (KEZ_LZ_STRETCH) the files span several, so a solid
# stream is parsed side by side within an item too, through PPM blocks and
# a stored file's take-back. A solid stream of many small and mid-size
# files with 4 KiB stretches has stretches across the files' ends, parsed
# ahead of the files' turns, through stored files and a file larger than
# the read-ahead. Encrypted archives differ by their salts, so they only
# round-trip.
# Usage: threads_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p in/small
dll=$(ls /usr/lib/i386-linux-gnu/wine/i386-windows/advapi32.dll /usr/lib/wine/i386-windows/advapi32.dll 2>/dev/null | head -1)
head -c 200000 "${dll:-$kez}" > in/code.dll
python3 - <<'PY' || exit 2
import math, random, struct
random.seed(7)
w, h = 160, 90
row = (w * 3 + 3) & ~3
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes([(x * 3 + y) & 255, (x + y * 2) & 255, int(128 + 90 * math.sin(x / 9 + y / 13)) & 255])
    px += b"\0" * (row - w * 3)
open("in/pic.bmp", "wb").write(b"BM" + struct.pack("<IHHI", 54 + len(px), 0, 0, 54) +
                               struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(px), 2835, 2835, 0, 0) + px)
s = b"".join(struct.pack("<hh", int(7000 * math.sin(i / 11)) + random.randint(-40, 40),
                         int(5000 * math.sin(i / 17))) for i in range(30000))
fmt = struct.pack("<HHIIHH", 1, 2, 22050, 22050 * 4, 4, 16)
open("in/snd.wav", "wb").write(b"RIFF" + struct.pack("<I", 36 + len(s)) + b"WAVEfmt " +
                               struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(s)) + s)
words = ["thread ", "window ", "item ", "writer ", "order ", "bytes ", "same\n"]
open("in/words.txt", "wb").write("".join(random.choice(words) for _ in range(20000)).encode())
open("in/noise.bin", "wb").write(bytes(random.getrandbits(8) for _ in range(20000)))
open("in/empty", "wb").write(b"")
for i in range(300):
    open("in/small/f%03d" % i, "wb").write(
        "".join(random.choice(words) for _ in range(random.randint(0, 30))).encode())
PY

src=in  # the tree same() packs
same() {  # tag, kez a options...
  local tag=$1; shift
  rm -rf one eight && mkdir one eight
  "$kez" a -t 1 "$@" one/a.kez $src > /dev/null 2>&1 || { fail "$tag -t 1: kez a exit $?"; return; }
  "$kez" a -t 8 "$@" eight/a.kez $src > /dev/null 2>&1 || { fail "$tag -t 8: kez a exit $?"; return; }
  diff -r one eight > /dev/null || fail "$tag: -t 1 and -t 8 differ"
  local first=$(ls eight | head -1)
  "$kez" t "eight/$first" > t.log 2>&1 || fail "$tag: kez t exit $?: $(tail -2 t.log)"
  rm -rf out
  "$kez" x -o out "eight/$first" > x.log 2>&1 || fail "$tag: kez x exit $?: $(tail -2 x.log)"
  diff -r $src out/$src > /dev/null || fail "$tag: extracted tree differs"
}

for level in 1 2 3 4 5; do
  for solid in "" -s; do same "-m$level $solid" -m$level $solid; done
done
for coder in ppm auto; do
  for solid in "" -s; do same "-m3 -m $coder $solid" -m3 -m $coder $solid; done
done
same "-m4 volumes" -m4 -v 60k
same "-m5 --no-filters" -m5 --no-filters
# A stored file of several stretches, taken back from the solid stream.
head -c 100000 /dev/urandom > in/noise-long.bin
for level in 1 2 3 4 5; do
  KEZ_LZ_STRETCH=65536 same "-m$level -s, short stretches" -m$level -s
done
KEZ_LZ_STRETCH=65536 same "-m3 short stretches" -m3
KEZ_LZ_STRETCH=65536 same "-m5 -m lz -s --no-filters, short stretches" -m5 -m lz -s --no-filters
KEZ_LZ_STRETCH=1073741824 "$kez" a -t 1 -m3 -s whole.kez in > /dev/null 2>&1
KEZ_LZ_STRETCH=65536 "$kez" a -t 1 -m3 -s cut.kez in > /dev/null 2>&1
cmp -s whole.kez cut.kez && fail "KEZ_LZ_STRETCH: the stream was not cut"

mkdir -p many
python3 - <<'PY' || exit 2
import random
random.seed(11)
words = [b"stretch ", b"file ", b"ahead ", b"parse ", b"token ", b"end\n"]
code = open("in/code.dll", "rb").read()
for i in range(80):
    n = random.choice([300, 2000, 5000, 9000, 17000])
    kind = i % 5
    if kind == 3:  # stored: taken back from the stream
        data = bytes(random.getrandbits(8) for _ in range(n))
    elif kind == 4:  # code, with its filter
        at = random.randrange(len(code) - n)
        data = code[at:at + n]
    else:
        data = b"".join(random.choice(words) for _ in range(n // 6))
    open("many/f%02d" % i, "wb").write(data)
# Larger than the read-ahead at 4 KiB stretches (1 MiB).
open("many/f40-large", "wb").write(b"".join(random.choice(words) for _ in range(200000)))
PY
src=many
for level in 1 2 3; do KEZ_LZ_STRETCH=4096 same "-m$level -s, many files" -m$level -s; done
# Levels 4 and 5 cut no stretch across files: the large file only costs
# the sanitizer run time there.
mv many/f40-large .
for level in 4 5; do KEZ_LZ_STRETCH=65536 same "-m$level -s, many files" -m$level -s; done
mv f40-large many/
src=in

# Encrypted, on eight threads.
"$kez" a -t 8 -m3 -pthreads enc.kez in > /dev/null 2>&1 || fail "encrypted: kez a exit $?"
"$kez" t -pthreads enc.kez > t.log 2>&1 || fail "encrypted: kez t exit $?: $(tail -2 t.log)"

# A memory limit too small for one thread still writes the archive, on one.
"$kez" a -t 8 -m5 --memory 1 --verbose low.kez in > low.log 2>&1 || fail "--memory 1: exit $?"
grep -q '^1 thread, encoder memory up to [0-9]* MiB$' low.log || fail "--memory 1: $(head -1 low.log)"
"$kez" a -t 1 -m5 one.kez in > /dev/null 2>&1
cmp -s low.kez one.kez || fail "--memory 1: the archive differs from -t 1"
"$kez" a -t 4 -m3 --verbose four.kez in > four.log 2>&1 || fail "-t 4: exit $?"
grep -q '^4 threads, encoder memory up to [0-9]* MiB$' four.log || fail "-t 4 --verbose: $(head -1 four.log)"
"$kez" a -t 4 -m3 -s --verbose solid.kez in > solid.log 2>&1 || fail "-t 4 -s: exit $?"
grep -q '^4 threads,' solid.log || fail "-t 4 -s --verbose: $(head -1 solid.log)"
"$kez" a -t 0 -m3 zero.kez in > /dev/null 2>&1 && fail "-t 0 was taken"

[ $failures -eq 0 ] && echo "all thread cases passed"
exit $((failures > 0))
