#!/usr/bin/env python3
"""What the decoding budget of kez -m5 costs and gives, in one run.

Corpus (bench/corpus.py): wine's 32-bit DLLs, documentation text and 24-bit
BMP pictures. Packed once each: kez a -m5 -s (the default, with the budget),
kez a -m5 -s --unpack-speed any (the smallest archive), kez a -m3 -s, xz -9e
of a tar of the corpus and 7zz a -mx9 of the folder. Then the decoders in
turn, best of --runs: kez t of each kez archive, xz -dc to /dev/null and
7zz t. Printed: each archive's size, the share of it in PPM blocks (kez l
-v), the best decoding time and speed, and the ratios of kez -m5's decoding
speed to xz -d's. Every archive is tested by the run itself."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus import build_stamped, take_dlls, take_docs, take_pictures  # noqa: E402

MB = 1e6


def build_corpus(work, sizes):
    return build_stamped(work, sizes,
                         (("dll", take_dlls), ("doc", take_docs), ("pictures", take_pictures)))


def timed(cmd, cwd=None, out=subprocess.DEVNULL):
    start = time.monotonic()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=out, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def ppm_share(kez, archive):
    """Bytes in PPM blocks and packed bytes in all, from kez l -v's total line."""
    text = subprocess.run([kez, "l", "-v", archive], check=True, capture_output=True,
                          text=True).stdout
    m = re.search(r"PPM blocks: (\d+) of (\d+) packed bytes", text)
    return (int(m.group(1)), int(m.group(2))) if m else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kez", required=True)
    ap.add_argument("--work", required=True, help="folder for the corpus and the archives")
    ap.add_argument("--runs", type=int, default=3, help="decodings of each archive; the best counts")
    ap.add_argument("--dll-mib", type=float, default=40)
    ap.add_argument("--doc-mib", type=float, default=20)
    ap.add_argument("--picture-mib", type=float, default=20)
    a = ap.parse_args()
    for tool in ("xz", "7zz"):
        if not shutil.which(tool):
            sys.exit("decode-budget-bench: %s is not installed" % tool)
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    sizes = {"dll": a.dll_mib, "doc": a.doc_mib, "pictures": a.picture_mib}
    corpus = build_corpus(work, sizes)
    parts = {k: sum(os.path.getsize(os.path.join(b, f)) for b, _, fs in
                    os.walk(os.path.join(corpus, k)) for f in fs) for k in sizes}
    raw = sum(parts.values())
    print("corpus: %.1f MB (%s)" % (raw / MB, ", ".join("%s %.1f MB" % (k, v / MB)
                                                       for k, v in parts.items())))
    with open("/proc/loadavg") as f:
        print("load average before: %s" % " ".join(f.read().split()[:3]))

    def o(name):
        return os.path.join(work, name)

    # Packing, once each.
    archives = []  # (name, path, decode command)
    for name, file, options in (("kez -m5 -s", "m5.kez", ["-m5"]),
                                ("kez -m5 -s --unpack-speed any", "m5any.kez",
                                 ["-m5", "--unpack-speed", "any"]),
                                ("kez -m3 -s", "m3.kez", ["-m3"])):
        if os.path.exists(o(file)):
            os.remove(o(file))
        seconds = timed([a.kez, "a", "-q", "-s", *options, o(file), corpus])
        print("packed %-32s %7.1f s" % (name, seconds), flush=True)
        archives.append((name, o(file), [a.kez, "t", o(file)]))
    tar = o("corpus.tar")
    with tarfile.open(tar, "w") as t:
        t.add(corpus, arcname="corpus")
    if os.path.exists(tar + ".xz"):
        os.remove(tar + ".xz")
    seconds = timed(["xz", "-9e", "-k", "-T1", tar])
    print("packed %-32s %7.1f s" % ("xz -9e (tar)", seconds), flush=True)
    archives.append(("xz -9e (tar)", tar + ".xz", ["xz", "-dc", "-T1", tar + ".xz"]))
    if os.path.exists(o("corpus.7z")):
        os.remove(o("corpus.7z"))
    seconds = timed(["7zz", "a", "-mx9", o("corpus.7z"), "corpus"], cwd=work)
    print("packed %-32s %7.1f s" % ("7zz a -mx9", seconds), flush=True)
    archives.append(("7zz a -mx9", o("corpus.7z"), ["7zz", "t", o("corpus.7z")]))

    # Decoding: the archives in turn, best of --runs.
    best = {}
    for _ in range(a.runs):
        for name, _, cmd in archives:
            seconds = timed(cmd)
            best[name] = min(best.get(name, seconds), seconds)
    with open("/proc/loadavg") as f:
        print("load average after: %s" % " ".join(f.read().split()[:3]))

    xz = "xz -9e (tar)"
    print("%-32s %11s %7s %9s %8s %8s %8s" % ("", "bytes", "/ raw", "PPM share", "decode s",
                                            "MB/s", "vs xz -d"))
    for name, path, _ in archives:
        size = os.path.getsize(path)
        share = ppm_share(a.kez, path) if name.startswith("kez") else None
        share_text = "%8.1f%%" % (100 * share[0] / share[1]) if share else ""
        print("%-32s %11d %7.4f %9s %8.2f %8.1f %8.2f" % (
            name, size, size / raw, share_text, best[name], raw / best[name] / MB,
            best[xz] / best[name]))
    default, lifted = os.path.getsize(o("m5.kez")), os.path.getsize(o("m5any.kez"))
    print("kez -m5 decoding speed / xz -d's: %.2f (target: at least 1); with the budget lifted %.2f"
          % (best[xz] / best["kez -m5 -s"], best[xz] / best["kez -m5 -s --unpack-speed any"]))
    print("kez -m5 size / xz -9e: %.3f; with the budget lifted %.3f; the budget costs %.2f %%"
          % (default / os.path.getsize(tar + ".xz"), lifted / os.path.getsize(tar + ".xz"),
             100 * (default - lifted) / lifted))


if __name__ == "__main__":
    main()
