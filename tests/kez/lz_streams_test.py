#!/usr/bin/env python3
"""kez's LZ streams, read by the independent decoder (independent_lz.py):
every level, solid and not, over a corpus with the cases that matter to an
encoder (empty and 1-byte files, incompressible data, long runs, more than the
4 MiB window, many small files, records whose distances share their low bits).
Checks the data, that what does not shrink is stored, the solid flags, that
the codes the format offers are used, and that the levels order by size.

Usage: lz_streams_test.py KEZ WORKDIR"""
import json
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import independent_reader  # noqa: E402
from independent_lz import LzStream  # noqa: E402

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def text_sample(limit):
    """The project's own sources: text with the structure of real text."""
    out = bytearray()
    for base, dirs, files in os.walk(os.path.join(SOURCE_ROOT, "src")):
        dirs.sort()
        for f in sorted(files):
            out += open(os.path.join(base, f), "rb").read()
            if len(out) >= limit:
                return bytes(out[:limit])
    return bytes(out)


def make_corpus(root):
    rng = random.Random(29)
    os.makedirs(os.path.join(root, "small"))
    files = {
        "empty.txt": b"",
        "one.txt": b"x",
        "random.bin": bytes(rng.getrandbits(8) for _ in range(150000)),
        "runs.bin": b"\0" * 300000 + b"ab" * 20000 + bytes(range(256)) * 200 + b"\xff" * 70000,
        "text.txt": text_sample(300000),
    }
    # Records that copy earlier records at multiples of 32 bytes: long matches
    # whose distances share their low 4 bits.
    recs = [bytes(rng.getrandbits(8) for _ in range(32)) for _ in range(40)]
    table = bytearray()
    for i in range(3000):
        table += recs[rng.randrange(len(recs))] if i > 40 else recs[i % 40]
    files["records.bin"] = bytes(table)
    # Over 5 MiB: a 256 KiB chunk again and again, each copy a little changed,
    # so the window wraps and copies reach far back.
    chunk = bytearray(text_sample(1 << 18))
    big = bytearray()
    for k in range(21):
        for _ in range(8):
            chunk[rng.randrange(len(chunk))] = rng.getrandbits(8)
        big += chunk
    files["wrap.bin"] = bytes(big)
    for i in range(150):
        files["small/f%03d.txt" % i] = (b"entry %d: the same words in many small files\n" % i) * (1 + i % 5)
    for name, data in files.items():
        open(os.path.join(root, name), "wb").write(data)
    return files


