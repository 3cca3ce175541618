"""Corpus pieces the benches share, built from what a Debian machine has:
the 32-bit Windows DLLs that wine ships, documentation text from
/usr/share/doc (compressed files unpacked) and 24-bit BMP pictures made by
ImageMagick from the pictures under /usr/share."""
import gzip
import os
import shutil
import subprocess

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
