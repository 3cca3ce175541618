#!/usr/bin/env python3
"""Draws the module's icon (resource 100) and start-dialog picture (resource 101).

Both are vector shapes (an isometric package with an arrow pointing into it)
rasterised here and reduced to a small palette so that they cost little in
the module: the icon holds 16x16 and 32x32 images at 4 bits per pixel; the
picture (4x4 supersampled) is an RLE8 DIB whose background is a vertical
gradient in bands, so a plain row costs one run.

    draw_art.py              write tolvex.ico and tolvex.bmp into the resources
    draw_art.py --check      exit 1 if the committed files differ from a fresh drawing
    draw_art.py --preview D  also write enlarged PNG previews into folder D

Only the standard library is used, and the output depends on nothing but this
file, so a drawing is reproducible byte for byte.
"""

import argparse
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.normpath(os.path.join(HERE, "..", "..", "src", "ui", "win32", "resources"))

SS = 4  # samples per pixel along each axis

# --- Colours -----------------------------------------------------------------

NAVY_TOP = (14, 36, 66)
NAVY_BOTTOM = (40, 104, 146)
BOX_TOP = (238, 242, 247)
BOX_LEFT = (184, 201, 222)
BOX_RIGHT = (126, 151, 182)
TAPE_TOP = (86, 146, 204)
TAPE_SIDE = (60, 112, 170)
ARROW = (250, 176, 58)
ARROW_LIGHT = (255, 208, 120)
INK = (10, 24, 44)
WHITE = (255, 255, 255)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# --- Rasteriser --------------------------------------------------------------

