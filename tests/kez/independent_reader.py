#!/usr/bin/env python3
"""A second, separate reading of the Kez block format, written apart from the
engine so that the writer is not checked only by code that shares its
misreadings. Walks every volume of a set, checks every header checksum, every
data CRC (split parts and whole files), the volume chain and the end blocks,
and prints one line per entry: "D name" or "F name size crc". Compressed
files are decoded by independent_lz.py, solid ones as one stream.

Usage: independent_reader.py FIRST_VOLUME. Exit 0 when everything checks."""
import os
import re
import struct
import sys
import zlib

from independent_lz import LzStream, StreamError

MARKER = b"Kez!\x1a\x07\x00"
SEARCH_LIMIT = 524272


def fail(msg):
    print("independent reader: " + msg, file=sys.stderr)
    sys.exit(1)


def decode_compact(narrow, enc):
    """The compact Unicode form: a high byte, then 2-bit codes in flag bytes."""
    if not enc:
        return ""
    out, high, p, flags, left = [], enc[0], 1, 0, 0
    while p < len(enc):
        if left == 0:
            flags, left, p = enc[p], 8, p + 1
            if p >= len(enc):
                break
        code = flags >> 6
        if code == 0:
            out.append(enc[p]); p += 1
        elif code == 1:
            out.append(high * 256 + enc[p]); p += 1
        elif code == 2:
            out.append(enc[p] + enc[p + 1] * 256); p += 2
        else:
            b = enc[p]; p += 1
            if b & 0x80:
                k = enc[p]; p += 1
                for _ in range((b & 0x7F) + 2):
                    out.append(((narrow[len(out)] + k) & 0xFF) + high * 256)
            else:
                for _ in range(b + 2):
                    out.append(narrow[len(out)])
        flags = (flags << 2) & 0xFF
        left -= 2
    return struct.pack("<%dH" % len(out), *out).decode("utf-16-le")


def entry_name(raw, flags):
    if flags & 0x0200:
        if 0 in raw:
            z = raw.index(0)
            return decode_compact(raw[:z], raw[z + 1:])
        return raw.decode("utf-8")
    return raw.decode("cp437")


def next_volume(path, new_scheme):
    d, name = os.path.split(path)
    if new_scheme:
        stem, ext = name.rsplit(".", 1)
        m = re.search(r"(\d+)$", stem)
        if not m:
            fail("new-scheme volume without a number: " + name)
        n = str(int(m.group(1)) + 1).zfill(len(m.group(1)))
        return os.path.join(d, stem[: m.start()] + n + ".kez")
    stem, ext = name.rsplit(".", 1)
    if ext.lower() in ("exe", "sfx", "kez"):
        return os.path.join(d, stem + ".k00")
    n = int(ext[1:]) + 1
    letter = ext[0]
    if n > 99:
        letter, n = chr(ord(letter) + 1), 0
    return os.path.join(d, "%s.%s%02d" % (stem, letter, n))


def mod_time(dos, flags, header, at):
    """(year, month, day, hour, minute, second, 100 ns) of the modification
    time: the DOS stamp, and with flag 0x1000 the first group of the
    extended time field that starts at `at`."""
    t = [1980 + (dos >> 25), dos >> 21 & 15, dos >> 16 & 31, dos >> 11 & 31, dos >> 5 & 63,
         (dos & 31) * 2, 0]
    if flags & 0x1000:
        group = struct.unpack_from("<H", header, at)[0] >> 12
        if group & 8:
            t[5] += 1 if group & 4 else 0
            count = group & 3
            for j in range(count):
                t[6] |= header[at + 2 + j] << 8 * (j + 3 - count)
    return tuple(t)


