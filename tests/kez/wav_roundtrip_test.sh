#!/usr/bin/env bash
# PCM WAVs through kez a, kez t and kez x at -m3 and -m5, each file alone and
# all in a solid set: mono and stereo, 8, 16 and 24 bit, speech-like
# (repeated periods) and tone-like samples, odd frame counts and a cut
# last frame, a padded odd-sized data chunk, chunks before and after the
# samples, extensible format, and files that only claim to be WAV (noise
# or text behind the header, a data size beyond the file, a frame size that
# does not fit the channels, a header alone). The real sounds must be coded
# with filter blocks, as the separate reading counts them.
# Usage: wav_roundtrip_test.sh KEZ WORKDIR
set -u
kez=$(realpath "$1")
work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work/wav" && cd "$work" || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

python3 - <<'PY' || exit 2
import math, random, struct
random.seed(7)

def voiced(i, c):
    # A period of 97 samples repeated with a slowly changing loudness: what
    # synthesised speech looks like.
    return 0.8 * (0.5 + 0.4 * math.sin(i / 3000 + c)) * math.sin(2 * math.pi * (i % 97) / 97 + c) * \
        (1 + 0.3 * math.sin(6 * math.pi * (i % 97) / 97))

def tone(i, c):
    return 0.6 * math.sin(i / (11.3 + c)) + 0.2 * math.sin(i / 3.7) + random.uniform(-0.01, 0.01)

def samples(frames, channels, bits, shape, cut=0):
    out = bytearray()
    for i in range(frames):
        for c in range(channels):
            v = shape(i, c)
            if bits == 8:
                out.append(max(0, min(255, int(128 + 120 * v))))
            else:
                full = 1 << (bits - 1)
                out += int(v * (full - 1) * 0.9).to_bytes(bits // 8, "little", signed=True)
    return bytes(out[:len(out) - cut] if cut else out)

def wave(data, channels, bits, extensible=False, before=b"", after=b"", claimed=None, align=None):
    align = align or channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else 1, channels, 22050, 22050 * align, align, bits)
    if extensible:
        fmt += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", 1) + bytes(14)
    size = len(data) if claimed is None else claimed
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + before + b"data" + \
        struct.pack("<I", size) + data + (b"\0" if len(data) & 1 else b"") + after
    return b"RIFF" + struct.pack("<I", len(body)) + body

def chunk(tag, payload):
    return tag + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) & 1 else b"")

info = chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 5) + b"test\0\0")
cases = {
    "mono8-voiced": wave(samples(40001, 1, 8, voiced), 1, 8),
    "stereo8-tone": wave(samples(20000, 2, 8, tone), 2, 8),
    "mono16-voiced": wave(samples(30001, 1, 16, voiced), 1, 16),
    "stereo16-voiced": wave(samples(40000, 2, 16, voiced), 2, 16),
    "stereo16-tone": wave(samples(20000, 2, 16, tone), 2, 16),
    "stereo24-ext": wave(samples(10001, 2, 24, tone), 2, 24, extensible=True),
    "mono16-cut-frame": wave(samples(15000, 1, 16, voiced, cut=1), 1, 16),
    "stereo16-chunks": wave(samples(10000, 2, 16, voiced), 2, 16, before=info,
                            after=chunk(b"cue ", bytes(range(25)))),
    "tiny": wave(samples(3, 2, 16, tone), 2, 16),
    "fake-noise": wave(bytes(random.getrandbits(8) for _ in range(20000)), 2, 16),
    "fake-text": wave(b"Not a sound at all, only words behind a header. " * 500, 1, 16),
    "fake-long-claim": wave(samples(5000, 2, 16, tone), 2, 16, claimed=1 << 30),
    "fake-align": wave(samples(5000, 2, 16, tone), 2, 16, align=3),
    "fake-header-only": wave(b"", 2, 16)[:44],
}
for name, data in cases.items():
    open("wav/%s.wav" % name, "wb").write(data)
PY

check() {  # archive
  "$kez" t "$1" > t.log 2>&1 || fail "$1: kez t exit $?: $(tail -3 t.log)"
  rm -rf out
  "$kez" x -o out "$1" > x.log 2>&1 || fail "$1: kez x exit $?: $(tail -3 x.log)"
  diff -r wav out/wav > /dev/null || fail "$1: extracted tree differs: $(diff -rq wav out/wav | head -3)"
}
filter_blocks() {  # archive
  python3 - "$here" "$1" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import independent_reader
from independent_lz import LzStream
stream = LzStream()
independent_reader.walk(sys.argv[2], stream)
print(stream.stats.get("filter", 0))
PY
}

for level in 3 5; do
  for solid in "" -s; do
    a="wav-m$level$solid.kez"
    "$kez" a -m$level $solid "$a" wav > /dev/null || { fail "$a: kez a exit $?"; continue; }
    check "$a"
  done
done
# Each real sound alone: the filter pays on it.
for f in wav/mono8-voiced.wav wav/stereo16-voiced.wav wav/stereo16-tone.wav wav/stereo24-ext.wav; do
  a="one-$(basename "$f" .wav).kez"
  "$kez" a -m3 -m lz "$a" "$f" > /dev/null || { fail "$a: kez a exit $?"; continue; }
  n=$(filter_blocks "$a")
  [ "${n:-0}" -gt 0 ] || fail "$a: no filter block"
done

[ $failures -eq 0 ] && echo "WAV: every layout, cut and padded data, extra chunks and false headers, through kez t and kez x"
exit $((failures != 0))
