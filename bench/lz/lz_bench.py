#!/usr/bin/env python3
"""kez's LZ coder against gzip, xz and zstd on one corpus, in one run.

The corpus is built from what the machine has: 32-bit Windows DLLs that wine
ships (binary code and resources, what installers carry) and documentation
text from /usr/share/doc (compressed files are unpacked). Peers compress a tar
of the corpus, kez the folder itself (-s: solid, as a tar stream is).

Printed: compressed sizes of kez -m1/-m3/-m5 (and -m5 with its LZ coder
alone: no filters, no PPM blocks) against gzip -9, xz -9e and zstd -19; compression times against the same; decoding throughput of kez t
against gzip -d and xz -d. Times are hyperfine's means."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tarfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus import take_dlls, take_docs  # noqa: E402


def build_corpus(root, dll_bytes, doc_bytes):
    if os.path.isdir(root):
        shutil.rmtree(root)
    return (take_dlls(os.path.join(root, "dll"), dll_bytes),
            take_docs(os.path.join(root, "doc"), doc_bytes))


def hyperfine(commands, runs, work):
    out = os.path.join(work, "hyperfine.json")
    cmd = ["hyperfine", "--style", "none", "--runs", str(runs), "--warmup", "0",
           "--export-json", out] + commands
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return [r["mean"] for r in json.load(open(out))["results"]]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kez", required=True)
    ap.add_argument("--work", required=True, help="folder for the corpus and the outputs")
    ap.add_argument("--runs", type=int, default=2, help="timed runs per command")
    ap.add_argument("--dll-mib", type=float, default=12)
    ap.add_argument("--doc-mib", type=float, default=8)
    a = ap.parse_args()
    for tool in ("hyperfine", "gzip", "xz", "zstd"):
        if not shutil.which(tool):
            sys.exit("lz-bench: %s is not installed" % tool)
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    corpus = os.path.join(work, "corpus")
    dll, doc = build_corpus(corpus, int(a.dll_mib * 2**20), int(a.doc_mib * 2**20))
    tar = os.path.join(work, "corpus.tar")
    with tarfile.open(tar, "w", format=tarfile.GNU_FORMAT) as t:
        t.add(corpus, arcname="corpus")
    raw = dll + doc
    print("corpus: %.1f MB (DLLs %.1f MB, text %.1f MB), %d files" %
          (raw / 1e6, dll / 1e6, doc / 1e6,
           sum(len(f) for _, _, f in os.walk(corpus))))

    def o(name):
        return os.path.join(work, name)

    peers = [("gzip -9", "gzip -9 -c %s > %s" % (tar, o("c.gz")), o("c.gz")),
             ("xz -9e", "xz -9e -c %s > %s" % (tar, o("c.xz")), o("c.xz")),
             ("zstd -19", "zstd -19 -q -f %s -o %s" % (tar, o("c.zst")), o("c.zst"))]
    ours = [("kez -m%d -s" % m, "%s a -f -m%d -s %s %s > /dev/null" % (a.kez, m, o("c%d.kez" % m), corpus),
             o("c%d.kez" % m)) for m in (1, 3, 5)]
    ours.append(("kez -m5 -s LZ alone",
                 "%s a -f -m5 -s -m lz --no-filters %s %s > /dev/null" % (a.kez, o("c5lz.kez"), corpus),
                 o("c5lz.kez")))
    everyone = peers + ours
    times = hyperfine([c for _, c, _ in everyone], a.runs, work)
    sizes = {n: os.path.getsize(f) for n, _, f in everyone}
    t = {n: s for (n, _, _), s in zip(everyone, times)}

    print("\ncompression               size      ratio   /xz-9e   time s   MB/s   time/gzip-9")
    for n, _, _ in everyone:
        print("%-19s %12d  %7.3f  %7.3f  %7.2f  %6.1f  %8.2f" %
              (n, sizes[n], raw / sizes[n], sizes[n] / sizes["xz -9e"], t[n], raw / t[n] / 1e6,
               t[n] / t["gzip -9"]))

    decoders = [("gzip -d", "gzip -dc %s > /dev/null" % o("c.gz")),
                ("xz -d", "xz -dc %s > /dev/null" % o("c.xz"))]
    kt = [("kez t -m%d" % m, "%s t %s > /dev/null" % (a.kez, o("c%d.kez" % m))) for m in (1, 3, 5)]
    kt.append(("kez t -m5 LZ", "%s t %s > /dev/null" % (a.kez, o("c5lz.kez"))))
    usable = []
    for n, c in kt:
        r = subprocess.run(c, shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode == 0:
            usable.append((n, c))
        else:
            print("%s: exit code %d, not timed" % (n, r.returncode))
    dt = dict(zip([n for n, _ in decoders + usable],
                  hyperfine([c for _, c in decoders + usable], max(a.runs, 3), work)))
    print("\ndecoding         time s    MB/s   speed/gzip-d  speed/xz-d")
    for n in dt:
        print("%-14s %8.3f  %6.1f  %12.2f  %10.2f" %
              (n, dt[n], raw / dt[n] / 1e6, dt["gzip -d"] / dt[n], dt["xz -d"] / dt[n]))

    print("\ntargets: -m5 size / xz -9e = %.3f (at most 1.10); -m3 time / gzip -9 = %.2f (at most 1.00)"
          % (sizes["kez -m5 -s"] / sizes["xz -9e"], t["kez -m3 -s"] / t["gzip -9"]))
    lz = "kez -m5 -s LZ alone"
    print("         -m5 LZ alone size / xz -9e = %.3f (at most 1.10), %.2f MB/s (at least 0.30)"
          % (sizes[lz] / sizes["xz -9e"], raw / t[lz] / 1e6))


if __name__ == "__main__":
    main()
