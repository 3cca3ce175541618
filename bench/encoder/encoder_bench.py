#!/usr/bin/env python3
"""The encoder against its peers on one corpus, every ratio printed.

The corpus has five groups built from what Debian ships (wine's 32-bit DLLs,
/usr/share/doc text, 24-bit BMP pictures, espeak-ng speech, an application
folder of small files). Each group and the whole corpus are packed by
kez a -m3/-m4/-m5 -s and by the peers: 7zz a -mx9 over the folder, xz -9e -T0
and gzip -9 over a tar of it, and 7-Zip's PPMd at order 8 for the text. The
commands of a table take turns, best of --runs by wall time (--slow-runs for
the slow ones). Printed per command: size, wall time, the peak RSS of its
process tree (wait4) and the ratio to the peer its target names; then the
targets with PASS or MISS. Every archive counted passes kez t (the peers'
their own test); in --quick mode every kez archive is also extracted and
compared with the corpus, otherwise those of the whole corpus."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus import (build_stamped, digests, take_app, take_dlls, take_docs, take_pictures, take_sounds,  # noqa: E402
                    walk_sorted)

MB = 1e6
GiB = 1 << 30
GROUPS = [("dlls", take_dlls, 75), ("text", take_docs, 40), ("pictures", take_pictures, 40),
          ("sounds", take_sounds, 25), ("app", take_app, 10)]
QUICK_SCALE = 0.14  # about 30 MB in all
SCALING_MB = (25, 50, 100, 200)


def build_corpus(work, sizes):
    """The groups as folders of work/corpus, kept while the sizes stay."""
    return build_stamped(work, sizes, [(name, take) for name, take, _ in GROUPS])


def tree_bytes(root):
    return sum(os.path.getsize(p) for p in walk_sorted(root))


def measure(cmd, cwd=None, stdout=None):
    """Wall seconds and the peak RSS (bytes) of cmd's process tree: wait4
    reports the largest of the process and its waited descendants."""
    with open(stdout or os.devnull, "wb") as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        p = subprocess.Popen(cmd, cwd=cwd, stdout=out, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode != 0:
            err.seek(0)
            sys.exit("encoder-bench: %s failed (%d): %s" % (
                " ".join(cmd), p.returncode, err.read()[-400:].decode(errors="replace")))
    return wall, usage.ru_maxrss * 1024


class Job:
    """One command of a table: packs src into out (or decodes), and how its
    output is checked afterwards."""

    def __init__(self, name, cmd, out=None, cwd=None, stdout=None, slow=False, check=None,
                 extract=None):
        self.name, self.cmd, self.out, self.cwd, self.stdout = name, cmd, out, cwd, stdout
        self.slow, self.check, self.extract = slow, check, extract
        self.wall = self.rss = None
        self.size = None

    def run(self):
        if self.out and os.path.exists(self.out):
            os.remove(self.out)  # 7zz a would add to it
        wall, rss = measure(self.cmd, self.cwd, self.stdout)
        if self.wall is None or wall < self.wall:
            self.wall = wall
        self.rss = max(self.rss or 0, rss)
        if self.out:
            self.size = os.path.getsize(self.out)


def alternate(jobs, runs, slow_runs):
    for r in range(max(runs, slow_runs)):
        for j in jobs:
            if r < (slow_runs if j.slow else runs):
                j.run()


class Bench:
    def __init__(self, a, corpus, work):
        self.a, self.corpus, self.work = a, corpus, work
        self.kez = a.kez
        self.problems = []
        self.verified = self.extracted = 0

    def pack_jobs(self, label, src, extra=False):
        """The table of one group (or of the whole corpus when extra): kez's
        levels and the peers over the same files."""
        out = os.path.join(self.work, "out", label)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        parent, base = os.path.split(src)
        tar = os.path.join(out, base + ".tar")
        subprocess.run(["tar", "cf", tar, "-C", parent, base], check=True)
        jobs = []

        def kez(name, options, slow):
            path = os.path.join(out, name.replace(" ", "") + ".kez")
            jobs.append(Job("kez " + name, [self.kez, "a", "-q", "-f", *options, path, src], path,
                            slow=slow, check=[self.kez, "t", "-q", path], extract=path))

        kez("-m3 -s", ["-m3", "-s"], False)
        kez("-m4 -s", ["-m4", "-s"], True)
        kez("-m5 -s", ["-m5", "-s"], True)
        if extra:
            kez("-m3 -s -t 1", ["-m3", "-s", "-t", "1"], False)
            kez("-m3", ["-m3"], False)
            kez("-m3 -t 1", ["-m3", "-t", "1"], False)
            kez("-m5 -t 15", ["-m5", "-t", "15"], True)
        seven = os.path.join(out, base + ".7z")
        jobs.append(Job("7zz a -mx9", ["7zz", "a", "-bd", "-mx9", seven, base], seven, cwd=parent,
                        slow=True, check=["7zz", "t", "-bd", seven]))
        xz = tar + ".xz"
        jobs.append(Job("xz -9e -T0 (tar)", ["xz", "-9e", "-T0", "-c", tar], xz, stdout=xz,
                        slow=True, check=["xz", "-t", xz]))
        gz = tar + ".gz"
        jobs.append(Job("gzip -9 (tar)", ["gzip", "-9", "-c", tar], gz, stdout=gz,
                        check=["gzip", "-t", gz]))
        if label == "text":
            ppmd = os.path.join(out, base + "-ppmd.7z")
            jobs.append(Job("7zz a -m0=PPMd:o=8", ["7zz", "a", "-bd", "-m0=PPMd:o=8", ppmd, base],
                            ppmd, cwd=parent, slow=True, check=["7zz", "t", "-bd", ppmd]))
        return jobs, tar

    def verify(self, jobs, src, extract):
        for j in jobs:
            if j.check:
                r = subprocess.run(j.check, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                if r.returncode != 0:
                    self.problems.append("%s: %s failed" % (j.name, " ".join(j.check)))
                self.verified += 1
            if extract and j.extract:
                dest = os.path.join(self.work, "extract")
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                subprocess.run([self.kez, "x", "-q", "-y", "-o", dest, j.extract], check=True,
                               stdout=subprocess.DEVNULL)
                got = digests(os.path.join(dest, os.path.basename(src)))
                if got != self.want(src):
                    self.problems.append("%s: the extracted tree differs from the corpus" % j.name)
                self.extracted += 1
                shutil.rmtree(dest, ignore_errors=True)

    def want(self, src):
        if not hasattr(self, "_want"):
            self._want = {}
        if src not in self._want:
            self._want[src] = digests(src)
        return self._want[src]


def table(title, raw, jobs, peer_of):
    print("\n%s: %.1f MB" % (title, raw / MB))
    print("%-22s %12s %7s %9s %7s %9s  %s" % ("", "bytes", "/raw", "wall s", "MB/s", "RSS MiB",
                                              "/peer"))
    for j in jobs:
        peer = peer_of(j)
        ratio = ""
        if peer is not None and j.size is not None:
            ratio = "%.3f (%s)" % (j.size / peer[1], peer[0])
        size = "%12s %7s" % ("", "")
        if j.size is not None:
            size = "%12d %7.3f" % (j.size, j.size / raw)
        print("%-22s %s %9.2f %7.2f %9.0f  %s" % (j.name, size, j.wall, raw / MB / j.wall,
                                                    j.rss / 2**20, ratio))
    sys.stdout.flush()


def by_name(jobs):
    return {j.name: j for j in jobs}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kez", required=True)
    ap.add_argument("--work", required=True, help="folder for the corpus and the archives")
    ap.add_argument("--quick", action="store_true", help="about 30 MB instead of 200")
    ap.add_argument("--runs", type=int, default=3,
                    help="runs of the fast commands; the best counts (default 3)")
    ap.add_argument("--slow-runs", type=int, default=1,
                    help="runs of kez -m4/-m5, 7zz, xz -9e and PPMd (default 1)")
    for name, _, mib in GROUPS:
        ap.add_argument("--%s-mib" % name, type=float,
                        help="size of the %s group (default %g)" % (name, mib))
    ap.add_argument("--parts", default="whole,groups,scaling",
                    help="which tables, of whole, groups, scaling (default all)")
    a = ap.parse_args()
    for tool in ("7zz", "xz", "gzip", "tar"):
        if not shutil.which(tool):
            sys.exit("encoder-bench: %s is not installed (scripts/bootstrap installs it)" % tool)
    parts = set(a.parts.split(","))
    scale = QUICK_SCALE if a.quick else 1.0
    sizes = {}
    for name, _, mib in GROUPS:
        given = getattr(a, name + "_mib")
        sizes[name] = given if given is not None else mib * scale
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    corpus = build_corpus(work, sizes)
    raw = {name: tree_bytes(os.path.join(corpus, name)) for name, _, _ in GROUPS}
    whole = sum(raw.values())
    print("corpus: %.1f MB (%s)" % (whole / MB, ", ".join("%s %.1f MB" % (k, v / MB)
                                                         for k, v in raw.items())))
    print("machine: %d cores, load %s at start" % (os.cpu_count(),
                                                     " ".join("%.2f" % x for x in os.getloadavg())))
    bench = Bench(a, corpus, work)
    targets = []

    def target(what, value, limit, unit="×"):
        targets.append((what, value, limit, unit))

    m5_whole = None
    if "whole" in parts:
        jobs, tar = bench.pack_jobs("whole", corpus, extra=True)
        alternate(jobs, a.runs, a.slow_runs)
        j = by_name(jobs)
        table("whole corpus", whole, jobs,
              lambda job: ("7zz", j["7zz a -mx9"].size) if job.name.startswith("kez") else None)
        m5, seven = j["kez -m5 -s"], j["7zz a -mx9"]
        m5_whole = m5.wall
        target("whole: kez -m5 -s time / 7zz -mx9", m5.wall / seven.wall, 1.0)
        target("whole: kez -m5 -s size / 7zz -mx9", m5.size / seven.size, 0.97)
        target("whole: kez -m3 -s time / gzip -9", j["kez -m3 -s"].wall / j["gzip -9 (tar)"].wall,
               1.0)
        print("core scaling: kez -m3 -s default threads / -t 1: %.2f of the time; "
              "-m3 (not solid) default / -t 1: %.2f" %
              (j["kez -m3 -s"].wall / j["kez -m3 -s -t 1"].wall,
               j["kez -m3"].wall / j["kez -m3 -t 1"].wall))
        for name in ("kez -m5 -s", "kez -m5 -t 15"):
            target("peak RSS, %s (GiB)" % name, j[name].rss / GiB, 3.0, " GiB")

        # Decoding: kez t against the peers' decoders on the same corpus.
        dec = [Job("kez t (-m3 -s)", [bench.kez, "t", "-q", j["kez -m3 -s"].out]),
               Job("gzip -d", ["gzip", "-d", "-c", tar + ".gz"]),
               Job("kez t (-m5 -s)", [bench.kez, "t", "-q", m5.out], slow=True),
               Job("xz -d", ["xz", "-d", "-c", tar + ".xz"], slow=True)]
        alternate(dec, a.runs, a.slow_runs)
        d = by_name(dec)
        table("decoding the whole corpus", whole, dec, lambda job: None)
        target("decoding: gzip -d time / kez t (-m3 -s)",
               d["gzip -d"].wall / d["kez t (-m3 -s)"].wall, 2.0, "× min")
        print("decoding: kez t (-m5 -s) / xz -d time: %.2f" %
              (d["kez t (-m5 -s)"].wall / d["xz -d"].wall))
        bench.verify(jobs, corpus, extract=True)
        shutil.rmtree(os.path.join(work, "out", "whole"), ignore_errors=True)

    if "groups" in parts:
        peers = {"dlls": ("7zz a -mx9", 1.0), "sounds": ("7zz a -mx9", 0.95),
                 "text": (None, 1.0), "pictures": ("xz -9e -T0 (tar)", 0.60),
                 "app": ("7zz a -mx9", None)}
        for name, _, _ in GROUPS:
            src = os.path.join(corpus, name)
            jobs, _ = bench.pack_jobs(name, src)
            alternate(jobs, a.runs, a.slow_runs)
            j = by_name(jobs)
            peer, limit = peers[name]
            if peer is None:
                best = min((j["xz -9e -T0 (tar)"], j["7zz a -m0=PPMd:o=8"]), key=lambda x: x.size)
                label, peer_size = "smaller of xz, PPMd: " + best.name.split()[0], best.size
            else:
                label, peer_size = peer.split(" (")[0], j[peer].size
            table(name, raw[name], jobs,
                  lambda job: (label, peer_size) if job.name.startswith("kez") else None)
            if limit is not None:
                target("%s: kez -m5 -s size / %s" % (name, label), j["kez -m5 -s"].size / peer_size,
                       limit)
            bench.verify(jobs, src, extract=a.quick)
            shutil.rmtree(os.path.join(work, "out", name), ignore_errors=True)

    if "scaling" in parts:
        steps = [mb for mb in SCALING_MB if mb * MB < whole * 0.95] + [whole / MB]
        jobs = []
        for mb in steps:
            src = subset(corpus, work, mb * MB / whole) if mb * MB < whole * 0.95 else corpus
            out = os.path.join(work, "out", "scale-%d.kez" % mb)
            os.makedirs(os.path.dirname(out), exist_ok=True)
            job = Job("%.0f MB" % (tree_bytes(src) / MB),
                      [bench.kez, "a", "-q", "-f", "-m5", "-s", out, src], out, slow=True,
                      check=[bench.kez, "t", "-q", out])
            job.raw = tree_bytes(src)
            jobs.append(job)
        reuse = m5_whole is not None
        alternate(jobs[:-1] if reuse else jobs, a.runs, a.slow_runs)
        if reuse:
            jobs[-1].wall, jobs[-1].rss = m5_whole, 0
            jobs[-1].name += " (the whole-corpus run)"
        print("\nscaling of kez -m5 -s:")
        print("%-34s %9s %9s" % ("", "wall s", "s per MB"))
        per = []
        for job in jobs:
            per.append(job.wall / (job.raw / MB))
            print("%-34s %9.2f %9.3f" % (job.name, job.wall, per[-1]))
        target("scaling: largest / smallest s per MB", max(per) / min(per), 1.10)
        bench.verify(jobs[:-1] if reuse else jobs, corpus, extract=False)
        shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)

    print("\ntarget%s value   limit  result" % (" " * 44))
    for what, value, limit, unit in targets:
        ok = value >= limit if unit.endswith("min") else value <= limit
        print("%-50s %6.3f  %s%-5s  %s" % (what, value, "≥ " if unit.endswith("min") else "≤ ",
                                           "%g" % limit, "PASS" if ok else "MISS"))
    print("machine: load %s at end" % " ".join("%.2f" % x for x in os.getloadavg()))
    if bench.problems:
        print("\narchives that did NOT check out:")
        for p in bench.problems:
            print("  " + p)
        sys.exit(1)
    print("\nevery archive passed its test (%d); %d kez archives extracted identical to the corpus"
          % (bench.verified, bench.extracted))


def subset(corpus, work, fraction):
    """Each group's files in name order, hard-linked, each that still fits
    under fraction of the group: the subset stays under its nominal size."""
    root = os.path.join(work, "subset-%.4f" % fraction)
    shutil.rmtree(root, ignore_errors=True)
    for name, _, _ in GROUPS:
        group = os.path.join(corpus, name)
        limit = tree_bytes(group) * fraction
        total = 0
        for path in walk_sorted(group):
            size = os.path.getsize(path)
            if total + size > limit:
                continue
            dst = os.path.join(root, name, os.path.relpath(path, group))
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            os.link(path, dst)
            total += size
    return root


if __name__ == "__main__":
    main()
