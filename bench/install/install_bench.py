#!/usr/bin/env python3
"""Silent installs under Wine: kez sfx installers against NSIS, in one run.

The corpus is what an installer carries, built from what Debian ships: wine's
32-bit DLLs, text from /usr/share/doc, 24-bit BMP pictures (ImageMagick's
convert of the pictures under /usr/share), WAV speech (espeak-ng) and an
application folder of hundreds of small files (Python's library). The same
folder becomes four installers: kez sfx -m3 -s and -m5 -s, NSIS zlib and NSIS
LZMA solid. Each is run silently under Wine into a fresh folder, the four in
turn, best of --runs; every installed file is compared with the corpus.

Printed per installer: its size, the best wall time and its ratio to the NSIS
peer (-m3 to zlib, -m5 to LZMA solid), and the user and system CPU of that run
as the kernel accounts them for the waited wine process and its children (the
installer process itself; the wine server runs apart and is shown on its own,
from /proc). --profile adds one traced install of each kez installer: file
reads and writes (strace, by what the descriptor names) and the requests the
installer made to the wine server, per MB installed."""
import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus import (build_stamped, digests, take_app, take_dlls, take_docs, take_pictures,  # noqa: E402
                    take_sounds)

MB = 1e6


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def build_corpus(work, sizes):
    return build_stamped(work, sizes, (("dll", take_dlls), ("doc", take_docs),
                                       ("pictures", take_pictures),
                                       ("sounds", take_sounds), ("app", take_app)))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


NSIS_SCRIPT = """Unicode true
SetCompressor /SOLID /FINAL {compressor}
Name "install-bench"
OutFile "{out}"
InstallDir "$TEMP\\install-bench"
RequestExecutionLevel user
SilentInstall silent
Section
SetOutPath "$INSTDIR\\corpus"
File /r "{corpus}/*"
SectionEnd
"""


def make_installers(a, corpus, work):
    made = []
    for m in (3, 5):
        for tag, module in (("", a.module), (" before", a.before_module)):
            if not module:
                continue
            out = os.path.join(work, "kez-m%d%s.exe" % (m, tag.strip().replace(" ", "-")))
            run([a.kez, "sfx", "-f", "-q", "-m%d" % m, "-s", "--module", module, out, corpus])
            made.append(("kez -m%d -s%s" % (m, tag), out, "kez", "NSIS zlib" if m == 3 else "NSIS lzma"))
    # The module's fixed start-up, taken off its CPU per MB below: an
    # installer of one small file at each level.
    one = os.path.join(work, "one-file")
    os.makedirs(one, exist_ok=True)
    with open(os.path.join(one, "readme.txt"), "w") as f:
        f.write("one small file\n")
    for m in (3, 5):
        out = os.path.join(work, "kez-m%d-one-file.exe" % m)
        run([a.kez, "sfx", "-f", "-q", "-m%d" % m, "-s", "--module", a.module, out, one])
        made.append(("kez -m%d -s one file" % m, out, "kez", None))
    for name, compressor in (("NSIS zlib", "zlib"), ("NSIS lzma", "lzma")):
        out = os.path.join(work, "nsis-%s.exe" % compressor)
        script = os.path.join(work, "nsis-%s.nsi" % compressor)
        text = NSIS_SCRIPT.format(compressor=compressor, out=out, corpus=corpus)
        if compressor == "zlib":
            # Not solid: each file on its own, as the zlib default is.
            text = text.replace("/SOLID ", "")
        open(script, "w").write(text)
        run(["makensis", "-V1", script])
        made.append((name, out, "nsis", None))
    return made


