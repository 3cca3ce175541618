#!/usr/bin/env python3
"""Many small files: kez against 7-Zip on trees of 1-200 byte files, in one run.

Three trees (10,000, 30,000 and 100,000 files by default) laid out like a
source tree: folders of about 40 files, names from a word list, content of
1 to 200 bytes of C-like lines. Names and content come from a seeded
generator, so every run packs the same bytes. For each tree the four
commands run alternately, best of --runs: kez a -m3 -s, kez a -m3, 7zz a and
7zz a -mx9. Printed: times, sizes, bytes per file and the ratios of kez -m3 -s
to 7zz a (the targets: time at most 1.0, size at most 2.0). Every kez
archive is checked by kez t."""
import argparse
import os
import random
import shutil
import subprocess
import time

WORDS = ("alloc buffer cache config device driver entry error event file filter flags format frame "
         "handle header index input item kernel length list lock map memory module name node offset "
         "output packet parse path queue read record region reply request result scan select size "
         "socket state stream string table thread timer token value vector window write").split()
TYPES = ("int", "unsigned", "size_t", "char *", "const char *", "struct node *", "void *", "bool")
EXTS = (".c", ".h", ".cpp", ".txt", ".py", ".md")


def line(rng):
    a, b, c = rng.choice(WORDS), rng.choice(WORDS), rng.choice(WORDS)
    kind = rng.randrange(6)
    if kind == 0:
        return f"static {rng.choice(TYPES)} {a}_{b}({rng.choice(TYPES)} {c}) {{\n"
    if kind == 1:
        return f"  if ({a}->{b} == {rng.randrange(256)}) return {c};\n"
    if kind == 2:
        return f"#include \"{a}/{b}.h\"\n"
    if kind == 3:
        return f"  {a}_{b} = {c}_{rng.choice(WORDS)}({a}, {rng.randrange(4096):#x});\n"
    if kind == 4:
        return f"/* {a} the {b} before the {c} is {rng.choice(WORDS)}ed */\n"
    return "}\n"


def content(rng):
    n = rng.randint(1, 200)
    text = ""
    while len(text) < n:
        text += line(rng)
    return text[:n].encode()


def make_tree(root, files, seed=1):
    """Writes `files` files under root (once: a tree already there is kept)."""
    done = root + ".done"
    if os.path.exists(done):
        return
    if os.path.isdir(root):
        shutil.rmtree(root)
    rng = random.Random(seed)
    made = 0
    top = 0
    while made < files:
        for sub in range(25):
            folder = os.path.join(root, f"{rng.choice(WORDS)}{top:02d}", f"{rng.choice(WORDS)}_{sub}")
            os.makedirs(folder, exist_ok=True)
            for _ in range(min(40, files - made)):
                name = f"{rng.choice(WORDS)}_{rng.choice(WORDS)}{made % 97}{rng.choice(EXTS)}"
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(content(rng))
                # Times as a real tree has them: odd seconds and fractions too.
                stamp = 1_600_000_000 + made * 37 + rng.randrange(1_000_000) / 1e6
                os.utime(os.path.join(folder, name), (stamp, stamp))
                made += 1
            if made >= files:
                break
        top += 1
    open(done, "w").close()


def tree_bytes(root):
    return sum(os.path.getsize(os.path.join(dp, f)) for dp, _, fs in os.walk(root) for f in fs)


def run(cmd, cwd):
    start = time.monotonic()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kez", required=True)
    ap.add_argument("--work", required=True, help="folder for the trees and the outputs")
    ap.add_argument("--runs", type=int, default=3, help="best of this many (default 3)")
    ap.add_argument("--sizes", default="10000,30000,100000", help="files per tree")
    ap.add_argument("--kez-option", action="append", default=[],
                    help="added to both kez commands (for example --times=second)")
    a = ap.parse_args()
    sevenzip = shutil.which("7zz")
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)
    print(subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    extra = a.kez_option
    commands = [("kez a -m3 -s", "kez", [a.kez, "a", "-q", "-m3", "-s", *extra]),
                ("kez a -m3", "kez", [a.kez, "a", "-q", "-m3", *extra])]
    if sevenzip:
        commands += [("7zz a", "7z", [sevenzip, "a", "-bd"]),
                     ("7zz a -mx9", "7z", [sevenzip, "a", "-bd", "-mx9"])]
    else:
        print("no 7zz: kez's figures alone")
    for files in (int(s) for s in a.sizes.split(",")):
        root = os.path.join(work, f"tree{files}")
        make_tree(root, files)
        data = tree_bytes(root)
        best = {}
        sizes = {}
        for r in range(a.runs):
            for i, (label, ext, cmd) in enumerate(commands):
                target = os.path.join(out, f"{files}-{i}.{ext}")
                if os.path.exists(target):
                    os.remove(target)
                seconds = run(cmd + [target, "."], root)
                best[label] = min(best.get(label, seconds), seconds)
                sizes[label] = os.path.getsize(target)
                if ext == "kez" and r == 0:
                    subprocess.run([a.kez, "t", target], check=True, stdout=subprocess.DEVNULL)
        print(f"\n{files} files, {data / 1e6:.2f} MB of content (best of {a.runs})")
        print(f"  {'command':<14} {'seconds':>8} {'bytes':>11} {'per file':>9}")
        for label, _, _ in commands:
            print(f"  {label:<14} {best[label]:8.2f} {sizes[label]:11,} {sizes[label] / files:9.1f}")
        if sevenzip:
            k, s = "kez a -m3 -s", "7zz a"
            print(f"  kez a -m3 -s / 7zz a: time {best[k] / best[s]:.2f} (target <= 1.0), "
                  f"size {sizes[k] / sizes[s]:.2f} (target <= 2.0)")
            print(f"  kez a -m3 -s / 7zz a -mx9: size {sizes[k] / sizes['7zz a -mx9']:.2f}")
    print("\n" + subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
