#!/usr/bin/env python3
"""What kez's filters save, by kind of data, and where kez stands against xz's
x86 filter on Windows executables.

Groups, built from what the machine has in WORK:
  executables  wine's 32-bit DLLs and EXEs as shipped, with their DWARF
  stripped     the same after i686-w64-mingw32-strip --strip-debug (Windows
               executables as shipped elsewhere carry no DWARF)
  pictures     PNG, JPEG and XPM images under /usr/share as 24-bit BMPs
               (ImageMagick's convert, transparency on white)
  sounds       PCM WAVs under /usr/share, else speech that espeak-ng
               synthesises from licence texts
  more, more-strip  with --more: 15 other wine executables, as shipped and
               stripped

For each group: its bytes, kez a -m5 -m lz --no-filters, kez a -m5 -m lz (the
filter gain, without PPM to blur it), kez a -m5 (the defaults), and for the
executables xz --x86 --lzma2=preset=9e with the ratios kez / xz. kez packs the
group's folder (one archive, not solid, headers included); xz each file on
its own (the sum of its outputs). At most two coders run at once.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus import make_bmp  # noqa: E402

WINE_DIRS = ["/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/wine/i386-windows"]
EXECUTABLES = ["shell32.dll", "comctl32.dll", "user32.dll", "kernelbase.dll", "gdi32.dll", "msi.dll",
               "notepad.exe", "regedit.exe", "wordpad.exe"]
PICTURE_TYPES = (".png", ".jpg", ".jpeg", ".xpm")
# --more: a second, wider sample, to check that the first is not a lucky one.
MORE_EXECUTABLES = ["ole32.dll", "oleaut32.dll", "wininet.dll", "urlmon.dll", "msxml3.dll", "crypt32.dll",
                    "comdlg32.dll", "riched20.dll", "dbghelp.dll", "jscript.dll", "setupapi.dll", "winhttp.dll",
                    "windowscodecs.dll", "explorer.exe", "winecfg.exe"]
SPEECH_TEXTS = ["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                "/usr/share/common-licenses/MPL-2.0"]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def executables(root, stripped, names=EXECUTABLES):
    wine = next((d for d in WINE_DIRS if os.path.isdir(d)), None)
    if not wine:
        return None, "no wine i386-windows folder"
    strip = shutil.which("i686-w64-mingw32-strip")
    if stripped and not strip:
        return None, "no i686-w64-mingw32-strip"
    os.makedirs(root)
    for name in names:
        src = os.path.join(wine, name)
        if not os.path.isfile(src):
            continue
        dst = os.path.join(root, name)
        if stripped:
            run([strip, "--strip-debug", "-o", dst, src])
        else:
            shutil.copyfile(src, dst)
    return root, "wine " + wine + (" stripped of DWARF" if stripped else "")


def pictures(root, limit):
    """BMPs of at most 3 MiB each, up to `limit` bytes in all."""
    convert = shutil.which("convert")
    if not convert:
        return None, "no ImageMagick convert"
    found = []
    for top, _, files in os.walk("/usr/share"):
        for f in files:
            path = os.path.join(top, f)
            if f.lower().endswith(PICTURE_TYPES) and os.path.isfile(path) and os.path.getsize(path) >= 8192:
                found.append(path)
    os.makedirs(root)
    total = made = 0
    for i, src in enumerate(sorted(found)):
        dst = os.path.join(root, "%03d.bmp" % i)
        if not make_bmp(convert, src, dst):
            continue
        total += os.path.getsize(dst)
        made += 1
        if total >= limit:
            break
    return root, "%d images from /usr/share as 24-bit BMP by convert" % made


def sounds(root, limit):
    os.makedirs(root)
    total = 0
    found = []
    for top, _, files in os.walk("/usr/share"):
        found += [os.path.join(top, f) for f in files if f.lower().endswith(".wav")]
    for i, src in enumerate(sorted(found)):
        head = open(src, "rb").read(22)
        if head[:4] != b"RIFF" or head[8:12] != b"WAVE" or int.from_bytes(head[20:22], "little") not in (1, 0xFFFE):
            continue
        shutil.copyfile(src, os.path.join(root, "%03d.wav" % i))
        total += os.path.getsize(src)
        if total >= limit:
            break
    if total:
        return root, "PCM WAVs found under /usr/share"
    speak = shutil.which("espeak-ng")
    if not speak:
        return None, "no PCM WAV under /usr/share and no espeak-ng"
    # Speech of different voices and speeds, about a minute each.
    voices = [("en", 160), ("de", 140), ("en-us", 190)]
    for i, text in enumerate(t for t in SPEECH_TEXTS if os.path.isfile(t)):
        voice, speed = voices[i % len(voices)]
        words = open(text, errors="replace").read(800)
        run([speak, "-v", voice, "-s", str(speed), "-w", os.path.join(root, "%d.wav" % i), words])
    return root, "speech synthesised by espeak-ng (no PCM WAV under /usr/share)"


def folder_bytes(root):
    return sum(os.path.getsize(os.path.join(root, f)) for f in os.listdir(root))


def kez_size(kez, root, work, tag, options):
    archive = os.path.join(work, "%s-%s.kez" % (os.path.basename(root), tag))
    if os.path.exists(archive):
        os.remove(archive)
    run([kez, "a"] + options + [archive, os.path.basename(root)], cwd=os.path.dirname(root))
    # A size counts only for an archive that gives back every file.
    if subprocess.run([kez, "t", archive], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit("filters-size-bench: kez t fails on %s" % archive)
    return os.path.getsize(archive)


def xz_size(root):
    total = 0
    for f in sorted(os.listdir(root)):
        out = run(["xz", "--x86", "--lzma2=preset=9e", "-c", os.path.join(root, f)]).stdout
        total += len(out)
    return total


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--kez", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--picture-mib", type=int, default=16)
    p.add_argument("--sound-mib", type=int, default=16)
    p.add_argument("--more", action="store_true", help="also %d other executables, with and without DWARF"
                   % len(MORE_EXECUTABLES))
    a = p.parse_args()
    work = os.path.abspath(a.work)
    if os.path.isdir(work):
        shutil.rmtree(work)
    os.makedirs(work)

    groups = []
    for name, make in [("executables", lambda r: executables(r, False)),
                       ("stripped", lambda r: executables(r, True)),
                       ("pictures", lambda r: pictures(r, a.picture_mib << 20)),
                       ("sounds", lambda r: sounds(r, a.sound_mib << 20))] + ([
                       ("more", lambda r: executables(r, False, MORE_EXECUTABLES)),
                       ("more-strip", lambda r: executables(r, True, MORE_EXECUTABLES))] if a.more else []):
        root, what = make(os.path.join(work, name))
        print("%-12s %s" % (name, what))
        if root and os.listdir(root):
            groups.append((name, root))
    has_xz = shutil.which("xz") is not None

    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for name, root in groups:
            jobs[name, "plain"] = pool.submit(kez_size, a.kez, root, work, "plain", ["-m5", "-m", "lz", "--no-filters"])
            jobs[name, "filters"] = pool.submit(kez_size, a.kez, root, work, "filters", ["-m5", "-m", "lz"])
            jobs[name, "default"] = pool.submit(kez_size, a.kez, root, work, "default", ["-m5"])
            if has_xz and name in ("executables", "stripped", "more", "more-strip"):
                jobs[name, "xz"] = pool.submit(xz_size, root)
        sizes = {k: f.result() for k, f in jobs.items()}

    print()
    print("%-12s %5s %11s %13s %13s %7s %11s %13s %7s %7s" %
          ("group", "files", "bytes", "-m5 lz plain", "-m5 lz filt", "gain", "-m5", "xz --x86 -9e",
           "lz/xz", "-m5/xz"))
    for name, root in groups:
        plain, filt, default = sizes[name, "plain"], sizes[name, "filters"], sizes[name, "default"]
        xz = sizes.get((name, "xz"))
        row = "%-12s %5d %11d %13d %13d %6.2f%% %11d" % (
            name, len(os.listdir(root)), folder_bytes(root), plain, filt, 100.0 * (plain - filt) / plain, default)
        if xz:
            row += " %13d %7.3f %7.3f" % (xz, filt / xz, default / xz)
        print(row)
    print("\ngain: what the filters save at -m5 -m lz; lz/xz and -m5/xz: kez's size over xz's (target: -m5/xz <= 1.05)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
