#!/usr/bin/env python3
"""kez's solid stream on every core: kez a -m3/-m4/-m5 -s at -t 1 and at the
default thread count against 7zz a -mx9, xz -9e -T0 and gzip -9, in one run.

The corpus is an installer's kind of content, built from what the machine
has: wine's 32-bit DLLs, documentation text from /usr/share/doc and 24-bit
BMP pictures made from the pictures under /usr/share. Peers compress a tar of
it (7zz the folder itself), kez the folder with -s. Commands run one after
the other in turn, each --runs times; the best time counts.

Printed per command: packed size and its ratio to 7zz's, wall time and its
ratio to 7zz's, and for kez the default thread count's speed-up over -t 1.
With --uncut, each kez level also once with stretches longer than any file
(KEZ_LZ_STRETCH), for what cutting the stream costs in size. Every kez
archive passes kez t."""
import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus import take_dlls, take_docs, take_pictures  # noqa: E402

def timed(cmd, env=None, cwd=None):
    start = time.monotonic()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                   cwd=cwd)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kez", required=True)
    ap.add_argument("--work", required=True, help="folder for the corpus and the outputs")
    ap.add_argument("--runs", type=int, default=1, help="timed runs per command (best counts)")
    ap.add_argument("--dll-mib", type=float, default=170)
    ap.add_argument("--doc-mib", type=float, default=20)
    ap.add_argument("--bmp-mib", type=float, default=10)
    ap.add_argument("--levels", default="3,4,5")
    ap.add_argument("--uncut", action="store_true", help="also each level without cuts")
    a = ap.parse_args()
    for tool in ("7zz", "xz", "gzip"):
        if not shutil.which(tool):
            sys.exit("solid-bench: %s is not installed" % tool)
    work = os.path.abspath(a.work)
    corpus = os.path.join(work, "corpus")
    if os.path.isdir(corpus):
        shutil.rmtree(corpus)
    dll = take_dlls(os.path.join(corpus, "dll"), int(a.dll_mib * 2**20))
    doc = take_docs(os.path.join(corpus, "doc"), int(a.doc_mib * 2**20))
    bmp = take_pictures(os.path.join(corpus, "bmp"), int(a.bmp_mib * 2**20))
    files = sum(len(fs) for _, _, fs in os.walk(corpus))
    tar = os.path.join(work, "corpus.tar")
    with tarfile.open(tar, "w", format=tarfile.GNU_FORMAT) as t:
        t.add(corpus, arcname="corpus")
    print("corpus: %.1f MB (DLLs %.1f, text %.1f, BMP %.1f), %d files; %d cores" %
          ((dll + doc + bmp) / 1e6, dll / 1e6, doc / 1e6, bmp / 1e6, files, os.cpu_count()))

    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    # name -> (command, output file, environment)
    jobs = []
    levels = [int(x) for x in a.levels.split(",")]
    for m in levels:
        for t in ("1", "0"):
            name = "kez -m%d -s -t %s" % (m, "1" if t == "1" else "default")
            path = os.path.join(out, "m%d-t%s.kez" % (m, t))
            cmd = [a.kez, "a", "-f", "-m%d" % m, "-s"] + (["-t", "1"] if t == "1" else []) + [path, corpus]
            jobs.append((name, cmd, path, None))
        if a.uncut:
            path = os.path.join(out, "m%d-uncut.kez" % m)
            env = dict(os.environ, KEZ_LZ_STRETCH=str(1 << 30))
            jobs.append(("kez -m%d -s uncut" % m, [a.kez, "a", "-f", "-m%d" % m, "-s", path, corpus],
                         path, env))
    seven = os.path.join(out, "peer.7z")
    jobs.append(("7zz a -mx9", ["sh", "-c", "rm -f %s && 7zz a -mx9 %s corpus" % (seven, seven)],
                 seven, None))
    xzf = os.path.join(out, "peer.tar.xz")
    jobs.append(("xz -9e -T0", ["sh", "-c", "xz -9e -T0 -k -c %s > %s" % (tar, xzf)], xzf, None))
    gz = os.path.join(out, "peer.tar.gz")
    jobs.append(("gzip -9", ["sh", "-c", "gzip -9 -k -c %s > %s" % (tar, gz)], gz, None))

    best = {}
    for _ in range(a.runs):
        for name, cmd, path, env in jobs:
            s = timed(cmd, env=env, cwd=work)
            best[name] = min(best.get(name, s), s)
    for name, cmd, path, env in jobs:
        if name.startswith("kez"):
            subprocess.run([a.kez, "t", path], check=True, stdout=subprocess.DEVNULL)
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    size = {name: os.path.getsize(path) for name, cmd, path, env in jobs}
    ref = "7zz a -mx9"
    print("%-24s %12s %8s %9s %8s %9s" % ("", "bytes", "/7zz", "seconds", "/7zz", "speed-up"))
    for name, cmd, path, env in jobs:
        up = ""
        if name.endswith("-t default"):
            up = "%.2f" % (best[name.replace("default", "1")] / best[name])
        print("%-24s %12d %8.4f %9.2f %8.2f %9s" %
              (name, size[name], size[name] / size[ref], best[name], best[name] / best[ref], up))
    for m in levels if a.uncut else []:
        cut, whole = size["kez -m%d -s -t 1" % m], size["kez -m%d -s uncut" % m]
        print("-m%d: cutting the stream costs %+.3f %% in size" % (m, 100.0 * (cut - whole) / whole))
    print("load average during the run: %s" % " ".join(load))


if __name__ == "__main__":
    main()
