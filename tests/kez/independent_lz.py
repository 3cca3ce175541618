"""A second reading of the LZ stream (decoder version 29, without PPM blocks;
of the filters only byte delta), kept apart from the engine's decoder so that kez's
encoder is not checked only by code that may share its misreadings. Stricter than the
decoder: a copy from before the start of the stream, a distance of 0, a run
past the packed data or a size other than the file's is an error."""
import zlib

WINDOW = 0x400000
MASK = WINDOW - 1

LEN_BASE = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56,
            64, 80, 96, 112, 128, 160, 192, 224]
LEN_BITS = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4
SHORT_BASE = [0, 4, 8, 16, 32, 64, 128, 192]
SHORT_BITS = [2, 2, 3, 4, 5, 6, 6, 6]
DIST_BITS = [0] * 4 + [b for b in range(1, 16) for _ in (0, 1)] + [16] * 14 + [18] * 12
DIST_BASE = [0]
for _b in DIST_BITS[:-1]:
    DIST_BASE.append(DIST_BASE[-1] + (1 << _b))
assert DIST_BASE[-1] + (1 << 18) == WINDOW


class StreamError(Exception):
    pass


class Bits:
    def __init__(self, data):
        self.d = bytes(data) + bytes(8)
        self.pos = 0  # in bits
        self.end = len(data) * 8

    def peek16(self):
        p = self.pos >> 3
        v = self.d[p] << 16 | self.d[p + 1] << 8 | self.d[p + 2]
        return (v >> (8 - (self.pos & 7))) & 0xFFFF

    def get(self, n):
        if n == 0:
            return 0
        v = self.peek16() >> (16 - n)
        self.pos += n
        return v

    def align(self):
        self.pos = (self.pos + 7) & ~7


class Huffman:
    """Canonical code from lengths, looked up by bounds on a 16-bit window."""

    def __init__(self, lengths):
        count = [0] * 16
        for l in lengths:
            count[l & 15] += 1
        count[0] = 0
        self.limit = [0] * 16
        self.position = [0] * 16
        code = 0
        for l in range(1, 16):
            code = 2 * (code + count[l])
            self.limit[l] = min(code << (15 - l), 0xFFFF)
            self.position[l] = self.position[l - 1] + count[l - 1]
        nxt = self.position[:]
        self.symbols = [0] * len(lengths)
        for i, l in enumerate(lengths):
            if l:
                self.symbols[nxt[l]] = i
                nxt[l] += 1
        self.n = len(lengths)

    def decode(self, bits):
        v = bits.peek16() & 0xFFFE
        l = 1
        while l < 15 and v >= self.limit[l]:
            l += 1
        bits.pos += l
        k = ((v - self.limit[l - 1]) >> (16 - l)) + self.position[l]
        return self.symbols[k] if k < self.n else self.symbols[0]


def read_number(bits):
    kind = bits.get(2)
    return bits.get((4, 8, 16, 32)[kind]) if kind < 3 else bits.get(16) << 16 | bits.get(16)


# Standard filters by the length and CRC-32 of their bytecode.
BYTE_DELTA = (29, 0x0E06077D)


def byte_delta(coded, channels):
    """The delta filter's decoding: channel after channel, running sums."""
    out = bytearray(len(coded))
    k = 0
    for c in range(channels):
        prev = 0
        for i in range(c, len(coded), channels):
            prev = (prev - coded[k]) & 255
            out[i] = prev
            k += 1
    return out