def walk(first, stream=None, headers=None, times=None):
    """The entry lines; with a dict `headers`, also name -> (method, flags) of
    each file's last part, and "" -> the main block's flags; with a dict
    `times`, name -> (modification time as mod_time gives it, header size)."""
    path, entries, pending = first, [], None
    stream = stream or LzStream()
    while True:
        data = open(path, "rb").read()
        start = data.find(MARKER, 0, SEARCH_LIMIT + len(MARKER))
        if start < 0:
            fail(path + ": no marker")
        if path != first and start != 0:
            fail(path + ": a further volume must begin with the marker")
        pos = start + len(MARKER)
        main_flags, more = None, False
        while pos < len(data):
            if pos + 7 > len(data):
                fail("%s: header cut at %d" % (path, pos))
            crc, btype, flags, size = struct.unpack_from("<HBHH", data, pos)
            header = data[pos:pos + size]
            if size < 7 or len(header) < size:
                fail("%s: bad header size at %d" % (path, pos))
            if zlib.crc32(header[2:]) & 0xFFFF != crc:
                fail("%s: header checksum wrong at %d (type %#x)" % (path, pos, btype))
            nxt = pos + size
            if btype == 0x73:
                main_flags = flags
                if headers is not None:
                    headers[""] = flags
            elif btype in (0x74, 0x7A):
                packed, unpacked, host, fcrc, dtime, ver, method, nlen, attr = struct.unpack_from(
                    "<IIBIIBBHI", header, 7)
                off = 32
                if flags & 0x0100:
                    ph, uh = struct.unpack_from("<II", header, 32)
                    packed, unpacked, off = packed | ph << 32, unpacked | uh << 32, 40
                raw = header[off:off + nlen]
                if len(raw) != nlen:
                    fail("%s: name beyond the header" % path)
                body = data[nxt:nxt + packed]
                if len(body) != packed:
                    fail("%s: data area beyond the end of the file" % path)
                nxt += packed
                if btype == 0x74:
                    name = entry_name(raw, flags).replace("/", "\\")
                    if headers is not None:
                        headers[name] = (method, flags)
                    if times is not None:
                        salt = 8 if flags & 0x0400 else 0
                        times[name] = (mod_time(dtime, flags, header, off + nlen + salt), size)
                    if method == 0x30 and packed != unpacked and not flags & 0x0003:
                        fail("%s: %s: stored with another size" % (path, name))
                    if method != 0x30 and ver not in (29, 36):
                        fail("%s: %s: decoder version %d" % (path, name, ver))
                    if flags & 0x0001:
                        if not pending or pending[0] != name:
                            fail("%s: %s continues nothing" % (path, name))
                        whole = zlib.crc32(body, pending[1])
                        packed_parts = pending[2] + body
                    else:
                        if pending:
                            fail("%s: %s never finished" % (path, pending[0]))
                        whole = zlib.crc32(body)
                        packed_parts = body
                    if flags & 0x0002:
                        if fcrc != zlib.crc32(body):
                            fail("%s: %s: part CRC wrong" % (path, name))
                        pending = (name, whole, packed_parts)
                    else:
                        pending = None
                        if flags & 0x00E0 == 0x00E0:
                            entries.append("D " + name)
                        else:
                            if method != 0x30:
                                try:
                                    content = stream.decode_item(packed_parts, unpacked,
                                                                 bool(flags & 0x0010))
                                except StreamError as e:
                                    fail("%s: %s: %s" % (path, name, e))
                                whole = zlib.crc32(content)
                            if whole != fcrc:
                                fail("%s: %s: CRC wrong" % (path, name))
                            entries.append("F %s %d %08x" % (name, unpacked, fcrc))
            elif btype == 0x7B:
                more = bool(flags & 0x0001)
                pos = nxt
                break
            pos = nxt
        else:
            fail(path + ": no end block")
        if main_flags is None:
            fail(path + ": no main block")
        if pos != len(data):
            fail("%s: %d bytes after the end block" % (path, len(data) - pos))
        if not more:
            if pending:
                fail("%s never finished" % pending[0])
            return entries
        path = next_volume(path, bool(main_flags & 0x0010))
        if not os.path.exists(path):
            fail("missing volume " + path)


if __name__ == "__main__":
    for line in walk(sys.argv[1]):
        print(line)
