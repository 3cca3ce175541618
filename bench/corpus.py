"""Corpus pieces the benches share, built from what a Debian machine has:
the 32-bit Windows DLLs that wine ships, documentation text from
/usr/share/doc (compressed files unpacked), 24-bit BMP pictures made by
ImageMagick from the pictures under /usr/share, WAV speech made by espeak-ng
and an application folder of small files (Python's library)."""
import gzip
import hashlib
import os
import shutil
import subprocess

PICTURE_TYPES = (".png", ".jpg", ".jpeg", ".xpm")
SPEECH_TEXTS = ["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                "/usr/share/common-licenses/MPL-2.0", "/usr/share/common-licenses/LGPL-2.1",
                "/usr/share/common-licenses/Artistic"]
APP_SOURCES = ["/usr/lib/python3.11", "/usr/lib/python3"]
DLL_DIRS = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/wine/i386-windows",
            "/usr/lib32/wine/i386-windows"]


def take_dlls(root, limit):
    """Wine's DLLs in name order into root, each that still fits under limit
    bytes; returns the bytes copied."""
    os.makedirs(root, exist_ok=True)
    total = 0
    for d in DLL_DIRS:
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            path = os.path.join(d, name)
            if not name.endswith(".dll") or not os.path.isfile(path):
                continue
            size = os.path.getsize(path)
            if total + size > limit:
                continue
            shutil.copyfile(path, os.path.join(root, name))
            total += size
        break
    return total


def take_docs(root, limit):
    """Text files of /usr/share/doc, in sorted order, into root (one flat
    folder) until limit bytes; returns the bytes written."""
    os.makedirs(root, exist_ok=True)
    paths = []
    for base, dirs, files in os.walk("/usr/share/doc"):
        dirs.sort()
        paths += [os.path.join(base, f) for f in sorted(files)]
    total = 0
    for path in paths:
        if total >= limit or os.path.islink(path):
            continue
        try:
            if path.endswith(".gz"):
                data = gzip.open(path).read()
            elif path.endswith((".txt", ".md")) or os.path.basename(path) in ("copyright", "README"):
                data = open(path, "rb").read()
            else:
                continue
        except OSError:
            continue
        name = path[len("/usr/share/doc/"):].replace("/", "_")
        if name.endswith(".gz"):
            name = name[:-3]
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
        total += len(data)
    return total


def make_bmp(convert, src, dst):
    """src's first image as a 24-bit BMP at dst; False (and no dst) when it
    cannot be made or is over 3 MiB: screenshots of several MB would
    outweigh the rest of a corpus."""
    try:
        subprocess.run([convert, src + "[0]", "-background", "white", "-alpha", "remove", "-alpha",
                        "off", "-type", "TrueColor", "BMP3:" + dst],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.CalledProcessError:
        return False
    head = open(dst, "rb").read(30)
    if head[:2] != b"BM" or int.from_bytes(head[28:30], "little") != 24 or \
            os.path.getsize(dst) > 3 << 20:
        os.remove(dst)
        return False
    return True


def walk_sorted(top):
    for base, dirs, files in os.walk(top):
        dirs.sort()
        for f in sorted(files):
            yield os.path.join(base, f)


def take_pictures(root, limit):
    os.makedirs(root)
    convert = shutil.which("convert")
    if not convert:
        raise SystemExit("ImageMagick's convert is not installed (Debian package imagemagick)")
    found = [p for p in walk_sorted("/usr/share")
             if p.lower().endswith(PICTURE_TYPES) and os.path.isfile(p) and os.path.getsize(p) >= 8192]
    total = 0
    for i, src in enumerate(found):
        if total >= limit:
            break
        dst = os.path.join(root, "%04d.bmp" % i)
        if not make_bmp(convert, src, dst):
            continue
        total += os.path.getsize(dst)
    return total


def take_sounds(root, limit):
    os.makedirs(root)
    speak = shutil.which("espeak-ng")
    if not speak:
        raise SystemExit("espeak-ng is not installed (Debian package espeak-ng)")
    voices = [("en", 160), ("de", 140), ("en-us", 190), ("fr", 150)]
    texts = [open(t, errors="replace").read() for t in SPEECH_TEXTS if os.path.isfile(t)]
    total = i = 0
    while total < limit:
        voice, speed = voices[i % len(voices)]
        text = texts[i % len(texts)]
        # A thousand characters: about a minute of 16-bit speech, 2-3 MB.
        start = (i // len(texts)) * 1000 % max(1, len(text) - 1000)
        dst = os.path.join(root, "%03d.wav" % i)
        subprocess.run([speak, "-v", voice, "-s", str(speed), "-w", dst, text[start:start + 1000]],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        total += os.path.getsize(dst)
        i += 1
    return total


def take_app(root, limit):
    """Small files in nested folders, as an application's own tree has."""
    total = files = 0
    for top in APP_SOURCES:
        if not os.path.isdir(top):
            continue
        for path in walk_sorted(top):
            if total >= limit:
                break
            if os.path.islink(path) or not os.path.isfile(path) or "__pycache__" in path:
                continue
            size = os.path.getsize(path)
            if size > 64 << 10:
                continue
            dst = os.path.join(root, os.path.relpath(path, top))
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copyfile(path, dst)
            total += size
            files += 1
        break
    return total


def build_stamped(work, sizes, takers):
    """work/corpus with a folder per group, each made by its taker up to
    sizes[name] MiB; kept as it is while the sizes stay the same."""
    root = os.path.join(work, "corpus")
    stamp = os.path.join(work, "corpus.stamp")
    want = repr(sorted(sizes.items()))
    if os.path.isdir(root) and os.path.isfile(stamp) and open(stamp).read() == want:
        return root
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    for name, take in takers:
        take(os.path.join(root, name), int(sizes[name] * 2**20))
    open(stamp, "w").write(want)
    return root


def digests(root):
    """SHA-1 of every file below root, by its path relative to root."""
    out = {}
    for path in walk_sorted(root):
        h = hashlib.sha1()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        out[os.path.relpath(path, root)] = h.hexdigest()
    return out
