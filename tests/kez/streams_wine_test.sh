#!/usr/bin/env bash
# An installer whose files carry alternate data streams, run under Wine,
# whose drives report no named streams: the files are installed, no stream
# turns into a file of its own ("a.txt:evil:$DATA" beside a.txt), and one
# warning for the archive says a stream was skipped; code 1.
# Usage: streams_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
work=$3
. "$(dirname "$0")/wine_common.sh"

rm -rf "$work" && mkdir -p "$work/in/app" "$work/dest" && cd "$work" || exit 2
echo one > in/app/a.txt
echo two > in/app/b.txt
"$kez" sfx --module "$module" -m0 plain.exe in/app > /dev/null || fail "kez sfx: exit $?"
# A stream block behind each file block, as an archiver on NTFS writes them.
python3 - plain.exe streams.exe <<'PY' || fail "could not add the stream blocks"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
at = data.find(b"Kez!\x1a\x07\x00") + 7
out = bytearray(data[:at])
while at < len(data):
    kind, flags, size = data[at + 2], *struct.unpack_from("<HH", data, at + 3)
    end = at + size + (struct.unpack_from("<I", data, at + 7)[0] if kind == 0x74 else 0)
    out += data[at:end]
    if kind == 0x74 and not flags & 0xE0 == 0xE0:
        body = b"evil"
        name, extra = b"STM", ":evil".encode("utf-16-le")
        fields = struct.pack("<BHHIIBIIBBHI", 0x7A, 0x8000, 32 + len(name) + len(extra), len(body),
                             len(body), 2, zlib.crc32(body), 0x5A210000, 29, 0x30, len(name), 0x20)
        header = fields + name + extra
        out += struct.pack("<H", zlib.crc32(header) & 0xFFFF) + header + body
    at = end
open(sys.argv[2], "wb").write(out)
PY

"$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$driver" \
  "start '$(win "$work/streams.exe")'" "wait-window 'Tolvex self-extracting archive'" "press 1" \
  "wait-window Error 20000" "press 1" \
  "wait-window 'Tolvex self-extracting archive'" "wait-text 103 'Skipping'" "get-text 103" "press 1" \
  "expect-exit 1" > run.log 2>&1 || fail "the installer did not end with code 1: $(tail -3 run.log)"
diff -r in/app dest/app || fail "the files were not installed as they are"
[ -z "$(find dest -name '*:*')" ] || fail "a stream became a file: $(find dest -name '*:*')"
[ "$(grep -c '^Skipping .*:evil' run.log)" = 1 ] || fail "not one warning: $(grep -i skipping run.log)"

[ $failures -eq 0 ] && echo "streams under Wine: passed over with one warning"
exit $((failures != 0))