class Wine:
    """One prefix, one display and one wine server for the whole run."""

    def __init__(self, work):
        self.prefix = os.path.join(work, "prefix")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("WINE") and not k.startswith("XDG_")}
        self.env.update(WINEPREFIX=self.prefix, WINEARCH="win32", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-noreset",
                                      "-screen", "0", "1024x768x24"], pass_fds=(w,),
                                     stderr=subprocess.DEVNULL)
        os.close(w)
        number = os.read(r, 16).decode().strip()
        os.close(r)
        self.env["DISPLAY"] = ":" + number
        self.server = None
        if not os.path.isdir(os.path.join(self.prefix, "drive_c")):
            run(["wineboot", "-i"], env=self.env)
            run(["wineserver", "-w"], env=self.env)
        self.start_server()

    def start_server(self, trace=None):
        if self.server and self.server.poll() is None:
            return
        # Traced, it is not persistent, so that Wine's own processes end soon
        # after the installer and strace -f with them.
        args = ["wineserver", "-f"] + (["-d2"] if trace else ["-p"])
        self.server = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=trace or subprocess.DEVNULL)
        time.sleep(0.3)

    def stop_server(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        self.server.wait()
        self.server = None

    def server_cpu(self):
        fields = open("/proc/%d/stat" % self.server.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def install(self, exe, kind, dest, prefix_cmd=()):
        """Wall time, user and system CPU of the waited wine process."""
        if kind == "kez":
            args, cwd = [exe, "/s"], dest
        else:
            args, cwd = [exe, "/S", "/D=" + windows_path(dest)], dest
        start = time.monotonic()
        p = subprocess.Popen(list(prefix_cmd) + ["wine"] + args, cwd=cwd, env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.monotonic() - start
        p.returncode = os.waitstatus_to_exitcode(status)
        return wall, usage.ru_utime, usage.ru_stime, p.returncode

    def output(self, args):
        return subprocess.run(["wine"] + args, env=self.env, check=True, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL).stdout.decode(errors="replace")

    def close(self):
        self.stop_server()
        self.xvfb.terminate()
        self.xvfb.wait()


def host_extract(kez, exe, dest):
    """User and system CPU of the host build's kez x of the same installer."""
    p = subprocess.Popen([kez, "x", "-y", "-q", "-o", dest, exe], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return usage.ru_utime, usage.ru_stime, os.waitstatus_to_exitcode(status)


def check_tree(installed, want):
    got = digests(installed) if os.path.isdir(installed) else {}
    if got == want:
        return None
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    differ = sorted(k for k in set(got) & set(want) if got[k] != want[k])
    return "%d missing, %d extra, %d differ (%s)" % (
        len(missing), len(extra), len(differ), (missing + extra + differ)[:3])


SYSCALLS = re.compile(r"^(?:\[pid\s+\d+\] )?(read|write|pread64|pwrite64|readv|writev)\((\d+)<([^>]*)>.*= (-?\d+)")


def profile(wine, name, exe, kind, work, megabytes, files):
    dest = os.path.join(work, "profile")
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    trace = os.path.join(work, "profile-strace.txt")
    server_log = os.path.join(work, "profile-server.txt")
    wine.stop_server()
    with open(server_log, "w") as log:
        wine.start_server(trace=log)
        wine.install(exe, kind, dest, ["strace", "-f", "-y", "-qq", "-o", trace, "-e",
                                        "trace=read,write,pread64,pwrite64,readv,writev"])
        wine.stop_server()
    wine.start_server()
    calls = collections.Counter()
    bytes_moved = collections.Counter()
    for line in open(trace, errors="replace"):
        m = SYSCALLS.match(line.split(" ", 1)[1] if line[:1].isdigit() else line)
        if not m:
            continue
        call, _, target, result = m.groups()
        if target.endswith(os.path.basename(exe)):
            what = "archive reads"
        elif target.startswith(dest):
            what = "output writes"
        else:
            continue
        calls[what] += 1
        bytes_moved[what] += max(0, int(result))
    # Requests only ("name( args )"), not the replies ("name() = ..."), by
    # thread. The server here is not persistent, so the log also holds the
    # start of Wine's own processes (each reads the time zones, for one);
    # the installer's thread is the one that created the output files.
    requests = collections.Counter()
    by_thread = collections.defaultdict(collections.Counter)
    outputs = collections.Counter()
    pattern = re.compile(r"^([0-9a-f]{4}): ([a-z_]+)\( ")
    for line in open(server_log, errors="replace"):
        m = pattern.match(line)
        if m:
            thread, req = m.groups()
            requests[req] += 1
            by_thread[thread][req] += 1
            if req == "create_file" and dest in line:
                outputs[thread] += 1
    total = sum(requests.values())
    print("\nprofile of %s (one install, %.1f MB, %d files):" % (name, megabytes, files))
    for what in ("archive reads", "output writes"):
        n = calls[what]
        print("  %-14s %8d calls  %8.1f per MB  %8.1f KiB per call" %
              (what, n, n / megabytes, bytes_moved[what] / max(n, 1) / 1024))
    print("  server requests %7d  %8.1f per MB, all of Wine's processes; most frequent:" %
          (total, total / megabytes))
    for req, n in requests.most_common(8):
        print("    %-24s %8d  %8.1f per MB" % (req, n, n / megabytes))
    if outputs:
        mine = by_thread[outputs.most_common(1)[0][0]]
        n = sum(mine.values())
        print("  the installer's thread %7d  %8.1f per file; most frequent:" % (n, n / files))
        for req, k in mine.most_common(8):
            print("    %-24s %8d  %8.2f per file" % (req, k, k / files))
    shutil.rmtree(dest, ignore_errors=True)


def decoder_table(a, wine, installers, runs):
    """The engine's decoders on each kez archive in memory: the module's build
    under Wine against the native build (both decode-speed)."""
    def parse(text):
        f = text.split()
        return {f[i]: f[i + 1] for i in range(0, len(f) - 1, 2)}
    print("\ndecoding in memory   MB    host s   MB/s  module s   MB/s  module/host"
          "   CRC-32 host/module MB/s")
    for name, exe, kind, _ in installers:
        if kind != "kez" or name.endswith("before"):
            continue
        host = parse(subprocess.run([a.decoder_host, exe, str(runs)], check=True,
                                    stdout=subprocess.PIPE).stdout.decode())
        module = parse(wine.output([a.decoder_win32, windows_path(exe), str(runs)]))
        mb = int(host["unpacked"]) / MB
        h, m = float(host["decode_s"]), float(module["decode_s"])
        print("%-17s %6.1f %8.3f %6.1f %9.3f %6.1f %10.2f   %8.0f / %.0f%s" %
              (name[4:], mb, h, mb / h, m, mb / m, m / h, mb / float(host["crc_s"]),
               mb / float(module["crc_s"]),
               "" if host["crc_ok"] == module["crc_ok"] == "yes" else "  CRC FAILED"))
    print("(best of %d; every item of the archive in order, one decoder, output checksummed "
          "and dropped)" % runs)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kez", required=True)
    ap.add_argument("--module", required=True, help="the module kez sfx puts in front")
    ap.add_argument("--before-module", help="another module, timed beside --module (e.g. main's)")
    ap.add_argument("--decoder-host", help="decode-speed built natively")
    ap.add_argument("--decoder-win32", help="decode-speed.exe of the win32 tree")
    ap.add_argument("--work", required=True, help="folder for the corpus, installers and prefix")
    ap.add_argument("--runs", type=int, default=3, help="installs per installer; the best counts")
    ap.add_argument("--quick", action="store_true", help="a corpus of about 20 MB instead of 200")
    ap.add_argument("--dll-mib", type=float)
    ap.add_argument("--doc-mib", type=float)
    ap.add_argument("--picture-mib", type=float)
    ap.add_argument("--sound-mib", type=float)
    ap.add_argument("--app-mib", type=float)
    ap.add_argument("--profile", action="store_true", help="add a traced install of each kez installer")
    a = ap.parse_args()
    for tool in ("wine", "wineserver", "wineboot", "Xvfb", "makensis") + (("strace",) if a.profile else ()):
        if not shutil.which(tool):
            sys.exit("install-bench: %s is not installed" % tool)
    scale = 0.1 if a.quick else 1.0
    sizes = {"dll": 80, "doc": 40, "pictures": 40, "sounds": 25, "app": 20}
    for k in sizes:
        given = getattr(a, ("picture" if k == "pictures" else "sound" if k == "sounds" else k) + "_mib")
        sizes[k] = given if given is not None else sizes[k] * scale
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    corpus = build_corpus(work, sizes)
    want = digests(corpus)
    raw = sum(os.path.getsize(os.path.join(corpus, k)) for k in want)
    print("corpus: %.1f MB in %d files (%s)" % (raw / MB, len(want), ", ".join(
        "%s %.1f MB" % (k, sum(os.path.getsize(os.path.join(corpus, p)) for p in want
                               if p.startswith(k + os.sep)) / MB) for k in sizes)))
    installers = make_installers(a, corpus, work)
    wine = Wine(work)  # ended in the finally below
    best = {}
    host = {}  # kez x on the host, by installer: the least user CPU
    problems = []
    try:
        for r in range(a.runs):
            for name, exe, kind, _ in installers:
                dest = os.path.join(work, "install")
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                before = wine.server_cpu()
                wall, user, system, code = wine.install(exe, kind, dest)
                server = wine.server_cpu() - before
                tree = os.path.join(dest, "corpus")
                bad = None if name.endswith("one file") else check_tree(tree, want)
                if code != 0 or bad:
                    problems.append("%s, run %d: exit code %d%s" % (name, r + 1, code,
                                                                  ", " + bad if bad else ""))
                if name not in best or wall < best[name][0]:
                    best[name] = (wall, user, system, server)
                shutil.rmtree(dest, ignore_errors=True)
                if kind == "kez" and not name.endswith(("before", "one file")):
                    os.makedirs(dest)
                    user, system, code = host_extract(a.kez, exe, dest)
                    bad = check_tree(os.path.join(dest, "corpus"), want)
                    if code != 0 or bad:
                        problems.append("kez x of %s, run %d: exit code %d%s" % (
                            name, r + 1, code, ", " + bad if bad else ""))
                    if name not in host or user < host[name][0]:
                        host[name] = (user, system)
                    shutil.rmtree(dest, ignore_errors=True)
        print("\ninstaller          size MB   wall s   /peer   user s  system s  server s"
              "  user s/MB")
        for name, exe, kind, peer in installers:
            wall, user, system, server = best[name]
            ratio = "%7.2f" % (wall / best[peer][0]) if peer else "      -"
            print("%-17s %8.2f %8.2f %s %8.2f %9.2f %9.2f %10.3f" %
                  (name, os.path.getsize(exe) / MB, wall, ratio, user, system, server,
                   user / (raw / MB)))
        print("(best of %d by wall time; user and system: the wine process of that install and "
              "its children; server: the wine server's CPU meanwhile)" % a.runs)
        print("\nuser CPU per MB       module  start-up  module beyond   host kez x   beyond / host")
        for m in (3, 5):
            name = "kez -m%d -s" % m
            if name not in host:
                continue
            user, start = best[name][1], best[name + " one file"][1]
            print("%-17s %9.3f %9.3f %14.4f %12.4f %15.2f" % (
                name, user, start, (user - start) / (raw / MB), host[name][0] / (raw / MB),
                (user - start) / max(host[name][0], 1e-9)))
        print("(module: user CPU of the install above; start-up: of a one-file installer made "
              "alike; host kez x: least user CPU of kez x of the same installer)")
        if a.decoder_host and a.decoder_win32 and os.path.isfile(a.decoder_win32):
            decoder_table(a, wine, installers, a.runs)
        if a.profile:
            for name, exe, kind, _ in installers:
                if kind == "kez":
                    profile(wine, name, exe, kind, work, raw / MB, len(want))
    finally:
        wine.close()
    if problems:
        print("\ninstalled trees NOT identical to the corpus:")
        for p in problems:
            print("  " + p)
        sys.exit(1)
    print("\nevery installed tree identical to the corpus")


if __name__ == "__main__":
    main()