def coverage(paths, width, height, ss=SS):
    """Per-pixel coverage (0..ss*ss) of the even-odd union of closed paths."""
    cov = {}
    ys = [p[1] for path in paths for p in path]
    first = max(0, int(math.floor(min(ys) * ss)))
    last = min(height * ss - 1, int(math.ceil(max(ys) * ss)))
    edges = []
    for path in paths:
        for i in range(len(path)):
            (x0, y0), (x1, y1) = path[i], path[(i + 1) % len(path)]
            if y0 != y1:
                edges.append((x0, y0, x1, y1))
    for sy in range(first, last + 1):
        y = (sy + 0.5) / ss
        xs = []
        for x0, y0, x1, y1 in edges:
            if (y0 <= y < y1) or (y1 <= y < y0):
                xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
        xs.sort()
        row = sy // ss
        for i in range(0, len(xs) - 1, 2):
            a = max(0, math.ceil(xs[i] * ss - 0.5))
            b = min(width * ss, math.ceil(xs[i + 1] * ss - 0.5))
            for sx in range(a, b):
                key = (sx // ss, row)
                cov[key] = cov.get(key, 0) + 1
    return cov


class Canvas:
    """Straight (not premultiplied) RGBA pixels as floats, alpha 0..1."""

    def __init__(self, width, height, background=None, ss=SS):
        self.width, self.height, self.ss = width, height, ss
        self.px = []
        for y in range(height):
            colour = background(y) if background else (0, 0, 0)
            alpha = 1.0 if background else 0.0
            self.px.append([[colour[0], colour[1], colour[2], alpha] for _ in range(width)])

    def fill(self, paths, colour, opacity=1.0):
        if paths and isinstance(paths[0][0], (int, float)):
            paths = [paths]
        for (x, y), c in coverage(paths, self.width, self.height, self.ss).items():
            if 0 <= x < self.width:
                self.blend(x, y, colour, opacity * c / (self.ss * self.ss))

    def blend(self, x, y, colour, a):
        p = self.px[y][x]
        out = a + p[3] * (1 - a)
        if out <= 0:
            return
        for i in range(3):
            p[i] = (colour[i] * a + p[i] * p[3] * (1 - a)) / out
        p[3] = out


def ellipse(cx, cy, rx, ry, n=72):
    # Rounded to 1/4096 pixel so that a last-bit difference between maths
    # libraries cannot move a sample and change the committed bytes.
    return [(round((cx + rx * math.cos(2 * math.pi * i / n)) * 4096) / 4096,
             round((cy + ry * math.sin(2 * math.pi * i / n)) * 4096) / 4096) for i in range(n)]


def segment(x0, y0, x1, y1, width):
    dx, dy = x1 - x0, y1 - y0
    length = math.hypot(dx, dy)
    nx, ny = -dy / length * width / 2, dx / length * width / 2
    return [(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]


# --- The motif: an isometric package and an arrow pointing into it -----------

def box_faces(cx, top, half, height):
    """Top, left and right faces of an isometric box; the top face is a 2:1 rhombus."""
    q = half / 2
    t = (cx, top)
    r = (cx + half, top + q)
    b = (cx, top + half)
    l = (cx - half, top + q)
    top_face = [t, r, b, l]
    left_face = [l, b, (cx, top + half + height), (cx - half, top + q + height)]
    right_face = [b, r, (cx + half, top + q + height), (cx, top + half + height)]
    return top_face, left_face, right_face


def tape(cx, top, half, height, width):
    """Packing tape across the top face and down the middle of the left face."""
    q = half / 2
    w = width / 2
    # Midline of the top face, from the middle of its upper-right edge to the
    # middle of its lower-left edge.
    ax, ay = cx + half / 2, top + q / 2
    bx, by = cx - half / 2, top + q * 1.5
    # Offsetting along the upper-right edge's direction (2:1) keeps the tape's
    # sides parallel to the rhombus.
    ox, oy = w, w / 2
    on_top = [(ax - ox, ay - oy), (ax + ox, ay + oy), (bx + ox, by + oy), (bx - ox, by - oy)]
    # On the left face it hangs from the lower-left edge's midpoint.
    sx, sy = bx, by
    on_side = [(sx - ox, sy - oy), (sx + ox, sy + oy), (sx + ox, sy + oy + height),
               (sx - ox, sy - oy + height)]
    return on_top, on_side


def arrow(cx, top, tip, shaft, head, head_length):
    s, h = shaft / 2, head / 2
    neck = tip - head_length
    return [(cx - s, top), (cx + s, top), (cx + s, neck), (cx + h, neck), (cx, tip),
            (cx - h, neck), (cx - s, neck)]


# --- Start-dialog picture -------------------------------------------------------

PICTURE_W, PICTURE_H = 92, 302  # 61x186 dialog units at MS Sans Serif 8, 96 dpi
BANDS = 24


def band_colour(y):
    t = min(BANDS - 1, y * BANDS // PICTURE_H) / (BANDS - 1)
    return tuple(round(c) for c in mix(NAVY_TOP, NAVY_BOTTOM, t))


def draw_picture():
    c = Canvas(PICTURE_W, PICTURE_H, band_colour)
    cx = PICTURE_W / 2

    # Shadow under the package, soft by stacking.
    for k in range(5):
        c.fill(ellipse(cx, 141, 36 - 3 * k, 10 - k), INK, 0.10)

    top, half, height = 66, 34, 40
    top_face, left_face, right_face = box_faces(cx, top, half, height)
    c.fill(left_face, BOX_LEFT)
    c.fill(right_face, BOX_RIGHT)
    c.fill(top_face, BOX_TOP)
    on_top, on_side = tape(cx, top, half, height, 9)
    c.fill(on_top, TAPE_TOP)
    c.fill(on_side, TAPE_SIDE)
    # A light rim on the two edges that face the light.
    c.fill(segment(cx - half, top + half / 2, cx, top, 1.0), WHITE, 0.8)
    c.fill(segment(cx, top, cx + half, top + half / 2, 1.0), WHITE, 0.5)

    shape = arrow(cx, 18, 76, 12, 30, 17)
    c.fill([(x + 2, y + 2) for x, y in shape], INK, 0.35)
    c.fill(shape, ARROW)
    c.fill([(cx - 6, 18), (cx - 3, 18), (cx - 3, 59), (cx - 6, 59)], ARROW_LIGHT, 0.7)
    return c


# --- Icon ---------------------------------------------------------------------

# Per size: box (top, half width, height), tape width, arrow (tip, shaft, head,
# head length), the offsets of the arrow's dark ring. Each size is laid out on
# its own pixel grid rather than scaled, and sampled once per pixel: with
# 2:1 edges on whole pixels that gives clean steps, which a 16-colour palette
# keeps better than antialiasing.
ICON_SS = 1
ICON_LAYOUT = {
    32: ((6, 14, 11), 4, (15, 6, 14, 7), ((-1, 0), (1, 0), (0, 1), (-1, 1), (1, 1))),
    16: ((5, 6, 5), 0, (9, 4, 8, 4), ((0, 1),)),
}


def draw_icon(size):
    c = Canvas(size, size, ss=ICON_SS)
    cx = size / 2
    (top, half, height), tape_width, (tip, shaft, head, head_length), ring = ICON_LAYOUT[size]
    top_face, left_face, right_face = box_faces(cx, top, half, height)
    c.fill(left_face, BOX_LEFT)
    c.fill(right_face, BOX_RIGHT)
    c.fill(top_face, BOX_TOP)
    if tape_width:
        on_top, on_side = tape(cx, top, half, height, tape_width)
        c.fill(on_top, TAPE_TOP)
        c.fill(on_side, TAPE_SIDE)
    shape = arrow(cx, -1, tip, shaft, head, head_length)
    # A dark ring around the arrow separates it from the box it overlaps.
    for dx, dy in ring:
        c.fill([(x + dx, y + dy) for x, y in shape], INK)
    c.fill(shape, ARROW)
    return c


# --- Palette reduction ----------------------------------------------------------

def median_cut(colours, count):
    """colours: {rgb: weight}. Returns up to `count` palette entries."""
    boxes = [sorted(colours.items())]
    while len(boxes) < count:
        best, best_score = None, 0
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            spread = max(max(c[0][k] for c in box) - min(c[0][k] for c in box) for k in range(3))
            score = spread * spread * sum(w for _, w in box)
            if score > best_score:
                best, best_score = i, score
        if best is None:
            break
        box = boxes.pop(best)
        ranges = [max(c[0][k] for c in box) - min(c[0][k] for c in box) for k in range(3)]
        axis = ranges.index(max(ranges))
        box.sort(key=lambda c: (c[0][axis], c[0]))
        total, run, cut = sum(w for _, w in box), 0, 1
        for i, (_, w) in enumerate(box[:-1]):
            run += w
            cut = i + 1
            if run * 2 >= total:
                break
        boxes += [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        total = sum(w for _, w in box)
        palette.append(tuple(round(sum(c[k] * w for c, w in box) / total) for k in range(3)))
    return palette


def nearest(palette, colour):
    best, index = None, 0
    for i, p in enumerate(palette):
        d = 2 * (p[0] - colour[0]) ** 2 + 4 * (p[1] - colour[1]) ** 2 + 3 * (p[2] - colour[2]) ** 2
        if best is None or d < best:
            best, index = d, i
    return index


def rgb(p):
    return tuple(max(0, min(255, round(v))) for v in p[:3])


# --- File formats ---------------------------------------------------------------

def rle8_row(row):
    """Shortest RLE8 encoding of one row: runs of 1..255 equal pixels cost 2 bytes,
    absolute groups of 3..255 pixels cost 2 bytes plus the pixels padded to a word."""
    n = len(row)
    best = [0] + [None] * n
    how = [None] * (n + 1)
    for i in range(n):
        if best[i] is None:
            continue
        j = i
        while j < n and row[j] == row[i] and j - i < 255:
            j += 1
            if best[j] is None or best[i] + 2 < best[j]:
                best[j], how[j] = best[i] + 2, ("run", i)
        for j in range(i + 3, min(n, i + 255) + 1):
            cost = best[i] + 2 + (j - i) + ((j - i) & 1)
            if best[j] is None or cost < best[j]:
                best[j], how[j] = cost, ("abs", i)
    parts, j = [], n
    while j > 0:
        kind, i = how[j]
        if kind == "run":
            parts.append(bytes([j - i, row[i]]))
        else:
            data = bytes([0, j - i]) + bytes(row[i:j])
            parts.append(data + (b"\0" if (j - i) & 1 else b""))
        j = i
    return b"".join(reversed(parts))


def rle8_decode(data, width, height):
    """Expands an RLE8 stream into rows, top to bottom, as a display driver would;
    the check uses it to prove the encoder right."""
    rows = [[0] * width for _ in range(height)]
    x = y = i = 0
    while True:
        count, value = data[i], data[i + 1]
        i += 2
        if count:
            for _ in range(count):
                rows[height - 1 - y][x] = value
                x += 1
        elif value == 0:
            x, y = 0, y + 1
        elif value == 1:
            return rows
        elif value == 2:
            x, y, i = x + data[i], y + data[i + 1], i + 2
        else:
            for k in range(value):
                rows[height - 1 - y][x] = data[i + k]
                x += 1
            i += value + (value & 1)


def bmp_rle8(width, height, palette, rows):
    """rows are top to bottom; RLE DIBs are always stored bottom-up."""
    body = []
    for k, row in enumerate(reversed(rows)):
        body.append(rle8_row(row))
        body.append(b"\0\1" if k == height - 1 else b"\0\0")
    data = b"".join(body)
    colours = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data), 2835, 2835,
                       len(palette), len(palette))
    offset = 14 + len(info) + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return header + info + colours + data


def icon_image(size, palette, indices, mask):
    """One 4-bpp icon image: header (height doubled for the mask), palette, colour
    bits and the AND mask, both bottom-up with rows padded to 32 bits."""
    xor = bytearray()
    and_ = bytearray()
    stride_and = ((size + 31) // 32) * 4
    for y in reversed(range(size)):
        row = indices[y]
        line = bytearray((row[x] << 4) | row[x + 1] for x in range(0, size, 2))
        xor += line + b"\0" * ((-len(line)) % 4)
        bits = bytearray(stride_and)
        for x in range(size):
            if mask[y][x]:
                bits[x // 8] |= 0x80 >> (x % 8)
        and_ += bits
    colours = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
    colours += b"\0\0\0\0" * (16 - len(palette))
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(and_), 0, 0, 0, 0)
    return info + colours + bytes(xor) + bytes(and_)


def ico_file(images):
    """images: list of (size, image bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for size, blob in images:
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
        blobs.append(blob)
    return out + b"".join(blobs)


def png(width, height, rows):
    """rows of (r, g, b) tuples; for previews only."""
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# --- Putting it together ----------------------------------------------------------

def build_picture():
    canvas = draw_picture()
    bands = sorted({band_colour(y) for y in range(PICTURE_H)})
    motif = {}
    pixels = [[rgb(p) for p in row] for row in canvas.px]
    for y, row in enumerate(pixels):
        for colour in row:
            if colour != band_colour(y):
                motif[colour] = motif.get(colour, 0) + 1
    palette = bands + [c for c in median_cut(motif, 16) if c not in bands]
    lookup = {}
    rows = []
    for y, row in enumerate(pixels):
        out = []
        for colour in row:
            if colour not in lookup:
                lookup[colour] = nearest(palette, colour)
            out.append(lookup[colour])
        rows.append(out)
    return palette, rows


def build_icon(size):
    canvas = draw_icon(size)
    opaque = [[p[3] >= 0.5 for p in row] for row in canvas.px]
    colours = [[rgb(p) for p in row] for row in canvas.px]
    # A darker rim on the outer pixels keeps the shape readable on any background.
    for y in range(size):
        for x in range(size):
            if not opaque[y][x]:
                continue
            outer = any(not (0 <= x + dx < size and 0 <= y + dy < size and opaque[y + dy][x + dx])
                        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            if outer:
                colours[y][x] = rgb(mix(colours[y][x], INK, 0.55))
    used = {}
    for y in range(size):
        for x in range(size):
            if opaque[y][x]:
                used[colours[y][x]] = used.get(colours[y][x], 0) + 1
    palette = [(0, 0, 0)] + median_cut(used, 15)
    indices = [[nearest(palette[1:], colours[y][x]) + 1 if opaque[y][x] else 0 for x in range(size)]
               for y in range(size)]
    mask = [[not opaque[y][x] for x in range(size)] for y in range(size)]
    return palette, indices, mask


def render():
    palette, rows = build_picture()
    bmp = bmp_rle8(PICTURE_W, PICTURE_H, palette, rows)
    icons = [build_icon(s) for s in (32, 16)]
    ico = ico_file([(s, icon_image(s, *icon)) for s, icon in zip((32, 16), icons)])
    return {"tolvex.bmp": bmp, "tolvex.ico": ico}, (palette, rows, icons)


def write_previews(folder, palette, rows, icons):
    os.makedirs(folder, exist_ok=True)
    scale = 2
    big = [[palette[i] for i in row for _ in range(scale)] for row in rows for _ in range(scale)]
    with open(os.path.join(folder, "picture.png"), "wb") as f:
        f.write(png(PICTURE_W * scale, PICTURE_H * scale, big))
    for (ipal, indices, mask), size in zip(icons, (32, 16)):
        for name, back in (("light", (240, 240, 240)), ("dark", (40, 40, 48))):
            zoom = 256 // size
            img = [[back if mask[y][x] else ipal[indices[y][x]] for x in range(size) for _ in range(zoom)]
                   for y in range(size) for _ in range(zoom)]
            with open(os.path.join(folder, f"icon{size}-{name}.png"), "wb") as f:
                f.write(png(size * zoom, size * zoom, img))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--preview", metavar="FOLDER")
    parser.add_argument("--out", default=RESOURCES, metavar="FOLDER")
    args = parser.parse_args()
    files, parts = render()
    palette, rows, _ = parts
    bmp = files["tolvex.bmp"]
    try:
        decoded = rle8_decode(bmp[struct.unpack_from("<I", bmp, 10)[0]:], PICTURE_W, PICTURE_H)
    except IndexError:
        decoded = None
    if decoded != rows:
        print("the RLE8 encoder does not reproduce the picture", file=sys.stderr)
        return 1
    if args.preview:
        write_previews(args.preview, *parts)
    status = 0
    for name, data in files.items():
        path = os.path.join(args.out, name)
        if args.check:
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                print(f"{path} differs from a fresh drawing; run tools/art/draw_art.py", file=sys.stderr)
                status = 1
        else:
            with open(path, "wb") as f:
                f.write(data)
        print(f"{name}: {len(data)} bytes")
    return status


if __name__ == "__main__":
    sys.exit(main())
