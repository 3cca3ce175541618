#!/usr/bin/env python3
"""Lists the resources of a PE image with their sizes: list_resources.py build/win32/tolvex.sfx

With --expect TYPE:ID ... it exits 1 unless each named resource is present
(TYPE is a number or one of the names below, ID a number).
"""

import argparse
import struct
import sys

TYPES = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING", 9: "ACCELERATOR",
         10: "RCDATA", 11: "MESSAGETABLE", 12: "GROUP_CURSOR", 14: "GROUP_ICON", 16: "VERSION",
         24: "MANIFEST"}


def read_resources(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    table = optional + optional_size
    layout = []
    for i in range(sections):
        name, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", image, table + 40 * i)
        layout.append((rva, max(vsize, raw_size), raw))

    def offset(rva):
        for start, size, raw in layout:
            if start <= rva < start + size:
                return rva - start + raw
        raise ValueError(f"RVA {rva:#x} is in no section")

    base = offset(rsrc_rva)

    def name_of(entry_name):
        if entry_name & 0x80000000:
            at = base + (entry_name & 0x7FFFFFFF)
            length = struct.unpack_from("<H", image, at)[0]
            return image[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return entry_name

    def entries(at):
        named, ids = struct.unpack_from("<HH", image, at + 12)
        for i in range(named + ids):
            entry_name, target = struct.unpack_from("<II", image, at + 16 + 8 * i)
            yield name_of(entry_name), target

    found = []
    for type_id, level1 in entries(base):
        for res_id, level2 in entries(base + (level1 & 0x7FFFFFFF)):
            for lang, leaf in entries(base + (level2 & 0x7FFFFFFF)):
                data_rva, size = struct.unpack_from("<II", image, base + leaf)
                found.append((type_id, res_id, lang, size))
    return found, rsrc_size


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--expect", nargs="*", default=[], metavar="TYPE:ID")
    args = parser.parse_args()
    with open(args.image, "rb") as f:
        found, rsrc_size = read_resources(f.read())
    total = 0
    for type_id, res_id, lang, size in found:
        total += size
        print(f"{TYPES.get(type_id, type_id):>12} {res_id!s:>6}  lang {lang:#06x}  {size:6} bytes")
    print(f"{'data':>12} {'':>6}  {'':11} {total:6} bytes; .rsrc directory entry {rsrc_size} bytes")
    names = {v: k for k, v in TYPES.items()}
    missing = []
    for want in args.expect:
        kind, _, ident = want.partition(":")
        kind = names.get(kind.upper(), kind)
        if not any(str(t) == str(kind) and str(r) == ident for t, r, _, _ in found):
            missing.append(want)
    if missing:
        print("missing: " + " ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