def main():
    kez, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if os.path.isdir(work):
        shutil.rmtree(work)
    corpus = os.path.join(work, "c")
    os.makedirs(corpus)
    files = make_corpus(corpus)
    failures = []
    sizes = {}
    used = {}
    for level in (1, 2, 3, 4, 5):
        for solid in (False, True):
            tag = "-m%d%s" % (level, " -s" if solid else "")
            archive = os.path.join(work, "m%d%s.kez" % (level, "s" if solid else ""))
            # LZ even at -m5, where text would be coded by PPM, which this reader does not read.
            args = [kez, "a", "-m%d" % level, "-m", "lz"] + (["-s"] if solid else []) + [archive, corpus]
            r = subprocess.run(args, capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("%s: kez a exit %d: %s" % (tag, r.returncode, r.stderr))
                continue
            headers, stream = {}, LzStream()
            try:
                lines = independent_reader.walk(archive, stream, headers)
            except SystemExit:
                failures.append("%s: the independent reader refused the archive" % tag)
                continue
            if len([l for l in lines if l.startswith("F ")]) != len(files):
                failures.append("%s: %d files listed" % (tag, len(lines)))
            for k, v in stream.stats.items():
                used[k] = used.get(k, 0) + v
            sizes[tag] = os.path.getsize(archive)
            if bool(headers[""] & 0x0008) != solid:
                failures.append("%s: main block solid flag %s" % (tag, not solid))
            first = True
            for line in lines:
                if not line.startswith("F "):
                    continue
                name = line.split(" ")[1][2:].replace("\\", "/")
                method, flags = headers[line.split(" ")[1]]
                stored = method == 0x30
                if name in ("empty.txt", "one.txt", "random.bin") and not stored:
                    failures.append("%s: %s is compressed, which does not pay" % (tag, name))
                if name in ("runs.bin", "text.txt", "wrap.bin", "records.bin") and stored:
                    failures.append("%s: %s is stored" % (tag, name))
                if not stored and method != 0x30 + level:
                    failures.append("%s: %s has method %#x" % (tag, name, method))
                want_solid = solid and not stored and not first
                if bool(flags & 0x0010) != want_solid:
                    failures.append("%s: %s solid flag is %s" % (tag, name, not want_solid))
                first = first and stored
    # An incompressible file beyond the size at which kez decides whether a
    # file pays (8 MiB), between compressible ones: stored, and in a solid
    # stream the files after it continue from the one before it.
    big = os.path.join(work, "big")
    os.makedirs(big)
    rng = random.Random(36)
    text = text_sample(200000)
    open(os.path.join(big, "a.txt"), "wb").write(text)
    open(os.path.join(big, "b.bin"), "wb").write(rng.randbytes(9 << 20))
    open(os.path.join(big, "c.txt"), "wb").write(text[::-1] + text)
    for opts in (["-m1"], ["-m1", "-s"], ["-m3", "-s"]):
        tag = "big " + " ".join(opts)
        archive = os.path.join(work, "big%s.kez" % "".join(opts))
        r = subprocess.run([kez, "a"] + opts + [archive, big], capture_output=True, text=True)
        headers = {}
        try:
            if r.returncode != 0:
                raise SystemExit(r.stderr)
            independent_reader.walk(archive, None, headers)
        except SystemExit as e:
            failures.append("%s: %s" % (tag, e))
            continue
        want = {"a.txt": (0x30 + int(opts[0][2]), 0), "b.bin": (0x30, 0),
                "c.txt": (0x30 + int(opts[0][2]), 0x0010 if "-s" in opts else 0)}
        for name, (method, solid) in want.items():
            got = headers.get("big\\" + name)
            if not got or got[0] != method or got[1] & 0x0010 != solid:
                failures.append("%s: %s has method/flags %s" % (tag, name, got))

    # A solid stream split over volumes: parts are joined before decoding.
    archive = os.path.join(work, "vol.kez")
    r = subprocess.run([kez, "a", "-m3", "-s", "-v", "100k", archive, corpus], capture_output=True, text=True)
    try:
        if r.returncode != 0:
            raise SystemExit(r.stderr)
        first = os.path.join(work, "vol.part1.kez")
        if not os.path.exists(os.path.join(work, "vol.part3.kez")):
            failures.append("volumes: fewer than three")
        if len(independent_reader.walk(first)) != len(files) + 2:
            failures.append("volumes: not every entry read back")
    except SystemExit as e:
        failures.append("volumes: %s" % e)
    for code in ("repeat last", "repeat 0", "repeat 1", "repeat 2", "repeat 3", "short", "long",
                 "low bits repeat"):
        if not used.get(code):
            failures.append("no level used the code: " + code)
    if used.get("tables", 0) <= 20:
        failures.append("only %d table blocks: never new tables within a file" % used.get("tables", 0))
    for solid in ("", " -s"):
        s1, s3, s5 = (sizes.get("-m%d%s" % (m, solid)) for m in (1, 3, 5))
        if s1 and s3 and s5 and not s5 <= s3 <= s1:
            failures.append("sizes do not fall with the level%s: %d %d %d" % (solid, s1, s3, s5))
    if sizes.get("-m3 -s") and sizes.get("-m3") and sizes["-m3 -s"] >= sizes["-m3"]:
        failures.append("solid does not pay on many small files")
    # The decoder that judges kez's streams reads the reference archives of an
    # independent writer: those with LZ data and neither filters, PPM nor a
    # password.
    fixtures = os.path.join(SOURCE_ROOT, "..", "shared", "fixtures")
    if os.path.exists(os.path.join(fixtures, "manifest.json")):
        manifest = json.load(open(os.path.join(fixtures, "manifest.json")))
        for a in manifest["archives"]:
            lz = a.get("lz")
            if not lz or lz["filter_blocks"] or lz["ppm_block_flags"] or a["password"]:
                continue
            try:
                lines = independent_reader.walk(os.path.join(fixtures, a["volumes"][0]))
            except SystemExit:
                failures.append("reference archive %s: not read" % a["name"])
                continue
            want = sum(1 for f in a["files"] if f["type"] == "file")
            if sum(1 for l in lines if l.startswith("F ")) != want:
                failures.append("reference archive %s: files missing" % a["name"])
    print("sizes:", sizes)
    print("codes used:", used)
    for f in failures:
        print("FAIL", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