class LzStream:
    """The decoder state that a solid archive carries from file to file."""

    def __init__(self):
        self.window = bytearray(WINDOW)
        self.reset()

    def reset(self):
        self.wpos = 0
        self.total = 0  # bytes since the stream started; no copy reaches before it
        self.recent = [0, 0, 0, 0]
        self.rep_dist = self.rep_len = 0
        self.prev = [0] * 404
        self.tables_valid = False
        self.low_memo = self.low_reuse = 0
        self.programs = []  # per number: is it byte delta, the last stretch length
        self.last_program = 0
        self.stats = {}

    def count(self, what):
        self.stats[what] = self.stats.get(what, 0) + 1

    def read_tables(self, bits):
        bits.align()
        v = bits.peek16()
        if v & 0x8000:
            raise StreamError("PPM block")
        self.low_memo = self.low_reuse = 0
        if v & 0x4000:
            self.count("delta tables")
        else:
            self.prev = [0] * 404
        bits.pos += 2
        bl = []
        while len(bl) < 20:
            l = bits.get(4)
            if l == 15:
                z = bits.get(4)
                if z == 0:
                    bl.append(15)
                else:
                    bl.extend([0] * min(z + 2, 20 - len(bl)))
            else:
                bl.append(l)
        code = Huffman(bl)
        lengths = []
        while len(lengths) < 404:
            c = code.decode(bits)
            if c < 16:
                lengths.append((c + self.prev[len(lengths)]) & 15)
            elif c in (16, 17):
                if not lengths:
                    raise StreamError("repeat before the first length")
                n = 3 + bits.get(3) if c == 16 else 11 + bits.get(7)
                lengths.extend([lengths[-1]] * min(n, 404 - len(lengths)))
            else:
                n = 3 + bits.get(3) if c == 18 else 11 + bits.get(7)
                lengths.extend([0] * min(n, 404 - len(lengths)))
        if bits.pos > bits.end:
            raise StreamError("table block runs past the data")
        for name, (a, b) in (("main", (0, 299)), ("dist", (299, 359)), ("low", (359, 376)),
                             ("replen", (376, 404))):
            part = lengths[a:b]
            if max(part) > 15 or sum(1 << (15 - l) for l in part if l) > 1 << 15:
                raise StreamError("%s table is not a prefix code" % name)
        self.main = Huffman(lengths[0:299])
        self.dist = Huffman(lengths[299:359])
        self.low = Huffman(lengths[359:376])
        self.replen = Huffman(lengths[376:404])
        self.prev = lengths
        self.tables_valid = True
        self.count("tables")

    def copy(self, length, dist, out):
        if dist == 0 or dist > self.total or dist > WINDOW:
            raise StreamError("copy from distance %d after %d bytes" % (dist, self.total))
        w, src = self.wpos, (self.wpos - dist) & MASK
        if dist >= length and src + length <= WINDOW and w + length <= WINDOW:
            chunk = self.window[src:src + length]
        else:
            chunk = bytearray(length)
            for i in range(length):
                chunk[i] = self.window[(src + i) & MASK] if i < dist else chunk[i - dist]
        first = min(length, WINDOW - w)
        self.window[w:w + first] = chunk[:first]
        self.window[0:length - first] = chunk[first:]
        self.wpos = (w + length) & MASK
        self.total += length
        out += chunk

    def push(self, dist, length):
        self.recent = [dist] + self.recent[:3]
        self.rep_dist, self.rep_len = dist, length

    def decode_item(self, data, size, solid):
        if not solid:
            self.reset()
        bits = Bits(data)
        out = bytearray()
        jobs = []  # (start in out, length, channels)
        if not solid or not self.tables_valid:
            self.read_tables(bits)
        while True:
            if bits.pos > bits.end:
                raise StreamError("ran past the packed data")
            if len(out) > size:
                raise StreamError("more bytes than the file has")
            s = self.main.decode(bits)
            if s < 256:
                self.window[self.wpos] = s
                self.wpos = (self.wpos + 1) & MASK
                self.total += 1
                out.append(s)
            elif s == 256:
                v = bits.peek16()
                if v & 0x8000:
                    bits.pos += 1
                    self.read_tables(bits)
                    continue
                bits.pos += 2
                self.tables_valid = not v & 0x4000
                break
            elif s == 257:
                self.count("filter")
                jobs.append(self.read_filter(bits, len(out)))
            elif s == 258:
                self.count("repeat last")
                if self.rep_len:
                    self.copy(self.rep_len, self.rep_dist, out)
            elif s < 263:
                i = s - 259
                self.count("repeat %d" % i)
                d = self.recent.pop(i)
                self.recent.insert(0, d)
                slot = self.replen.decode(bits)
                length = LEN_BASE[slot] + 2 + bits.get(LEN_BITS[slot])
                self.rep_dist, self.rep_len = d, length
                self.copy(length, d, out)
            elif s < 271:
                self.count("short")
                k = s - 263
                dist = SHORT_BASE[k] + 1 + bits.get(SHORT_BITS[k])
                self.push(dist, 2)
                self.copy(2, dist, out)
            else:
                self.count("long")
                slot = s - 271
                length = LEN_BASE[slot] + 3 + bits.get(LEN_BITS[slot])
                d = self.dist.decode(bits)
                dist = DIST_BASE[d] + 1
                nb = DIST_BITS[d]
                if d <= 9:
                    dist += bits.get(nb)
                else:
                    if nb > 4:
                        dist += bits.get(nb - 4) << 4
                    if self.low_reuse > 0:
                        self.low_reuse -= 1
                        dist += self.low_memo
                    else:
                        l = self.low.decode(bits)
                        if l == 16:
                            self.count("low bits repeat")
                            dist += self.low_memo
                            self.low_reuse = 15
                        else:
                            dist += l
                            self.low_memo = l
                if dist >= 0x2000:
                    length += 1
                    if dist >= 0x40000:
                        length += 1
                self.push(dist, length)
                self.copy(length, dist, out)
        if bits.pos > bits.end:
            raise StreamError("ran past the packed data")
        if len(out) != size:
            raise StreamError("%d bytes decoded, the file has %d" % (len(out), size))
        for start, length, channels in jobs:
            if start + length > len(out):
                raise StreamError("a filtered stretch runs past the file")
            out[start:start + length] = byte_delta(out[start:start + length], channels)
        return bytes(out)

    def read_filter(self, bits, at):
        flags = bits.get(8)
        n = (flags & 7) + 1
        if n == 7:
            n = 7 + bits.get(8)
        elif n == 8:
            n = bits.get(16)
        body = Bits(bytes(bits.get(8) for _ in range(n)))
        number = self.last_program
        if flags & 0x80:
            v = read_number(body)
            if v == 0:
                self.programs = []
                number = 0
            else:
                number = v - 1
        if number > len(self.programs):
            raise StreamError("filter program %d of %d" % (number, len(self.programs)))
        self.last_program = number
        start = read_number(body) + (258 if flags & 0x40 else 0)
        new = number == len(self.programs)
        length = read_number(body) if flags & 0x20 else 0 if new else self.programs[number][1]
        regs = [0] * 7
        if flags & 0x10:
            mask = body.get(7)
            for i in range(7):
                if mask & 1 << i:
                    regs[i] = read_number(body)
        if new:
            code = bytes(body.get(8) for _ in range(read_number(body)))
            self.programs.append([(len(code), zlib.crc32(code)) == BYTE_DELTA, length])
        if flags & 0x08:
            raise StreamError("filter with user data")
        if body.pos > body.end:
            raise StreamError("filter block shorter than its fields")
        self.programs[number][1] = length
        if not self.programs[number][0]:
            raise StreamError("filter other than byte delta")
        return at + start, length, regs[0]
