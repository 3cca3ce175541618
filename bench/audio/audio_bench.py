#!/usr/bin/env python3
"""kez on PCM WAV against 7-Zip, xz and FLAC, with the picture and text checks.

Sounds, built in WORK/sounds: speech that espeak-ng synthesises from the
licence texts under /usr/share/common-licenses (16-bit mono, 22,050 Hz, as it
writes it) and, with sox, the same speech as 16-bit stereo at 44,100 Hz (two
voices, one a channel), as 8-bit mono and 8-bit stereo, and music-like sounds
that sox synthesises (plucked chords with reverb, held tones) in the same
layouts. Each file is packed on its own by kez a -m3, -m4 and -m5, 7zz a -mx9
(which gives WAV its delta filter), xz -9e and flac -8 (a reference: a coder
made for sound), one after another per file; sizes are whole archive or output
files, headers included, summed per kind. Every kez archive must pass kez t.

Then the checks that sound must not cost: 24-bit BMPs made from the pictures
under /usr/share (16 MiB by default, as filters-size-bench takes them), kez a
-m5 of the folder against xz -9e of each file (target at most 0.60), and
documentation text, kez a -m5 -s of the folder against the smaller of xz -9e
and 7zz PPMd order 8 (64 MiB) of its tar (target at most 1.00). Target for
sound: kez -m5 at most 0.95 of 7zz -mx9 over all sounds.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus import make_bmp, take_docs  # noqa: E402

SPEECH_TEXTS = ["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                "/usr/share/common-licenses/MPL-2.0", "/usr/share/common-licenses/LGPL-2.1",
                "/usr/share/common-licenses/Artistic"]
VOICES = [("en", 160), ("de", 140), ("en-us", 190), ("fr", 150)]
PICTURE_TYPES = (".png", ".jpg", ".jpeg", ".xpm")
# Chords of plucked strings and held tones, four seconds each.
CHORDS = [["C3", "E3", "G3"], ["A2", "C3", "E3"], ["F2", "A2", "C3"], ["G2", "B2", "D3"]]


def run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def speech(root, count):
    """count files of espeak-ng speech, a thousand characters each."""
    texts = [open(t, errors="replace").read() for t in SPEECH_TEXTS if os.path.isfile(t)]
    made = []
    for i in range(count):
        voice, speed = VOICES[i % len(VOICES)]
        text = texts[i % len(texts)]
        start = (i // len(texts)) * 1000 % max(1, len(text) - 1000)
        dst = os.path.join(root, "speech-16m22-%02d.wav" % i)
        run(["espeak-ng", "-v", voice, "-s", str(speed), "-w", dst, text[start:start + 1000]])
        made.append(dst)
    return made


def layouts(root, voices):
    """The speech in the other layouts, and synthesised music, by sox."""
    for i in range(0, len(voices) - 1, 2):
        a, b = voices[i], voices[i + 1]
        run(["sox", "-M", a, b, "-r", "44100", os.path.join(root, "speech-16s44-%02d.wav" % i)])
        run(["sox", "-M", a, b, "-b", "8", os.path.join(root, "speech-8s22-%02d.wav" % i)])
    for i, v in enumerate(voices):
        run(["sox", v, "-b", "8", os.path.join(root, "speech-8m22-%02d.wav" % i)])
    plucks, tones = [], []
    for n, chord in enumerate(CHORDS):
        plucks += ["synth", "4"] + [w for note in chord for w in ("pluck", note)] + [":"]
        tones += ["synth", "4"] + [w for k, note in enumerate(chord) for w in (
            ("sine", "triangle", "square")[(k + n) % 3], note)] + [":"]
    plucks, tones = plucks[:-1], tones[:-1]
    for name, rate, bits, channels, synth, effects in [
            ("music-16s44-plucks", 44100, 16, 2, plucks, ["reverb", "40", "gain", "-3"]),
            ("music-16m22-plucks", 22050, 16, 1, plucks, ["reverb", "30", "gain", "-3"]),
            ("music-16m22-tones", 22050, 16, 1, tones, ["tremolo", "5", "40", "gain", "-12"]),
            ("music-8m22-plucks", 22050, 8, 1, plucks, ["reverb", "30", "gain", "-3"]),
            ("music-8s44-tones", 44100, 8, 2, tones, ["tremolo", "3", "30", "gain", "-12"])]:
        run(["sox", "-n", "-r", str(rate), "-b", str(bits), "-c", str(channels),
             os.path.join(root, name + ".wav")] + synth + effects)


def kind_of(name):
    """speech-16m22-03.wav and music-16m22-tones.wav: what and its layout."""
    return "-".join(name.split("-")[:2])


def seven_zip(src, dst):
    run(["7zz", "a", "-mx9", dst + ".7z", src])
    os.rename(dst + ".7z", dst)


def packed_sizes(tools, src, work):
    """Each tool's output size for src, the tools one after another; and the
    time each took."""
    sizes, times = {}, {}
    for name, make in tools:
        out = os.path.join(work, os.path.basename(src) + "." + name.replace(" ", "_"))
        if os.path.exists(out):
            os.remove(out)
        begin = time.perf_counter()
        make(src, out)
        times[name] = time.perf_counter() - begin
        sizes[name] = os.path.getsize(out)
    return sizes, times


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--kez", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--speech", type=int, default=6, help="speech files (default 6, about 2 MB each)")
    p.add_argument("--picture-mib", type=int, default=16)
    p.add_argument("--doc-mib", type=int, default=4)
    a = p.parse_args()
    for tool in ("espeak-ng", "7zz", "xz"):
        if not shutil.which(tool):
            sys.exit("audio-bench: %s is not installed (scripts/bootstrap installs it)" % tool)
    work = os.path.abspath(a.work)
    if os.path.isdir(work):
        shutil.rmtree(work)
    sounds, out = os.path.join(work, "sounds"), os.path.join(work, "out")
    os.makedirs(sounds)
    os.makedirs(out)
    print("load:", os.getloadavg())
    voices = speech(sounds, a.speech)
    if shutil.which("sox"):
        layouts(sounds, voices)
    else:
        print("no sox: speech in 16-bit mono only")

    def kez(level):
        def make(src, dst):
            run([a.kez, "a", "-q", "-m%d" % level, dst + ".kez", src])
            os.rename(dst + ".kez", dst)
            if subprocess.run([a.kez, "t", dst], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode != 0:
                sys.exit("audio-bench: kez t fails on %s" % dst)
        return make

    tools = [("kez -m3", kez(3)), ("kez -m4", kez(4)), ("kez -m5", kez(5)),
             ("7zz -mx9", seven_zip),
             ("xz -9e", lambda s, d: open(d, "wb").write(run(["xz", "-9e", "-c", s]).stdout))]
    if shutil.which("flac"):
        tools.append(("flac -8", lambda s, d: run(["flac", "-8", "-s", "-o", d, s])))
    names = [t[0] for t in tools]

    kinds, total, seconds = {}, {n: 0 for n in names}, {n: 0.0 for n in names}
    for f in sorted(os.listdir(sounds)):
        path = os.path.join(sounds, f)
        sizes, times = packed_sizes(tools, path, out)
        k = kinds.setdefault(kind_of(f), {"files": 0, "bytes": 0, **{n: 0 for n in names}})
        k["files"] += 1
        k["bytes"] += os.path.getsize(path)
        for n in names:
            k[n] += sizes[n]
            total[n] += sizes[n]
            seconds[n] += times[n]
    total["bytes"] = sum(k["bytes"] for k in kinds.values())
    total["files"] = sum(k["files"] for k in kinds.values())

    print("\n%-14s %5s %10s " % ("sounds", "files", "bytes") + " ".join("%10s" % n for n in names) +
          " %8s %8s %8s" % ("m3/7zz", "m5/7zz", "m5/xz"))
    for name, k in sorted(kinds.items()) + [("total", total)]:
        print("%-14s %5d %10d " % (name, k["files"], k["bytes"]) + " ".join("%10d" % k[n] for n in names) +
              " %8.3f %8.3f %8.3f" % (k["kez -m3"] / k["7zz -mx9"], k["kez -m5"] / k["7zz -mx9"],
                                      k["kez -m5"] / k["xz -9e"]))
    print("%-31s" % "seconds, one run each" + " ".join("%10.1f" % seconds[n] for n in names))
    print("target: total m5/7zz <= 0.95")

    # Pictures: kez -m5 of the folder against xz -9e of each file.
    pictures = os.path.join(work, "pictures")
    os.makedirs(pictures)
    convert, found, made = shutil.which("convert"), [], 0
    for top, _, files in os.walk("/usr/share"):
        found += [os.path.join(top, f) for f in files if f.lower().endswith(PICTURE_TYPES)]
    total_bmp = 0
    for i, src in enumerate(sorted(found)):
        if not convert or total_bmp >= a.picture_mib << 20:
            break
        if os.path.getsize(src) < 8192:
            continue
        dst = os.path.join(pictures, "%03d.bmp" % i)
        if make_bmp(convert, src, dst):
            total_bmp += os.path.getsize(dst)
            made += 1
    if made:
        archive = os.path.join(out, "pictures.kez")
        run([a.kez, "a", "-q", "-m5", archive, "pictures"], cwd=work)
        xz = sum(len(run(["xz", "-9e", "-c", os.path.join(pictures, f)]).stdout)
                 for f in sorted(os.listdir(pictures)))
        size = os.path.getsize(archive)
        print("\npictures: %d BMPs, %d bytes; kez -m5 %d, xz -9e %d: %.3f (target <= 0.60)" %
              (made, total_bmp, size, xz, size / xz))
    else:
        print("\npictures: none made (no ImageMagick convert?)")

    # Text: kez -m5 -s of the folder against the smaller of xz and PPMd order 8 of its tar.
    docs = os.path.join(work, "docs")
    text_bytes = take_docs(docs, a.doc_mib << 20)
    tar = os.path.join(out, "docs.tar")
    with tarfile.open(tar, "w") as t:
        t.add(docs, arcname="docs")
    archive = os.path.join(out, "docs.kez")
    run([a.kez, "a", "-q", "-m5", "-s", archive, "docs"], cwd=work)
    xz = len(run(["xz", "-9e", "-c", tar]).stdout)
    run(["7zz", "a", "-m0=PPMd:o=8:mem=64m", tar + ".7z", tar])
    ppmd = os.path.getsize(tar + ".7z")
    size = os.path.getsize(archive)
    print("text: %d bytes; kez -m5 -s %d, xz -9e %d, PPMd o8 %d: %.3f of the smaller (target <= 1.00)" %
          (text_bytes, size, xz, ppmd, size / min(xz, ppmd)))
    print("load:", os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
