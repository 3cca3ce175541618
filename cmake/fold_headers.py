#!/usr/bin/env python3
"""Folds the module's headers into one file-alignment unit.

The linker puts a 64-byte DOS program between the DOS header and the PE
header, which makes the headers 576 bytes with five sections: two units of
512 in the file. Without the DOS program they are exactly 512, so every
section's raw data moves one unit towards the start. Only file offsets change
(the PE header's place, SizeOfHeaders, each section's PointerToRawData):
addresses, and so the code, data, imports, relocations and resources, stay
as they are. A layout that does not fit is left as it is, with a message, so
the size test shows it.

Usage: fold_headers.py IMAGE"""
import struct
import sys

DOS_HEADER = 64


def fold(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        return None, "not a PE image"
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    file_alignment, headers_size = struct.unpack_from("<I", data, optional + 36)[0], \
        struct.unpack_from("<I", data, optional + 60)[0]
    header_bytes = 4 + 20 + optional_size + 40 * sections
    folded_size = -(-(DOS_HEADER + header_bytes) // file_alignment) * file_alignment
    shift = headers_size - folded_size
    if pe == DOS_HEADER:
        return None, "folded already"
    if shift <= 0:
        return None, "headers take no less room without the DOS program"
    table = optional + optional_size
    first_raw = min(struct.unpack_from("<I", data, table + 40 * i + 20)[0]
                    for i in range(sections) if struct.unpack_from("<I", data, table + 40 * i + 16)[0])
    if first_raw != headers_size:
        return None, "section data does not start right after the headers"
    had_checksum = struct.unpack_from("<I", data, optional + 64)[0] != 0

    head = bytearray(data[:DOS_HEADER])
    struct.pack_into("<I", head, 0x3C, DOS_HEADER)
    head += data[pe:pe + header_bytes]
    moved_optional = DOS_HEADER + 24
    struct.pack_into("<I", head, moved_optional + 60, folded_size)
    moved_table = moved_optional + optional_size
    for i in range(sections):
        at = moved_table + 40 * i + 20
        raw = struct.unpack_from("<I", head, at)[0]
        if raw:
            struct.pack_into("<I", head, at, raw - shift)
    head += b"\0" * (folded_size - len(head))
    image = bytearray(head + data[headers_size:])
    if had_checksum:
        struct.pack_into("<I", image, moved_optional + 64, checksum(image, moved_optional + 64))
    return bytes(image), None


def checksum(image, field):
    """The PE image checksum: 16-bit one's-complement-style sum of the file
    without its checksum field, plus the file's length."""
    total = 0
    padded = bytes(image) + b"\0" * (len(image) & 1)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
    for (word,) in struct.iter_unpack("<H", bytes(image[field:field + 4])):
        total -= word
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(image)


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    folded, reason = fold(data)
    if folded is None:
        print(f"fold_headers: {path}: left as it is: {reason}")
        return 0
    with open(path, "wb") as f:
        f.write(folded)
    return 0


if __name__ == "__main__":
    sys.exit(main())
