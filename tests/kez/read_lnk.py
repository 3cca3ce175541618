#!/usr/bin/env python3
"""read_lnk.py FILE.lnk: prints what a shortcut file holds, one "name: value"
a line (target, description, relative path, working directory, arguments,
icon), read from the shell-link layout: a 76-byte header whose flags say
which optional parts follow, the item list (skipped by its size), the link
info (whose local path is the target), then the counted strings in order."""
import struct
import sys

STRINGS = [(0x04, "description"), (0x08, "relative path"), (0x10, "working directory"),
           (0x20, "arguments"), (0x40, "icon")]


def main(path):
    data = open(path, "rb").read()
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 76:
        sys.exit(f"{path}: not a shortcut file")
    flags = struct.unpack_from("<I", data, 20)[0]
    at = 76
    if flags & 0x01:  # item list: a 16-bit size, then the list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & 0x02:  # link info: a 32-bit size that counts itself
        size, _, info_flags, _, path_at = struct.unpack_from("<5I", data, at)
        if info_flags & 0x01:  # a volume and a local path
            path = data[at + path_at:data.index(b"\0", at + path_at)]
            print(f"target: {path.decode('cp1252')}")
        at += size
    wide = flags & 0x80
    for bit, name in STRINGS:
        if not flags & bit:
            continue
        count = struct.unpack_from("<H", data, at)[0]
        at += 2
        size = count * (2 if wide else 1)
        raw = data[at:at + size]
        at += size
        # Wine's writer counts the terminator too.
        print(f"{name}: {raw.decode('utf-16-le' if wide else 'cp1252').rstrip(chr(0))}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
