#!/usr/bin/env python3
"""What the order of a solid stream gives, in one run, against xz and 7-Zip.

Corpus: six similar 32-bit runtime DLLs that wine ships, laid out as an
installer carries redistributables, a folder per version with its C and C++
runtime: name order alternates the two kinds of DLL, content order puts each
beside its relatives. Printed: kez a -m5 -s with --order name and with the
default (content) order against xz -9e (64 MiB dictionary) over a tar of the
same files and 7zz a -mx9 over the folder, sizes and ratios, with the time
of each run. Then what a second copy of a file costs in the stream: the
corpus again with one DLL repeated in a folder of its own (name order puts
the copy four files and about 12 MB further on, beyond the 4 MiB window;
content order next to the first). Every kez archive is checked by kez t."""
import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from corpus import DLL_DIRS  # noqa: E402

LAYOUT = [("vc2002", ["msvcp70.dll", "msvcr70.dll"]), ("vc2003", ["msvcp71.dll", "msvcr71.dll"]),
          ("vc2005", ["msvcp80.dll", "msvcr80.dll"])]


def build_corpus(root, source, copy=None):
    if os.path.isdir(root):
        shutil.rmtree(root)
    for folder, names in LAYOUT:
        os.makedirs(os.path.join(root, folder))
        for n in names:
            shutil.copyfile(os.path.join(source, n), os.path.join(root, folder, n))
    if copy:
        os.makedirs(os.path.join(root, "zz-copy"))
        shutil.copyfile(os.path.join(source, copy), os.path.join(root, "zz-copy", copy))


def timed(cmd, cwd=None):
    start = time.monotonic()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def kez_size(kez, options, folder, out):
    if os.path.exists(out):
        os.remove(out)
    seconds = timed([kez, "a", "-q", "-s", *options, out, folder])
    subprocess.run([kez, "t", out], check=True, stdout=subprocess.DEVNULL)
    return os.path.getsize(out), seconds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kez", required=True)
    ap.add_argument("--work", required=True, help="folder for the corpus and the outputs")
    ap.add_argument("--level", default="5", help="kez's level (default 5)")
    a = ap.parse_args()
    source = next((d for d in DLL_DIRS if os.path.isdir(d)), None)
    if not source:
        sys.exit("no folder of wine's 32-bit DLLs")
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    corpus = os.path.join(work, "dlls")
    build_corpus(corpus, source)
    total = sum(os.path.getsize(os.path.join(dp, f)) for dp, _, fs in os.walk(corpus) for f in fs)
    print(f"corpus: 6 DLLs, {total / 1e6:.2f} MB; kez -m{a.level} -s")

    m = f"-m{a.level}"
    rows = []
    rows.append(("kez --order name",) + kez_size(a.kez, [m, "--order", "name"], corpus,
                                                 os.path.join(work, "name.kez")))
    rows.append(("kez (content order)",) + kez_size(a.kez, [m], corpus,
                                                    os.path.join(work, "content.kez")))
    tar = os.path.join(work, "dlls.tar")
    with tarfile.open(tar, "w") as t:
        t.add(corpus, arcname="dlls")
    xz_out = tar + ".xz"
    if os.path.exists(xz_out):
        os.remove(xz_out)
    seconds = timed(["xz", "-9e", "-k", "-T1", tar])
    rows.append(("xz -9e (tar)", os.path.getsize(xz_out), seconds))
    if shutil.which("7zz"):
        out = os.path.join(work, "dlls.7z")
        if os.path.exists(out):
            os.remove(out)
        seconds = timed(["7zz", "a", "-mx9", out, "dlls"], cwd=work)
        rows.append(("7zz a -mx9", os.path.getsize(out), seconds))
    else:
        print("(7zz not installed: package 7zip)")
    xz_size = rows[2][1]
    seven = rows[3][1] if len(rows) > 3 else None
    print(f"{'':24} {'bytes':>10} {'ratio':>7} {'/ xz':>7} {'/ 7zz':>7} {'time s':>7}")
    for name, size, seconds in rows:
        vs7 = f"{size / seven:7.3f}" if seven else ""
        print(f"{name:24} {size:10} {size / total:7.3f} {size / xz_size:7.3f} {vs7:>7} "
              f"{seconds:7.1f}")
    print(f"content order / name order: {rows[1][1] / rows[0][1]:.3f}")

    # A second copy of msvcr70.dll, in each order.
    copied = os.path.join(work, "dlls-copy")
    build_corpus(copied, source, "msvcr70.dll")
    size = os.path.getsize(os.path.join(source, "msvcr70.dll"))
    print(f"a second copy of msvcr70.dll ({size} bytes) costs:")
    for name, options, without in (("--order name", [m, "--order", "name"], rows[0][1]),
                                   ("content order", [m], rows[1][1])):
        with_copy, _ = kez_size(a.kez, options, copied, os.path.join(work, "copy.kez"))
        print(f"  {name:14} {with_copy - without:10} bytes ({(with_copy - without) / size:.4f} "
              "of the file)")


if __name__ == "__main__":
    main()
