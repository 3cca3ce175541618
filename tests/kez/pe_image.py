"""The layout of a PE32 image, read with the standard library alone: where
kez's copy of the module ends in an installer, and whether the copy is the
module with only its resources (the last section) and the headers that
describe them rebuilt."""
import struct
import sys


def sections(data):
    """(virtual address, raw offset, raw size) of each section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional
    result = []
    for i in range(count):
        va, size, offset = struct.unpack_from("<12xIII", data, table + 40 * i)
        result.append((va, offset, size))
    return result


def image_end(data):
    """The length of the image at the start of data: its last section's end."""
    return max(offset + size for _, offset, size in sections(data) if size)


def carries_module(installer, module):
    """True when installer starts with module's image, the resource section
    (module's last) and the header fields that follow it left aside."""
    first = min(offset for _, offset, size in sections(module) if size)
    resources = max(sections(module))[1]
    return installer[first:resources] == module[first:resources]


if __name__ == "__main__":
    # pe_image.py FILE: prints the image's length.
    print(image_end(open(sys.argv[1], "rb").read()))
